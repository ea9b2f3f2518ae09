#pragma once

#include <cstdint>

namespace corvane {

// Turns the times that come with events into uptime nanoseconds, the one time scale that capture,
// camera and keyboard code share. (The time sources themselves are foundation's Clock.)
class EventTime {
public:
    static constexpr std::uint64_t plausibleWindow = 5'000'000'000;  // ns

    // A key event's time: X servers give milliseconds of the monotonic clock, other sources nanoseconds.
    // The first plausible reading wins (as milliseconds, then unchanged): not after now and less than 5 s
    // before it. Neither plausible gives now.
    [[nodiscard]] static std::uint64_t nanosFromEventTimestamp(std::uint64_t timestamp);
    [[nodiscard]] static std::uint64_t nanosFromEventTimestamp(std::uint64_t timestamp, std::uint64_t now);
    // Host ticks of the sound server and the camera are already nanoseconds here (timebase 1/1).
    [[nodiscard]] static std::uint64_t nanosFromHostTime(std::uint64_t ticks) { return ticks; }
};

}  // namespace corvane
