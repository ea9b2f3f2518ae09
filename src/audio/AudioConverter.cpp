/*
 * Wraps a libswresample context that turns Float32 or 16-bit input into interleaved 16-bit
 * samples. make() sets up the context and hands it to the new object, whose destructor frees it.
 * convert() then feeds it one buffer at a time, and the context carries the resampling state from
 * call to call.
 */
#include "audio/AudioConverter.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace corvane {
namespace {

AVChannelLayout layoutFor(int channelCount)
{
    AVChannelLayout layout{};
    av_channel_layout_default(&layout, channelCount);
    return layout;
}

}  // namespace

std::unique_ptr<AudioConverter> AudioConverter::make(const Format& input, int outputRate, int outputChannels)
{
    if (input.channelCount < 1 || input.sampleRate < 1 || outputRate < 1 || outputChannels < 1)
        return nullptr;
    AVChannelLayout inputLayout = layoutFor(input.channelCount);
    AVChannelLayout outputLayout = layoutFor(outputChannels);
    const AVSampleFormat inputFormat =
        input.sampleFormat == AudioBuffer::SampleFormat::Float32 ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_S16;
    SwrContext* context = nullptr;
    int status = swr_alloc_set_opts2(&context, &outputLayout, AV_SAMPLE_FMT_S16, outputRate, &inputLayout,
                                     inputFormat, input.sampleRate, 0, nullptr);
    // The context holds its own copies of the layouts, so these can go whether or not the
    // allocation succeeded.
    av_channel_layout_uninit(&inputLayout);
    av_channel_layout_uninit(&outputLayout);
    if (status >= 0)
        status = swr_init(context);
    if (status < 0) {
        swr_free(&context);
        return nullptr;
    }
    return std::unique_ptr<AudioConverter>(new AudioConverter(context, input, outputChannels));
}

AudioConverter::AudioConverter(SwrContext* context, Format input, int outputChannels)
    : m_context(context), m_input(input), m_outputChannels(outputChannels)
{
}

AudioConverter::~AudioConverter()
{
    swr_free(&m_context);
}

int AudioConverter::convert(const AudioBuffer& buffer, std::vector<std::int16_t>& output, int capacity)
{
    // Room for capacity frames of all output channels: 480 frames in stereo make 960 samples. A
    // negative capacity counts as zero here.
    output.resize(static_cast<std::size_t>(std::max(capacity, 0)) * static_cast<std::size_t>(m_outputChannels));
    auto* out = reinterpret_cast<std::uint8_t*>(output.data());
    const auto* in = reinterpret_cast<const std::uint8_t*>(buffer.bytes.constData());
    const int produced = swr_convert(m_context, &out, capacity, &in, static_cast<int>(buffer.frameCount));
    // Cuts the vector down to the frames that came out; a negative status leaves it empty.
    output.resize(static_cast<std::size_t>(std::max(produced, 0)) * static_cast<std::size_t>(m_outputChannels));
    return produced;
}

}  // namespace corvane
