#pragma once

#include <QString>

#include <chrono>
#include <map>
#include <tuple>

namespace corvane::localbackend {

// The processor time each of a set of keys used (the request links, or the senders of one link), and
// the order of turns it gives: the key that used least first; among those that used as much, the one
// served least recently, then the one with fewer waiting (a visitor with one before a stranger with
// many, neither served yet).
// A key joins once for each of its recordings that waits and leaves once for each that no longer
// does. One that comes back, or comes for the first time, starts where the waiting key that used
// least stands (where the last one stood when none waits), never below: time away is no credit, so
// a key that sends in bursts is charged for its bursts as one that sends without a pause. A key
// with nothing waiting is remembered only while it used more than that, and at most rememberedLimit
// of them.
class FairShares {
public:
    using Duration = std::chrono::steady_clock::duration;
    struct Rank {
        Duration used{};
        quint64 lastServed = 0;
        int waiting = 0;
        friend bool operator<(const Rank& a, const Rank& b)
        {
            return std::tie(a.used, a.lastServed, a.waiting) < std::tie(b.used, b.lastServed, b.waiting);
        }
    };
    static constexpr size_t rememberedLimit = 1024;

    void join(const QString& key);
    void leave(const QString& key);
    void charge(const QString& key, Duration used);
    // `key` was given the turn numbered `turn` (a count that only grows).
    void serve(const QString& key, quint64 turn);
    [[nodiscard]] Rank rank(const QString& key) const;
    // How many times `key` joined and has not left.
    [[nodiscard]] int waiting(const QString& key) const;

private:
    struct Share {
        Duration used{};
        quint64 lastServed = 0;
        int waiting = 0;
    };
    // Where a key that joins now starts.
    [[nodiscard]] Duration floor() const;
    void forgetIdle();

    std::map<QString, Share> m_shares;
    Duration m_floor{};  // where the last key to leave stood, when none waits
};

}  // namespace corvane::localbackend
