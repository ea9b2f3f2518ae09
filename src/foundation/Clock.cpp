/*
 * Implements two clocks behind one interface. The system one reads the kernel's clocks and backs
 * each scheduled callback with a single-shot QTimer, which cancel() finds again through a locked
 * map. The manual one keeps callbacks in a map beside an uptime moved by hand: advance() runs
 * those that fall due, while suspend() shifts only wall and continuous time.
 */
#include "foundation/Clock.h"

#include "foundation/Locked.h"

#include <QTimer>

#include <atomic>
#include <ctime>

namespace corvane {
namespace {

std::uint64_t readClock(clockid_t id)
{
    timespec spec{};
    clock_gettime(id, &spec);
    return static_cast<std::uint64_t>(spec.tv_sec) * 1'000'000'000ULL + static_cast<std::uint64_t>(spec.tv_nsec);
}

}  // namespace

Clock& Clock::system()
{
    static SystemClock clock;
    return clock;
}

struct SystemClock::Timers {
    Locked<std::map<TimerId, QPointer<QTimer>>> active;
    std::atomic<TimerId> nextId{1};
};

SystemClock::SystemClock() : m_timers(std::make_unique<Timers>()) {}
SystemClock::~SystemClock() = default;

std::uint64_t SystemClock::uptimeNanoseconds() const { return readClock(CLOCK_MONOTONIC); }
std::uint64_t SystemClock::continuousNanoseconds() const { return readClock(CLOCK_BOOTTIME); }
QDateTime SystemClock::now() const { return QDateTime::currentDateTimeUtc(); }

Clock::TimerId SystemClock::schedule(std::chrono::nanoseconds delay, QObject* context, std::function<void()> fn)
{
    const TimerId id = m_timers->nextId++;
    // A given context becomes the timer's parent, so destroying it destroys the timer and the
    // callback does not run.
    auto* timer = new QTimer(context);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    // Rounded up, because rounding down to whole milliseconds would fire early: 1.2 ms becomes 2
    // ms. A negative delay becomes 0.
    const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(std::max(delay, std::chrono::nanoseconds(0)));
    Timers* timers = m_timers.get();
    QObject::connect(timer, &QTimer::timeout, timer, [timers, id, timer, fn = std::move(fn)] {
        // Erased before fn runs, so cancelling this id from inside fn finds nothing. The timer is
        // deleted later, not here, because its connection owns this lambda and fn with it.
        timers->active.withLock([id](auto& active) { active.erase(id); });
        timer->deleteLater();
        fn();
    });
    m_timers->active.withLock([&](auto& active) { active.emplace(id, timer); });
    timer->start(milliseconds);
    return id;
}

void SystemClock::cancel(TimerId id)
{
    // Null for an unknown id, or when the timer went with its context; cancelling then does
    // nothing.
    QPointer<QTimer> timer = m_timers->active.withLock([id](auto& active) {
        QPointer<QTimer> found;
        if (const auto it = active.find(id); it != active.end()) {
            found = it->second;
            active.erase(it);
        }
        return found;
    });
    if (timer) {
        timer->stop();
        timer->deleteLater();
    }
}

ManualClock::ManualClock(QDateTime wallStart, std::uint64_t uptimeStart)
    : m_wallStart(std::move(wallStart)), m_uptimeStart(uptimeStart), m_uptime(uptimeStart)
{
}

QDateTime ManualClock::now() const
{
    // 2 s advanced plus 3 s suspended puts wall time 5000 ms after its start.
    const auto elapsed = static_cast<qint64>((m_uptime - m_uptimeStart + m_suspended) / 1'000'000);
    return m_wallStart.addMSecs(elapsed);
}

Clock::TimerId ManualClock::schedule(std::chrono::nanoseconds delay, QObject* context, std::function<void()> fn)
{
    const TimerId id = m_nextId++;
    const auto ticks = static_cast<std::uint64_t>(std::max<std::int64_t>(0, delay.count()));
    m_pending.emplace(id, Pending{m_uptime + ticks, context, context != nullptr, std::move(fn)});
    return id;
}

void ManualClock::cancel(TimerId id)
{
    m_pending.erase(id);
}

void ManualClock::advance(std::chrono::nanoseconds delta)
{
    const std::uint64_t target = m_uptime + static_cast<std::uint64_t>(std::max<std::int64_t>(0, delta.count()));
    for (;;) {
        // Earliest deadline first; ties in scheduling order.
        auto next = m_pending.end();
        for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
            if (it->second.deadline <= target && (next == m_pending.end() || it->second.deadline < next->second.deadline))
                next = it;
        }
        if (next == m_pending.end())
            break;
        // Taken out of the map first, as fn may change m_pending; each pass searches anew for the
        // same reason. A 4 ms timer that schedules itself again runs at 4 and 8 ms within one
        // advance of 10 ms.
        Pending due = std::move(next->second);
        m_pending.erase(next);
        m_uptime = std::max(m_uptime, due.deadline);
        // A null QPointer alone could also mean that no context was given; hasContext tells the
        // two apart.
        if (due.hasContext && !due.context)
            continue;
        due.fn();  // may schedule or cancel further timers
    }
    m_uptime = target;
}

void ManualClock::suspend(std::chrono::nanoseconds delta)
{
    m_suspended += static_cast<std::uint64_t>(std::max<std::int64_t>(0, delta.count()));
}

}  // namespace corvane
