/*
 * Builds blocks of PCM audio and reads them back; the typed views and sample() rely on format and
 * channelCount describing what bytes holds.
 */
#include "foundation/AudioBuffer.h"

#include <cstring>

namespace corvane {

AudioBuffer AudioBuffer::copy(const void* samples, std::int64_t frameCount, SampleFormat format, int channelCount,
                              int sampleRate, std::uint64_t uptimeNanoseconds)
{
    AudioBuffer buffer{format, channelCount, sampleRate, frameCount, uptimeNanoseconds, {}};
    // Bytes, not frames: 480 frames of stereo Int16 take 480 * 2 * 2 = 1920.
    const auto size = static_cast<qsizetype>(frameCount * channelCount * bytesPerSample(format));
    buffer.bytes = QByteArray(static_cast<const char*>(samples), size);  // deep copy
    return buffer;
}

AudioBuffer AudioBuffer::silence(std::int64_t frameCount, SampleFormat format, int channelCount, int sampleRate,
                                 std::uint64_t uptimeNanoseconds)
{
    AudioBuffer buffer{format, channelCount, sampleRate, frameCount, uptimeNanoseconds, {}};
    buffer.bytes = QByteArray(static_cast<qsizetype>(frameCount * channelCount * bytesPerSample(format)), '\0');
    return buffer;
}

// A view into bytes, not a copy, so it must not outlive them or a change to them. Another format
// gives an empty span instead of reinterpreted data.
std::span<const float> AudioBuffer::floatSamples() const
{
    if (format != SampleFormat::Float32)
        return {};
    return {reinterpret_cast<const float*>(bytes.constData()), static_cast<std::size_t>(bytes.size()) / sizeof(float)};
}

std::span<const std::int16_t> AudioBuffer::int16Samples() const
{
    if (format != SampleFormat::Int16)
        return {};
    return {reinterpret_cast<const std::int16_t*>(bytes.constData()),
            static_cast<std::size_t>(bytes.size()) / sizeof(std::int16_t)};
}

float AudioBuffer::sample(std::int64_t frame, int channel) const
{
    // In stereo, frame 3 of channel 1 is index 3 * 2 + 1 = 7. The caller keeps frame below
    // frameCount and channel below channelCount.
    const std::int64_t index = frame * channelCount + channel;
    if (format == SampleFormat::Float32)
        return floatSamples()[static_cast<std::size_t>(index)];
    // -32768 becomes exactly -1.0, 32767 just under 1.0.
    return static_cast<float>(int16Samples()[static_cast<std::size_t>(index)]) / 32768.0f;
}

}  // namespace corvane
