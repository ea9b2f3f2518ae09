/*
 * Converts a dictionary entry to and from the JSON record used for the file and for sync. Reading
 * is strict: one wrong type, an unusable identifier or an invalid date rejects the whole entry.
 */
#include "speech/DictionaryEntry.h"

#include "foundation/Json.h"

#include <QJsonValue>

using namespace Qt::StringLiterals;

namespace corvane {

QJsonObject DictionaryEntry::toJson() const
{
    QJsonObject json{{u"id"_s, id}, {u"date"_s, json::formatDate(date)}, {u"word"_s, word}};
    if (from)
        json.insert(u"from"_s, *from);
    return json;
}

std::optional<DictionaryEntry> DictionaryEntry::fromJson(const QJsonObject& json)
{
    const QJsonValue id = json.value(u"id"_s);
    const QJsonValue date = json.value(u"date"_s);
    const QJsonValue word = json.value(u"word"_s);
    const QJsonValue from = json.value(u"from"_s);
    if (!id.isString() || !date.isString() || !word.isString())
        return std::nullopt;
    // A null "from" is read like a missing one and gives a plain word; a number or an object
    // rejects the entry.
    if (!from.isUndefined() && !from.isNull() && !from.isString())
        return std::nullopt;
    DictionaryEntry entry;
    entry.id = json::normalizeIdentifier(id.toString());
    entry.date = json::parseDate(date.toString());
    entry.word = word.toString();
    if (from.isString())
        entry.from = from.toString();
    // Checked after conversion, because a value can be a string and still not be a usable
    // identifier or date.
    if (entry.id.isEmpty() || !entry.date.isValid())
        return std::nullopt;
    return entry;
}

}  // namespace corvane
