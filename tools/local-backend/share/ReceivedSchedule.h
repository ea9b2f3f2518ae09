#pragma once

#include <QString>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace corvane::localbackend {

// Which received recording each worker of the queue takes next, which ones land as they were sent
// because no worker was free to take them up in time, and when a try that did not keep a recording
// is made again. It reads no clock and holds no lock: the workers (ReceivedWorkers) call it under
// theirs, with the time.
//
// What a recording waits for is bounded whatever anyone else sent: one no worker could take up within
// `arrivalWait` of being ready lands as it was sent (the application measures such a file itself), so
// a stranger's flood costs the recordings sent behind it their rewrite, never their arrival. A worker
// takes the ready recordings of the request link it served least recently first, then the one that
// has waited longest, so one link's flood does not take every turn. One worker is a quick lane: it
// takes only uploads of up to quickLaneBytes, so a short recording is not left waiting for a large
// one's rewrite; the other takes any, and leaves to an idle quick lane what that lane can take.
class ReceivedSchedule {
public:
    using Clock = std::chrono::steady_clock;
    enum class Lane { Quick, Any };

    // A dozen seconds of a browser's recording at its usual 2.5 Mbit/s, a minute or more at the lower
    // rates of a still screen; rewritten within a minute of processor time at most.
    static constexpr qint64 quickLaneBytes = qint64(4) * 1024 * 1024;
    static constexpr std::chrono::seconds defaultArrivalWait{5};
    // The wait before the next try of a recording tried `tries` times without being kept: 1 s, then
    // twice as long each time, at most retryCap, so room made on a disk is taken within it.
    static constexpr std::chrono::seconds retryCap{30};
    [[nodiscard]] static Clock::duration retryDelay(int tries);

    explicit ReceivedSchedule(Clock::duration arrivalWait = defaultArrivalWait) : m_arrivalWait(arrivalWait) {}

    struct Recording {
        QString id;
        qint64 bytes = -1;  // as sent; -1: not known, so not for the quick lane
        QString link;       // the request link's slug
    };
    struct Taken {
        Recording recording;
        int tries = 0;        // the tries made before this one
        bool asSent = false;  // to land as it was sent, neither measured nor rewritten
    };
    struct Retry {
        QString id;
        int tries = 0;
        qint64 bytes = -1;
        Clock::time_point due;
        std::string reason;  // why the last try did not keep it
        bool asSent = false;
    };

    // `recording` is ready from `now`: for the lanes, or (asSent) to land as it was sent. One already
    // in the schedule stays as it is.
    void add(const Recording& recording, Clock::time_point now, bool asSent = false);
    // What `lane` works on next, if anything is for it at `now`.
    [[nodiscard]] std::optional<Taken> take(Lane lane, Clock::time_point now);
    // The next recording to land as sent: one asked for so and due, or one no lane took up within
    // arrivalWait of being ready.
    [[nodiscard]] std::optional<Taken> takeArrival(Clock::time_point now);
    // The try of `id` ended: it landed, or it is left for the next start.
    void finish(const QString& id);
    // The try of `id` did not keep it, for `reason`: it is ready again after retryDelay(), which is returned.
    Clock::duration retryLater(const QString& id, Clock::time_point now, std::string reason);

    // The first time after `now` at which `lane` (or the arrivals) may find something it cannot take at
    // `now`; none when only a change (add, finish, retryLater, a take by the other lane) can give it any.
    [[nodiscard]] std::optional<Clock::time_point> nextFor(Lane lane, Clock::time_point now) const;
    [[nodiscard]] std::optional<Clock::time_point> nextArrival(Clock::time_point now) const;
    // The recordings waiting to be tried again, soonest first.
    [[nodiscard]] std::vector<Retry> retries() const;

private:
    enum class Holder { None, Quick, Any, Arrivals };
    struct Entry {
        Recording recording;
        Clock::time_point ready;
        quint64 order = 0;  // of its first add: the older first among equals
        int tries = 0;
        bool asSent = false;
        Holder holder = Holder::None;
        std::string reason;
    };
    [[nodiscard]] bool fits(const Entry& entry, Lane lane) const;
    [[nodiscard]] Clock::time_point arrivalDue(const Entry& entry) const;
    [[nodiscard]] bool isHeld(Holder holder) const;

    Clock::duration m_arrivalWait;
    std::map<QString, Entry> m_entries;      // by id
    std::map<QString, quint64> m_lastServed;  // by link: the count of takes when a lane last took one of its recordings
    quint64 m_takes = 0;
    quint64 m_added = 0;
};

}  // namespace corvane::localbackend
