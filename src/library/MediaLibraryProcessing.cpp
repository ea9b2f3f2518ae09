// Media processing: the transcript, summary and title of a recording's current version.
#include "library/MediaLibrary.h"

#include "foundation/Defaults.h"
#include "foundation/Graphemes.h"
#include "foundation/Log.h"
#include "speech/RecordingTranscriber.h"
#include "speech/Summarizer.h"
#include "stores/IdeaStore.h"
#include "stores/RecordTitler.h"

#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>

#include <algorithm>
#include <chrono>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

// Fewer recognised words than this are noise, not speech.
constexpr qsizetype minimumWords = 6;
constexpr auto titleDeadline = std::chrono::seconds(15);
constexpr qsizetype titleInputLimit = 6000;  // characters as the user sees them

qsizetype wordCount(const QList<TranscriptLine>& lines)
{
    QStringList texts;
    texts.reserve(lines.size());
    for (const TranscriptLine& line : lines)
        texts.append(line.text);
    static const QRegularExpression space(u"\\s+"_s);
    return texts.join(u' ').split(space, Qt::SkipEmptyParts).size();
}

// The words of `made` under `keys` as the index writes them; a key it lacks is removed where they land.
QJsonObject wordsOf(const MediaVersion& made, std::initializer_list<QString> keys)
{
    const QJsonObject json = made.toJson();
    QJsonObject words;
    for (const QString& key : keys)
        words.insert(key, json.contains(key) ? json.value(key) : QJsonValue(QJsonValue::Null));
    return words;
}

}  // namespace

void MediaLibrary::transcribe(const QString& id)
{
    const std::optional<Record> found = record(id);
    if (m_kind != Kind::Recording || !found || !m_services.transcribe || m_processing.contains(found->id) ||
        m_transcribing.contains(found->id))
        return;
    setMember(m_transcribing, found->id, true, &MediaLibrary::transcribingChanged);
    setTranscriptFailed(found->id, false);
    m_transcriptions.add(found->id, found->request.value_or(QString()));
}

void MediaLibrary::startTranscription(const QString& id)
{
    const std::optional<Record> found = record(id);
    if (!found) {
        // Gone while it waited: nothing to mark.
        m_transcriptions.finished(id, false);
        setMember(m_transcribing, id, false, &MediaLibrary::transcribingChanged);
        return;
    }
    (void)runTranscribe(*found);
}

bool MediaLibrary::awaitsTranscript(const Record& record) const
{
    const QString extension = QFileInfo(record.path).suffix().toLower();
    // An MP4, or the WebM of a browser's recorder where the account keeps it as sent.
    return m_kind == Kind::Recording && record.request && !record.current().transcript &&
           (extension == u"mp4"_s || extension == u"webm"_s);
}

void MediaLibrary::restoreFailedArrivals()
{
    if (m_kind != Kind::Recording)
        return;
    for (const QVariant& entry : m_services.defaults.array(failedArrivalsKey)) {
        const std::optional<Record> failed = record(entry.toString());
        if (failed && awaitsTranscript(*failed))
            m_transcriptFailed.insert(failed->id);
    }
    if (!m_transcriptFailed.isEmpty())
        Q_EMIT transcriptFailedChanged();
}

void MediaLibrary::setTranscriptFailed(const QString& id, bool failed)
{
    if (failed == m_transcriptFailed.contains(id))
        return;
    setMember(m_transcriptFailed, id, failed, &MediaLibrary::transcriptFailedChanged);
    // Only what arrived through a link is transcribed without being asked, so only its failure is kept
    // for the next start; the ids of records gone since fall out here.
    QStringList kept;
    for (const QString& each : std::as_const(m_transcriptFailed)) {
        if (const std::optional<Record> found = record(each); found && found->request)
            kept.append(each);
    }
    std::sort(kept.begin(), kept.end());
    QStringList stored;
    for (const QVariant& entry : m_services.defaults.array(failedArrivalsKey))
        stored.append(entry.toString());
    if (kept == stored)
        return;
    m_services.defaults.set(failedArrivalsKey,
                            kept.isEmpty() ? QVariant() : QVariant(QVariantList(kept.cbegin(), kept.cend())));
}

void MediaLibrary::takeUpUntried(const Record& record)
{
    // Came while this computer was away, or its turn was cut short by a quit: neither is a failure.
    if (!awaitsTranscript(record) || m_transcribing.contains(record.id) || m_transcriptFailed.contains(record.id) ||
        !RecordingTranscriber::isOn(m_services.defaults))
        return;
    const QString id = record.id;  // a run that ends at once replaces the record
    transcribe(id);
}

