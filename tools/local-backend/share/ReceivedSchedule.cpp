#include "share/ReceivedSchedule.h"

#include <algorithm>
#include <tuple>

namespace corvane::localbackend {

ReceivedSchedule::Clock::duration ReceivedSchedule::retryDelay(int tries)
{
    const std::chrono::seconds delay{qint64(1) << std::clamp(tries - 1, 0, 16)};
    return std::min<Clock::duration>(delay, retryCap);
}

void ReceivedSchedule::add(const Recording& recording, Clock::time_point now, bool asSent)
{
    if (m_entries.contains(recording.id))
        return;
    Entry entry;
    entry.recording = recording;
    entry.ready = now;
    entry.order = ++m_added;
    entry.asSent = asSent;
    m_entries.emplace(recording.id, std::move(entry));
}

bool ReceivedSchedule::fits(const Entry& entry, Lane lane) const
{
    const qint64 bytes = entry.recording.bytes;
    return lane == Lane::Any || (bytes >= 0 && bytes <= quickLaneBytes);
}

ReceivedSchedule::Clock::time_point ReceivedSchedule::arrivalDue(const Entry& entry) const
{
    return entry.asSent ? entry.ready : entry.ready + m_arrivalWait;
}

bool ReceivedSchedule::isHeld(Holder holder) const
{
    return std::any_of(m_entries.begin(), m_entries.end(), [holder](const auto& item) { return item.second.holder == holder; });
}

std::optional<ReceivedSchedule::Taken> ReceivedSchedule::take(Lane lane, Clock::time_point now)
{
    const bool quickLaneIdle = lane == Lane::Any && !isHeld(Holder::Quick);
    Entry* chosen = nullptr;
    const auto rank = [this](const Entry& entry) {
        const auto served = m_lastServed.find(entry.recording.link);
        return std::tuple(served == m_lastServed.end() ? quint64(0) : served->second, entry.ready, entry.order);
    };
    for (auto& [id, entry] : m_entries) {
        if (entry.holder != Holder::None || entry.asSent || entry.ready > now || arrivalDue(entry) <= now
            || !fits(entry, lane))
            continue;
        if (quickLaneIdle && fits(entry, Lane::Quick))
            continue;  // the quick lane is free for it, and this lane stays free for what only it takes
        if (!chosen || rank(entry) < rank(*chosen))
            chosen = &entry;
    }
    if (!chosen)
        return std::nullopt;
    chosen->holder = lane == Lane::Quick ? Holder::Quick : Holder::Any;
    m_lastServed[chosen->recording.link] = ++m_takes;
    return Taken{chosen->recording, chosen->tries, false};
}

std::optional<ReceivedSchedule::Taken> ReceivedSchedule::takeArrival(Clock::time_point now)
{
    Entry* chosen = nullptr;
    for (auto& [id, entry] : m_entries) {
        if (entry.holder != Holder::None || arrivalDue(entry) > now)
            continue;
        if (!chosen || std::tuple(arrivalDue(entry), entry.order) < std::tuple(arrivalDue(*chosen), chosen->order))
            chosen = &entry;
    }
    if (!chosen)
        return std::nullopt;
    chosen->holder = Holder::Arrivals;
    // Should landing it fail, it is tried again the same way.
    chosen->asSent = true;
    return Taken{chosen->recording, chosen->tries, true};
}

void ReceivedSchedule::finish(const QString& id)
{
    m_entries.erase(id);
}

ReceivedSchedule::Clock::duration ReceivedSchedule::retryLater(const QString& id, Clock::time_point now,
                                                               std::string reason)
{
    const auto found = m_entries.find(id);
    if (found == m_entries.end())
        return {};
    Entry& entry = found->second;
    entry.holder = Holder::None;
    ++entry.tries;
    entry.reason = std::move(reason);
    const Clock::duration delay = retryDelay(entry.tries);
    entry.ready = now + delay;
    return delay;
}

std::optional<ReceivedSchedule::Clock::time_point> ReceivedSchedule::nextFor(Lane lane, Clock::time_point now) const
{
    std::optional<Clock::time_point> next;
    for (const auto& [id, entry] : m_entries) {
        if (entry.holder == Holder::None && !entry.asSent && entry.ready > now && fits(entry, lane)
            && (!next || entry.ready < *next))
            next = entry.ready;
    }
    return next;
}

std::optional<ReceivedSchedule::Clock::time_point> ReceivedSchedule::nextArrival(Clock::time_point now) const
{
    std::optional<Clock::time_point> next;
    for (const auto& [id, entry] : m_entries) {
        const Clock::time_point due = arrivalDue(entry);
        if (entry.holder == Holder::None && due > now && (!next || due < *next))
            next = due;
    }
    return next;
}

std::vector<ReceivedSchedule::Retry> ReceivedSchedule::retries() const
{
    std::vector<Retry> waiting;
    for (const auto& [id, entry] : m_entries) {
        if (entry.tries > 0 && entry.holder == Holder::None)
            waiting.push_back(Retry{id, entry.tries, entry.recording.bytes, entry.ready, entry.reason, entry.asSent});
    }
    std::sort(waiting.begin(), waiting.end(), [](const Retry& a, const Retry& b) { return a.due < b.due; });
    return waiting;
}

}  // namespace corvane::localbackend
