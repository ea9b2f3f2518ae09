/*
 * Stores for each key its last change and whether a push succeeded in the current run, and derives
 * from these how long the key is held. The flush skips held keys and passes the earliest hold time
 * to wakeAt, which keeps at most one timer armed.
 */
#include "backend/SyncChangePace.h"

#include <QMetaObject>
#include <QObject>

namespace corvane {
namespace {

constexpr std::uint64_t quietNanoseconds = std::chrono::nanoseconds(SyncChangePace::quietTime).count();

}  // namespace

SyncChangePace::SyncChangePace(Clock& clock, QObject* context) : m_clock(clock), m_context(context) {}

SyncChangePace::~SyncChangePace()
{
    if (m_wake)
        m_clock.cancel(*m_wake);
}

bool SyncChangePace::isQuiet(const Times& times) const
{
    return m_clock.uptimeNanoseconds() - times.lastChange >= quietNanoseconds;
}

void SyncChangePace::changed(const QString& key)
{
    Times& times = m_times[key];
    // After a pause the record starts a new run, whose first push goes at once.
    if (isQuiet(times))
        times.pushedInRun = false;
    // Set only after the quiet check, which would otherwise never see a pause.
    times.lastChange = m_clock.uptimeNanoseconds();
}

void SyncChangePace::pushed(const QString& key)
{
    if (const auto times = m_times.find(key); times != m_times.end())
        times->pushedInRun = true;
}

std::optional<std::uint64_t> SyncChangePace::heldUntil(const QString& key) const
{
    const auto times = m_times.constFind(key);
    if (times == m_times.constEnd() || !times->pushedInRun || isQuiet(*times))
        return std::nullopt;
    // With a push at 4.8 s and a change at 5.0 s, the key is held until 6.0 s; another change at
    // 5.4 s moves that to 6.4 s.
    return times->lastChange + quietNanoseconds;
}

void SyncChangePace::wakeAt(std::optional<std::uint64_t> until, const std::function<bool(const QString&)>& queued,
                            std::function<void()> wake)
{
    for (auto times = m_times.begin(); times != m_times.end();) {
        if (isQuiet(*times) && !queued(times.key()))
            times = m_times.erase(times);
        else
            ++times;
    }
    if (const auto armed = std::exchange(m_wake, std::nullopt))
        m_clock.cancel(*armed);
    if (!until)
        return;
    const std::uint64_t now = m_clock.uptimeNanoseconds();
    // This also keeps the unsigned subtraction below from wrapping.
    if (*until <= now) {
        QMetaObject::invokeMethod(m_context, std::move(wake), Qt::QueuedConnection);
        return;
    }
    m_wake = m_clock.schedule(std::chrono::nanoseconds(*until - now), m_context, [this, wake = std::move(wake)] {
        // Cleared before the call, since wake may arm a new timer whose id must survive.
        m_wake.reset();
        wake();
    });
}

}  // namespace corvane
