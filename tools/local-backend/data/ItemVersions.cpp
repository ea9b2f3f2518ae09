/*
 * Lets two writers share the version list of one media item without one dropping what the other
 * added. A record without a list is read as having one version made from its own fields, so the
 * functions here work on a non-empty list. The merge edits the written record in place and returns
 * the files of the versions it carried over.
 */
#include "data/ItemVersions.h"

#include <QFileInfo>
#include <QSet>

namespace corvane::localbackend::ItemVersions {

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
    // Copied only when present, so that a missing length or sound flag stays missing instead of
    // turning into a JSON null.
    for (const char* key : {"seconds", "hasAudio"}) {
        if (data.contains(QLatin1String(key)))
            first.insert(QLatin1String(key), data.value(QLatin1String(key)));
    }
    return {first};
}

qsizetype current(const QJsonArray& versions, const QJsonObject& data)
{
    const QString chosen = data.value(QLatin1String("currentVersion")).toString();
    for (qsizetype i = 0; i < versions.size(); ++i) {
        if (versions.at(i).toObject().value(QLatin1String("id")).toString() == chosen)
            return i;
    }
    // An empty list gives -1 here; keepUnseen() calls this only with lists that hold at least one
    // version, so it can index with the result.
    return versions.size() - 1;
}

QStringList keepUnseen(const QJsonObject& stored, QJsonObject& written, const QString& id)
{
    const QJsonArray storedVersions = stored.value(QLatin1String("versions")).toArray();
    // Without a stored list there is nothing to carry over, and the written record stays as it
    // came.
    if (storedVersions.isEmpty())
        return {};
    QJsonArray versions = of(written, id);
    QSet<QString> seen;
    for (const QJsonValue version : versions)
        seen.insert(version.toObject().value(QLatin1String("id")).toString());
    // Looked up before the loop below can change currentVersion in the written record; afterwards
    // it would name the stored version instead of the one being replaced.
    const qsizetype writtenCurrent = current(versions, written);
    const QJsonObject replaced = versions.at(writtenCurrent).toObject();
    const QString storedCurrent =
        storedVersions.at(current(storedVersions, stored)).toObject().value(QLatin1String("id")).toString();
    QStringList files;
    for (const QJsonValue value : storedVersions) {
        QJsonObject version = value.toObject();
        const QString versionId = version.value(QLatin1String("id")).toString();
        // A version without an id cannot be matched against the written ones, so it is not carried
        // over.
        if (versionId.isEmpty() || seen.contains(versionId))
            continue;
        files.append(version.value(QLatin1String("file")).toString());
        if (versionId == storedCurrent) {
            // Names are compared without their last extension: "talk.webm" and "talk.mp4" both
            // give "talk" and count as one recording, so the words fit both.
            const bool sameRecording = QFileInfo(version.value(QLatin1String("name")).toString()).completeBaseName()
                                       == QFileInfo(replaced.value(QLatin1String("name")).toString()).completeBaseName();
            for (const char* key : wordKeys) {
                if (sameRecording && !version.contains(QLatin1String(key)) && replaced.contains(QLatin1String(key)))
                    version.insert(QLatin1String(key), replaced.value(QLatin1String(key)));
            }
            written.insert(QStringLiteral("currentVersion"), versionId);
            for (const char* key : {"seconds", "hasAudio"}) {
                if (version.contains(QLatin1String(key)))
                    written.insert(QLatin1String(key), version.value(QLatin1String(key)));
            }
            // The record's own path has to follow the version that stays current, like its length
            // and sound above.
            if (stored.contains(QLatin1String("path")))
                written.insert(QStringLiteral("path"), stored.value(QLatin1String("path")));
        }
        versions.append(version);
    }
    if (files.isEmpty())
        return {};
    written.insert(QStringLiteral("versions"), versions);
    return files;
}

}  // namespace corvane::localbackend::ItemVersions
