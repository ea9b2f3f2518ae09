#pragma once

#include "auth/Jwt.h"

#include <httplib.h>

#include <QJsonObject>
#include <QString>

#include <optional>

namespace corvane::localbackend {

// Who is calling, as the bearer token says.
struct Caller {
    enum class Role { Anonymous, User };
    Role role = Role::Anonymous;
    QString userId;     // lower-case UUID, users only
    QString sessionId;  // users only
    QJsonObject claims;

    [[nodiscard]] bool isUser() const { return role == Role::User; }
};

// What the hosted service's API gateway checks before any service sees a request: the "apikey"
// header (or query parameter) must be the publishable key, and the bearer token, if any, is either
// that key (an anonymous caller) or an access token signed with the data folder's secret.
class Gateway {
public:
    enum class TokenProblem { None, Missing, Malformed, BadSignature, Expired, NotAUser };

    struct Bearer {
        std::optional<Caller> caller;          // set when the token was accepted (or absent: anonymous)
        TokenProblem problem = TokenProblem::None;
        bool present = false;                  // an Authorization header was sent
    };

    Gateway(QString publishableKey, const Jwt& jwt) : m_publishableKey(std::move(publishableKey)), m_jwt(jwt) {}

    // False after writing the gateway's 401 reply.
    [[nodiscard]] bool admit(const httplib::Request& request, httplib::Response& response) const;
    [[nodiscard]] Bearer bearer(const httplib::Request& request) const;

    [[nodiscard]] const QString& publishableKey() const { return m_publishableKey; }

private:
    QString m_publishableKey;
    const Jwt& m_jwt;
};

}  // namespace corvane::localbackend
