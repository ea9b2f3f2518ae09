#include "local-backend/DrivenWorkClock.h"

#include <algorithm>

namespace corvane::test {

DrivenWorkClock::Clock::time_point DrivenWorkClock::now()
{
    const std::lock_guard lock(m_mutex);
    return m_now;
}

void DrivenWorkClock::wait(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                           std::optional<Clock::time_point> until)
{
    quint64 token = 0;
    {
        const std::lock_guard own(m_mutex);
        // Its time came between the caller's reading of the clock and this wait.
        if (until && *until <= m_now)
            return;
        token = ++m_tokens;
        m_waiters.push_back({token, lock.mutex(), &wake, until});
    }
    wake.wait(lock);
    const std::lock_guard own(m_mutex);
    std::erase_if(m_waiters, [token](const Waiter& waiter) { return waiter.token == token; });
}

void DrivenWorkClock::advance(Clock::duration by)
{
    std::vector<Waiter> due;
    {
        const std::lock_guard own(m_mutex);
        m_now += by;
        for (const Waiter& waiter : m_waiters) {
            if (waiter.until && *waiter.until <= m_now)
                due.push_back(waiter);
        }
    }
    // Under the waiter's own mutex: it is inside its wait by then, so the notice is not missed.
    for (const Waiter& waiter : due) {
        const std::lock_guard theirs(*waiter.mutex);
        waiter.wake->notify_all();
    }
}

int DrivenWorkClock::waiting(bool timed)
{
    const std::lock_guard own(m_mutex);
    return int(std::count_if(m_waiters.begin(), m_waiters.end(),
                             [timed](const Waiter& waiter) { return waiter.until.has_value() == timed; }));
}

}  // namespace corvane::test
