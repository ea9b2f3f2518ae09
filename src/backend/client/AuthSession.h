#pragma once

#include "backend/client/AuthUser.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace corvane {

// A signed-in session: what the token grants return and what the secret store keeps.
struct AuthSession {
    QString accessToken;
    QString refreshToken;
    QString tokenType;
    qint64 expiresIn = 0;  // seconds, as granted
    QDateTime expiresAt;   // UTC
    AuthUser user;

    // True when the access token is gone or will be within margin seconds of now.
    [[nodiscard]] bool expiresWithin(const QDateTime& now, qint64 marginSeconds) const;

    [[nodiscard]] QJsonObject toJson() const;
    // A reply counts as a session only with an access token, a refresh token, an expiry and a user.
    // now fills "expires_at" when the reply gives only "expires_in".
    [[nodiscard]] static std::optional<AuthSession> fromJson(const QJsonObject& json, const QDateTime& now);

    friend bool operator==(const AuthSession&, const AuthSession&) = default;
};

}  // namespace corvane
