/*
 * Keeps a process-wide list of announced key events, each with a deadline, behind one mutex. Each
 * public call drops the overdue entries first, then adds to the list or searches it, so the list
 * stays short without a timer.
 */
#include "platform/linux/SyntheticKeys.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>

namespace corvane {
namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr auto keptFor = std::chrono::seconds(3);

struct Announced {
    SyntheticKeys::Key key;
    SteadyClock::time_point until;
};

std::mutex mutex;
std::deque<Announced> announced;

void forgetExpired(SteadyClock::time_point now)
{
    std::erase_if(announced, [now](const Announced& entry) { return entry.until < now; });
}

// Finds the oldest match. The caller must hold the mutex, and the iterator is good only until the
// list changes.
std::deque<Announced>::iterator find(int keyCode, bool pressed)
{
    return std::find_if(announced.begin(), announced.end(), [&](const Announced& entry) {
        return entry.key.keyCode == keyCode && entry.key.pressed == pressed;
    });
}

}  // namespace

void SyntheticKeys::announce(const std::vector<Key>& keys)
{
    const SteadyClock::time_point now = SteadyClock::now();
    const std::lock_guard lock(mutex);
    forgetExpired(now);
    // Equal events stay separate entries: a key announced twice can be taken twice.
    for (const Key& key : keys)
        announced.push_back({key, now + keptFor});
}

bool SyntheticKeys::take(int keyCode, bool pressed)
{
    const std::lock_guard lock(mutex);
    forgetExpired(SteadyClock::now());
    const auto it = find(keyCode, pressed);
    if (it == announced.end())
        return false;
    announced.erase(it);
    return true;
}

bool SyntheticKeys::isAnnounced(int keyCode, bool pressed)
{
    const std::lock_guard lock(mutex);
    forgetExpired(SteadyClock::now());
    return find(keyCode, pressed) != announced.end();
}

}  // namespace corvane
