// Questions about the call while the note runs.
#include "notetaker/NotetakerController.h"

#include "foundation/Log.h"
#include "speech/LanguageModelStatus.h"
#include "speech/Summarizer.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace corvane {

void NotetakerController::ask(const QString& question)
{
    const QString trimmed = question.trimmed();
    if (trimmed.isEmpty() || m_asking)
        return;  // the field keeps its text
    setAskDraft({});
    const QList<AskMessage> history = m_askMessages;
    m_askMessages.append(AskMessage::make(true, trimmed));
    Q_EMIT askMessagesChanged();
    assign(m_asking, true, &NotetakerController::askingChanged);
    answer(trimmed, history, m_title, m_notes, m_transcript, m_askGeneration);
}

QCoro::Task<> NotetakerController::answer(QString question, QList<AskMessage> history, QString title, QString notes,
                                          QList<TranscriptSegment> transcript, std::uint64_t generation)
{
    QList<Summarizer::ChatEntry> entries;
    for (const AskMessage& message : history)
        entries.append({message.isUser, message.text});
    Result<QString> reply = Error{ErrorCode::Invalid, u"no language model"_s};
    if (Summarizer* summarizer = m_services.summarizer) {
        QPointer guard(this);
        reply = co_await summarizer->ask(question, entries, title, notes, transcript);
        if (!guard)
            co_return;
    }
    // A reply to a conversation that was reset since (the note ended, another began) belongs to none
    // shown, and the question now pending, if any, is another one.
    if (generation != m_askGeneration)
        co_return;
    if (!reply.ok())
        Log::error(u"notetaker: pergunta falhou (%1)"_s.arg(reply.error().detail));
    QString shown = reply.ok() ? reply.value() : askFailed;
    if (!reply.ok() && LanguageModelStatus::shared().missing())
        shown = LanguageModelStatus::explanation();  // trying again in a moment would not help
    m_askMessages.append(AskMessage::make(false, shown));
    Q_EMIT askMessagesChanged();
    assign(m_asking, false, &NotetakerController::askingChanged);
}

void NotetakerController::resetAsk()
{
    ++m_askGeneration;
    m_askMessages.clear();
    Q_EMIT askMessagesChanged();  // told even when it was empty
    setAskDraft({});
    assign(m_asking, false, &NotetakerController::askingChanged);
}

}  // namespace corvane
