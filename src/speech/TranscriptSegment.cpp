/*
 * Builds transcript segments and converts them to and from JSON. Reading has two stages:
 * fromJson() checks the JSON types, then fromFields() checks the values, so a reader that starts
 * from plain values meets the same rules. Segments made here get a new identifier, while read ones
 * keep theirs in normalized form.
 */
#include "speech/TranscriptSegment.h"

#include "foundation/Json.h"

using namespace Qt::StringLiterals;

namespace corvane {

QString rawValue(Speaker speaker)
{
    return speaker == Speaker::You ? u"you"_s : u"others"_s;
}

std::optional<Speaker> speakerFromRawValue(const QString& raw)
{
    if (raw == u"you"_s)
        return Speaker::You;
    if (raw == u"others"_s)
        return Speaker::Others;
    return std::nullopt;
}

TranscriptSegment TranscriptSegment::make(Speaker speaker, double start, QString text)
{
    // The text is stored as given, so the caller passes it already trimmed and non-empty.
    return {json::newIdentifier(), speaker, start, std::move(text)};
}

QJsonObject TranscriptSegment::toJson() const
{
    return {{u"id"_s, id}, {u"speaker"_s, rawValue(speaker)}, {u"start"_s, start}, {u"text"_s, text}};
}

std::optional<TranscriptSegment> TranscriptSegment::fromJson(const QJsonObject& json)
{
    const QJsonValue id = json.value(u"id"_s);
    const QJsonValue speaker = json.value(u"speaker"_s);
    const QJsonValue start = json.value(u"start"_s);
    const QJsonValue text = json.value(u"text"_s);
    if (!id.isString() || !speaker.isString() || !start.isDouble() || !text.isString())
        return std::nullopt;
    return fromFields(id.toString(), speaker.toString(), start.toDouble(), text.toString());
}

std::optional<TranscriptSegment> TranscriptSegment::fromFields(const QString& id, const QString& speaker, double start,
                                                               QString text)
{
    const QString identifier = json::normalizeIdentifier(id);
    const std::optional<Speaker> who = speakerFromRawValue(speaker);
    // An empty normalized identifier means the id was unusable, and the whole segment is refused
    // rather than given a new id.
    if (identifier.isEmpty() || !who)
        return std::nullopt;
    return TranscriptSegment{identifier, *who, start, std::move(text)};
}

}  // namespace corvane
