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

ReceivedWorkers::ReceivedWorkers(Work improve, Work landAsSent, ReceivedSchedule::Clock::duration arrivalWait)
    : m_improve(std::move(improve)), m_landAsSent(std::move(landAsSent)), m_schedule(arrivalWait)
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

void ReceivedWorkers::start()
{
    m_threads.emplace_back([this] { run(ReceivedSchedule::Lane::Quick); });
    m_threads.emplace_back([this] { run(ReceivedSchedule::Lane::Any); });
    m_threads.emplace_back([this] { run(std::nullopt); });
}

void ReceivedWorkers::add(const ReceivedSchedule::Recording& recording, bool asSent)
{
    {
        const std::lock_guard lock(m_mutex);
        m_schedule.add(recording, m_clock->now(), asSent);
    }
    m_wake.notify_all();
}

void ReceivedWorkers::halt()
{
    {
        const std::lock_guard lock(m_mutex);
        m_halted = true;
    }
    m_wake.notify_all();
}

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

void ReceivedWorkers::run(std::optional<ReceivedSchedule::Lane> lane)
{
    std::unique_lock lock(m_mutex);
    while (!m_halted) {
        const auto now = m_clock->now();
        const std::optional<ReceivedSchedule::Taken> taken =
            lane ? m_schedule.take(*lane, now) : m_schedule.takeArrival(now);
        if (!taken) {
            m_clock->wait(lock, m_wake, lane ? m_schedule.nextFor(*lane, now) : m_schedule.nextArrival(now));
            continue;
        }
        // What the other lane left to an idle quick lane may be its own now.
        m_wake.notify_all();
        lock.unlock();
        const Tried result = (lane ? m_improve : m_landAsSent)(*taken);
        lock.lock();
        const QString& id = taken->recording.id;
        if (result.outcome == Outcome::Later && !m_halted) {
            const auto wait = m_schedule.retryLater(id, m_clock->now(), result.reason);
            std::fprintf(stderr, "local-backend: a received recording could not be kept yet (%s); tried again in %lld s\n",
                         result.reason.c_str(),
                         qint64(std::chrono::duration_cast<std::chrono::seconds>(wait).count()));
        } else {
            m_schedule.finish(id);
        }
        // The retry is due for whichever lane is free then, not only for this one, which may be at
        // work on something long by that time: each looks again.
        m_wake.notify_all();
    }
}

}  // namespace corvane::localbackend
