/*
 * Titles text through a TextFormatter built for the call; savedFormatter() supplies a formatter
 * name from the settings that a caller can hand to title().
 */
#include "speech/SpeechRecordTitler.h"

#include "speech/DictationFormatter.h"
#include "speech/TextFormatter.h"

namespace corvane {

QString SpeechRecordTitler::savedFormatter() const
{
    return rawValue(savedDictationFormatter(m_defaults));
}

QCoro::Task<std::optional<QString>> SpeechRecordTitler::title(QString input, QString formatter,
                                                              std::chrono::milliseconds deadline, QString prompt)
{
    // Unknown names fall back here; an Off that gets through is replaced in
    // TextFormatter::title().
    const DictationFormatter choice = dictationFormatterFromRaw(formatter).value_or(DictationFormatter::QwenGroq);
    TextFormatter formatterClient(m_gateway);
    co_return co_await formatterClient.title(std::move(input), choice, deadline, std::move(prompt));
}

}  // namespace corvane
