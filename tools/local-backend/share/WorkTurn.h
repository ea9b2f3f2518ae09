#pragma once

#include <chrono>

namespace corvane::localbackend {

// One try of a worker's work as the programs it runs see it: told the processor time each program
// used, and asked now and then, while one runs, whether other work comes first; that work then runs
// on the same thread while the program is stopped, and the program goes on afterwards.
class WorkTurn {
public:
    using Cpu = std::chrono::microseconds;
    virtual ~WorkTurn() = default;

    // A program of this try ended, having used `cpu`.
    virtual void used(Cpu cpu) = 0;
    // The program under way used `running` so far: true when other work comes first, in which case
    // the caller stops its program, calls giveWay(), and then lets it go on.
    [[nodiscard]] virtual bool othersFirst(Cpu running) = 0;
    virtual void giveWay() = 0;
};

}  // namespace corvane::localbackend
