#include "backend/SyncRetrySlot.h"

namespace corvane {

SyncRetrySlot::SyncRetrySlot(Clock& clock, QObject* context) : m_clock(clock), m_context(context) {}

SyncRetrySlot::~SyncRetrySlot()
{
    cancel();
}

void SyncRetrySlot::arm(std::chrono::nanoseconds delay, std::function<void()> retry)
{
    cancel();
    m_timer = m_clock.schedule(delay, m_context, [this, retry = std::move(retry)] {
        m_timer.reset();  // a retry that fails arms the slot again from inside retry()
        retry();
    });
}

void SyncRetrySlot::cancel()
{
    if (const auto timer = std::exchange(m_timer, std::nullopt))
        m_clock.cancel(*timer);
}

}  // namespace corvane
