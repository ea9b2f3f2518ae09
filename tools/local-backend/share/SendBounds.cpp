#include "share/SendBounds.h"

#include <algorithm>

namespace corvane::localbackend {

namespace {

constexpr std::chrono::seconds minute{60};
// What a refusal for recordings still waiting asks a sender to wait: about one short rewrite.
constexpr int waitingRetrySeconds = 30;
// Past this many keys the windows lose every key with nothing in the last minute.
constexpr size_t sweepAt = 4096;

}  // namespace

SendBounds::SendBounds(Waiting waiting) : SendBounds(std::move(waiting), Limits{}) {}

SendBounds::Place::Place(Place&& other) noexcept
    : m_bounds(std::exchange(other.m_bounds, nullptr)), m_link(std::move(other.m_link)), m_sender(std::move(other.m_sender))
{
}

SendBounds::Place::~Place()
{
    if (m_bounds)
        m_bounds->leave(m_link, m_sender);
}

int SendBounds::secondsUntilRoom(std::deque<Clock::time_point>& window, Clock::time_point now, int limit)
{
    while (!window.empty() && window.front() + minute <= now)
        window.pop_front();
    if (int(window.size()) < limit)
        return 0;
    const auto left = window.front() + minute - now;
    return int(std::max<qint64>(1, std::chrono::ceil<std::chrono::seconds>(left).count()));
}

std::optional<SendBounds::Place> SendBounds::admit(const QString& link, const QString& sender, int* retryAfter)
{
    const std::lock_guard lock(m_mutex);
    const Clock::time_point now = m_now();
    sweep(now);
    std::deque<Clock::time_point>& ofLink = m_minuteOfLink[link];
    std::deque<Clock::time_point>& fromSender = m_minuteFrom[sender];
    int wait = std::max(secondsUntilRoom(fromSender, now, m_limits.perMinutePerSender),
                        secondsUntilRoom(ofLink, now, m_limits.perMinutePerLink));
    const auto countIn = [](const std::map<QString, int>& counts, const QString& key) {
        const auto found = counts.find(key);
        return found == counts.end() ? 0 : found->second;
    };
    const int underWayOfLink = countIn(m_underWayOfLink, link);
    const int underWayFrom = countIn(m_underWayFrom, sender);
    if (wait == 0 && (underWayFrom + m_waiting(QString(), sender) >= m_limits.waitingPerSender
                      || underWayOfLink + m_waiting(link, QString()) >= m_limits.waitingPerLink))
        wait = waitingRetrySeconds;
    if (wait > 0) {
        *retryAfter = wait;
        if (ofLink.empty())
            m_minuteOfLink.erase(link);
        if (fromSender.empty())
            m_minuteFrom.erase(sender);
        return std::nullopt;
    }
    ofLink.push_back(now);
    fromSender.push_back(now);
    ++m_underWayOfLink[link];
    ++m_underWayFrom[sender];
    return Place(this, link, sender);
}

void SendBounds::leave(const QString& link, const QString& sender)
{
    const std::lock_guard lock(m_mutex);
    for (auto [counts, key] : {std::pair{&m_underWayOfLink, &link}, std::pair{&m_underWayFrom, &sender}}) {
        if (const auto found = counts->find(*key); found != counts->end() && --found->second <= 0)
            counts->erase(found);
    }
}

void SendBounds::sweep(Clock::time_point now)
{
    for (auto* windows : {&m_minuteOfLink, &m_minuteFrom}) {
        if (windows->size() < sweepAt)
            continue;
        std::erase_if(*windows, [now](const auto& entry) { return entry.second.empty() || entry.second.back() + minute <= now; });
    }
}

}  // namespace corvane::localbackend
