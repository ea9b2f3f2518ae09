#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace corvane::localbackend::ItemVersions {

// The versions of a media item's data as the application reads them: those stored, or the first one
// made of the record itself (its id, date, "file.<extension of path>", length and sound).
[[nodiscard]] QJsonArray of(const QJsonObject& data, const QString& id);
// The index in `versions` of the current one: the one currentVersion names, else the last.
[[nodiscard]] qsizetype current(const QJsonArray& versions, const QJsonObject& data);
// What a transcript made of a recording's words is, per version.
inline constexpr const char* wordKeys[] = {"transcript", "summary", "chapters", "todos"};

// A write of a media item's data by a writer that never saw some of the versions already stored (the
// backend added the MP4 of a received recording while an application was busy with the WebM it had
// pulled): those versions stay, appended, and when the current one is among them it stays current,
// with its length and sound, and takes the writer's words of the version it replaced when it is the
// same recording in another container and has none of its own. Versions are only ever added, so a
// writer that lacks one has not seen it. The files of the versions kept; none when nothing was kept.
[[nodiscard]] QStringList keepUnseen(const QJsonObject& stored, QJsonObject& written, const QString& id);

}  // namespace corvane::localbackend::ItemVersions
