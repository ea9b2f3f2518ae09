#pragma once

#include "data/Timestamp.h"

#include <QHash>
#include <QString>

#include <deque>
#include <mutex>

namespace corvane::localbackend {

// At most `limit` events per key within a sliding window; a limit of 0 lets everything through.
class RateLimiter {
public:
    RateLimiter(int limit, Micros window) : m_limit(limit), m_window(window) {}

    // Counts the event when it is allowed.
    [[nodiscard]] bool allow(const QString& key, Micros now);

private:
    int m_limit;
    Micros m_window;
    std::mutex m_mutex;
    QHash<QString, std::deque<Micros>> m_events;
};

}  // namespace corvane::localbackend
