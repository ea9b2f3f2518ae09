/*
 * Reads one grant from the service's JSON: client details from the nested "client" object, scopes
 * and grant time from the outer one.
 */
#include "backend/client/OAuthGrant.h"

#include <QJsonArray>

using namespace Qt::StringLiterals;

namespace corvane {

std::optional<OAuthGrant> OAuthGrant::fromJson(const QJsonObject& json)
{
    const QJsonObject client = json.value(u"client"_s).toObject();
    OAuthGrant grant{client.value(u"id"_s).toString(), client.value(u"name"_s).toString(),
                     client.value(u"uri"_s).toString(), client.value(u"logo_uri"_s).toString(), {},
                     json.value(u"granted_at"_s).toString()};
    // Missing or non-string fields read as empty strings, so only an empty identifier rejects the
    // grant.
    if (grant.clientId.isEmpty())
        return std::nullopt;
    for (const QJsonValue& scope : json.value(u"scopes"_s).toArray())
        grant.scopes.append(scope.toString());
    return grant;
}

}  // namespace corvane
