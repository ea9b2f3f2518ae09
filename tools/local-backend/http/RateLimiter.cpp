/*
 * Keeps the times of each key's allowed events, oldest first, so expired ones leave from the
 * front.
 */
#include "http/RateLimiter.h"

namespace corvane::localbackend {

bool RateLimiter::allow(const QString& key, Micros now)
{
    if (m_limit <= 0)
        return true;
    const std::lock_guard lock(m_mutex);
    auto& events = m_events[key];
    // An event exactly one window old no longer counts.
    while (!events.empty() && events.front() <= now - m_window)
        events.pop_front();
    if (int(events.size()) >= m_limit)
        return false;
    events.push_back(now);
    return true;
}

}  // namespace corvane::localbackend
