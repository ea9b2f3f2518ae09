#include "audio/RecordingTimeline.h"

#include "foundation/Clock.h"

namespace corvane {

RecordingTimeline::RecordingTimeline(Clock& clock) : m_clock(clock), m_state(State{clock.uptimeNanoseconds(), {}}) {}

void RecordingTimeline::pause()
{
    const std::uint64_t now = m_clock.uptimeNanoseconds();
    m_state.withLock([now](State& state) {
        if (!state.pausedAt)
            state.pausedAt = now;
    });
}

void RecordingTimeline::resume()
{
    const std::uint64_t now = m_clock.uptimeNanoseconds();
    m_state.withLock([now](State& state) {
        if (!state.pausedAt)
            return;
        if (now > *state.pausedAt)
            state.origin += now - *state.pausedAt;
        state.pausedAt.reset();
    });
}

std::optional<std::uint64_t> RecordingTimeline::offset(std::uint64_t capturedAt) const
{
    return m_state.withLock([capturedAt](const State& state) -> std::optional<std::uint64_t> {
        if (state.pausedAt || capturedAt < state.origin)
            return std::nullopt;
        return capturedAt - state.origin;
    });
}

}  // namespace corvane
