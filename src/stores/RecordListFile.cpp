/*
 * Loads a JSON list file and replaces it as a whole, without losing content that could not be
 * understood. load() splits the array into objects and the positions of other items, and sets
 * m_damaged when anything was unreadable. The next save() then has to set the old file aside
 * before it writes, and a successful write clears the mark.
 */
#include "stores/RecordListFile.h"

#include "foundation/AtomicFile.h"
#include "foundation/Json.h"
#include "foundation/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace corvane {

RecordListFile::RecordListFile(QString path) : m_path(std::move(path)) {}

RecordListFile::Contents RecordListFile::load()
{
    const Result<QByteArray> contents = readFile(m_path);
    if (!contents) {
        Contents missing;
        // A file that does not exist yet is no damage: the result is empty and the next save has
        // nothing to set aside.
        if (contents.error().code != ErrorCode::NotFound) {
            m_damaged = true;
            missing.readable = false;
            Log::error(u"store: não deu pra ler %1: %2"_s.arg(m_path, contents.error().detail));
        }
        return missing;
    }
    Contents loaded = parse(contents.value());
    if (!loaded.isList) {
        m_damaged = true;
        Log::error(u"store: %1 não é uma lista JSON"_s.arg(m_path));
    }
    // The list written later will lack these items, so even one of them marks the file as damaged.
    // For [{}, 3, {}] the two objects are kept and index 1 is reported.
    for (const qsizetype index : std::as_const(loaded.notObjects)) {
        m_damaged = true;
        Log::error(u"store: item %1 de %2 não é um objeto; ignorado"_s.arg(index).arg(m_path));
    }
    return loaded;
}

RecordListFile::Contents RecordListFile::parse(QByteArray bytes)
{
    Contents parsed;
    // Stored before decoding, so the caller gets the raw bytes even when they are no list.
    parsed.bytes = std::move(bytes);
    const std::optional<QJsonValue> document = json::decode(parsed.bytes);
    if (!document || !document->isArray()) {
        parsed.isList = false;
        return parsed;
    }
    const QJsonArray array = document->toArray();
    parsed.objects.reserve(array.size());
    for (qsizetype index = 0; index < array.size(); ++index) {
        if (array.at(index).isObject())
            parsed.objects.append(array.at(index).toObject());
        else
            parsed.notObjects.append(index);
    }
    return parsed;
}

// Searches the raw text instead of parsing it, so ids are found even in a file cut off halfway. An
// "id" key at any depth matches if its value has the 8-4-4-4-12 form; the set drops duplicates.
QSet<QString> RecordListFile::identifiersIn(const QByteArray& bytes)
{
    static const QRegularExpression pattern(
        uR"re("id"\s*:\s*"([0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12})")re"_s);
    QSet<QString> ids;
    // Invalid UTF-8 becomes replacement characters; the ids are ASCII and survive it.
    QRegularExpressionMatchIterator matches = pattern.globalMatch(QString::fromUtf8(bytes));
    while (matches.hasNext())
        ids.insert(matches.next().captured(1).toUpper());
    return ids;
}

QStringList RecordListFile::asideCopies() const
{
    const QFileInfo info(m_path);
    const QDir folder = info.absoluteDir();
    QStringList paths;
    for (const QString& name : folder.entryList({info.fileName() + u".unreadable-*"_s}, QDir::Files, QDir::Name))
        paths.append(folder.filePath(name));
    return paths;
}

Result<Done> RecordListFile::save(const QByteArray& contents, const QDateTime& now)
{
    if (m_damaged) {
        const Result<QString> aside = setAside(m_path, now);
        // With no file left there is nothing to preserve, so the save goes on. Any other failure
        // stops it, as writing would destroy the only copy.
        if (!aside && aside.error().code != ErrorCode::NotFound) {
            Log::error(u"store: não deu pra guardar %1 (%2); a lista não foi gravada"_s.arg(m_path, aside.error().detail));
            return Error{ErrorCode::Storage, u"cannot copy %1 aside"_s.arg(m_path)};
        }
        if (aside)
            Log::info(u"store: %1 guardado como %2"_s.arg(m_path, aside.value()));
    }
    Result<Done> written = writeFileAtomically(m_path, contents);
    // After a failed write the mark stays, and the next save tries to set the file aside again.
    if (written)
        m_damaged = false;
    return written;
}

}  // namespace corvane
