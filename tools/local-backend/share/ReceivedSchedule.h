#pragma once

#include "share/FairShares.h"

#include <QString>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace corvane::localbackend {

// Which received recording each worker of the queue rewrites next, and when a try that did not finish
// one is made again. It reads no clock and holds no lock: the workers (ReceivedWorkers) call it under
// theirs, with the time.
//
// A recording has reached its owner before it is here (the request page writes its item as sent); what
// is scheduled is only its rewrite, which is never skipped, only done later. The links take turns by
// the processor time their rewrites' programs used (FairShares): the ready recording of the link that
// used least goes first, then of the one served least recently; within a link the senders take turns
// the same way, and a sender's own recordings go oldest first. So one link's flood costs only its own
// recordings their time, and one sender's costly uploads cost only that sender's. A try under way
// gives way (takeBefore) to a recording whose link, or whose sender on the same link, is behind it by
// more than a margin, counting what the try used so far. One worker is a quick lane: it takes only
// uploads of up to quickLaneBytes, so a short recording is not left waiting for a large one's
// rewrite; the other takes any, and leaves to an idle quick lane what that lane can take. A rewrite
// that found no room waits for room, not for a time: it is tried again once the disk has what it
// needed, and meanwhile it counts for no one's bounds.
//
// How many recordings of a link, and of a sender's address, wait here is what the request page bounds
// (SendBounds); every walk of the schedule is bounded by that, and by the disk for what waits for room.
class ReceivedSchedule {
public:
    using Clock = std::chrono::steady_clock;
    enum class Lane { Quick, Any };

    // A dozen seconds of a browser's recording at its usual 2.5 Mbit/s, a minute or more at the lower
    // rates of a still screen; rewritten within a minute of processor time at most.
    static constexpr qint64 quickLaneBytes = qint64(4) * 1024 * 1024;
    // The wait before the next try of a recording tried `tries` times for a failure of the database
    // or the file system: 1 s, then twice as long each time, at most retryCap.
    static constexpr std::chrono::seconds retryCap{30};
    [[nodiscard]] static Clock::duration retryDelay(int tries);

    struct Recording {
        QString id;
        qint64 bytes = -1;  // as sent; -1: not known, so not for the quick lane
        QString link;       // the request link's slug
        QString sender;     // the sender's address; empty when not known (taken up after a restart)
    };
    struct Taken {
        Recording recording;
        int tries = 0;  // the tries made before this one
    };
    struct Retry {
        QString id;
        int tries = 0;
        qint64 bytes = -1;
        Clock::time_point due;  // for a recording waiting for room: when it was last tried
        std::string reason;     // why the last try did not finish it
        std::optional<qint64> roomNeeded;  // waits until the disk has this many bytes free
    };

    // `recording` is ready from `now`. One already in the schedule stays as it is.
    void add(const Recording& recording, Clock::time_point now);
    // What `lane` works on next, if anything is for it at `now`.
    [[nodiscard]] std::optional<Taken> take(Lane lane, Clock::time_point now);
    // What `lane` works on before it goes on with `held`, its try under way that used `running` of
    // processor time so far: a recording whose link, or whose sender on the same link, used at least
    // `margin` less than the try's counting that. None when `held` goes on.
    [[nodiscard]] std::optional<Taken> takeBefore(Lane lane, Clock::time_point now, const QString& held,
                                                  Clock::duration running, Clock::duration margin);
    // The try of `id`, whose programs used `took` of processor time, ended: done, or left for the next start.
    void finish(const QString& id, Clock::duration took = {});
    // The try of `id` did not finish it, for `reason`: it is ready again after retryDelay(), which is returned.
    Clock::duration retryLater(const QString& id, Clock::time_point now, std::string reason, Clock::duration took = {});
    // The try of `id` found no room on the disk: it is ready again once roomIs() reports `needed` bytes.
    void waitForRoom(const QString& id, Clock::time_point now, qint64 needed, std::string reason,
                     Clock::duration took = {});
    // The disk has `available` bytes free: what waited for that much is ready.
    void roomIs(qint64 available, Clock::time_point now);
    [[nodiscard]] bool waitsForRoom() const { return m_waitingForRoom > 0; }

    // The first time after `now` at which `lane` may find something it cannot take at `now`; none when
    // only a change (add, finish, a retry, room, a take by the other lane) can give it any.
    [[nodiscard]] std::optional<Clock::time_point> nextFor(Lane lane, Clock::time_point now) const;
    // The recordings waiting to be tried again, soonest first.
    [[nodiscard]] std::vector<Retry> retries() const;

    // How many recordings of `link`, from `sender`, and from `sender` through `link`, wait or are at
    // work; one that waits for room is not counted.
    [[nodiscard]] int waitingOf(const QString& link) const;
    [[nodiscard]] int waitingFrom(const QString& sender) const;
    [[nodiscard]] int waitingOf(const QString& link, const QString& sender) const;

private:
    enum class Holder { None, Quick, Any };
    struct Entry {
        Recording recording;
        Clock::time_point ready;
        quint64 order = 0;  // of its first add: the older first among equals
        int tries = 0;
        Holder holder = Holder::None;
        std::string reason;
        std::optional<qint64> roomNeeded;
    };
    // The recordings of one link, oldest first, and its senders' turns.
    struct Link {
        std::map<quint64, QString> waiting;  // by order, those waiting for room too
        FairShares senders;
    };
    // The place of a recording in the order of turns; the lowest goes first.
    using Place = std::tuple<FairShares::Rank, FairShares::Rank, quint64>;
    // What a try under way used so far, counted for its link and its sender.
    struct Running {
        const Entry* entry = nullptr;
        Clock::duration used{};
    };
    struct Choice {
        Entry* entry = nullptr;
        Place place;
    };
    [[nodiscard]] static bool fits(const Entry& entry, Lane lane);
    [[nodiscard]] bool takable(const Entry& entry, Lane lane, Clock::time_point now, bool quickLaneIdle) const;
    [[nodiscard]] Place placeOf(const Entry& entry, const Running& running) const;
    // The recording `lane` would take at `now`, with `running` counted.
    [[nodiscard]] Choice choose(Lane lane, Clock::time_point now, const Running& running);
    Taken hold(Entry& entry, Lane lane);
    // The entry now counts for its link's and its sender's turns and bounds, or no longer does.
    void count(const Entry& entry);
    void uncount(const Entry& entry);
    // The try of `id` ended without finishing it: held by no lane, and its link and sender charged.
    Entry* release(const QString& id, std::string reason, Clock::duration took);

    std::map<QString, Entry> m_entries;  // by id
    std::map<QString, Link> m_links;     // by slug; a link goes once nothing of it waits
    FairShares m_linkShares;
    std::map<QString, int> m_senders;    // by address: how many of theirs wait
    int m_quickHeld = 0;
    int m_waitingForRoom = 0;
    quint64 m_takes = 0;
    quint64 m_added = 0;
};

}  // namespace corvane::localbackend
