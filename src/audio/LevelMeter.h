#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace corvane {

// The meter level of captured audio: the RMS of a window on a decibel scale where -55 dBFS and below
// show 0 and -8 dBFS and above show 1, published at most every 33 ms. Used on one capture thread.
class LevelMeter {
public:
    static constexpr std::uint64_t interval = 33'000'000;  // ns: about 30 levels a second

    [[nodiscard]] static float level(float rms);

    // Adds samples (all channels alike) to the window; returns the largest magnitude among them.
    float add(const float* samples, std::size_t count);
    // The window's level when at least an interval has passed since the last one; starts a new window.
    [[nodiscard]] std::optional<float> take(std::uint64_t now);

private:
    float m_sumOfSquares = 0;
    std::int64_t m_count = 0;
    std::uint64_t m_lastLevelAt = 0;
};

}  // namespace corvane
