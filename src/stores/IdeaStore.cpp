#include "stores/IdeaStore.h"

#include "foundation/AtomicFile.h"
#include "foundation/FileMoves.h"
#include "foundation/Json.h"
#include "stores/RecordFields.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

// Left in the ideas folder after an import, so that a scratchpad that could not be moved away is
// never imported twice.
const QString importMarkerName = u".scratchpad-imported"_s;

QString freeMigratedPath(const QDir& folder)
{
    QString candidate = folder.filePath(u"scratchpad-migrated.md"_s);
    for (int counter = 2; QFileInfo::exists(candidate); ++counter)
        candidate = folder.filePath(u"scratchpad-migrated %1.md"_s.arg(counter));
    return candidate;
}

}  // namespace

const QString IdeaStore::titlePrompt = u"Você dá título a um texto que a pessoa falou, escreveu ou gravou: uma ideia, "
                                       u"uma nota de reunião (as anotações e a transcrição) ou a transcrição de uma "
                                       u"gravação de tela. Devolva só o título, sem aspas e sem ponto final: curto "
                                       u"(de 2 a 6 palavras), em português do Brasil (termos em inglês podem ficar), "
                                       u"dizendo do que o texto trata."_s;

IdeaStore::IdeaStore(QString directory, VoiceStoreServices services, std::unique_ptr<ClipPlayer> player,
                     QObject* parent)
    : TitledRecordStore(SyncKind::Idea, std::move(directory), u"ideas.json"_s, placeholderTitle, titlePrompt,
                        fallbackWords, services, std::move(player), parent)
{
    migrateScratchpad();
}

IdeaStore::Record IdeaStore::addWritten()
{
    const QDateTime now = this->now();
    Record record{.id = json::newIdentifier(),
                  .date = now,
                  .updatedAt = now,
                  .title = placeholderTitle,
                  .text = {},
                  .seconds = std::nullopt};
    insertAtTop(record);
    save();
    report(record.id);
    return record;
}

QString IdeaStore::clipboardText(const Record& record)
{
    if (record.title == placeholderTitle)
        return record.text;
    return record.title + u"\n\n"_s + record.text;
}

void IdeaStore::copy(const Record& record)
{
    putOnClipboard(clipboardText(record));
}

void IdeaStore::migrateScratchpad()
{
    const QDir folder(directory());
    const QString source = QFileInfo(folder.absolutePath()).dir().filePath(u"scratchpad.md"_s);
    // Only a regular file of the data folder: a link is neither read nor moved, a FIFO never waited on.
    if (QFileInfo(source).isSymLink())
        return;
    const Result<QByteArray> bytes = readFile(source);
    if (!bytes)
        return;
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes.value());
    if (decoder.hasError())
        return;  // stays where it is; tried again at the next start

    const QString trimmed = text.trimmed();
    const QString marker = folder.filePath(importMarkerName);
    if (!trimmed.isEmpty() && !QFileInfo::exists(marker)) {
        const QDateTime modified = QFileInfo(source).lastModified();
        const QDateTime date = RecordFields::wholeSeconds(modified.isValid() ? modified.toUTC() : now());
        const Record imported{.id = json::newIdentifier(),
                              .date = date,
                              .updatedAt = date,
                              .title = u"Scratchpad"_s,
                              .text = trimmed,
                              .seconds = std::nullopt};
        m_records.append(imported);
        Q_EMIT recordsChanged();
        save();
        waitUntilWritten();  // the idea is on disk before the import is marked done
        report(imported.id);
        (void)writeFileAtomically(marker, json::formatDate(now()).toUtf8());
    }
    // A failed move is harmless now that the import is remembered.
    (void)moveExclusive(source, freeMigratedPath(folder));
}

}  // namespace corvane
