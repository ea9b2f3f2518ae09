#include "notetaker/MeetingStore.h"

#include "foundation/Json.h"

#include <QJsonArray>

#include <cmath>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

QDateTime wholeSeconds(const QDateTime& date)
{
    if (!date.isValid())
        return date;
    return QDateTime::fromSecsSinceEpoch(date.toSecsSinceEpoch(), Qt::UTC);
}

double finiteOrZero(double value)
{
    return std::isfinite(value) ? value : 0;
}

// A key that is absent or null is absent; any other value must have the type asked for.
template <typename Read>
bool readOptional(const QJsonObject& json, const QString& key, Read read)
{
    const QJsonValue value = json.value(key);
    if (value.isUndefined() || value.isNull())
        return true;
    return read(value);
}

bool readDate(const QJsonValue& value, QDateTime& out)
{
    if (!value.isString())
        return false;
    out = json::parseDate(value.toString());
    return out.isValid();
}

}  // namespace

MeetingStore::Record MeetingStore::Record::normalized() const
{
    Record copy = *this;
    copy.startedAt = wholeSeconds(startedAt);
    if (copy.endedAt)
        copy.endedAt = wholeSeconds(*endedAt);
    if (copy.summarizedAt)
        copy.summarizedAt = wholeSeconds(*summarizedAt);
    copy.duration = finiteOrZero(duration);
    if (copy.transcript) {
        for (TranscriptSegment& segment : *copy.transcript)
            segment.start = finiteOrZero(segment.start);
    }
    return copy;
}

QJsonObject MeetingStore::Record::toJson() const
{
    const Record note = normalized();
    QJsonObject json{{u"id"_s, note.id},
                     {u"title"_s, note.title},
                     {u"startedAt"_s, json::formatDate(note.startedAt)},
                     {u"duration"_s, note.duration},
                     {u"notes"_s, note.notes}};
    if (note.service)
        json.insert(u"service"_s, *note.service);
    if (note.app)
        json.insert(u"app"_s, *note.app);
    if (note.endedAt)
        json.insert(u"endedAt"_s, json::formatDate(*note.endedAt));
    if (note.transcript) {
        QJsonArray segments;
        for (const TranscriptSegment& segment : *note.transcript)
            segments.append(segment.toJson());
        json.insert(u"transcript"_s, segments);
    }
    if (note.summary)
        json.insert(u"summary"_s, *note.summary);
    if (note.summarizedAt)
        json.insert(u"summarizedAt"_s, json::formatDate(*note.summarizedAt));
    return json;
}

std::optional<MeetingStore::Record> MeetingStore::Record::fromJson(const QJsonObject& json)
{
    const QJsonValue id = json.value(u"id"_s);
    const QJsonValue title = json.value(u"title"_s);
    const QJsonValue duration = json.value(u"duration"_s);
    const QJsonValue notes = json.value(u"notes"_s);
    Record note;
    if (!id.isString() || !title.isString() || !duration.isDouble() || !notes.isString()
        || !readDate(json.value(u"startedAt"_s), note.startedAt))
        return std::nullopt;
    note.id = id.toString();
    note.title = title.toString();
    note.duration = duration.toDouble();
    note.notes = notes.toString();
    const auto text = [](std::optional<QString>& out) {
        return [&out](const QJsonValue& value) {
            if (!value.isString())
                return false;
            out = value.toString();
            return true;
        };
    };
    const auto date = [](std::optional<QDateTime>& out) {
        return [&out](const QJsonValue& value) {
            QDateTime read;
            if (!readDate(value, read))
                return false;
            out = read;
            return true;
        };
    };
    const bool optionalsRead =
        readOptional(json, u"service"_s, text(note.service)) && readOptional(json, u"app"_s, text(note.app))
        && readOptional(json, u"summary"_s, text(note.summary)) && readOptional(json, u"endedAt"_s, date(note.endedAt))
        && readOptional(json, u"summarizedAt"_s, date(note.summarizedAt))
        && readOptional(json, u"transcript"_s, [&note](const QJsonValue& value) {
               if (!value.isArray())
                   return false;
               QList<TranscriptSegment> segments;
               for (const QJsonValue& entry : value.toArray()) {
                   const std::optional<TranscriptSegment> segment = TranscriptSegment::fromJson(entry.toObject());
                   if (!entry.isObject() || !segment)
                       return false;
                   segments << *segment;
               }
               note.transcript = segments;
               return true;
           });
    if (!optionalsRead)
        return std::nullopt;
    return note;
}

std::optional<MeetingStore::Record> MeetingStore::Record::decode(const QByteArray& data)
{
    const std::optional<QJsonValue> value = json::decode(data);
    if (!value || !value->isObject())
        return std::nullopt;
    return fromJson(value->toObject());
}

SummaryInput MeetingStore::Record::summaryInput() const
{
    return SummaryInput{title, service, startedAt, duration, notes, transcript};
}

}  // namespace corvane
