/*
 * Carries a task between memory and the JSON object that the list file and the sync share. Reading
 * takes a record whole or not at all: the fields go through one RecordFields, whose verdict is
 * asked once, and only then are a missing rank and movedAt derived from the others. Writing
 * refuses numbers that JSON cannot hold.
 */
#include "stores/TaskRecord.h"

#include "foundation/Json.h"
#include "stores/RecordFields.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

constexpr qint64 referenceDateSeconds = 978'307'200;  // 2001-01-01 00:00:00 UTC

}  // namespace

double TaskRecord::legacyRank(const QDateTime& date)
{
    // A task dated 2001-01-02 00:00:00 UTC gets 86400; a date before 2001 gives a negative rank,
    // which sorts like any other.
    return double(date.toMSecsSinceEpoch()) / 1000.0 - double(referenceDateSeconds);
}

void TaskRecord::normalize()
{
    id = RecordFields::normalizedId(id);
    date = RecordFields::wholeSeconds(date);
    updatedAt = RecordFields::wholeSeconds(updatedAt);
    movedAt = RecordFields::wholeSeconds(movedAt);
    // A length that is no number would make the record impossible to save or sync; the clip stays its own.
    if (seconds && !std::isfinite(*seconds))
        seconds = 0.0;
}

std::optional<QJsonObject> TaskRecord::toJson() const
{
    // JSON has no NaN or infinity. On nullopt, RecordStore keeps the entry it last wrote and
    // answers the sync with busy instead of missing.
    if (!std::isfinite(rank) || (seconds && !std::isfinite(*seconds)))
        return std::nullopt;
    QJsonObject json{{u"id"_s, id},
                     {u"date"_s, json::formatDate(date)},
                     {u"updatedAt"_s, json::formatDate(updatedAt)},
                     {u"title"_s, title},
                     {u"text"_s, text},
                     {u"status"_s, rawValue(status)},
                     {u"rank"_s, rank},
                     {u"movedAt"_s, json::formatDate(movedAt)}};
    // Absence has a meaning here: hasClip() is true exactly when seconds is present.
    if (seconds)
        json.insert(u"seconds"_s, *seconds);
    if (transcriptFailed)
        json.insert(RecordFields::transcriptFailedKey, true);
    return json;
}

std::optional<TaskRecord> TaskRecord::fromJson(const QJsonObject& json, QString* failure)
{
    RecordFields fields(json);
    TaskRecord record{
        .id = fields.identifier(u"id"_s),
        .date = fields.date(u"date"_s),
        .updatedAt = fields.date(u"updatedAt"_s),
        .title = fields.string(u"title"_s),
        .text = fields.string(u"text"_s),
        .seconds = fields.optionalNumber(u"seconds"_s),
        .status = TaskStatus::Backlog,
        .rank = 0,
        .movedAt = {},
        .transcriptFailed = fields.flag(RecordFields::transcriptFailedKey),
    };
    const std::optional<QDateTime> doneAt = fields.optionalDate(u"doneAt"_s);
    const std::optional<QString> status = fields.optionalString(u"status"_s);
    const std::optional<double> rank = fields.optionalNumber(u"rank"_s);
    const std::optional<QDateTime> movedAt = fields.optionalDate(u"movedAt"_s);
    // A fallback to backlog for an unknown status would replace the real value at the next save,
    // so the record is refused.
    if (status) {
        if (const auto known = taskStatusFromRaw(*status))
            record.status = *known;
        else
            fields.fail(u"\"status\" is not a task status"_s);
    } else {
        record.status = doneAt ? TaskStatus::Done : TaskStatus::Backlog;
    }
    if (!fields.ok()) {
        if (failure)
            *failure = fields.failure();
        return std::nullopt;
    }
    record.rank = rank ? *rank : legacyRank(record.date);
    // An older done task entered its status at doneAt; without that date, creation stands in.
    record.movedAt = movedAt ? *movedAt : (doneAt ? *doneAt : record.date);
    return record;
}

}  // namespace corvane
