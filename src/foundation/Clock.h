#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QTimeZone>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace corvane {

// Time as the application reads it. Code whose timing is its behaviour takes a Clock, so tests drive
// it with a ManualClock and never sleep.
class Clock {
public:
    using TimerId = std::uint64_t;

    virtual ~Clock() = default;

    // Nanoseconds since boot, not counting suspend (CLOCK_MONOTONIC): event timestamps and durations.
    [[nodiscard]] virtual std::uint64_t uptimeNanoseconds() const = 0;
    // Nanoseconds since boot, counting suspend (CLOCK_BOOTTIME).
    [[nodiscard]] virtual std::uint64_t continuousNanoseconds() const = 0;
    [[nodiscard]] virtual QDateTime now() const = 0;

    // Calls fn once delay has passed in uptime, on the calling thread's event loop, unless cancelled
    // first or context (when given) is destroyed first.
    virtual TimerId schedule(std::chrono::nanoseconds delay, QObject* context, std::function<void()> fn) = 0;
    virtual void cancel(TimerId id) = 0;

    // The machine's clocks.
    [[nodiscard]] static Clock& system();
};

class SystemClock final : public Clock {
public:
    SystemClock();
    ~SystemClock() override;

    [[nodiscard]] std::uint64_t uptimeNanoseconds() const override;
    [[nodiscard]] std::uint64_t continuousNanoseconds() const override;
    [[nodiscard]] QDateTime now() const override;
    TimerId schedule(std::chrono::nanoseconds delay, QObject* context, std::function<void()> fn) override;
    void cancel(TimerId id) override;

private:
    struct Timers;
    std::unique_ptr<Timers> m_timers;
};

// A clock that moves only when a test advances it. Due callbacks run inside advance(), in deadline
// order, with the clock standing at each one's deadline while it runs.
class ManualClock final : public Clock {
public:
    explicit ManualClock(QDateTime wallStart = QDateTime(QDate(2026, 1, 1), QTime(9, 0), Qt::UTC),
                         std::uint64_t uptimeStart = 1'000'000'000);

    [[nodiscard]] std::uint64_t uptimeNanoseconds() const override { return m_uptime; }
    [[nodiscard]] std::uint64_t continuousNanoseconds() const override { return m_uptime + m_suspended; }
    [[nodiscard]] QDateTime now() const override;
    TimerId schedule(std::chrono::nanoseconds delay, QObject* context, std::function<void()> fn) override;
    void cancel(TimerId id) override;

    void advance(std::chrono::nanoseconds delta);
    // Time asleep: the continuous clock and wall time move, uptime does not.
    void suspend(std::chrono::nanoseconds delta);
    [[nodiscard]] std::size_t pendingTimers() const { return m_pending.size(); }

private:
    struct Pending {
        std::uint64_t deadline;
        QPointer<QObject> context;
        bool hasContext;
        std::function<void()> fn;
    };
    QDateTime m_wallStart;
    std::uint64_t m_uptimeStart;
    std::uint64_t m_uptime;
    std::uint64_t m_suspended = 0;
    TimerId m_nextId = 1;
    std::map<TimerId, Pending> m_pending;
};

}  // namespace corvane
