// How long the main thread's event loop goes without a turn, and an idle run of it.
#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace corvane::bench {

// The event loop, idle but for what the program does: no polling of the bench's own.
inline void runFor(std::chrono::milliseconds length)
{
    QEventLoop loop;
    QTimer::singleShot(length, &loop, &QEventLoop::quit);
    loop.exec();
}

// Notes the longest gap between turns of the main thread's event loop while it runs.
class StallMeter {
public:
    StallMeter()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            longest = std::max(longest, now - m_last);
            m_last = now;
        });
        m_clock.start();
        m_last = m_clock.nsecsElapsed();
        m_timer.start(1);
    }
    qint64 longest = 0;  // nanoseconds

private:
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    QTimer m_timer;
};

}  // namespace corvane::bench
