#include "speech/DictationAudio.h"

#include "speech/SerialQueue.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

using namespace Qt::StringLiterals;

namespace corvane {

// One resampling context per input format. It keeps its filter state between buffers, so the
// buffer edges leave no clicks and no samples are lost or repeated.
struct DictationAudio::Converter {
    AudioBuffer::SampleFormat format;
    int channelCount;
    int sampleRate;
    SwrContext* context = nullptr;

    Converter(AudioBuffer::SampleFormat inFormat, int inChannels, int inRate)
        : format(inFormat), channelCount(inChannels), sampleRate(inRate)
    {
        AVChannelLayout inLayout{};
        AVChannelLayout outLayout{};
        av_channel_layout_default(&inLayout, inChannels);
        av_channel_layout_default(&outLayout, 1);
        const AVSampleFormat inSampleFormat =
            inFormat == AudioBuffer::SampleFormat::Float32 ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_S16;
        // Mixes every input channel into the one output channel.
        if (swr_alloc_set_opts2(&context, &outLayout, AV_SAMPLE_FMT_S16, DictationAudio::sampleRate, &inLayout,
                                inSampleFormat, inRate, 0, nullptr) < 0
            || swr_init(context) < 0) {
            swr_free(&context);
        }
        av_channel_layout_uninit(&inLayout);
        av_channel_layout_uninit(&outLayout);
    }
    ~Converter() { swr_free(&context); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    [[nodiscard]] bool accepts(const AudioBuffer& buffer) const
    {
        return buffer.format == format && buffer.channelCount == channelCount && buffer.sampleRate == sampleRate;
    }
};

DictationAudio::DictationAudio() : m_queue(std::make_unique<SerialQueue>(u"app.corvane.dictation.audio"_s)) {}

DictationAudio::~DictationAudio()
{
    m_queue.reset();  // finishes queued conversions while the state is still alive
}

void DictationAudio::append(AudioBuffer buffer)
{
    if (buffer.frameCount <= 0 || buffer.channelCount <= 0 || buffer.sampleRate <= 0)
        return;
    const qsizetype expected = buffer.frameCount * buffer.channelCount * AudioBuffer::bytesPerSample(buffer.format);
    if (buffer.bytes.size() < expected)
        return;  // a malformed buffer is dropped rather than read past its end
    m_queue->async([this, buffer = std::move(buffer)] { convert(buffer); });
}

void DictationAudio::convert(const AudioBuffer& buffer)
{
    if (!m_converter || !m_converter->accepts(buffer))
        m_converter = std::make_unique<Converter>(buffer.format, buffer.channelCount, buffer.sampleRate);
    if (!m_converter->context) {
        m_converter.reset();
        return;
    }
    const int inFrames = static_cast<int>(buffer.frameCount);
    const int capacity = std::max(static_cast<int>(std::int64_t(inFrames) * sampleRate / buffer.sampleRate) + 32,
                                  swr_get_out_samples(m_converter->context, inFrames));
    QByteArray output(static_cast<qsizetype>(capacity) * bytesPerSample, Qt::Uninitialized);
    auto* out = reinterpret_cast<uint8_t*>(output.data());
    const auto* in = reinterpret_cast<const uint8_t*>(buffer.bytes.constData());
    // No flush afterwards: what the filter still holds comes out with the next buffer.
    const int frames = swr_convert(m_converter->context, &out, capacity, &in, inFrames);
    if (frames <= 0)
        return;
    output.truncate(static_cast<qsizetype>(frames) * bytesPerSample);
    m_clip += output;
    m_pending += output;
    while (m_pending.size() >= chunkBytes) {
        const QByteArray chunk = m_pending.left(chunkBytes);
        m_pending.remove(0, chunkBytes);
        if (onChunk)
            onChunk(chunk);
    }
}

QByteArray DictationAudio::drain()
{
    QByteArray clip;
    m_queue->sync([this, &clip] {
        if (!m_pending.isEmpty()) {
            const QByteArray last = std::exchange(m_pending, {});
            if (onChunk)
                onChunk(last);
        }
        clip = m_clip;
    });
    return clip;
}

double DictationAudio::seconds()
{
    qsizetype bytes = 0;
    m_queue->sync([this, &bytes] { bytes = m_clip.size(); });
    return static_cast<double>(bytes / bytesPerSample) / sampleRate;
}

}  // namespace corvane
