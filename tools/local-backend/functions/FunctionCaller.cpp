/*
 * Admits a request to an edge function only with a signed-in user's token, and otherwise throws a
 * 401 whose message tells a missing token from an unusable one.
 */
#include "functions/FunctionCaller.h"

#include "functions/FunctionError.h"

namespace corvane::localbackend {

Caller requireFunctionUser(const Gateway& gateway, const httplib::Request& request)
{
    const Gateway::Bearer bearer = gateway.bearer(request);
    if (!bearer.present)
        throw FunctionError(401, QJsonObject{{QStringLiteral("code"), 401},
                                             {QStringLiteral("message"), QStringLiteral("Missing authorization header")}});
    // A token that yields a caller who is not a user is refused just like one that yields none.
    if (!bearer.caller || !bearer.caller->isUser())
        throw FunctionError(401, QJsonObject{{QStringLiteral("code"), 401},
                                             {QStringLiteral("message"), QStringLiteral("Invalid JWT")}});
    return *bearer.caller;
}

}  // namespace corvane::localbackend
