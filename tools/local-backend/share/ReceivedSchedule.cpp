/*
 * Keeps one entry for each recording from add() to finish() and hands entries to the lanes by a
 * place made of link rank, sender rank and order of arrival. Both take() and takeBefore() pick
 * through choose() and mark the pick through hold(); finish(), retryLater() and waitForRoom() end
 * the try through release(), which frees the lane and charges the time used. An entry stays in
 * m_entries and in its link's waiting map while held or waiting for room, so the m_links.at()
 * lookups find their link. Its count in the shares and bounds is separate: that is dropped while
 * it waits for room.
 */
#include "share/ReceivedSchedule.h"

#include <algorithm>
#include <tuple>

namespace corvane::localbackend {

ReceivedSchedule::Clock::duration ReceivedSchedule::retryDelay(int tries)
{
    // The clamp keeps the shift in range for any count: tries of 0 or 1 give 1 s, 5 gives 16 s,
    // and 6 gives 32 s, which the cap cuts to 30 s.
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
    // The link's entry is made here if this is its first recording. The order key only grows, so
    // the map runs oldest first.
    m_links[recording.link].waiting.emplace(entry.order, recording.id);
    count(entry);
    m_entries.emplace(recording.id, std::move(entry));
}

void ReceivedSchedule::count(const Entry& entry)
{
    m_linkShares.join(entry.recording.link);
    m_links[entry.recording.link].senders.join(entry.recording.sender);
    // An empty sender still takes turns within its link, but is kept out of m_senders: recordings
    // of unknown senders are not added up as if one address had sent them all.
    if (!entry.recording.sender.isEmpty())
        ++m_senders[entry.recording.sender];
}

void ReceivedSchedule::uncount(const Entry& entry)
{
    m_linkShares.leave(entry.recording.link);
    if (const auto link = m_links.find(entry.recording.link); link != m_links.end())
        link->second.senders.leave(entry.recording.sender);
    // Erasing at zero keeps the map to senders that still count. An empty sender was never
    // entered, so nothing is found for it.
    if (const auto sender = m_senders.find(entry.recording.sender); sender != m_senders.end() && --sender->second <= 0)
        m_senders.erase(sender);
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

ReceivedSchedule::Place ReceivedSchedule::placeOf(const Entry& entry, const Running& running) const
{
    const QString& slug = entry.recording.link;
    // The ranks are copies, so adding the running time below changes only this comparison. The
    // shares themselves are charged once, in release().
    FairShares::Rank link = m_linkShares.rank(slug);
    FairShares::Rank sender = m_links.at(slug).senders.rank(entry.recording.sender);
    if (running.entry && running.entry->recording.link == slug) {
        link.used += running.used;
        if (running.entry->recording.sender == entry.recording.sender)
            sender.used += running.used;
    }
    return {link, sender, entry.order};
}

ReceivedSchedule::Choice ReceivedSchedule::choose(Lane lane, Clock::time_point now, const Running& running)
{
    const bool quickLaneIdle = lane == Lane::Any && m_quickHeld == 0;
    Choice best;
    for (auto& [slug, link] : m_links) {
        for (const auto& [order, id] : link.waiting) {
            Entry& entry = m_entries.at(id);
            if (!takable(entry, lane, now, quickLaneIdle))
                continue;
            const Place place = placeOf(entry, running);
            // No two entries share an order, so places never tie. The pointer stays good because
            // std::map does not move its elements.
            if (!best.entry || place < best.place)
                best = {&entry, place};
        }
    }
    return best;
}

ReceivedSchedule::Taken ReceivedSchedule::hold(Entry& entry, Lane lane)
{
    entry.holder = lane == Lane::Quick ? Holder::Quick : Holder::Any;
    // A count and not a flag: takeBefore() can hold a second recording for the lane while the
    // first is still held.
    if (lane == Lane::Quick)
        ++m_quickHeld;
    const quint64 turn = ++m_takes;
    // Link and sender get the same turn number at the start of the try; the time it costs is only
    // charged at its end.
    m_linkShares.serve(entry.recording.link, turn);
    m_links.at(entry.recording.link).senders.serve(entry.recording.sender, turn);
    return Taken{entry.recording, entry.tries};
}

std::optional<ReceivedSchedule::Taken> ReceivedSchedule::take(Lane lane, Clock::time_point now)
{
    const Choice chosen = choose(lane, now, {});
    if (!chosen.entry)
        return std::nullopt;
    return hold(*chosen.entry, lane);
}

std::optional<ReceivedSchedule::Taken> ReceivedSchedule::takeBefore(Lane lane, Clock::time_point now, const QString& held,
                                                                    Clock::duration running, Clock::duration margin)
{
    const auto found = m_entries.find(held);
    if (found == m_entries.end())
        return std::nullopt;
    const Running counted{&found->second, running};
    const Choice chosen = choose(lane, now, counted);
    if (!chosen.entry)
        return std::nullopt;
    const auto& [heldLink, heldSender, heldOrder] = placeOf(found->second, counted);
    const auto& [link, sender, order] = chosen.place;
    const Recording& other = chosen.entry->recording;
    const Recording& own = found->second.recording;
    // Across links only the links' use is compared; within one link, the senders'. With 100 s
    // charged to the held link, 20 s running and a margin of 10 s, another link goes first at 110
    // s or less. A recording of the same sender on the same link never interrupts, even an older
    // one.
    const bool ahead = other.link != own.link ? link.used + margin <= heldLink.used
                                              : other.sender != own.sender && sender.used + margin <= heldSender.used;
    if (!ahead)
        return std::nullopt;
    return hold(*chosen.entry, lane);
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
    // Raised before the callers read it, so the first failed try gives retryDelay(1).
    ++entry.tries;
    m_linkShares.charge(entry.recording.link, took);
    m_links.at(entry.recording.link).senders.charge(entry.recording.sender, took);
    return &entry;
}

void ReceivedSchedule::finish(const QString& id, Clock::duration took)
{
    Entry* entry = release(id, {}, took);
    if (!entry)
        return;
    // An entry waiting for room was already uncounted in waitForRoom(); a second uncount would
    // take away the count of another recording.
    if (entry->roomNeeded)
        --m_waitingForRoom;
    else
        uncount(*entry);
    const auto link = m_links.find(entry->recording.link);
    link->second.waiting.erase(entry->order);
    // The senders' shares live in the link's entry and go with it; m_linkShares is kept apart.
    if (link->second.waiting.empty())
        m_links.erase(link);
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
    // Only the change into waiting moves the counters. A repeated call just replaces the amount
    // needed.
    if (!entry->roomNeeded) {
        ++m_waitingForRoom;
        uncount(*entry);
    }
    entry->roomNeeded = needed;
    entry->ready = now;
}

void ReceivedSchedule::roomIs(qint64 available, Clock::time_point now)
{
    if (m_waitingForRoom == 0)
        return;
    for (auto& [id, entry] : m_entries) {
        // Each need is compared with the whole amount, nothing being set aside: with 5 GB free,
        // needs of 3 GB and 4 GB both become ready, and one of 6 GB waits on.
        if (entry.roomNeeded && *entry.roomNeeded <= available) {
            entry.roomNeeded.reset();
            entry.ready = now;
            --m_waitingForRoom;
            count(entry);
        }
    }
}

std::optional<ReceivedSchedule::Clock::time_point> ReceivedSchedule::nextFor(Lane lane, Clock::time_point now) const
{
    std::optional<Clock::time_point> next;
    for (const auto& [id, entry] : m_entries) {
        // What is ready already but left to the quick lane gives no time here, as only a change
        // elsewhere can free it for this lane.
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
    return m_linkShares.waiting(link);
}

int ReceivedSchedule::waitingOf(const QString& link, const QString& sender) const
{
    const auto found = m_links.find(link);
    // Looked up with find(), so that asking about an unknown link does not create an empty one.
    return found == m_links.end() ? 0 : found->second.senders.waiting(sender);
}

int ReceivedSchedule::waitingFrom(const QString& sender) const
{
    const auto found = m_senders.find(sender);
    return found == m_senders.end() ? 0 : found->second;
}

}  // namespace corvane::localbackend
