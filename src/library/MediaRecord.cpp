/*
 * Converts media records and their versions to JSON and back, and works out a record's current
 * version and shown name. Each object is read through its own Reader, which remembers the first
 * bad field, so a record comes back whole or not at all. Changes to transcripts and other words
 * take the same path: the record is written to JSON, ItemVersions edits that copy, and the record
 * is replaced only if the copy reads back. Numbers that are not finite are left out in both
 * directions.
 */
#include "library/MediaRecord.h"

#include "foundation/ItemVersions.h"
#include "foundation/Json.h"
#include "foundation/ShownText.h"

#include <QFileInfo>
#include <QJsonArray>

#include <algorithm>
#include <cmath>
#include <iterator>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

// Reading stops at the first bad field; failure names it for the log.
class Reader {
public:
    Reader(const QJsonObject& json, QString* failure) : m_json(json), m_failure(failure) {}

    [[nodiscard]] bool ok() const { return m_ok; }

    // On a bad field this still returns an empty string and the caller reads on, so a value counts
    // only once ok() has been asked.
    QString requiredString(const QString& key)
    {
        const QJsonValue value = m_json.value(key);
        if (!value.isString())
            fail(key);
        return value.toString();
    }
    // A missing field fails twice here, which is harmless because fail() keeps the first key.
    QString requiredIdentifier(const QString& key)
    {
        const QString id = json::normalizeIdentifier(requiredString(key));
        if (id.isEmpty())
            fail(key);
        return id;
    }
    QDateTime requiredDate(const QString& key)
    {
        const QString text = requiredString(key);
        // The form every writer of the index uses, read without the general parser's pattern match.
        if (text.size() == 20 && text.at(4) == u'-' && text.at(7) == u'-' && text.at(10) == u'T' &&
            text.at(13) == u':' && text.at(16) == u':' && text.at(19) == u'Z') {
            // A text of the right shape can still name no day, such as the 30th of February. It
            // then falls through to json::parseDate, which decides.
            const QDate day(text.mid(0, 4).toInt(), text.mid(5, 2).toInt(), text.mid(8, 2).toInt());
            const QTime time(text.mid(11, 2).toInt(), text.mid(14, 2).toInt(), text.mid(17, 2).toInt());
            if (day.isValid() && time.isValid())
                return QDateTime(day, time, Qt::UTC);
        }
        QDateTime date = json::parseDate(text);
        if (!date.isValid()) {
            fail(key);
            return {};
        }
        return wholeSecondsUTC(date);
    }
    // Missing and null both read as absent. A value of another type is a failure, not an absence,
    // and refuses the whole object; the other optional readers follow the same rule.
    std::optional<QString> optionalString(const QString& key)
    {
        const QJsonValue value = m_json.value(key);
        if (value.isUndefined() || value.isNull())
            return std::nullopt;
        if (!value.isString()) {
            fail(key);
            return std::nullopt;
        }
        return value.toString();
    }
    // Absent is fine, but a text that normalizes to nothing is a failure, so a reference to a
    // version is never silently lost.
    std::optional<QString> optionalIdentifier(const QString& key)
    {
        const std::optional<QString> text = optionalString(key);
        if (!text)
            return std::nullopt;
        const QString id = json::normalizeIdentifier(*text);
        if (id.isEmpty())
            fail(key);
        return id;
    }
    std::optional<double> optionalNumber(const QString& key)
    {
        const QJsonValue value = m_json.value(key);
        if (value.isUndefined() || value.isNull())
            return std::nullopt;
        if (!value.isDouble()) {
            fail(key);
            return std::nullopt;
        }
        const double number = value.toDouble();
        // A number that is not finite reads as absent and does not refuse the object.
        return std::isfinite(number) ? std::optional(number) : std::nullopt;
    }
    std::optional<bool> optionalBool(const QString& key)
    {
        const QJsonValue value = m_json.value(key);
        if (value.isUndefined() || value.isNull())
            return std::nullopt;
        if (!value.isBool()) {
            fail(key);
            return std::nullopt;
        }
        return value.toBool();
    }
    std::optional<QJsonArray> optionalArray(const QString& key)
    {
        const QJsonValue value = m_json.value(key);
        if (value.isUndefined() || value.isNull())
            return std::nullopt;
        if (!value.isArray()) {
            fail(key);
            return std::nullopt;
        }
        return value.toArray();
    }
    // Only the first key is kept: with both "date" and "file" bad, the log names "date". The
    // failure pointer may be null when the caller does not want the reason.
    void fail(const QString& key)
    {
        if (m_ok && m_failure)
            *m_failure = key;
        m_ok = false;
    }

private:
    // Held by reference, so the object must outlive the reader.
    const QJsonObject& m_json;
    QString* m_failure;
    bool m_ok = true;
};

