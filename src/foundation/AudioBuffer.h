#pragma once

#include <QByteArray>

#include <cstdint>
#include <span>

namespace corvane {

// A block of PCM audio as the capture layers pass it on: interleaved samples of one format. The bytes
// are owned (implicitly shared), so a buffer copied out of a capture callback outlives that callback.
struct AudioBuffer {
    enum class SampleFormat { Float32, Int16 };

    SampleFormat format = SampleFormat::Float32;
    int channelCount = 1;
    int sampleRate = 16000;
    std::int64_t frameCount = 0;
    std::uint64_t uptimeNanoseconds = 0;  // capture time of the first frame
    QByteArray bytes;

    [[nodiscard]] static int bytesPerSample(SampleFormat format) { return format == SampleFormat::Float32 ? 4 : 2; }

    // Copies frames out of memory the caller does not own (a sound-server callback).
    [[nodiscard]] static AudioBuffer copy(const void* samples, std::int64_t frameCount, SampleFormat format,
                                          int channelCount, int sampleRate, std::uint64_t uptimeNanoseconds);
    // A buffer of silence.
    [[nodiscard]] static AudioBuffer silence(std::int64_t frameCount, SampleFormat format, int channelCount,
                                             int sampleRate, std::uint64_t uptimeNanoseconds = 0);

    [[nodiscard]] std::span<const float> floatSamples() const;
    [[nodiscard]] std::span<const std::int16_t> int16Samples() const;
    [[nodiscard]] double durationSeconds() const { return sampleRate > 0 ? double(frameCount) / sampleRate : 0.0; }
    // One channel of frame i as a float in [-1, 1], whatever the format.
    [[nodiscard]] float sample(std::int64_t frame, int channel) const;
};

}  // namespace corvane
