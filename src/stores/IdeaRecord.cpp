/*
 * Converts one idea to and from its JSON object and brings its fields into the form the file can
 * hold. Reading goes through RecordFields, which remembers the first bad field, so a record is
 * taken whole or refused. Writing leaves out what is absent or false, and reading restores the
 * same values from the missing keys.
 */
#include "stores/IdeaRecord.h"

#include "foundation/Json.h"
#include "stores/RecordFields.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace corvane {

void IdeaRecord::normalize()
{
    id = RecordFields::normalizedId(id);
    date = RecordFields::wholeSeconds(date);
    updatedAt = RecordFields::wholeSeconds(updatedAt);
    // A length that is no number would make the record impossible to save or sync; the clip stays its own.
    if (seconds && !std::isfinite(*seconds))
        seconds = 0.0;
}

std::optional<QJsonObject> IdeaRecord::toJson() const
{
    // JSON has no form for NaN or infinity; normalize() beforehand turns such a length into 0.0,
    // which still counts as having a clip.
    if (seconds && !std::isfinite(*seconds))
        return std::nullopt;
    QJsonObject json{{u"id"_s, id},
                     {u"date"_s, json::formatDate(date)},
                     {u"updatedAt"_s, json::formatDate(updatedAt)},
                     {u"title"_s, title},
                     {u"text"_s, text}};
    if (seconds)
        json.insert(u"seconds"_s, *seconds);
    if (transcriptFailed)
        json.insert(RecordFields::transcriptFailedKey, true);
    return json;
}

std::optional<IdeaRecord> IdeaRecord::fromJson(const QJsonObject& json, QString* failure)
{
    RecordFields fields(json);
    // The fields are read in this order, so with both "date" and "title" missing the failure names
    // "date".
    IdeaRecord record{
        .id = fields.identifier(u"id"_s),
        .date = fields.date(u"date"_s),
        .updatedAt = fields.date(u"updatedAt"_s),
        .title = fields.string(u"title"_s),
        .text = fields.string(u"text"_s),
        .seconds = fields.optionalNumber(u"seconds"_s),
        .transcriptFailed = fields.flag(RecordFields::transcriptFailedKey),
    };
    if (!fields.ok()) {
        if (failure)
            *failure = fields.failure();
        return std::nullopt;
    }
    return record;
}

}  // namespace corvane
