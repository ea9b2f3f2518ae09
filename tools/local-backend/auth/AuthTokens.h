#pragma once

#include "auth/AuthStore.h"

#include <QJsonObject>

namespace corvane::localbackend {

class Jwt;

// The JSON the auth API answers with: user objects, and sessions with a freshly signed access token.
class AuthTokens {
public:
    AuthTokens(const Jwt& jwt, QString issuer, int expirySeconds)
        : m_jwt(jwt), m_issuer(std::move(issuer)), m_expirySeconds(expirySeconds)
    {
    }

    // `withIdentities` false gives the look of an address that is already registered.
    [[nodiscard]] QJsonObject userJson(const UserRecord& user, bool withIdentities = true) const;

    struct SessionInfo {
        QString id;
        QString method;  // "password", "otp" or "recovery": the access token's amr
        QString refreshToken;
    };
    [[nodiscard]] QJsonObject sessionJson(const UserRecord& user, const SessionInfo& session) const;

    [[nodiscard]] int expirySeconds() const { return m_expirySeconds; }

private:
    const Jwt& m_jwt;
    QString m_issuer;
    int m_expirySeconds;
};

}  // namespace corvane::localbackend
