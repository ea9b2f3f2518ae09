/*
 * Keeps the list of versions inside an item's JSON record, along with the fields that follow the
 * current one: currentVersion, path, seconds and hasAudio. of() supplies the list, making up a
 * single entry for a record that has none, and the changing functions edit that copy and insert it
 * back into the record. The sent version and its rewrites count as one recording, and
 * areOneRecording decides which versions share the values under wordKeys. merge() joins a stored
 * record with a newly written one and ends with settleWords, which fills gaps between such
 * versions.
 */
#include "foundation/ItemVersions.h"

#include <QFileInfo>
#include <QSet>

#include <utility>

namespace corvane::ItemVersions {
namespace {

QString idOf(const QJsonObject& version)
{
    return version.value(QLatin1String("id")).toString();
}

// Compares case exactly, unlike isSent. An empty versionId would match an entry without an id, so
// callers with a possibly empty one check first.
qsizetype indexOf(const QJsonArray& versions, const QString& versionId)
{
    for (qsizetype i = 0; i < versions.size(); ++i) {
        if (idOf(versions.at(i).toObject()) == versionId)
            return i;
    }
    return -1;
}

// The record's length and sound describe its current version.
void mirrorMeasures(QJsonObject& data, const QJsonObject& version)
{
    // A key the version lacks is removed, or the record would go on showing the previous version's
    // value.
    for (const char* key : {"seconds", "hasAudio"}) {
        if (version.contains(QLatin1String(key)))
            data.insert(QLatin1String(key), version.value(QLatin1String(key)));
        else
            data.remove(QLatin1String(key));
    }
}

}  // namespace

// The result is never empty, which lets callers use first() and current() unchecked. The made-up
// entry is not stored in data; a path ending in "Talk.MOV" gives file "file.mov" and name
// "Talk.MOV".
QJsonArray of(const QJsonObject& data, const QString& id)
{
    QJsonArray versions = data.value(QLatin1String("versions")).toArray();
    if (!versions.isEmpty())
        return versions;
    const QString path = data.value(QLatin1String("path")).toString();
    QJsonObject first{{QStringLiteral("id"), id},
                      {QStringLiteral("date"), data.value(QLatin1String("date"))},
                      {QStringLiteral("file"), QStringLiteral("file.") + QFileInfo(path).suffix().toLower()},
                      {QStringLiteral("name"), QFileInfo(path).fileName()}};
    for (const char* key : {"seconds", "hasAudio"}) {
        if (data.contains(QLatin1String(key)))
            first.insert(QLatin1String(key), data.value(QLatin1String(key)));
    }
    return {first};
}

qsizetype current(const QJsonArray& versions, const QJsonObject& data)
{
    const QString chosen = data.value(QLatin1String("currentVersion")).toString();
    if (!chosen.isEmpty()) {
        if (const qsizetype found = indexOf(versions, chosen); found >= 0)
            return found;
    }
    // No choice, or one naming an unknown version, falls back to the last entry; an empty list
    // would give -1.
    return versions.size() - 1;
}

QJsonObject currentOf(const QJsonObject& data, const QString& id)
{
    const QJsonArray versions = of(data, id);
    return versions.at(current(versions, data)).toObject();
}

QString shownFileName(const QString& fileName, const QString& versionId, const QString& versionName)
{
    // With id "a1" and name "talk.mp4", "a1-talk.mp4" is shown as "talk.mp4"; any other file name
    // is shown unchanged.
    if (!versionId.isEmpty() && fileName == versionId + u'-' + versionName)
        return versionName;
    return fileName;
}

QString rewriteFile(const QString& versionId)
{
    return QStringLiteral("v-") + versionId.toLower() + QStringLiteral(".mp4");
}

bool isRewrite(const QJsonObject& version)
{
    // A rewrite carries no mark but its file name, so changing the pattern in rewriteFile would
    // stop stored rewrites from being recognised.
    const QString id = idOf(version);
    return !id.isEmpty() && version.value(QLatin1String("file")).toString() == rewriteFile(id);
}

// The sent version is the one bearing the item's own id, as the entry made up by of() does.
bool isSent(const QJsonObject& version, const QString& id)
{
    return !id.isEmpty() && idOf(version).compare(id, Qt::CaseInsensitive) == 0;
}

bool areOneRecording(const QJsonObject& left, const QJsonObject& right, const QString& id)
{
    const auto inGroup = [&id](const QJsonObject& version) { return isSent(version, id) || isRewrite(version); };
    // Two rewrites belong together as much as a rewrite and the sent version; a version is never
    // paired with itself.
    return idOf(left) != idOf(right) && inGroup(left) && inGroup(right);
}

QJsonObject addRewrite(QJsonObject& data, const QString& id, const Rewrite& rewrite)
{
    QJsonArray versions = of(data, id);
    if (const qsizetype landed = indexOf(versions, rewrite.versionId); landed >= 0)
        return versions.at(landed).toObject();  // landed before: never added twice
    // Found before the new version is appended, because without a currentVersion the last entry
    // counts as current.
    const QJsonObject current = versions.at(ItemVersions::current(versions, data)).toObject();
    // The first entry stands in when no version bears the item's id.
    QJsonObject sent = versions.first().toObject();
    for (const QJsonValue version : std::as_const(versions)) {
        if (isSent(version.toObject(), id))
            sent = version.toObject();
    }
    // Only the last suffix is exchanged: "talk.part.mov" becomes "talk.part.mp4".
    const QString sentName = sent.value(QLatin1String("name")).toString();
    QJsonObject added{{QStringLiteral("id"), rewrite.versionId},
                      {QStringLiteral("date"), rewrite.date},
                      {QStringLiteral("file"), rewriteFile(rewrite.versionId)},
                      {QStringLiteral("name"), QFileInfo(sentName).completeBaseName() + QStringLiteral(".mp4")}};
    if (rewrite.seconds)
        added.insert(QStringLiteral("seconds"), *rewrite.seconds);
    if (rewrite.hasAudio)
        added.insert(QStringLiteral("hasAudio"), *rewrite.hasAudio);
    for (const char* key : wordKeys) {
        if (sent.contains(QLatin1String(key)))
            added.insert(QLatin1String(key), sent.value(QLatin1String(key)));
    }
    versions.append(added);
    data.insert(QStringLiteral("versions"), versions);
    // The record moves on to the rewrite only from the sent version, and then currentVersion, path
    // and measures change together.
    if (isSent(current, id)) {
        data.insert(QStringLiteral("currentVersion"), rewrite.versionId);
        data.insert(QStringLiteral("path"), added.value(QLatin1String("name")));
        mirrorMeasures(data, added);
    }
    return added;
}

// Words made for one version land on each version of the same recording; a version outside that
// group keeps them to itself. An unknown versionId returns false with data untouched.
bool landWords(QJsonObject& data, const QString& id, const QString& versionId, const QJsonObject& words)
{
    QJsonArray versions = of(data, id);
    const qsizetype made = indexOf(versions, versionId);
    if (made < 0)
        return false;
    const QJsonObject source = versions.at(made).toObject();
    for (qsizetype i = 0; i < versions.size(); ++i) {
        QJsonObject version = versions.at(i).toObject();
        if (i != made && !areOneRecording(version, source, id))
            continue;
        for (auto word = words.begin(); word != words.end(); ++word) {
            // Null means the word is to be taken away, not stored as null.
            if (word.value().isNull() || word.value().isUndefined())
                version.remove(word.key());
            else
                version.insert(word.key(), word.value());
        }
        versions.replace(i, version);
    }
    data.insert(QStringLiteral("versions"), versions);
    return true;
}

bool settleWords(QJsonObject& data, const QString& id)
{
    QJsonArray versions = data.value(QLatin1String("versions")).toArray();
    bool changed = false;
    for (qsizetype i = 0; i < versions.size(); ++i) {
        for (qsizetype j = 0; j < versions.size(); ++j) {
            // Read afresh for each giver, as an earlier one may already have filled some keys. A
            // key the taker has is never overwritten, so the first giver in list order wins.
            QJsonObject taker = versions.at(i).toObject();
            const QJsonObject giver = versions.at(j).toObject();
            if (!areOneRecording(taker, giver, id))
                continue;
            bool took = false;
            for (const char* key : wordKeys) {
                if (!taker.contains(QLatin1String(key)) && giver.contains(QLatin1String(key))) {
                    taker.insert(QLatin1String(key), giver.value(QLatin1String(key)));
                    took = true;
                }
            }
            if (took) {
                versions.replace(i, taker);
                changed = true;
            }
        }
    }
    if (changed)
        data.insert(QStringLiteral("versions"), versions);
    return changed;
}

// Adds to written the versions that only stored has, so a writer with an older copy does not drop
// them, and returns their file names.
QStringList merge(const QJsonObject& stored, QJsonObject& written, const QString& id)
{
    QJsonArray versions = of(written, id);
    // Taken before anything is appended, while the last entry is still the writer's own.
    const QJsonObject writersCurrent = versions.at(current(versions, written)).toObject();
    QSet<QString> writers;
    for (const QJsonValue version : std::as_const(versions))
        writers.insert(idOf(version.toObject()));
    QSet<QString> kept;
    QStringList files;
    for (const QJsonValue value : stored.value(QLatin1String("versions")).toArray()) {
        const QString versionId = idOf(value.toObject());
        // Entries without an id cannot be matched and are skipped, as are repeats within stored.
        if (versionId.isEmpty() || writers.contains(versionId) || kept.contains(versionId))
            continue;
        kept.insert(versionId);
        files.append(value.toObject().value(QLatin1String("file")).toString());
        versions.append(value);
    }
    if (files.isEmpty()) {
        settleWords(written, id);
        return {};
    }
    written.insert(QStringLiteral("versions"), versions);
    const QJsonArray knew = of(stored, id);
    const QJsonObject storedCurrent = knew.at(current(knew, stored)).toObject();
    // The stored choice wins only if the writer did not know that version while stored knew the
    // writer's. Stored A, B with B current and written A give B; a writer whose current is a new C
    // keeps C.
    if (kept.contains(idOf(storedCurrent)) && indexOf(knew, idOf(writersCurrent)) >= 0) {
        written.insert(QStringLiteral("currentVersion"), idOf(storedCurrent));
        if (stored.contains(QLatin1String("path")))
            written.insert(QStringLiteral("path"), stored.value(QLatin1String("path")));
        mirrorMeasures(written, storedCurrent);
    } else {
        // Named, so the versions appended after it do not become current by being last.
        written.insert(QStringLiteral("currentVersion"), idOf(writersCurrent));
    }
    settleWords(written, id);
    return files;
}

}  // namespace corvane::ItemVersions
