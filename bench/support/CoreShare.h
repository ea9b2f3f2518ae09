// The share of one core a process uses while its event loop runs: CPU time over wall time.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <ctime>

namespace corvane::bench {

inline double processSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Runs an event loop for `seconds`; returns the share of one core used, in percent. A loop of its own:
// the application's quit first asks every window to close, and a window may refuse.
inline double coreShareOfEventLoop(double seconds)
{
    QElapsedTimer wall;
    const double cpuBefore = processSeconds();
    wall.start();
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
    const double cpu = processSeconds() - cpuBefore;
    return cpu / (static_cast<double>(wall.nsecsElapsed()) / 1e9) * 100.0;
}

}  // namespace corvane::bench
