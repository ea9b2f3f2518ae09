#pragma once

#include "share/ReceivedSchedule.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace corvane::localbackend {

// The time the received recordings' waits go by, and the waits on it: the system's steady clock, or
// one a test drives.
class WorkClock {
public:
    using Clock = ReceivedSchedule::Clock;
    virtual ~WorkClock() = default;
    [[nodiscard]] virtual Clock::time_point now() = 0;
    // Waits on `wake`, whose mutex `lock` holds, until it is notified or `until` (if any) has come.
    virtual void wait(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                      std::optional<Clock::time_point> until) = 0;
};

class SteadyWorkClock final : public WorkClock {
public:
    Clock::time_point now() override { return Clock::now(); }
    void wait(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
              std::optional<Clock::time_point> until) override;
};

// The threads that work through a ReceivedSchedule: one for each lane, which improve what they take
// (measured, rewritten), and one for the arrivals, which lands as sent what no lane took up in time.
// Whatever changes the schedule wakes every thread to look again, so each waits for the first time
// something may be its own to take: a retry is taken at its due time by whichever lane is free.
class ReceivedWorkers {
public:
    enum class Outcome {
        Done,   // landed, or nothing is left to land
        Later,  // not kept this time, for `reason`: tried again after a wait
        Ended,  // the work ended midway (a stop): left for the next start
    };
    // What a try came to.
    struct Tried {
        Outcome outcome = Outcome::Done;
        std::string reason;
    };
    // Works on what a thread took: `improve` for a lane's, `landAsSent` for the arrivals'.
    using Work = std::function<Tried(const ReceivedSchedule::Taken&)>;

    ReceivedWorkers(Work improve, Work landAsSent, ReceivedSchedule::Clock::duration arrivalWait);
    ~ReceivedWorkers();
    ReceivedWorkers(const ReceivedWorkers&) = delete;
    ReceivedWorkers& operator=(const ReceivedWorkers&) = delete;

    // For tests, before start(): the clock the waits go by.
    void setClock(WorkClock& clock);
    void start();
    void add(const ReceivedSchedule::Recording& recording, bool asSent = false);
    // No more work is taken, and what is under way ends as its Work returns; nothing is tried again.
    void halt();
    // halt(), then waits for the threads.
    void stop();
    [[nodiscard]] std::vector<ReceivedSchedule::Retry> retries();

private:
    void run(std::optional<ReceivedSchedule::Lane> lane);  // none: the arrivals

    Work m_improve;
    Work m_landAsSent;
    SteadyWorkClock m_steady;
    WorkClock* m_clock = &m_steady;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    ReceivedSchedule m_schedule;
    bool m_halted = false;
    std::vector<std::thread> m_threads;
};

}  // namespace corvane::localbackend
