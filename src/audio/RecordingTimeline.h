#pragma once

#include "foundation/Locked.h"

#include <cstdint>
#include <limits>
#include <optional>

namespace corvane {

class Clock;

// The pausable clock that every track of one recording shares: it turns a capture time (uptime
// nanoseconds) into a position on the recording. Pausing moves the origin by the length of the pause,
// so a paused interval leaves no gap in any track. Safe to use from any thread.
class RecordingTimeline {
public:
    // Position 0 is now.
    explicit RecordingTimeline(Clock& clock);

    void pause();
    void resume();
    // Where a capture time sits: nanoseconds from the origin, which stretch between pauses it belongs to
    // (0 until the first resume, then one more at each), and how much of the sound from there on belongs
    // to the recording (up to the pause, once one began).
    struct Place {
        std::uint64_t offset = 0;
        std::uint32_t stretch = 0;
        std::uint64_t room = std::numeric_limits<std::uint64_t>::max();
    };
    // None for a time before the origin, or (while paused) from the pause on: what was captured before
    // the pause still arrives once the pause has begun, as a stream hands over its last reads.
    [[nodiscard]] std::optional<Place> place(std::uint64_t capturedAt) const;
    // Where the recording ends so far: now, or the start of the running pause. A capture that fell behind
    // or lost sound still owes its track everything up to here.
    [[nodiscard]] Place end() const;
    // Nanoseconds from the origin; none while paused or for a time before the origin.
    [[nodiscard]] std::optional<std::uint64_t> offset(std::uint64_t capturedAt) const;

private:
    struct State {
        std::uint64_t origin = 0;
        std::optional<std::uint64_t> pausedAt;
        std::uint32_t stretch = 0;
    };
    Clock& m_clock;
    Locked<State> m_state;
};

}  // namespace corvane
