#pragma once

#include "share/ReceivedSchedule.h"
#include "share/WorkTurn.h"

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

// The two threads that work through a ReceivedSchedule, one for each lane, rewriting what they take.
// Whatever changes the schedule wakes both to look again, so each waits for the first time something
// may be its own to take: a retry is taken at its due time by whichever lane is free. While anything
// waits for room, the disk's free space is looked at once a second (a cheap look, no rewrite), and
// what it now has room for is tried again.
//
// Each try is charged the processor time its programs used, as its Work reports through the WorkTurn
// it is given. A try's programs ask it now and then whether other work comes first: when a recording
// is due whose link (or whose sender on the same link) is behind the try by more than giveWayMargin,
// the try's program is stopped and its lane's thread makes that recording's try meanwhile, and
// whatever else is due before it, then lets it go on. One try gives way at a time in each lane, so at
// most two programs run and two wait stopped.
class ReceivedWorkers {
public:
    enum class Outcome {
        Done,        // finished, or nothing is left to do
        RetryLater,  // the database or the file system failed, for `reason`: tried again after a wait
        NoRoom,      // the disk had no room for the rewrite: tried again once it has `roomNeeded` bytes
        Ended,       // the work ended midway (a stop): left for the next start
    };
    // What a try came to.
    struct Tried {
        Outcome outcome = Outcome::Done;
        std::string reason;
        qint64 roomNeeded = 0;
    };
    using Work = std::function<Tried(const ReceivedSchedule::Taken&, WorkTurn&)>;
    // The bytes free on the disk the rewrites are made on.
    using FreeSpace = std::function<qint64()>;
    static constexpr std::chrono::seconds roomLook{1};
    // A try gives way only to a recording this much processor time behind it, so that the turns do
    // not change hands at every look.
    static constexpr std::chrono::seconds giveWayMargin{1};

    ReceivedWorkers(Work rewrite, FreeSpace freeSpace);
    ~ReceivedWorkers();
    ReceivedWorkers(const ReceivedWorkers&) = delete;
    ReceivedWorkers& operator=(const ReceivedWorkers&) = delete;

    // For tests, before start(): the clock the waits go by.
    void setClock(WorkClock& clock);
    void start();
    void add(const ReceivedSchedule::Recording& recording);
    // No more work is taken, and what is under way ends as its Work returns; nothing is tried again.
    void halt();
    // halt(), then waits for the threads.
    void stop();
    [[nodiscard]] std::vector<ReceivedSchedule::Retry> retries();
    // How many recordings of `link`, from `sender`, and from `sender` through `link`, wait or are at
    // work (not those waiting for room).
    [[nodiscard]] int waitingOf(const QString& link);
    [[nodiscard]] int waitingFrom(const QString& sender);
    [[nodiscard]] int waitingOf(const QString& link, const QString& sender);

private:
    class Turn;

    void run(ReceivedSchedule::Lane lane);
    // Makes the try of `taken` in `lane`, the lock let go, and puts down what it came to.
    void attempt(ReceivedSchedule::Lane lane, const ReceivedSchedule::Taken& taken, bool mayGiveWay);

    Work m_rewrite;
    FreeSpace m_freeSpace;
    SteadyWorkClock m_steady;
    WorkClock* m_clock = &m_steady;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    ReceivedSchedule m_schedule;
    bool m_halted = false;
    std::vector<std::thread> m_threads;
};

}  // namespace corvane::localbackend
