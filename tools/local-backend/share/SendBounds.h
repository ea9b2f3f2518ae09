#pragma once

#include <QString>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

namespace corvane::localbackend {

// How much one request link, and one sender's address, may send: a bound on its recordings waiting
// for their rewrite (or on their way in) and one on what it sent in the last minute. Past either the
// request page answers 429 with the seconds to wait; nothing sent before is touched. A sender's own
// bound is below the link's, so that one sender's flood leaves room on the same link for others.
// A place is taken when a send starts and given back when it ends, so the bounds hold however many
// send at once.
class SendBounds {
public:
    using Clock = std::chrono::steady_clock;
    struct Limits {
        int waitingPerLink = 48;
        int waitingPerSender = 8;
        int perMinutePerLink = 120;
        int perMinutePerSender = 30;
    };
    // How many recordings of a link, and from an address, wait in the queue now.
    using Waiting = std::function<int(const QString& link, const QString& sender)>;

    explicit SendBounds(Waiting waiting);
    SendBounds(Waiting waiting, Limits limits) : m_waiting(std::move(waiting)), m_limits(limits) {}

    // One send under way; its place is given back when this goes.
    class Place {
    public:
        Place(Place&& other) noexcept;
        Place& operator=(Place&&) = delete;
        ~Place();

    private:
        friend class SendBounds;
        Place(SendBounds* bounds, QString link, QString sender) : m_bounds(bounds), m_link(std::move(link)), m_sender(std::move(sender)) {}
        SendBounds* m_bounds;
        QString m_link;
        QString m_sender;
    };
    // A place for a send through `link` from `sender`, or none with the seconds to wait in `retryAfter`.
    [[nodiscard]] std::optional<Place> admit(const QString& link, const QString& sender, int* retryAfter);

    void setClockForTests(std::function<Clock::time_point()> now) { m_now = std::move(now); }

private:
    // Seconds until the oldest of `window` leaves the last minute; the window loses what already did.
    static int secondsUntilRoom(std::deque<Clock::time_point>& window, Clock::time_point now, int limit);
    void leave(const QString& link, const QString& sender);
    void sweep(Clock::time_point now);

    Waiting m_waiting;
    Limits m_limits;
    std::function<Clock::time_point()> m_now = [] { return Clock::now(); };
    std::mutex m_mutex;
    std::map<QString, int> m_underWayOfLink;
    std::map<QString, int> m_underWayFrom;
    std::map<QString, std::deque<Clock::time_point>> m_minuteOfLink;
    std::map<QString, std::deque<Clock::time_point>> m_minuteFrom;
};

}  // namespace corvane::localbackend
