/*
 * Decodes one listing row strictly: an absent key reads as undefined, so the type checks refuse
 * missing, null and mistyped fields alike.
 */
#include "backend/SyncRemoteID.h"

using namespace Qt::StringLiterals;

namespace corvane {

std::optional<SyncRemoteID> SyncRemoteID::fromJson(const QJsonObject& object)
{
    const QJsonValue kind = object.value(u"kind"_s);
    const QJsonValue id = object.value(u"id"_s);
    const QJsonValue deleted = object.value(u"deleted"_s);
    if (!kind.isString() || !id.isString() || !deleted.isBool())
        return std::nullopt;
    return SyncRemoteID{kind.toString(), id.toString(), deleted.toBool()};
}

}  // namespace corvane
