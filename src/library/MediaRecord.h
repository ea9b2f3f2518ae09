#pragma once

#include "speech/Chapter.h"
#include "speech/TranscriptLine.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace corvane {

enum class MediaKind { Screenshot, Recording };

// The index keeps dates in UTC with whole seconds; a record made or read with a fraction would differ
// from its own reload.
[[nodiscard]] QDateTime wholeSecondsUTC(const QDateTime& date);

// One file of a media item. The first version of a record has the record's id and the file name
// "file.<ext>"; every added one gets a fresh id and "v-<lower-case uuid>.<ext>".
struct MediaVersion {
    QString id;    // upper-case UUID
    QDateTime date;  // whole seconds, UTC
    QString file;  // the file's name in the account
    QString name;  // last path component of the file the version was made from; outside input
    std::optional<double> seconds;
    std::optional<bool> hasAudio;
    std::optional<QList<TranscriptLine>> transcript;
    std::optional<QString> summary;
    std::optional<QList<Chapter>> chapters;
    std::optional<QStringList> todos;

    [[nodiscard]] QJsonObject toJson() const;
    // nullopt (with the reason in failure) when a required key is missing or a value has the wrong type.
    [[nodiscard]] static std::optional<MediaVersion> fromJson(const QJsonObject& json, QString* failure = nullptr);
    // A length that is not finite becomes absent; lines and chapters without a finite start are dropped.
    void dropNonFinite();
    friend bool operator==(const MediaVersion&, const MediaVersion&) = default;
};

// One screenshot or screen recording with its versions, as the media index keeps it.
struct MediaRecord {
    QString id;  // upper-case UUID; the record's identifier towards the sync engine
    QDateTime date;
    QString path;  // local file of the current version; may be absent on disk
    std::optional<double> seconds;
    std::optional<bool> hasAudio;
    std::optional<QString> title;
    std::optional<QString> description;
    std::optional<QList<MediaVersion>> versions;  // never empty when present
    std::optional<QString> currentVersion;
    std::optional<QString> sender;
    std::optional<QString> request;

    // The title when it is present and not empty, else the file's base name.
    [[nodiscard]] QString name() const;
    // The stored versions, or the first version synthesised from the record.
    [[nodiscard]] QList<MediaVersion> allVersions() const;
    // The version named by currentVersion, else the last one.
    [[nodiscard]] MediaVersion current() const;

    // Words made of the version `versionId` (each key of `words` as the index writes it, a null removing
    // one) land on it and on every version that is the same recording: the rule the backend keeps too
    // (ItemVersions). False, and nothing changed, when that version is gone.
    bool landWords(const QString& versionId, const QJsonObject& words);
    // A version without words its same recording has takes them; true when something changed.
    bool settleWords();

    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static std::optional<MediaRecord> fromJson(const QJsonObject& json, QString* failure = nullptr);
    void dropNonFinite();
    friend bool operator==(const MediaRecord&, const MediaRecord&) = default;
};

// A change of a record's name and description, as typed: an absent text stays as it is stored.
struct MediaEdit {
    std::optional<QString> title;
    std::optional<QString> description;
};

}  // namespace corvane

// Every member is movable by a plain copy of its bytes, so a long list shifts its records with memmove
// when one is removed from the middle (a pull's deletions).
Q_DECLARE_TYPEINFO(corvane::MediaRecord, Q_RELOCATABLE_TYPE);
