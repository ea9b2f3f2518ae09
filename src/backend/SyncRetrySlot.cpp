/*
 * Holds one delayed callback together with its timer. Arming replaces both, and the callback
 * leaves the slot before it runs, whether the timer or runNow() sets it off.
 */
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
    m_retry = std::move(retry);
    m_timer = m_clock.schedule(delay, m_context, [this] {
        // Cleared before fire(), so isArmed() is false inside the retry and arming again does not
        // cancel a timer that has already gone off.
        m_timer.reset();
        fire();
    });
}

void SyncRetrySlot::cancel()
{
    if (const auto timer = std::exchange(m_timer, std::nullopt))
        m_clock.cancel(*timer);
    m_retry = nullptr;
}

bool SyncRetrySlot::runNow()
{
    const auto timer = std::exchange(m_timer, std::nullopt);
    if (!timer)
        return false;
    m_clock.cancel(*timer);
    fire();
    return true;
}

void SyncRetrySlot::fire()
{
    // Taken out first: a retry that fails arms the slot again from inside retry().
    const std::function<void()> retry = std::exchange(m_retry, nullptr);
    if (retry)
        retry();
}

}  // namespace corvane
