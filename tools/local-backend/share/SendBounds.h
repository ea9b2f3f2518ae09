#pragma once

#include <QString>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace corvane::localbackend {

// How much one request link, and one sender's address, may send: a bound on its recordings waiting
// for their rewrite (or on their way in) and one on what it sent in the last minute. Past either the
// request page answers 429 with the seconds to wait; nothing sent before is touched. A sender's own
// bound is below the link's, so that one sender's flood leaves room on the same link for others, and
// past the link's bounds there are places kept for newcomers: an address that has nothing waiting or
// on its way through the link, and sent nothing through it in the last minute, still gets in (up to
// newcomersPerLink more), so a stranger's flood from several addresses does not shut the link to
// everyone else.
// A place is taken when a send starts and given back when it ends, so the bounds hold however many
// send at once; only a send that was kept (Place::kept()) counts in the minutes: a refused one costs
// the link and the sender nothing. A recording waiting for room on the disk is not waiting here.
class SendBounds {
public:
    using Clock = std::chrono::steady_clock;
    struct Limits {
        int waitingPerLink = 48;
        int waitingPerSender = 8;
        int perMinutePerLink = 120;
        int perMinutePerSender = 30;
        int newcomersPerLink = 16;
    };
    // How many recordings wait for their rewrite: of a link (`sender` empty), from an address (`link`
    // empty), or from an address through a link.
    using Waiting = std::function<int(const QString& link, const QString& sender)>;

    explicit SendBounds(Waiting waiting);
    SendBounds(Waiting waiting, Limits limits) : m_waiting(std::move(waiting)), m_limits(limits) {}

    // One send under way; its place is given back when this goes.
    class Place {
    public:
        Place(Place&& other) noexcept;
        Place& operator=(Place&&) = delete;
        ~Place();
        // The send was kept: it counts in the last minute of its link and its sender from now on.
        void kept();

    private:
        friend class SendBounds;
        Place(SendBounds* bounds, QString link, QString sender) : m_bounds(bounds), m_link(std::move(link)), m_sender(std::move(sender)) {}
        SendBounds* m_bounds;
        QString m_link;
        QString m_sender;
    };
    // Why a send was refused: the seconds to wait, and whether its sender's own bound was reached
    // (else the link's).
    struct Refusal {
        int retryAfter = 0;
        bool sendersOwn = false;
    };
    // A place for a send through `link` from `sender`, or none, with why in `refusal`.
    [[nodiscard]] std::optional<Place> admit(const QString& link, const QString& sender, Refusal* refusal);

    void setClockForTests(std::function<Clock::time_point()> now) { m_now = std::move(now); }

private:
    using Window = std::deque<Clock::time_point>;
    using Pair = std::pair<QString, QString>;  // a link, a sender
    // Seconds until what `window` holds of the last minute and `underWay` more leave room for one
    // more; 0 when they do now. The window loses what already left it.
    static int secondsUntilRoom(Window& window, Clock::time_point now, int limit, int underWay);
    // The window loses what left the last minute.
    static void prune(Window& window, Clock::time_point now);
    void keep(const QString& link, const QString& sender);
    void leave(const QString& link, const QString& sender);
    void sweep(Clock::time_point now);

    Waiting m_waiting;
    Limits m_limits;
    std::function<Clock::time_point()> m_now = [] { return Clock::now(); };
    std::mutex m_mutex;
    std::map<QString, int> m_underWayOfLink;
    std::map<QString, int> m_underWayFrom;
    std::map<Pair, int> m_underWayPair;
    std::map<QString, Window> m_minuteOfLink;
    std::map<QString, Window> m_minuteFrom;
    std::map<Pair, Window> m_minutePair;
};

}  // namespace corvane::localbackend
