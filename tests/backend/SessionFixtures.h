/*
 * Builds a session out of the same JSON fields a token reply carries and writes it, encoded, into
 * an in-memory secret store, where a client built over that store finds it.
 */
#pragma once

#include "backend/client/AuthSession.h"
#include "backend/client/BackendAuth.h"
#include "foundation/Json.h"
#include "support/MemorySecretStore.h"

#include <QJsonObject>

namespace corvane::test {

// A session as the service grants it, expiring expiresIn seconds after now.
inline AuthSession makeSession(const QDateTime& now, qint64 expiresIn, const QString& accessToken = u"access-1"_s,
                               const QString& name = u"Ann"_s)
{
    const QJsonObject user{{u"id"_s, u"6a1b2c3d-0000-4000-8000-000000000001"_s},
                           {u"email"_s, u"ann@example.com"_s},
                           {u"user_metadata"_s, QJsonObject{{u"full_name"_s, name}}},
                           {u"app_metadata"_s, QJsonObject{{u"provider"_s, u"email"_s}}}};
    // Both expiry fields come from expiresIn. A spent session is made by passing an earlier now:
    // 7200 seconds ago with 3600 expired an hour ago.
    const QJsonObject json{{u"access_token"_s, accessToken},
                           {u"refresh_token"_s, u"refresh-1"_s},
                           {u"token_type"_s, u"bearer"_s},
                           {u"expires_in"_s, expiresIn},
                           {u"expires_at"_s, now.addSecs(expiresIn).toSecsSinceEpoch()},
                           {u"user"_s, user}};
    // The dereference relies on the JSON above holding all that fromJson asks for.
    return *AuthSession::fromJson(json, now);
}

inline void storeSession(MemorySecretStore& store, const AuthSession& session)
{
    store.items[BackendAuth::sessionKey] = json::encode(session.toJson(), json::Format::Compact);
}

}  // namespace corvane::test