// An absent array stays nullopt while an empty one becomes an empty list, so "no transcript" and
// "a transcript without lines" stay apart. One malformed item refuses the list and, through the
// reader, the object around it; an item whose start is not finite is dropped alone.
template <typename Item>
std::optional<QList<Item>> readList(Reader& reader, const QString& key, const std::optional<QJsonArray>& array)
{
    if (!array)
        return std::nullopt;
    QList<Item> items;
    items.reserve(array->size());
    for (const QJsonValue& value : *array) {
        std::optional<Item> item = value.isObject() ? Item::fromJson(value.toObject()) : std::nullopt;
        if (!item) {
            reader.fail(key);
            return std::nullopt;
        }
        if (std::isfinite(item->start))
            items.append(std::move(*item));
    }
    return items;
}

// Skips the same items readList would drop, so a written list reads back with the same count.
template <typename Item>
QJsonArray writeList(const QList<Item>& items)
{
    QJsonArray array;
    for (const Item& item : items) {
        if (std::isfinite(item.start))
            array.append(item.toJson());
    }
    return array;
}

// Being no template, this overload wins over the one below for optional doubles, which keeps the
// finite check on every number written through it.
void insertOptional(QJsonObject& json, const QString& key, const std::optional<double>& number)
{
    if (number && std::isfinite(*number))
        json.insert(key, *number);
}

template <typename T>
void insertOptional(QJsonObject& json, const QString& key, const std::optional<T>& value)
{
    if (value)
        json.insert(key, *value);
}

// A list that loses all its items stays present and empty; it does not become nullopt.
template <typename Item>
void keepFinite(std::optional<QList<Item>>& items)
{
    if (items)
        items->removeIf([](const Item& item) { return !std::isfinite(item.start); });
}

void keepFinite(std::optional<double>& number)
{
    if (number && !std::isfinite(*number))
        number.reset();
}

}  // namespace

// Converts to UTC first, then rebuilds the time without milliseconds: 10:15:30.750 becomes
// 10:15:30.
QDateTime wholeSecondsUTC(const QDateTime& date)
{
    QDateTime utc = date.toUTC();
    utc.setTime(QTime(utc.time().hour(), utc.time().minute(), utc.time().second()));
    return utc;
}

// The first four fields are written even when empty because fromJson requires them. The optional
// ones appear only when set, and an empty list is written as an empty array so that it reads back
// as present.
QJsonObject MediaVersion::toJson() const
{
    QJsonObject json{{u"id"_s, id}, {u"date"_s, json::formatDate(date)}, {u"file"_s, file}, {u"name"_s, name}};
    insertOptional(json, u"seconds"_s, seconds);
    insertOptional(json, u"hasAudio"_s, hasAudio);
    if (transcript)
        json.insert(u"transcript"_s, writeList(*transcript));
    insertOptional(json, u"summary"_s, summary);
    if (chapters)
        json.insert(u"chapters"_s, writeList(*chapters));
    if (todos)
        json.insert(u"todos"_s, QJsonArray::fromStringList(*todos));
    return json;
}

