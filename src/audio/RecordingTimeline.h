#pragma once

#include "foundation/Locked.h"

#include <cstdint>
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
    // Nanoseconds from the origin; none while paused or for a time before the origin.
    [[nodiscard]] std::optional<std::uint64_t> offset(std::uint64_t capturedAt) const;

private:
    struct State {
        std::uint64_t origin = 0;
        std::optional<std::uint64_t> pausedAt;
    };
    Clock& m_clock;
    Locked<State> m_state;
};

}  // namespace corvane
