// The share of one core a process uses while its event loop runs: CPU time over wall time.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <ctime>

namespace corvane::bench {

inline double processSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Runs the application's event loop for `seconds`; returns the share of one core used, in percent.
inline double coreShareOfEventLoop(double seconds)
{
    QElapsedTimer wall;
    const double cpuBefore = processSeconds();
    wall.start();
    QTimer::singleShot(static_cast<int>(seconds * 1000), qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
    const double cpu = processSeconds() - cpuBefore;
    return cpu / (static_cast<double>(wall.nsecsElapsed()) / 1e9) * 100.0;
}

}  // namespace corvane::bench
