/*
 * Two threads share one schedule under one mutex: each takes a recording for its lane, lets the
 * lock go, makes the try through the given Work, then puts the result back into the schedule and
 * wakes both. A Turn goes with each try, adding up processor time and, when asked, running other
 * tries on the same thread while the first one's program stands still. Nothing leaves the loops
 * until halt() sets a flag that is not cleared again, and stop() must then join the threads before
 * the members they use go away.
 */
#include "share/ReceivedWorkers.h"

#include <cstdio>

namespace corvane::localbackend {

void SteadyWorkClock::wait(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                           std::optional<Clock::time_point> until)
{
    if (until)
        wake.wait_until(lock, *until);
    else
        wake.wait(lock);
}

// The turn of one try: what its programs used, and the work it gives way to.
class ReceivedWorkers::Turn final : public WorkTurn {
public:
    Turn(ReceivedWorkers& workers, ReceivedSchedule::Lane lane, QString id, bool mayGiveWay)
        : m_workers(workers), m_lane(lane), m_id(std::move(id)), m_mayGiveWay(mayGiveWay)
    {
    }

    void used(Cpu cpu) override { m_used += cpu; }

    bool othersFirst(Cpu running) override
    {
        // A try made while another gives way does not give way in its turn: one stopped program a lane.
        if (!m_mayGiveWay)
            return false;
        // The Work runs with the lock let go, so it can be taken here. With 4 s charged for
        // finished programs and 3 s for the running one, the schedule is asked with 7 s.
        const std::lock_guard lock(m_workers.m_mutex);
        return next(m_used + running);
    }

    void giveWay() override
    {
        // The stopped program uses no processor time meanwhile, so every further look compares
        // with the same figure.
        const Cpu stoppedAt = m_stoppedAt;
        while (m_next) {
            // Emptied before the try is made: the loop goes on only if next() finds another
            // recording.
            const ReceivedSchedule::Taken taken = *std::exchange(m_next, std::nullopt);
            m_workers.m_wake.notify_all();
            // The inner try gets false, so its own othersFirst() answers no and the nesting ends
            // at one level.
            m_workers.attempt(m_lane, taken, false);
            const std::lock_guard lock(m_workers.m_mutex);
            next(stoppedAt);
        }
    }

    [[nodiscard]] Cpu total() const { return m_used; }

private:
    // Under the workers' lock.
    bool next(Cpu running)
    {
        m_stoppedAt = running;
        // After a halt nothing more is taken. giveWay() has emptied m_next by then, so its loop
        // ends and the stopped program can go on.
        if (!m_workers.m_halted)
            m_next = m_workers.m_schedule.takeBefore(m_lane, m_workers.m_clock->now(), m_id, running, giveWayMargin);
        return m_next.has_value();
    }

