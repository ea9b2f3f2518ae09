#pragma once

#include "support/LocalBackend.h"

#include <httplib.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <string>

namespace corvane::test {

struct HttpReply {
    int status = 0;  // 0: no reply at all
    std::string body;
    httplib::Headers headers;

    [[nodiscard]] QJsonValue json() const;
    [[nodiscard]] QJsonObject object() const { return json().toObject(); }
    [[nodiscard]] QJsonArray array() const { return json().toArray(); }
    [[nodiscard]] QString header(const char* name) const;
};

struct Session {
    QString accessToken;
    QString refreshToken;
    QString userId;
};

// A blocking HTTP client for the local backend's tests, with the API key set on every request unless
// the test passes headers of its own. Paths are sent as written: encode query values with query().
class BackendHttp {
public:
    explicit BackendHttp(const LocalBackend& backend);

    // "apikey" and, when given, "Authorization: Bearer <bearer>".
    [[nodiscard]] httplib::Headers headers(const QString& bearer = {}) const;

    HttpReply get(const std::string& path, const httplib::Headers& headers);
    HttpReply send(const std::string& method, const std::string& path, const httplib::Headers& headers,
                   const std::string& body = {}, const std::string& contentType = "application/json");
    HttpReply sendJson(const std::string& method, const std::string& path, const httplib::Headers& headers,
                       const QJsonValue& body);

    // A new account on a backend that confirms sign-ups at once; an empty session when that failed.
    Session signUp(const QString& email, const QString& password = QStringLiteral("correct horse"));
    Session signIn(const QString& email, const QString& password = QStringLiteral("correct horse"));
    [[nodiscard]] QString workspaceOf(const Session& session);

    [[nodiscard]] httplib::Client& client() { return m_client; }

private:
    const LocalBackend& m_backend;
    httplib::Client m_client;
};

// The one line of a secret file in the backend's data folder ("jwt-secret", "url-signing-key").
[[nodiscard]] QByteArray secretOf(const LocalBackend& backend, const QString& file);
// The claims of an access token, unverified.
[[nodiscard]] QJsonObject claimsOf(const QString& token);
// An HS256 token over `claims`, signed with `key` (a test forges expired or foreign tokens this way).
[[nodiscard]] QString signedToken(const QJsonObject& claims, const QByteArray& key);

// Percent-encodes one query value or path segment.
[[nodiscard]] std::string encoded(const QString& text);
[[nodiscard]] Session sessionFrom(const QJsonObject& reply);

}  // namespace corvane::test
