/*
 * Maps capture times to recording positions by subtracting an origin that moves forward over each
 * pause. pause() only marks the moment, and resume() shifts the origin and counts a new stretch.
 * The methods share one locked State, so a reader sees the origin, the pause and the stretch as
 * they belong together.
 */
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
        // With origin 100, a pause at 400 and a resume at 600, the origin becomes 300, so time 600
        // lands at 300, where the pause began. Both times are read before the lock and can be
        // stored out of order; the test keeps the subtraction from wrapping.
        if (now > *state.pausedAt)
            state.origin += now - *state.pausedAt;
        state.pausedAt.reset();
        ++state.stretch;
    });
}

std::optional<RecordingTimeline::Place> RecordingTimeline::place(std::uint64_t capturedAt) const
{
    return m_state.withLock([capturedAt](const State& state) -> std::optional<Place> {
        if (capturedAt < state.origin)
            return std::nullopt;
        if (!state.pausedAt)
            return Place{capturedAt - state.origin, state.stretch};
        if (capturedAt >= *state.pausedAt)
            return std::nullopt;
        // With a pause at 400, a capture at 380 has room for 20 ns.
        return Place{capturedAt - state.origin, state.stretch, *state.pausedAt - capturedAt};
    });
}

RecordingTimeline::Place RecordingTimeline::end() const
{
    const std::uint64_t now = m_clock.uptimeNanoseconds();
    return m_state.withLock([now](const State& state) {
        const std::uint64_t at = state.pausedAt.value_or(now);
        // The clock was read before the lock, and a resume in between can move the origin past it.
        return Place{at > state.origin ? at - state.origin : 0, state.stretch, 0};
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
