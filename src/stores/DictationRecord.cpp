/*
 * Cleans a dictation record and converts it to and from JSON. normalize() brings the fields into
 * the form storage can hold, toJson() refuses a record with a non-finite number, and fromJson()
 * reads every field before deciding whether the record is usable.
 */
#include "stores/DictationRecord.h"

#include "foundation/Json.h"
#include "stores/RecordFields.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace corvane {

void DictationRecord::normalize()
{
    id = RecordFields::normalizedId(id);
    date = RecordFields::wholeSeconds(date);
    // A length or latency that is no number would make the record impossible to save or sync.
    if (!std::isfinite(seconds))
        seconds = 0;
    // The latency is optional and can be dropped, whereas the length is a required key and falls
    // back to 0.
    if (latencyMs && !std::isfinite(*latencyMs))
        latencyMs.reset();
}

std::optional<QJsonObject> DictationRecord::toJson() const
{
    if (!std::isfinite(seconds) || (latencyMs && !std::isfinite(*latencyMs)))
        return std::nullopt;
    QJsonObject json{{u"id"_s, id},
                     {u"date"_s, json::formatDate(date)},
                     {u"text"_s, text},
                     {u"asr"_s, asr},
                     {u"formatter"_s, formatter},
                     {u"seconds"_s, seconds}};
    if (app)
        json.insert(u"app"_s, *app);
    if (latencyMs)
        json.insert(u"latencyMs"_s, *latencyMs);
    // Written only when true, so an ordinary record carries no such key.
    if (transcriptFailed)
        json.insert(RecordFields::transcriptFailedKey, true);
    return json;
}

std::optional<DictationRecord> DictationRecord::fromJson(const QJsonObject& json, QString* failure)
{
    RecordFields fields(json);
    // The reads don't stop at a bad field; fields keeps the failure, and the single ok() check
    // below rejects the half-filled record.
    DictationRecord record{
        .id = fields.identifier(u"id"_s),
        .date = fields.date(u"date"_s),
        .text = fields.string(u"text"_s),
        .asr = fields.string(u"asr"_s),
        .formatter = fields.string(u"formatter"_s),
        .seconds = fields.number(u"seconds"_s),
        .app = fields.optionalString(u"app"_s),
        .latencyMs = fields.optionalNumber(u"latencyMs"_s),
        .transcriptFailed = fields.flag(RecordFields::transcriptFailedKey),
    };
    if (!fields.ok()) {
        // The reason is passed on only to callers that gave a place for it.
        if (failure)
            *failure = fields.failure();
        return std::nullopt;
    }
    return record;
}

}  // namespace corvane
