/*
 * Converts a session to and from the JSON that token replies and the stored copy share, and tells
 * whether its access token is about to expire.
 */
#include "backend/client/AuthSession.h"

using namespace Qt::StringLiterals;

namespace corvane {

bool AuthSession::expiresWithin(const QDateTime& now, qint64 marginSeconds) const
{
    // An invalid expiry counts as expired. With 50 seconds left, a margin of 60 gives true and a
    // margin of 0 gives false.
    return !expiresAt.isValid() || now.secsTo(expiresAt) <= marginSeconds;
}

QJsonObject AuthSession::toJson() const
{
    return {{u"access_token"_s, accessToken},
            {u"refresh_token"_s, refreshToken},
            {u"token_type"_s, tokenType},
            {u"expires_in"_s, expiresIn},
            {u"expires_at"_s, expiresAt.toSecsSinceEpoch()},
            {u"user"_s, user.toJson()}};
}

std::optional<AuthSession> AuthSession::fromJson(const QJsonObject& json, const QDateTime& now)
{
    AuthSession session;
    session.accessToken = json.value(u"access_token"_s).toString();
    session.refreshToken = json.value(u"refresh_token"_s).toString();
    session.tokenType = json.value(u"token_type"_s).toString(u"bearer"_s);
    session.expiresIn = json.value(u"expires_in"_s).toInteger();
    if (session.accessToken.isEmpty() || session.refreshToken.isEmpty() || session.expiresIn <= 0)
        return std::nullopt;
    const QJsonValue expiresAt = json.value(u"expires_at"_s);
    // The absolute time wins: a stored session loaded an hour later keeps its real expiry, where
    // counting "expires_in" from now would prolong it.
    session.expiresAt = expiresAt.isDouble() ? QDateTime::fromSecsSinceEpoch(expiresAt.toInteger(), Qt::UTC)
                                             : now.toUTC().addSecs(session.expiresIn);
    const auto user = AuthUser::fromJson(json.value(u"user"_s).toObject());
    if (!user)
        return std::nullopt;
    session.user = *user;
    return session;
}

}  // namespace corvane
