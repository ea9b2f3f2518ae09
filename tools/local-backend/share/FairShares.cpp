/*
 * Keeps a running total of used time for each key and turns it into a rank for choosing who goes
 * next. Joins and leaves count what waits and move the floor, which never falls; charges and turns
 * change only keys still held. A charge has to come before the key's last leave, which may forget
 * the key and its total.
 */
#include "share/FairShares.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace corvane::localbackend {

FairShares::Duration FairShares::floor() const
{
    // With m_floor at 5 and waiting keys at 8 and 12, the floor is 8; an idle key at 6 doesn't
    // count.
    std::optional<Duration> least;
    for (const auto& [key, share] : m_shares) {
        if (share.waiting > 0 && (!least || share.used < *least))
            least = share.used;
    }
    return least ? std::max(*least, m_floor) : m_floor;
}

void FairShares::join(const QString& key)
{
    // Taken before the count rises: a new key, at 0, would otherwise be the least itself and pull
    // the start down to m_floor.
    const Duration start = floor();
    Share& share = m_shares[key];
    if (share.waiting++ == 0)
        share.used = std::max(share.used, start);
}

void FairShares::leave(const QString& key)
{
    const auto found = m_shares.find(key);
    if (found == m_shares.end() || --found->second.waiting > 0)
        return;
    // A leave without its join brings the count to -1; it goes back to 0.
    found->second.waiting = 0;
    const bool othersWait = std::any_of(m_shares.begin(), m_shares.end(), [](const auto& entry) { return entry.second.waiting > 0; });
    // Nothing else waits: the next to come starts where this one stands, not where the first one did.
    m_floor = othersWait ? floor() : std::max(m_floor, found->second.used);
    forgetIdle();
}

void FairShares::forgetIdle()
{
    // A key at or below the floor would start at the floor anyway.
    std::erase_if(m_shares, [this](const auto& entry) { return entry.second.waiting == 0 && entry.second.used <= m_floor; });
    std::vector<std::map<QString, Share>::iterator> idle;
    for (auto it = m_shares.begin(); it != m_shares.end(); ++it) {
        if (it->second.waiting == 0)
            idle.push_back(it);
    }
    if (idle.size() <= rememberedLimit)
        return;
    // The ones that used least lose least by being forgotten.
    std::sort(idle.begin(), idle.end(), [](const auto& a, const auto& b) { return a->second.used < b->second.used; });
    // With 1030 idle keys the first 6 go; erasing from a map leaves the other iterators valid.
    for (size_t i = 0; i < idle.size() - rememberedLimit; ++i)
        m_shares.erase(idle[i]);
}

void FairShares::charge(const QString& key, Duration used)
{
    if (const auto found = m_shares.find(key); found != m_shares.end())
        found->second.used += used;
}

void FairShares::serve(const QString& key, quint64 turn)
{
    if (const auto found = m_shares.find(key); found != m_shares.end())
        found->second.lastServed = turn;
}

FairShares::Rank FairShares::rank(const QString& key) const
{
    const auto found = m_shares.find(key);
    // A key not held ranks where a join would start it.
    if (found == m_shares.end())
        return Rank{floor(), 0, 0};
    return Rank{found->second.used, found->second.lastServed, found->second.waiting};
}

int FairShares::waiting(const QString& key) const
{
    const auto found = m_shares.find(key);
    return found == m_shares.end() ? 0 : found->second.waiting;
}

}  // namespace corvane::localbackend