// Fields are all read before ok() is asked once, so their order here decides which of several bad
// ones is reported.
std::optional<MediaVersion> MediaVersion::fromJson(const QJsonObject& json, QString* failure)
{
    Reader reader(json, failure);
    MediaVersion version;
    version.id = reader.requiredIdentifier(u"id"_s);
    version.date = reader.requiredDate(u"date"_s);
    version.file = reader.requiredString(u"file"_s);
    version.name = reader.requiredString(u"name"_s);
    version.seconds = reader.optionalNumber(u"seconds"_s);
    version.hasAudio = reader.optionalBool(u"hasAudio"_s);
    version.transcript = readList<TranscriptLine>(reader, u"transcript"_s, reader.optionalArray(u"transcript"_s));
    version.summary = reader.optionalString(u"summary"_s);
    version.chapters = readList<Chapter>(reader, u"chapters"_s, reader.optionalArray(u"chapters"_s));
    if (const std::optional<QJsonArray> todos = reader.optionalArray(u"todos"_s)) {
        QStringList texts;
        for (const QJsonValue& value : *todos) {
            if (!value.isString())
                reader.fail(u"todos"_s);
            // After a bad entry this appends an empty string, but the failed reader discards the
            // version below.
            texts.append(value.toString());
        }
        version.todos = texts;
    }
    if (!reader.ok())
        return std::nullopt;
    return version;
}

// Callers also use this as a test: a record that differs from its copy after the drop holds a
// number JSON cannot carry.
void MediaVersion::dropNonFinite()
{
    keepFinite(seconds);
    keepFinite(transcript);
    keepFinite(chapters);
}

QString MediaRecord::name() const
{
    // Titles and file names may come from other people: shown without what would reorder or hide them,
    // and a title that then shows nothing gives way to the file's name.
    if (title) {
        if (QString shown = ShownText::line(*title); !shown.isEmpty())
            return shown;
    }
    // A version's copy in the download cache is named "<version id>-<name>" once the record has two:
    // the name is the version's, not the cache's.
    QString file = QFileInfo(path).fileName();
    if (versions && versions->size() > 1) {
        const MediaVersion now = current();
        file = ItemVersions::shownFileName(file, now.id, now.name);
    }
    // Only the last suffix goes: "Trip.final.mp4" shows as "Trip.final".
    return ShownText::line(QFileInfo(file).completeBaseName());
}

// False means the record is untouched, either because ItemVersions took nothing or because the
// edited copy did not read back. On success the whole record comes from JSON, so numbers that are
// not finite are gone as well.
bool MediaRecord::landWords(const QString& versionId, const QJsonObject& words)
{
    QJsonObject json = toJson();
    if (!ItemVersions::landWords(json, id, versionId, words))
        return false;
    std::optional<MediaRecord> landed = fromJson(json);
    if (!landed)
        return false;
    *this = std::move(*landed);
    return true;
}

bool MediaRecord::settleWords()
{
    // Only a received recording with its MP4 has versions that are one recording.
    const bool hasRewrite = versions && std::any_of(versions->cbegin(), versions->cend(), [](const MediaVersion& each) {
        return each.file == ItemVersions::rewriteFile(each.id);
    });
    if (!hasRewrite)
        return false;
    // Asked first of an outline (which words each version has, not the words): most records are settled,
    // and writing out every transcript to find that out made each read of a large index slow.
    QJsonArray outline;
    // Each word field a version has is stood in for by true. This works only while
    // ItemVersions::settleWords decides by which keys are present, not by what they hold.
    for (const MediaVersion& each : *versions) {
        QJsonObject version{{u"id"_s, each.id}, {u"file"_s, each.file}};
        // The order must match ItemVersions::wordKeys, since the loop pairs the two by index; the
        // assertion compares only their lengths.
        const bool has[] = {each.transcript.has_value(), each.summary.has_value(), each.chapters.has_value(),
                            each.todos.has_value()};
        static_assert(std::size(has) == std::size(ItemVersions::wordKeys));
        for (size_t key = 0; key < std::size(has); ++key) {
            if (has[key])
                version.insert(QLatin1String(ItemVersions::wordKeys[key]), true);
        }
        outline.append(version);
    }
    QJsonObject outlined{{u"versions"_s, outline}};
    if (!ItemVersions::settleWords(outlined, id))
        return false;
    // The outline showed there is something to settle, so the same step now runs on the full
    // record, whose words can really be copied.
    QJsonObject json = toJson();
    if (!ItemVersions::settleWords(json, id))
        return false;
    std::optional<MediaRecord> settled = fromJson(json);
    if (!settled)
        return false;
    *this = std::move(*settled);
    return true;
}

