#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

// Read by the application and by the local backend alike: which version of a media item is current,
// when a new one may become current, and which versions are one recording and so share their words.
// Both sides decide it here, on the item's record as JSON (the row the account keeps, the entry of the
// media index): "versions", "currentVersion", "path", "seconds" and "hasAudio".
namespace corvane::ItemVersions {

// The versions as every reader takes them: those stored, or the first one made of the record itself
// (its id, date, "file.<extension of path>", the name of path, length and sound).
[[nodiscard]] QJsonArray of(const QJsonObject& data, const QString& id);
// The index in `versions` of the current one: the one currentVersion names, else the last.
[[nodiscard]] qsizetype current(const QJsonArray& versions, const QJsonObject& data);
[[nodiscard]] QJsonObject currentOf(const QJsonObject& data, const QString& id);
// What is made of a recording's words, per version.
inline constexpr const char* wordKeys[] = {"transcript", "summary", "chapters", "todos"};

// The file name an item shows for the last component of its path: an application's copy of a version
// in its download cache is named "<version id>-<name>", and shows as the version's name.
[[nodiscard]] QString shownFileName(const QString& fileName, const QString& versionId, const QString& versionName);

// The file of the MP4 the backend makes of a received recording's file as sent is named after the
// version's own id; every other writer names an added version's file after a second UUID, so the name
// tells the rewrite from a version someone made (a retake, an import).
[[nodiscard]] QString rewriteFile(const QString& versionId);
[[nodiscard]] bool isRewrite(const QJsonObject& version);
// The file as sent is the first version, under the item's own id. It and the MP4 made of it are one
// recording in two containers: what is made of the words of one is the other's too.
[[nodiscard]] bool isSent(const QJsonObject& version, const QString& id);
[[nodiscard]] bool areOneRecording(const QJsonObject& left, const QJsonObject& right, const QString& id);

// The backend's MP4 of the file as sent joins the versions: named after the file as sent, with its
// words. It becomes current only while the file as sent is: a version someone made current since (a
// retake, the owner's choice) stays current. Returns the version added.
struct Rewrite {
    QString versionId;
    QString date;
    std::optional<double> seconds;
    std::optional<bool> hasAudio;
};
QJsonObject addRewrite(QJsonObject& data, const QString& id, const Rewrite& rewrite);

// Words made of the version `versionId` (each key of `words`, a null value removing it) land on it and
// on every version that is the same recording. False, and nothing changed, when that version is gone.
bool landWords(QJsonObject& data, const QString& id, const QString& versionId, const QJsonObject& words);

// A version without words its same recording has takes them (a writer that put them on one only).
// True when something changed.
bool settleWords(QJsonObject& data, const QString& id);

// A write of an item's data over the stored one, by a writer that may not have seen every version:
// versions are only ever added, so those the writer lacks were added after it read, and they stay,
// appended. The current version is the writer's, named explicitly, unless the writer's is one the store
// knew and the stored current is one the writer never saw: that one was made current after the writer
// read (an MP4 landed, a version made on another computer), and stays, with its path, length and sound.
// Words settle. Returns the files of the versions kept that the writer did not list.
QStringList merge(const QJsonObject& stored, QJsonObject& written, const QString& id);

}  // namespace corvane::ItemVersions
