#pragma once

#include "foundation/AudioBuffer.h"

#include <QByteArray>

#include <functional>
#include <memory>

namespace corvane {

class AudioConverter;
class SerialQueue;

// One dictation's audio: converts whatever the microphone delivers to 16 kHz mono 16-bit samples on
// its own queue, keeps the whole clip and hands the samples out in 100 ms chunks as they accumulate.
// append() may be called from the capture thread; everything else happens on the private queue.
class DictationAudio {
public:
    static constexpr int sampleRate = 16000;
    static constexpr int bytesPerSample = 2;
    static constexpr qsizetype chunkBytes = 3200;  // 100 ms

    DictationAudio();
    ~DictationAudio();
    DictationAudio(const DictationAudio&) = delete;
    DictationAudio& operator=(const DictationAudio&) = delete;

    // Receives every chunk, on the audio queue. Set before audio arrives.
    std::function<void(QByteArray)> onChunk;

    void append(AudioBuffer buffer);
    // Converts everything appended before, hands a last shorter chunk to onChunk when samples are
    // pending, and returns the whole clip so far.
    [[nodiscard]] QByteArray drain();
    // Whole samples of the clip, in seconds.
    [[nodiscard]] double seconds();

private:
    void convert(const AudioBuffer& buffer);

    std::unique_ptr<AudioConverter> m_converter;  // only touched on the queue
    QByteArray m_clip;
    QByteArray m_pending;
    std::unique_ptr<SerialQueue> m_queue;  // last: stopped first, before the state it uses goes
};

}  // namespace corvane
