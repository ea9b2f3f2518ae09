/*
 * Gives a stored note its title and its summary through a language model. Each job is a coroutine
 * that waits for the reply and then reads the record again by id before saving, so edits made
 * during the wait are kept and a deleted note is not brought back. A title is written only over
 * the default one, while a summary replaces the one before it.
 */
#include "notetaker/MeetingStore.h"

#include "foundation/Clock.h"
#include "foundation/Graphemes.h"
#include "foundation/Log.h"
#include "speech/LanguageModelStatus.h"
#include "stores/IdeaStore.h"
#include "stores/RecordTitler.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace corvane {
void MeetingStore::autoTitle(const QString& id)
{
    const std::optional<Record> note = record(id);
    if (!note || note->title != newNoteTitle || !m_services.titler)
        return;
    QStringList lines{note->notes};
    for (const TranscriptSegment& segment : note->transcript.value_or(QList<TranscriptSegment>()))
        lines << segment.text;
    makeTitle(id, lines.join(u'\n'));
}

QCoro::Task<> MeetingStore::makeTitle(QString id, QString text)
{
    QString formatter = m_services.titler->savedFormatter();
    if (formatter == u"off"_s)
        formatter = u"qwenGroq"_s;  // a title needs a model even when clean-up is off
    // Trimmed before the cut, so leading blanks use up none of the limit; a note of only
    // whitespace stops here without a request.
    const QString input = firstGraphemes(text.trimmed(), titleTextLimit);
    if (input.isEmpty())
        co_return;
    // The store may be destroyed during the wait, so no member is touched until the guard has been
    // checked.
    QPointer guard(this);
    const std::optional<QString> title =
        co_await m_services.titler->title(input, formatter, titleDeadline, IdeaStore::titlePrompt);
    if (!guard || !title || title->isEmpty())
        co_return;
    std::optional<Record> note = record(id);
    if (!note || note->title != newNoteTitle)
        co_return;  // deleted, or renamed by the user meanwhile
    note->title = *title;
    save(*note);
}

void MeetingStore::summarize(const Record& record)
{
    if (m_summarizing.contains(record.id))
        return;
    // Set before the coroutine starts: without a summarizer, makeSummary() runs to its end inside
    // this call, and a mark set afterwards would stay.
    setSummarizing(record.id, true);
    setSummaryError(record.id, std::nullopt);
    makeSummary(record);
}

QCoro::Task<> MeetingStore::makeSummary(Record passed)
{
    const QString id = passed.id;
    // The stored record is preferred, as the one passed may be older.
    const Record note = record(id).value_or(passed);
    QPointer guard(this);
    Result<QString> reply = Error{ErrorCode::Invalid, u"no summarizer"_s};
    if (m_services.summarize)
        reply = co_await m_services.summarize(note.summaryInput());
    if (!guard)
        co_return;
    if (reply.ok()) {
        if (std::optional<Record> current = record(id)) {
            current->summary = reply.value();
            current->summarizedAt = clock().now();
            save(*current);
        }
    } else {
        Log::error(u"summary: %1"_s.arg(reply.error().detail));
        // Without a language-model service no retry can help: the pages say so once, not per note.
        if (!LanguageModelStatus::shared().missing())
            setSummaryError(id, summaryFailed);
    }
    // Reached after success, failure and deletion alike; a mark left behind would make summarize()
    // ignore this note from then on.
    setSummarizing(id, false);
}

}  // namespace corvane
