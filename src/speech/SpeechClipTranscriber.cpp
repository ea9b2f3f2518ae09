/*
 * Turns engine and formatter names, which arrive as plain strings, into the values the speech
 * clients take, and runs one step per call. Transcribing, formatting and vocabulary are separate,
 * so the caller sets their order. Each network step builds its own client over the shared gateway,
 * which must outlive a pending task.
 */
#include "speech/SpeechClipTranscriber.h"

#include "speech/BatchASR.h"
#include "speech/DictationASR.h"
#include "speech/DictationFormatter.h"
#include "speech/TextFormatter.h"
#include "speech/Vocabulary.h"

namespace corvane {

QCoro::Task<std::optional<QString>> SpeechClipTranscriber::transcribe(QByteArray samples, QString engine)
{
    const std::optional<DictationASR> asr = dictationASRFromRaw(engine);
    if (!asr)
        co_return std::nullopt;
    BatchASR recogniser(m_gateway);
    const Result<QString> text = co_await recogniser.transcribe(std::move(samples), *asr);
    // The error is dropped here: the caller sees the same nullopt as for an unknown engine.
    if (!text)
        co_return std::nullopt;
    co_return text.value();
}

QCoro::Task<std::optional<QString>> SpeechClipTranscriber::format(QString text, QString formatter,
                                                                  std::chrono::milliseconds deadline)
{
    const std::optional<DictationFormatter> choice = dictationFormatterFromRaw(formatter);
    if (!choice)
        co_return std::nullopt;
    TextFormatter formatterClient(m_gateway);
    co_return co_await formatterClient.format(std::move(text), *choice, deadline);
}

QString SpeechClipTranscriber::applyVocabulary(const QString& text) const
{
    return Vocabulary::apply(text);
}

}  // namespace corvane
