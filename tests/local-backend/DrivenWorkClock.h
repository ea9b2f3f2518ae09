#pragma once

#include "share/ReceivedWorkers.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace corvane::test {

// A clock for the received recordings' workers that moves only when the test says, and wakes, as
// time would, only the waits whose time has come: one that waits with no time set stays asleep until
// the workers themselves wake it, so a worker that should have set a time and did not is seen.
class DrivenWorkClock final : public localbackend::WorkClock {
public:
    Clock::time_point now() override;
    void wait(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
              std::optional<Clock::time_point> until) override;

    void advance(Clock::duration by);
    // How many threads wait on it now, with a time set or without one.
    [[nodiscard]] int waiting(bool timed);

private:
    struct Waiter {
        quint64 token = 0;
        std::mutex* mutex = nullptr;
        std::condition_variable* wake = nullptr;
        std::optional<Clock::time_point> until;
    };
    std::mutex m_mutex;
    Clock::time_point m_now{};
    std::vector<Waiter> m_waiters;
    quint64 m_tokens = 0;
};

}  // namespace corvane::test