QCoro::Task<> MediaLibrary::runTranscribe(Record record)
{
    QPointer guard(this);
    const QString id = record.id;
    QString versionId = record.current().id;
    std::optional<Record> ready = co_await ensureFile(std::move(record));
    // Another version became current while the file came (an MP4 pulled meanwhile): its file is the one
    // to transcribe, and no failure.
    while (guard && !ready) {
        const std::optional<Record> now = this->record(id);
        if (!now || now->current().id == versionId)
            break;
        versionId = now->current().id;
        ready = co_await ensureFile(*now);
    }
    if (!guard)
        co_return;
    std::optional<Result<QList<TranscriptLine>>> result;
    if (ready)
        result = co_await m_services.transcribe(ready->path);
    if (!guard)
        co_return;
    if (!ready || !result->ok()) {
        const QString error = ready ? result->error().detail : u"o arquivo não existe"_s;
        Log::error(u"sync: transcrição de %1 falhou: %2"_s.arg(id, error));
        const bool outOfTime = ready && (result->error().code == ErrorCode::Timeout ||
                                         result->error().code == ErrorCode::Cancelled);
        if (m_transcriptions.finished(id, outOfTime))
            co_return;  // tried again after a pause, transcribing meanwhile
        setTranscriptFailed(id, true);
        setMember(m_transcribing, id, false, &MediaLibrary::transcribingChanged);
        co_return;
    }
    m_transcriptions.finished(id, false);
    QList<TranscriptLine> lines = result->value();
    if (wordCount(lines) < minimumWords)
        lines.clear();
    setMember(m_transcribing, id, false, &MediaLibrary::transcribingChanged);
    const qsizetype index = indexOf(id);
    if (index < 0)
        co_return;
    Record updated = m_records.at(index);
    MediaVersion made;
    made.transcript = lines;
    // On the version the run started on, and on its same recording in another container: an MP4
    // pulled meanwhile is current now, and shows the words.
    if (!updated.landWords(versionId, wordsOf(made, {u"transcript"_s})))
        co_return;  // the version the run started on is gone: its result goes with it
    replace(index, std::move(updated));
    save();
    report(id);
    if (lines.isEmpty())
        co_return;
    if (RecordingTranscriber::summarizesAutomatically(m_services.defaults))
        summarize(id);
    if (const std::optional<Record> now = this->record(id); now && (!now->title || now->title->isEmpty()))
        (void)autoTitle(id, lines);
}

void MediaLibrary::summarize(const QString& id)
{
    const std::optional<Record> found = record(id);
    if (m_kind != Kind::Recording || !found || !m_services.summarize || m_summarizing.contains(found->id) ||
        !Summarizer::canSummarize())
        return;
    const Version current = found->current();
    if (!current.transcript || current.transcript->isEmpty())
        return;
    setMember(m_summarizing, found->id, true, &MediaLibrary::summarizingChanged);
    setMember(m_summaryFailed, found->id, false, &MediaLibrary::summaryFailedChanged);
    (void)runSummarize(*found);
}

QCoro::Task<> MediaLibrary::runSummarize(Record record)
{
    QPointer guard(this);
    const QString id = record.id;
    const Version current = record.current();
    const Result<Summarizer::RecordingSummary> result =
        co_await m_services.summarize(record.name(), record.description, *current.transcript);
    if (!guard)
        co_return;
    setMember(m_summarizing, id, false, &MediaLibrary::summarizingChanged);
    if (!result.ok()) {
        Log::error(u"sync: resumo de %1 falhou: %2"_s.arg(id, result.error().detail));
        // A missing language-model service is not this recording's failure: the page says it once.
        if (Summarizer::canSummarize())
            setMember(m_summaryFailed, id, true, &MediaLibrary::summaryFailedChanged);
        co_return;
    }
    const qsizetype index = indexOf(id);
    if (index < 0)
        co_return;
    Record updated = m_records.at(index);
    MediaVersion made;
    made.summary = result.value().summary;
    made.chapters = result.value().chapters.isEmpty() ? std::nullopt : std::optional(result.value().chapters);
    made.todos = result.value().todos;
    if (!updated.landWords(current.id, wordsOf(made, {u"summary"_s, u"chapters"_s, u"todos"_s})))
        co_return;
    replace(index, std::move(updated));
    save();
    report(id);
}

QCoro::Task<> MediaLibrary::autoTitle(QString id, QList<TranscriptLine> lines)
{
    if (!m_services.titler)
        co_return;
    QString formatter = m_services.titler->savedFormatter();
    if (formatter.isEmpty() || formatter == u"off"_s)
        formatter = u"qwenGroq"_s;  // a title needs a model even when clean-up is switched off
    QStringList texts;
    for (const TranscriptLine& line : lines)
        texts.append(line.text);
    const QString input = firstGraphemes(texts.join(u' ').trimmed(), titleInputLimit);
    if (input.isEmpty())
        co_return;
    QPointer guard(this);
    const std::optional<QString> answer =
        co_await m_services.titler->title(input, formatter, titleDeadline, IdeaStore::titlePrompt);
    if (!guard || !answer || answer->trimmed().isEmpty())
        co_return;
    const qsizetype index = indexOf(id);
    // A title typed meanwhile wins.
    if (index < 0 || (m_records.at(index).title && !m_records.at(index).title->isEmpty()))
        co_return;
    Record updated = m_records.at(index);
    updated.title = *answer;
    replace(index, std::move(updated));
    save();
    report(id);
}

}  // namespace corvane
