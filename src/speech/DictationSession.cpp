/*
 * Runs one dictation from audio to final text. The constructor starts the network work that can
 * overlap with speech and connects the audio chunks to the realtime session. complete() then
 * drains the audio, takes the streamed text or uploads the clip, formats the result and applies
 * the dictionary.
 */
#include "speech/DictationSession.h"

#include "foundation/Clock.h"
#include "speech/BatchASR.h"
#include "speech/DictationAudio.h"
#include "speech/SpeechGateway.h"
#include "speech/TextFormatter.h"
#include "speech/Vocabulary.h"
#include "speech/VoxtralRealtime.h"

namespace corvane {

DictationSession::DictationSession(DictationASR asr, DictationFormatter formatter, SpeechGateway& gateway)
    : m_gateway(gateway), m_asr(asr), m_formatter(formatter), m_audio(std::make_unique<DictationAudio>())
{
    if (formatter != DictationFormatter::Off)
        m_gateway.prewarm();
    if (asr == DictationASR::VoxtralRealtime) {
        // The chunk callback holds a plain pointer to this object, which is valid because the
        // audio member is destroyed first and finishes its queue.
        m_realtime = std::make_unique<VoxtralRealtime>(m_gateway);
        // Runs on the audio queue; append() only queues the chunk for the session's thread.
        m_audio->onChunk = [realtime = m_realtime.get()](QByteArray chunk) { realtime->append(std::move(chunk)); };
        m_realtime->start();
    }
}

// Defined here, where the types behind the unique pointers are complete.
DictationSession::~DictationSession() = default;

QCoro::Task<DictationSession::Outcome> DictationSession::complete()
{
    // Draining comes before finish(): it pushes the last short chunk into the realtime session and
    // yields the full clip for a fallback.
    const QByteArray clip = m_audio->drain();
    Outcome outcome;

    std::optional<Result<QString>> recognised;
    if (m_realtime) {
        Result<QString> streamed = co_await m_realtime->finish();
        if (streamed.ok())
            recognised.emplace(std::move(streamed));
        else
            outcome.streamingError = streamed.error().detail;
    }
    if (!recognised) {
        // A failed stream switches to the fallback engine; a batch dictation uses its own engine
        // and has no second try.
        const DictationASR engine = m_realtime ? fallbackASR : m_asr;
        recognised.emplace(co_await BatchASR(m_gateway).transcribe(clip, engine));
    }
    if (!recognised->ok()) {
        // If the stream failed as well, streamingError stays set beside this error.
        outcome.error = recognised->error().detail;
        co_return outcome;
    }

    const QString raw = recognised->value();
    outcome.rawText = raw;
    outcome.asrDoneAt = m_gateway.clock().uptimeNanoseconds();

    QString corrected = raw;
    // Empty text skips the formatter and doesn't count as a fallback.
    if (m_formatter != DictationFormatter::Off && !raw.isEmpty()) {
        const std::optional<QString> formatted =
            co_await TextFormatter(m_gateway).format(raw, m_formatter, formatDeadline);
        if (formatted && !formatted->isEmpty()) {
            outcome.formattedAt = m_gateway.clock().uptimeNanoseconds();
            corrected = *formatted;
        } else {
            outcome.formatFellBack = true;
        }
    }
    // Corrections run last, so they apply to raw and formatted text alike.
    outcome.text = Vocabulary::apply(corrected);
    co_return outcome;
}

}  // namespace corvane
