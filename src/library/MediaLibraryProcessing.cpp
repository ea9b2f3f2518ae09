// Media processing: the transcript of a recording's current version.
#include "library/MediaLibrary.h"

#include "foundation/Log.h"

#include <QPointer>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

// Fewer recognised words than this are noise, not speech.
constexpr qsizetype minimumWords = 6;

qsizetype wordCount(const QList<TranscriptLine>& lines)
{
    QStringList texts;
    texts.reserve(lines.size());
    for (const TranscriptLine& line : lines)
        texts.append(line.text);
    static const QRegularExpression space(u"\\s+"_s);
    return texts.join(u' ').split(space, Qt::SkipEmptyParts).size();
}

}  // namespace

void MediaLibrary::transcribe(const QString& id)
{
    const std::optional<Record> found = record(id);
    if (m_kind != Kind::Recording || !found || !m_services.transcribe || m_processing.contains(found->id) ||
        m_transcribing.contains(found->id))
        return;
    setMember(m_transcribing, found->id, true, &MediaLibrary::transcribingChanged);
    setMember(m_transcriptFailed, found->id, false, &MediaLibrary::transcriptFailedChanged);
    (void)runTranscribe(*found);
}

QCoro::Task<> MediaLibrary::runTranscribe(Record record)
{
    QPointer guard(this);
    const QString id = record.id;
    const QString versionId = record.current().id;
    const std::optional<Record> ready = co_await ensureFile(std::move(record));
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
        setMember(m_transcriptFailed, id, true, &MediaLibrary::transcriptFailedChanged);
        setMember(m_transcribing, id, false, &MediaLibrary::transcribingChanged);
        co_return;
    }
    QList<TranscriptLine> lines = result->value();
    if (wordCount(lines) < minimumWords)
        lines.clear();
    setMember(m_transcribing, id, false, &MediaLibrary::transcribingChanged);
    const qsizetype index = indexOf(id);
    if (index < 0)
        co_return;
    Record updated = m_records.at(index);
    QList<Version> versions = updated.allVersions();
    const auto version =
        std::find_if(versions.begin(), versions.end(), [&](const Version& each) { return each.id == versionId; });
    if (version == versions.end())
        co_return;  // the version the run started on is gone: its result goes with it
    version->transcript = lines;
    updated.versions = versions;
    replace(index, std::move(updated));
    save();
    report(id);
}

}  // namespace corvane
