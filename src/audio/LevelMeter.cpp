/*
 * Gathers squared samples over add() calls until take() turns them into one RMS level and clears
 * the window.
 */
#include "audio/LevelMeter.h"

#include <algorithm>
#include <cmath>

namespace corvane {

float LevelMeter::level(float rms)
{
    // The floor avoids log10(0): silence gives -140 dB, which clamps to 0. An RMS of 0.1 is -20
    // dB, so 35/47, about 0.74.
    const float decibels = 20.0f * std::log10(std::max(rms, 0.0000001f));
    return std::clamp((decibels + 55.0f) / 47.0f, 0.0f, 1.0f);
}

float LevelMeter::add(const float* samples, std::size_t count)
{
    float peak = 0;
    float sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const float value = samples[i];
        sum += value * value;
        peak = std::max(peak, std::abs(value));
    }
    m_sumOfSquares += sum;
    m_count += static_cast<std::int64_t>(count);
    return peak;
}

std::optional<float> LevelMeter::take(std::uint64_t now)
{
    // An early call leaves the sums alone, so the window keeps growing; the count check prevents a
    // division by zero.
    if (now - m_lastLevelAt < interval || m_count < 1)
        return std::nullopt;
    const float rms = std::sqrt(m_sumOfSquares / static_cast<float>(m_count));
    m_sumOfSquares = 0;
    m_count = 0;
    m_lastLevelAt = now;
    return level(rms);
}

}  // namespace corvane
