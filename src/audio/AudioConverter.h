#pragma once

#include "foundation/AudioBuffer.h"

#include <cstdint>
#include <memory>
#include <vector>

struct SwrContext;

namespace corvane {

// Converts buffers of one input format to 16-bit interleaved samples of another rate and channel
// count, mixing extra input channels down. The resampler keeps its state across buffers, so a stream of
// buffers converts without seams; a new input format needs a new converter.
class AudioConverter {
public:
    struct Format {
        AudioBuffer::SampleFormat sampleFormat = AudioBuffer::SampleFormat::Float32;
        int channelCount = 1;
        int sampleRate = 16000;
        friend bool operator==(const Format&, const Format&) = default;
    };

    // None when the library refuses the pair of formats.
    [[nodiscard]] static std::unique_ptr<AudioConverter> make(const Format& input, int outputRate, int outputChannels);
    ~AudioConverter();
    AudioConverter(const AudioConverter&) = delete;
    AudioConverter& operator=(const AudioConverter&) = delete;

    [[nodiscard]] static Format formatOf(const AudioBuffer& buffer)
    {
        return {buffer.format, buffer.channelCount, buffer.sampleRate};
    }
    [[nodiscard]] const Format& input() const { return m_input; }

    // Converts buffer into output (resized to what came out, at most capacity frames). Returns the frames
    // produced, or a negative library error.
    [[nodiscard]] int convert(const AudioBuffer& buffer, std::vector<std::int16_t>& output, int capacity);

private:
    AudioConverter(SwrContext* context, Format input, int outputChannels);

    SwrContext* m_context;
    Format m_input;
    int m_outputChannels;
};

}  // namespace corvane
