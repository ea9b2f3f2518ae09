#pragma once

#include "auth/AuthStore.h"

#include <httplib.h>

#include <QJsonObject>

namespace corvane::localbackend {

class AuthRequests;
class AuthTokens;
class EmailFlows;
struct Services;

// POST /auth/v1/token: the password, refresh-token and PKCE grants. Refresh tokens rotate and are
// single-use: presenting a spent one ends its whole session.
class TokenGrants {
public:
    TokenGrants(Services& services, AuthStore& store, const AuthTokens& tokens, AuthRequests& requests,
                EmailFlows& flows);

    void handle(const httplib::Request& request, httplib::Response& response, const httplib::ContentReader& reader);

    // A new session for the user, recorded as their last sign-in; the session JSON to answer with.
    // The caller holds the lock inside a transaction.
    [[nodiscard]] QJsonObject openSession(UserRecord& user, const QString& method, Micros now);

private:
    [[nodiscard]] QJsonObject passwordGrant(const QJsonObject& body);
    [[nodiscard]] QJsonObject refreshGrant(const QJsonObject& body);
    [[nodiscard]] QJsonObject pkceGrant(const QJsonObject& body);
    [[nodiscard]] const QByteArray& decoyHash();

    Services& m_services;
    AuthStore& m_store;
    const AuthTokens& m_tokens;
    AuthRequests& m_requests;
    EmailFlows& m_flows;
    QByteArray m_decoyHash;
    std::once_flag m_decoyOnce;
};

}  // namespace corvane::localbackend
