/*
 * Admits or refuses sends by counting, for a link, a sender and the pair of them, how many are
 * under way and when the kept ones of the last minute came. admit() tests the sender's bounds,
 * then the link's, and hands out a Place that holds one under-way count in each map; kept()
 * records the time, and the Place's destructor gives the counts back. One mutex guards all the
 * maps, while recordings already waiting are asked of a callback.
 */
#include "share/SendBounds.h"

#include <algorithm>

namespace corvane::localbackend {

namespace {

constexpr std::chrono::seconds minute{60};
// What a refusal for recordings still waiting asks a sender to wait: about one short rewrite.
constexpr int waitingRetrySeconds = 30;
// What a refusal for sends still on their way asks: they end, kept or not, within a body's bounds.
constexpr int underWayRetrySeconds = 10;
// Past this many keys the windows lose every key with nothing in the last minute.
constexpr size_t sweepAt = 4096;

template <typename Key>
int countIn(const std::map<Key, int>& counts, const Key& key)
{
    const auto found = counts.find(key);
    return found == counts.end() ? 0 : found->second;
}

template <typename Key>
void drop(std::map<Key, int>& counts, const Key& key)
{
    // A count that reaches zero takes its key along, so these maps hold only what has a send under
    // way.
    if (const auto found = counts.find(key); found != counts.end() && --found->second <= 0)
        counts.erase(found);
}

}  // namespace

SendBounds::SendBounds(Waiting waiting) : SendBounds(std::move(waiting), Limits{}) {}

// The source must let go of its bounds: admit() moves its Place into the result while still
// holding the mutex, and a temporary that kept them would call leave() and lock that mutex again.
SendBounds::Place::Place(Place&& other) noexcept
    : m_bounds(std::exchange(other.m_bounds, nullptr)), m_link(std::move(other.m_link)), m_sender(std::move(other.m_sender))
{
}

SendBounds::Place::~Place()
{
    if (m_bounds)
        m_bounds->leave(m_link, m_sender);
}

void SendBounds::Place::kept()
{
    if (m_bounds)
        m_bounds->keep(m_link, m_sender);
}

void SendBounds::prune(Window& window, Clock::time_point now)
{
    while (!window.empty() && window.front() + minute <= now)
        window.pop_front();
}

int SendBounds::secondsUntilRoom(Window& window, Clock::time_point now, int limit, int underWay)
{
    prune(window, now);
    // How many must go before one more fits. With a limit of 30, 29 kept and 3 under way make 3,
    // so the third oldest, window[2], sets the wait. With 2 kept and 30 under way it is 3 again,
    // more than the window holds, so some send under way has to end first.
    const qsizetype over = qsizetype(window.size()) + underWay - limit + 1;
    if (over <= 0)
        return 0;
    if (over > qsizetype(window.size()))
        return underWayRetrySeconds;
    const auto left = window[size_t(over - 1)] + minute - now;
    return int(std::max<qint64>(1, std::chrono::ceil<std::chrono::seconds>(left).count()));
}

std::optional<SendBounds::Place> SendBounds::admit(const QString& link, const QString& sender, Refusal* refusal)
{
    const std::lock_guard lock(m_mutex);
    const Clock::time_point now = m_now();
    // Must come before the references below are taken, since it may erase the entries they name.
    sweep(now);
    const Pair pair{link, sender};
    Window& fromSender = m_minuteFrom[sender];
    Window& ofLink = m_minuteOfLink[link];
    Window& ofPair = m_minutePair[pair];
    const int underWayFrom = countIn(m_underWayFrom, sender);
    *refusal = {};

    // The sender's own bounds, whichever link it sends through.
    int wait = secondsUntilRoom(fromSender, now, m_limits.perMinutePerSender, underWayFrom);
    if (wait == 0 && underWayFrom + m_waiting(QString(), sender) >= m_limits.waitingPerSender)
        wait = waitingRetrySeconds;
    refusal->sendersOwn = wait > 0;
    // The link's, with the places kept for an address new to it.
    if (wait == 0) {
        // Without this, sends over a minute old would still make the address look known. By
        // default a newcomer is held to 136 a minute and 64 waiting, others to 120 and 48.
        prune(ofPair, now);
        const bool newcomer = ofPair.empty() && countIn(m_underWayPair, pair) == 0 && m_waiting(link, sender) == 0;
        const int extra = newcomer ? m_limits.newcomersPerLink : 0;
        const int underWayOfLink = countIn(m_underWayOfLink, link);
        wait = secondsUntilRoom(ofLink, now, m_limits.perMinutePerLink + extra, underWayOfLink);
        if (wait == 0 && underWayOfLink + m_waiting(link, QString()) >= m_limits.waitingPerLink + extra)
            wait = waitingRetrySeconds;
    }
    if (wait > 0) {
        refusal->retryAfter = wait;
        // The lookups above made missing windows; a refused send leaves no empty ones behind.
        if (ofLink.empty())
            m_minuteOfLink.erase(link);
        if (fromSender.empty())
            m_minuteFrom.erase(sender);
        if (ofPair.empty())
            m_minutePair.erase(pair);
        return std::nullopt;
    }
    ++m_underWayOfLink[link];
    ++m_underWayFrom[sender];
    ++m_underWayPair[pair];
    return Place(this, link, sender);
}

void SendBounds::keep(const QString& link, const QString& sender)
{
    const std::lock_guard lock(m_mutex);
    const Clock::time_point now = m_now();
    m_minuteOfLink[link].push_back(now);
    m_minuteFrom[sender].push_back(now);
    m_minutePair[Pair{link, sender}].push_back(now);
}

void SendBounds::leave(const QString& link, const QString& sender)
{
    const std::lock_guard lock(m_mutex);
    drop(m_underWayOfLink, link);
    drop(m_underWayFrom, sender);
    drop(m_underWayPair, Pair{link, sender});
}

void SendBounds::sweep(Clock::time_point now)
{
    // The newest time is at the back, so once it is a minute old the whole window is.
    const auto stale = [now](const auto& entry) { return entry.second.empty() || entry.second.back() + minute <= now; };
    for (auto* windows : {&m_minuteOfLink, &m_minuteFrom}) {
        if (windows->size() >= sweepAt)
            std::erase_if(*windows, stale);
    }
    if (m_minutePair.size() >= sweepAt)
        std::erase_if(m_minutePair, stale);
}

}  // namespace corvane::localbackend
