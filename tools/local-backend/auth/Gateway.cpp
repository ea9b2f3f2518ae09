/*
 * Decides whether a request carries the right API key and whom its Authorization header speaks
 * for. The two checks are independent: admit writes the error reply itself, while bearer writes
 * nothing and returns a caller, a problem or both, leaving the reaction to whoever asked. Identity
 * comes purely from the token's claims; no session or user is looked up here.
 */
#include "auth/Gateway.h"

#include "data/Crypto.h"
#include "data/Timestamp.h"
#include "http/HttpSupport.h"

namespace corvane::localbackend {

bool Gateway::admit(const httplib::Request& request, httplib::Response& response) const
{
    // The header wins; the query parameter is consulted only when the header is absent or empty.
    QString key = http::header(request, "apikey");
    if (key.isEmpty())
        key = http::parameter(request, "apikey");
    if (key.isEmpty()) {
        http::replyJson(response, 401,
                        QJsonObject{{QStringLiteral("message"), QStringLiteral("No API key found in request")},
                                    {QStringLiteral("hint"),
                                     QStringLiteral("No `apikey` request header or url param was found.")}});
        return false;
    }
    if (!crypto::constantTimeEquals(key.toUtf8(), m_publishableKey.toUtf8())) {
        http::replyJson(response, 401,
                        QJsonObject{{QStringLiteral("message"), QStringLiteral("Invalid API key")},
                                    {QStringLiteral("hint"), QStringLiteral("Double check the apikey header.")}});
        return false;
    }
    return true;
}

Gateway::Bearer Gateway::bearer(const httplib::Request& request) const
{
    Bearer result;
    const QString authorization = http::header(request, "Authorization");
    if (authorization.isEmpty()) {
        // The one case with both a problem and a caller: endpoints that need a token can tell it
        // was missing, while others can go on with an anonymous caller. For the other problems
        // below, caller stays unset.
        result.problem = TokenProblem::Missing;
        result.caller = Caller{};
        return result;
    }
    result.present = true;
    if (!authorization.startsWith(QLatin1String("Bearer "), Qt::CaseInsensitive)) {
        result.problem = TokenProblem::Malformed;
        return result;
    }
    // Seven is the length of "Bearer " including its space, which the check above matched in any
    // letter case.
    const QByteArray token = authorization.mid(7).trimmed().toUtf8();
    // Compared before any JWT parsing, since clients may send the publishable key as their bearer
    // token and it would otherwise be reported as malformed.
    if (crypto::constantTimeEquals(token, m_publishableKey.toUtf8())) {
        result.caller = Caller{};  // the key itself: no one is signed in
        return result;
    }
    if (token.startsWith("sb_")) {
        result.problem = TokenProblem::Malformed;  // another opaque key; never parsed as a JWT
        return result;
    }
    // The result holds either a Problem or the claims, so once the branch below has returned,
    // std::get for the claims cannot throw.
    const auto verified = m_jwt.verify(token, nowSeconds());
    if (const auto* problem = std::get_if<Jwt::Problem>(&verified)) {
        switch (*problem) {
        case Jwt::Problem::Malformed:
            result.problem = TokenProblem::Malformed;
            break;
        case Jwt::Problem::BadSignature:
            result.problem = TokenProblem::BadSignature;
            break;
        case Jwt::Problem::Expired:
            result.problem = TokenProblem::Expired;
            break;
        }
        return result;
    }
    const QJsonObject claims = std::get<QJsonObject>(verified);
    const QString role = claims.value(QLatin1String("role")).toString();
    if (role == QLatin1String("anon")) {
        result.caller = Caller{};
        return result;
    }
    const QString subject = claims.value(QLatin1String("sub")).toString();
    // A validly signed token is still refused unless it names the one user role and a UUID
    // subject, so code that receives a user caller can rely on the shape of userId.
    if (role != QLatin1String("authenticated") || !crypto::isUuid(subject)) {
        result.problem = TokenProblem::NotAUser;
        return result;
    }
    Caller caller;
    caller.role = Caller::Role::User;
    // Stored user ids are lower case, so the subject is folded to match them.
    caller.userId = subject.toLower();
    caller.sessionId = claims.value(QLatin1String("session_id")).toString();
    caller.claims = claims;
    result.caller = caller;
    return result;
}

}  // namespace corvane::localbackend
