#include "share/ReceivedSchedule.h"

#include <algorithm>
#include <tuple>

namespace corvane::localbackend {

ReceivedSchedule::Clock::duration ReceivedSchedule::retryDelay(int tries)
{
    const std::chrono::seconds delay{qint64(1) << std::clamp(tries - 1, 0, 16)};
    return std::min<Clock::duration>(delay, retryCap);
}

void ReceivedSchedule::add(const Recording& recording, Clock::time_point now)
{
    if (m_entries.contains(recording.id))
        return;
    Entry entry;
    entry.recording = recording;
    entry.ready = now;
    entry.order = ++m_added;
    m_links[recording.link].waiting.emplace(entry.order, recording.id);
    if (!recording.sender.isEmpty())
        ++m_senders[recording.sender];
    m_entries.emplace(recording.id, std::move(entry));
}

bool ReceivedSchedule::fits(const Entry& entry, Lane lane)
{
    const qint64 bytes = entry.recording.bytes;
    return lane == Lane::Any || (bytes >= 0 && bytes <= quickLaneBytes);
}

bool ReceivedSchedule::takable(const Entry& entry, Lane lane, Clock::time_point now, bool quickLaneIdle) const
{
    if (entry.holder != Holder::None || entry.roomNeeded || entry.ready > now || !fits(entry, lane))
        return false;
    // The quick lane is free for it, and this lane stays free for what only it takes.
    return !(quickLaneIdle && fits(entry, Lane::Quick));
}

std::optional<ReceivedSchedule::Taken> ReceivedSchedule::take(Lane lane, Clock::time_point now)
{
    const bool quickLaneIdle = lane == Lane::Any && m_quickHeld == 0;
    Entry* chosen = nullptr;
    Link* chosenLink = nullptr;
    for (auto& [slug, link] : m_links) {
        if (chosenLink && std::tuple(link.used, link.lastServed) >= std::tuple(chosenLink->used, chosenLink->lastServed))
            continue;
        for (const auto& [order, id] : link.waiting) {
            Entry& entry = m_entries.at(id);
            if (takable(entry, lane, now, quickLaneIdle)) {
                chosen = &entry;
                chosenLink = &link;
                break;
            }
        }
    }
    if (!chosen)
        return std::nullopt;
    chosen->holder = lane == Lane::Quick ? Holder::Quick : Holder::Any;
    if (lane == Lane::Quick)
        ++m_quickHeld;
    chosenLink->lastServed = ++m_takes;
    return Taken{chosen->recording, chosen->tries};
}

ReceivedSchedule::Entry* ReceivedSchedule::release(const QString& id, std::string reason, Clock::duration took)
{
    const auto found = m_entries.find(id);
    if (found == m_entries.end())
        return nullptr;
    Entry& entry = found->second;
    if (entry.holder == Holder::Quick)
        --m_quickHeld;
    entry.holder = Holder::None;
    entry.reason = std::move(reason);
    ++entry.tries;
    m_links[entry.recording.link].used += took;
    return &entry;
}

void ReceivedSchedule::finish(const QString& id, Clock::duration took)
{
    Entry* entry = release(id, {}, took);
    if (!entry)
        return;
    if (entry->roomNeeded)
        --m_waitingForRoom;
    const auto link = m_links.find(entry->recording.link);
    link->second.waiting.erase(entry->order);
    if (link->second.waiting.empty())
        m_links.erase(link);
    if (const auto sender = m_senders.find(entry->recording.sender); sender != m_senders.end() && --sender->second <= 0)
        m_senders.erase(sender);
    m_entries.erase(id);
}

ReceivedSchedule::Clock::duration ReceivedSchedule::retryLater(const QString& id, Clock::time_point now,
                                                               std::string reason, Clock::duration took)
{
    Entry* entry = release(id, std::move(reason), took);
    if (!entry)
        return {};
    const Clock::duration delay = retryDelay(entry->tries);
    entry->ready = now + delay;
    return delay;
}

void ReceivedSchedule::waitForRoom(const QString& id, Clock::time_point now, qint64 needed, std::string reason,
                                   Clock::duration took)
{
    Entry* entry = release(id, std::move(reason), took);
    if (!entry)
        return;
    if (!entry->roomNeeded)
        ++m_waitingForRoom;
    entry->roomNeeded = needed;
    entry->ready = now;
}

void ReceivedSchedule::roomIs(qint64 available, Clock::time_point now)
{
    if (m_waitingForRoom == 0)
        return;
    for (auto& [id, entry] : m_entries) {
        if (entry.roomNeeded && *entry.roomNeeded <= available) {
            entry.roomNeeded.reset();
            entry.ready = now;
            --m_waitingForRoom;
        }
    }
}

std::optional<ReceivedSchedule::Clock::time_point> ReceivedSchedule::nextFor(Lane lane, Clock::time_point now) const
{
    std::optional<Clock::time_point> next;
    for (const auto& [id, entry] : m_entries) {
        if (entry.holder == Holder::None && !entry.roomNeeded && entry.ready > now && fits(entry, lane)
            && (!next || entry.ready < *next))
            next = entry.ready;
    }
    return next;
}

std::vector<ReceivedSchedule::Retry> ReceivedSchedule::retries() const
{
    std::vector<Retry> waiting;
    for (const auto& [id, entry] : m_entries) {
        if (entry.tries > 0 && entry.holder == Holder::None)
            waiting.push_back(Retry{id, entry.tries, entry.recording.bytes, entry.ready, entry.reason, entry.roomNeeded});
    }
    std::sort(waiting.begin(), waiting.end(), [](const Retry& a, const Retry& b) { return a.due < b.due; });
    return waiting;
}

int ReceivedSchedule::waitingOf(const QString& link) const
{
    const auto found = m_links.find(link);
    return found == m_links.end() ? 0 : int(found->second.waiting.size());
}

int ReceivedSchedule::waitingFrom(const QString& sender) const
{
    const auto found = m_senders.find(sender);
    return found == m_senders.end() ? 0 : found->second;
}

}  // namespace corvane::localbackend
