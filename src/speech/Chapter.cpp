/*
 * Converts a chapter to and from its JSON object; reading checks the types of both values but not
 * the range of start.
 */
#include "speech/Chapter.h"

using namespace Qt::StringLiterals;

namespace corvane {

QJsonObject Chapter::toJson() const
{
    return {{u"start"_s, start}, {u"title"_s, title}};
}

std::optional<Chapter> Chapter::fromJson(const QJsonObject& json)
{
    const QJsonValue start = json.value(u"start"_s);
    const QJsonValue title = json.value(u"title"_s);
    // A missing key reads as undefined and fails these tests too, so no half-filled chapter comes
    // out.
    if (!start.isDouble() || !title.isString())
        return std::nullopt;
    return Chapter{start.toDouble(), title.toString()};
}

}  // namespace corvane
