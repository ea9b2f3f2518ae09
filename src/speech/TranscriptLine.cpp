/*
 * Converts a transcript line to and from its two-key JSON form.
 */
#include "speech/TranscriptLine.h"

using namespace Qt::StringLiterals;

namespace corvane {

QJsonObject TranscriptLine::toJson() const
{
    return {{u"start"_s, start}, {u"text"_s, text}};
}

std::optional<TranscriptLine> TranscriptLine::fromJson(const QJsonObject& json)
{
    const QJsonValue start = json.value(u"start"_s);
    const QJsonValue text = json.value(u"text"_s);
    if (!start.isDouble() || !text.isString())
        return std::nullopt;
    return TranscriptLine{start.toDouble(), text.toString()};
}

}  // namespace corvane
