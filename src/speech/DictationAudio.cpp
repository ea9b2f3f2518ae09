#include "speech/DictationAudio.h"

#include "audio/AudioConverter.h"
#include "audio/SerialQueue.h"

#include <vector>

using namespace Qt::StringLiterals;

namespace corvane {

DictationAudio::DictationAudio() : m_queue(std::make_unique<SerialQueue>(u"app.corvane.dictation.audio"_s)) {}

DictationAudio::~DictationAudio()
{
    m_queue.reset();  // finishes queued conversions while the state they use is still alive
}

void DictationAudio::append(AudioBuffer buffer)
{
    if (buffer.frameCount <= 0 || buffer.channelCount <= 0 || buffer.sampleRate <= 0)
        return;
    const qsizetype expected = buffer.frameCount * buffer.channelCount * AudioBuffer::bytesPerSample(buffer.format);
    if (buffer.bytes.size() < expected)
        return;  // a malformed buffer is dropped rather than read past its end
    m_queue->post([this, buffer = std::move(buffer)] { convert(buffer); });
}

void DictationAudio::convert(const AudioBuffer& buffer)
{
    // One converter per input format: it carries its resampling state from buffer to buffer, and what
    // its filter still holds comes out with the next buffer rather than being flushed at each edge.
    if (!m_converter || m_converter->input() != AudioConverter::formatOf(buffer))
        m_converter = AudioConverter::make(AudioConverter::formatOf(buffer), sampleRate, 1);
    if (!m_converter)
        return;
    const int capacity = static_cast<int>(buffer.frameCount * sampleRate / buffer.sampleRate) + 32;
    std::vector<std::int16_t> samples;
    if (m_converter->convert(buffer, samples, capacity) <= 0)
        return;
    const QByteArray output(reinterpret_cast<const char*>(samples.data()),
                            static_cast<qsizetype>(samples.size()) * bytesPerSample);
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
    m_queue->post([this, &clip] {
        if (!m_pending.isEmpty()) {
            const QByteArray last = std::exchange(m_pending, {});
            if (onChunk)
                onChunk(last);
        }
        clip = m_clip;
    });
    m_queue->sync();
    return clip;
}

double DictationAudio::seconds()
{
    qsizetype bytes = 0;
    m_queue->post([this, &bytes] { bytes = m_clip.size(); });
    m_queue->sync();
    return static_cast<double>(bytes / bytesPerSample) / sampleRate;
}

}  // namespace corvane
