/*
 * Decodes one request link from a backend row. The slug, active flag and creation time must be
 * there with their types, while the two optional texts go through a helper that tells "not given"
 * from "wrong type".
 */
#include "backend/SyncRequestLink.h"

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

// Absent or null gives none; a value of another type refuses the row.
bool optionalText(const QJsonObject& object, const QString& key, std::optional<QString>& into)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isString())
        return false;
    into = value.toString();
    return true;
}

}  // namespace

std::optional<SyncRequestLink> SyncRequestLink::fromJson(const QJsonObject& object)
{
    const QJsonValue slug = object.value(u"slug"_s);
    const QJsonValue active = object.value(u"active"_s);
    const QJsonValue createdAt = object.value(u"created_at"_s);
    if (!slug.isString() || !active.isBool() || !createdAt.isString())
        return std::nullopt;
    SyncRequestLink link{slug.toString(), std::nullopt, active.toBool(), std::nullopt, createdAt.toString()};
    // The helper writes straight into link, whose optional fields start empty, so an absent text
    // needs no further step; a mistyped one discards the whole link.
    if (!optionalText(object, u"message"_s, link.message) || !optionalText(object, u"kind"_s, link.kind))
        return std::nullopt;
    return link;
}

}  // namespace corvane
