#pragma once

#include "support/LocalBackend.h"

#include <httplib.h>

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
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

// The request page's form as a browser posts it (a sender's name and one file), on a connection of
// its own through the request link `slug`; the reply's status (0 when none came).
// `from`: the loopback address the sender connects from (each one a sender of its own to the backend).
int sendThrough(quint16 port, const std::string& slug, const std::string& fileName, const std::string& bytes,
                const std::string& from = "127.0.0.1");
// A form posted through the request link `slug` as the page's script posts it (the reply in JSON, with
// its "title" and "message"), on a connection of its own from `from`: the whole reply.
HttpReply postToLink(quint16 port, const std::string& slug, const httplib::MultipartFormDataItems& form,
                     const std::string& from = "127.0.0.1");
// The loopback address of the `n`th of many senders (127.0.1.x and on).
std::string senderAddress(int n);
// A request link of the owner's, `slug`; false when it was not made.
[[nodiscard]] bool makeRequestLink(BackendHttp& http, const Session& owner, const std::string& slug);
// The data of the owner's items by the path each record names.
[[nodiscard]] QHash<QString, QList<QJsonObject>> itemsByPath(BackendHttp& http, const Session& owner);

// Percent-encodes one query value or path segment.
[[nodiscard]] std::string encoded(const QString& text);
[[nodiscard]] Session sessionFrom(const QJsonObject& reply);

}  // namespace corvane::test
