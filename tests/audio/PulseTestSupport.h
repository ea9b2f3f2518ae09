#pragma once

#include "foundation/Clock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <chrono>
#include <mutex>

namespace corvane::test {

// Lets the event loop run until condition holds; false when it never did within the limit.
template <typename Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds limit = std::chrono::milliseconds(10000))
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > limit.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

// Runs a sound-server tool and returns its standard output.
inline QString run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// A manual clock that the sound server's thread may read while the test moves it in steps.
class SteppedClock final : public Clock {
public:
    [[nodiscard]] std::uint64_t uptimeNanoseconds() const override { return m_uptime; }
    [[nodiscard]] std::uint64_t continuousNanoseconds() const override { return m_uptime; }
    [[nodiscard]] QDateTime now() const override { return m_manual.now(); }
    TimerId schedule(std::chrono::nanoseconds delay, QObject* context, std::function<void()> fn) override
    {
        return m_manual.schedule(delay, context, std::move(fn));
    }
    void cancel(TimerId id) override { m_manual.cancel(id); }

    // Main thread: moves time on in steps, running what falls due after each.
    void advance(std::chrono::nanoseconds delta, std::chrono::nanoseconds step = std::chrono::milliseconds(250))
    {
        while (delta.count() > 0) {
            const auto next = std::min(delta, step);
            m_uptime = m_manual.uptimeNanoseconds() + static_cast<std::uint64_t>(next.count());
            m_manual.advance(next);
            delta -= next;
        }
    }
    [[nodiscard]] std::size_t pendingTimers() const { return m_manual.pendingTimers(); }

private:
    ManualClock m_manual;
    std::atomic<std::uint64_t> m_uptime{m_manual.uptimeNanoseconds()};
};

}  // namespace corvane::test