// The result is never empty, which current() relies on. A record without versions yields one made
// from its own fields, with the record's id as version id: a path ending in "Clip.PNG" gives file
// "file.png" and name "Clip.PNG", and no words.
QList<MediaVersion> MediaRecord::allVersions() const
{
    if (versions && !versions->isEmpty())
        return *versions;
    MediaVersion first;
    first.id = id;
    first.date = date;
    const QFileInfo info(path);
    first.file = u"file."_s + info.suffix().toLower();
    first.name = info.fileName();
    first.seconds = seconds;
    first.hasAudio = hasAudio;
    return {first};
}

MediaVersion MediaRecord::current() const
{
    const QList<MediaVersion> all = allVersions();
    if (currentVersion) {
        for (const MediaVersion& version : all) {
            if (version.id == *currentVersion)
                return version;
        }
    }
    // Reached when no current version is set or its id is not in the list. With versions A, B, C,
    // a currentVersion of A gives A, while an unknown D gives C.
    return all.last();
}

// Writes path as it stands; syncLocal cuts it to the file name on its own copy before calling
// this.
QJsonObject MediaRecord::toJson() const
{
    QJsonObject json{{u"id"_s, id}, {u"date"_s, json::formatDate(date)}, {u"path"_s, path}};
    insertOptional(json, u"seconds"_s, seconds);
    insertOptional(json, u"hasAudio"_s, hasAudio);
    insertOptional(json, u"title"_s, title);
    insertOptional(json, u"description"_s, description);
    // An empty list is left out, matching fromJson, which reads one as absent.
    if (versions && !versions->isEmpty()) {
        QJsonArray list;
        for (const MediaVersion& version : *versions)
            list.append(version.toJson());
        json.insert(u"versions"_s, list);
    }
    insertOptional(json, u"currentVersion"_s, currentVersion);
    insertOptional(json, u"sender"_s, sender);
    insertOptional(json, u"request"_s, request);
    return json;
}

std::optional<MediaRecord> MediaRecord::fromJson(const QJsonObject& json, QString* failure)
{
    Reader reader(json, failure);
    MediaRecord record;
    record.id = reader.requiredIdentifier(u"id"_s);
    record.date = reader.requiredDate(u"date"_s);
    record.path = reader.requiredString(u"path"_s);
    record.seconds = reader.optionalNumber(u"seconds"_s);
    record.hasAudio = reader.optionalBool(u"hasAudio"_s);
    record.title = reader.optionalString(u"title"_s);
    record.description = reader.optionalString(u"description"_s);
    if (const std::optional<QJsonArray> versions = reader.optionalArray(u"versions"_s)) {
        QList<MediaVersion> list;
        for (const QJsonValue& value : *versions) {
            QString reason;
            std::optional<MediaVersion> version =
                value.isObject() ? MediaVersion::fromJson(value.toObject(), &reason) : std::nullopt;
            if (!version) {
                // The inner field is named with its parent, as in "versions.date"; an entry that
                // is no object leaves just "versions.". The versions read so far are dropped with
                // the record at the ok() check.
                reader.fail(u"versions."_s + reason);
                break;
            }
            list.append(std::move(*version));
        }
        // An empty list would leave current() without a version: it reads as absent.
        if (!list.isEmpty())
            record.versions = std::move(list);
    }
    record.currentVersion = reader.optionalIdentifier(u"currentVersion"_s);
    record.sender = reader.optionalString(u"sender"_s);
    record.request = reader.optionalString(u"request"_s);
    if (!reader.ok())
        return std::nullopt;
    return record;
}

// Covers the record's own length and every version's numbers. The list of versions keeps its size,
// so current() still picks the same one.
void MediaRecord::dropNonFinite()
{
    keepFinite(seconds);
    if (versions) {
        for (MediaVersion& version : *versions)
            version.dropNonFinite();
    }
}

}  // namespace corvane
