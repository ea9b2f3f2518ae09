/*
 * Builds a user from the service's JSON, refusing one without an id and keeping the whole object
 * for toJson() to return.
 */
#include "backend/client/AuthUser.h"

using namespace Qt::StringLiterals;

namespace corvane {

std::optional<AuthUser> AuthUser::fromJson(const QJsonObject& json)
{
    const QString id = json.value(u"id"_s).toString();
    if (id.isEmpty())
        return std::nullopt;
    return AuthUser{id, json.value(u"email"_s).toString(), JSONValue::fromJson(json.value(u"user_metadata"_s)),
                    JSONValue::fromJson(json.value(u"app_metadata"_s)), json};
}

}  // namespace corvane
