// The interaction figures are the main thread's own CPU time (benchmarks registered with UseManualTime()):
// the work that holds the next frame back, without the time a loaded host gives the core to others,
// which moved wall-clock figures of the same code by two to three times between runs.
#pragma once

#include <benchmark/benchmark.h>

#include <ctime>

namespace corvane::bench {

inline double threadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Times `step` as this iteration's figure; what the iteration does outside it is not counted.
template <typename Step>
void timeOnThisThread(benchmark::State& state, Step&& step)
{
    const double before = threadSeconds();
    step();
    state.SetIterationTime(threadSeconds() - before);
}

}  // namespace corvane::bench