    ReceivedWorkers& m_workers;
    ReceivedSchedule::Lane m_lane;
    QString m_id;
    bool m_mayGiveWay;
    Cpu m_used{};
    Cpu m_stoppedAt{};
    std::optional<ReceivedSchedule::Taken> m_next;
};

ReceivedWorkers::ReceivedWorkers(Work rewrite, FreeSpace freeSpace)
    : m_rewrite(std::move(rewrite)), m_freeSpace(std::move(freeSpace))
{
}

ReceivedWorkers::~ReceivedWorkers()
{
    stop();
}

void ReceivedWorkers::setClock(WorkClock& clock)
{
    const std::lock_guard lock(m_mutex);
    m_clock = &clock;
}

// To be called once. After halt() the new threads would find m_halted set and return at once.
void ReceivedWorkers::start()
{
    m_threads.emplace_back([this] { run(ReceivedSchedule::Lane::Quick); });
    m_threads.emplace_back([this] { run(ReceivedSchedule::Lane::Any); });
}

void ReceivedWorkers::add(const ReceivedSchedule::Recording& recording)
{
    {
        const std::lock_guard lock(m_mutex);
        m_schedule.add(recording, m_clock->now());
    }
    m_wake.notify_all();
}

void ReceivedWorkers::halt()
{
    {
        const std::lock_guard lock(m_mutex);
        // Set under the lock, so a thread that has just read the flag as false is already waiting
        // when the notice comes and cannot miss it.
        m_halted = true;
    }
    m_wake.notify_all();
}

// A second call finds no threads and does nothing, so the destructor may follow an explicit
// stop(). A worker thread must not call it, as it would join itself.
void ReceivedWorkers::stop()
{
    halt();
    for (std::thread& thread : m_threads)
        thread.join();
    m_threads.clear();
}

std::vector<ReceivedSchedule::Retry> ReceivedWorkers::retries()
{
    const std::lock_guard lock(m_mutex);
    return m_schedule.retries();
}

int ReceivedWorkers::waitingOf(const QString& link)
{
    const std::lock_guard lock(m_mutex);
    return m_schedule.waitingOf(link);
}

int ReceivedWorkers::waitingFrom(const QString& sender)
{
    const std::lock_guard lock(m_mutex);
    return m_schedule.waitingFrom(sender);
}

int ReceivedWorkers::waitingOf(const QString& link, const QString& sender)
{
    const std::lock_guard lock(m_mutex);
    return m_schedule.waitingOf(link, sender);
}

void ReceivedWorkers::run(ReceivedSchedule::Lane lane)
{
    std::unique_lock lock(m_mutex);
    while (!m_halted) {
        auto now = m_clock->now();
        if (m_schedule.waitsForRoom() && m_freeSpace) {
            // Read with the lock let go: a look at the disk never holds up a sender.
            lock.unlock();
            const qint64 free = m_freeSpace();
            lock.lock();
            now = m_clock->now();
            m_schedule.roomIs(free, now);
        }
        const std::optional<ReceivedSchedule::Taken> taken = m_schedule.take(lane, now);
        if (!taken) {
            std::optional<ReceivedSchedule::Clock::time_point> until = m_schedule.nextFor(lane, now);
            // With the next recording due in 5 s and another waiting for room, the wait is cut to
            // 1 s.
            if (m_schedule.waitsForRoom() && (!until || *until > now + roomLook))
                until = now + roomLook;
            m_clock->wait(lock, m_wake, until);
            continue;
        }
        // What the other lane left to an idle quick lane may be its own now.
        m_wake.notify_all();
        lock.unlock();
        attempt(lane, *taken, true);
        lock.lock();
    }
}

void ReceivedWorkers::attempt(ReceivedSchedule::Lane lane, const ReceivedSchedule::Taken& taken, bool mayGiveWay)
{
    Turn turn(*this, lane, taken.recording.id, mayGiveWay);
    const Tried result = m_rewrite(taken, turn);
    const ReceivedSchedule::Clock::duration took = turn.total();
    {
        const std::lock_guard lock(m_mutex);
        const QString& id = taken.recording.id;
        // Once halted, a failed try is not put back to wait: it goes to finish() as a done or
        // ended one does.
        if (result.outcome == Outcome::RetryLater && !m_halted) {
            const auto wait = m_schedule.retryLater(id, m_clock->now(), result.reason, took);
            std::fprintf(stderr, "local-backend: a received recording could not be rewritten yet (%s); tried again in %lld s\n",
                         result.reason.c_str(),
                         qint64(std::chrono::duration_cast<std::chrono::seconds>(wait).count()));
        } else if (result.outcome == Outcome::NoRoom && !m_halted) {
            m_schedule.waitForRoom(id, m_clock->now(), result.roomNeeded, result.reason, took);
            std::fprintf(stderr, "local-backend: a received recording stays as it was sent until the disk has %lld MB "
                                 "free for its rewrite (%s)\n",
                         result.roomNeeded / (1024 * 1024), result.reason.c_str());
        } else {
            m_schedule.finish(id, took);
        }
    }
    // The retry is due for whichever lane is free then, not only for this one, which may be at
    // work on something long by that time: each looks again.
    m_wake.notify_all();
}

}  // namespace corvane::localbackend
