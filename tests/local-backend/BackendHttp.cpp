/*
 * Talks to the local backend over loopback HTTP on behalf of tests. Requests made through
 * BackendHttp end in send(), which copies the library's result into an HttpReply, so a transport
 * failure shows as status 0 instead of an exception or a null. A sign-up or sign-in yields a
 * Session, whose access token goes back in through headers() for later calls. The form senders do
 * not share that client: they open one per call so that the source address can differ. The
 * remaining helpers read the backend's secret files and take apart or build tokens.
 */
#include "BackendHttp.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QUrl>

namespace corvane::test {

// A body that is empty, malformed or a bare scalar gives Undefined, which object() and array()
// turn into an empty container. Callers can therefore chain lookups on a failed reply and end with
// empty values.
QJsonValue HttpReply::json() const
{
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(body));
    if (document.isObject())
        return document.object();
    if (document.isArray())
        return document.array();
    return QJsonValue::Undefined;
}

QString HttpReply::header(const char* name) const
{
    // The map compares names without regard to case, and may hold one name several times; a single
    // value is returned.
    const auto found = headers.find(name);
    return found == headers.end() ? QString() : QString::fromStdString(found->second);
}

// The backend is kept by reference and must outlive this client, while its port is read once,
// here.
BackendHttp::BackendHttp(const LocalBackend& backend) : m_backend(backend), m_client("127.0.0.1", backend.port())
{
    // Keeps the library from escaping paths itself, which could alter a query that encoded() has
    // already escaped.
    m_client.set_url_encode(false);
    m_client.set_read_timeout(60);
    m_client.set_write_timeout(60);
}

httplib::Headers BackendHttp::headers(const QString& bearer) const
{
    httplib::Headers headers{{"apikey", m_backend.publishableKey().toStdString()}};
    if (!bearer.isEmpty())
        headers.emplace("Authorization", "Bearer " + bearer.toStdString());
    return headers;
}

HttpReply BackendHttp::get(const std::string& path, const httplib::Headers& headers)
{
    return send("GET", path, headers);
}

HttpReply BackendHttp::send(const std::string& method, const std::string& path, const httplib::Headers& headers,
                            const std::string& body, const std::string& contentType)
{
    httplib::Request request;
    request.method = method;
    request.path = path;
    request.headers = headers;
    // Without a body no Content-Type is set, and the contentType argument has no effect.
    if (!body.empty()) {
        request.body = body;
        request.set_header("Content-Type", contentType);
    }
    const httplib::Result result = m_client.send(request);
    if (!result)
        return {};
    return HttpReply{result->status, result->body, result->headers};
}

HttpReply BackendHttp::sendJson(const std::string& method, const std::string& path, const httplib::Headers& headers,
                                const QJsonValue& body)
{
    // QJsonDocument holds only an array or an object at its root, so any other kind of value goes
    // out as "{}".
    const QByteArray json = body.isArray() ? QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact)
                                           : QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact);
    return send(method, path, headers, json.toStdString());
}

Session sessionFrom(const QJsonObject& reply)
{
    // Missing fields become empty strings, so an empty access token is the sign that no session
    // came back.
    return Session{reply.value(QLatin1String("access_token")).toString(),
                   reply.value(QLatin1String("refresh_token")).toString(),
                   reply.value(QLatin1String("user")).toObject().value(QLatin1String("id")).toString()};
}

Session BackendHttp::signUp(const QString& email, const QString& password)
{
    const HttpReply reply = sendJson("POST", "/auth/v1/signup", headers(),
                                     QJsonObject{{QStringLiteral("email"), email}, {QStringLiteral("password"), password}});
    return reply.status == 200 ? sessionFrom(reply.object()) : Session{};
}

Session BackendHttp::signIn(const QString& email, const QString& password)
{
    const HttpReply reply = sendJson("POST", "/auth/v1/token?grant_type=password", headers(),
                                     QJsonObject{{QStringLiteral("email"), email}, {QStringLiteral("password"), password}});
    return reply.status == 200 ? sessionFrom(reply.object()) : Session{};
}

QString BackendHttp::workspaceOf(const Session& session)
{
    // An empty or failed reply passes through first() as Undefined and comes out as an empty
    // string.
    const HttpReply reply = get("/rest/v1/memberships?select=workspace_id&user_id=eq." + session.userId.toStdString(),
                                headers(session.accessToken));
    return reply.array().first().toObject().value(QLatin1String("workspace_id")).toString();
}

QByteArray secretOf(const LocalBackend& backend, const QString& file)
{
    QFile secret(QDir(backend.dataDir()).filePath(file));
    return secret.open(QIODevice::ReadOnly) ? secret.readAll().trimmed() : QByteArray();
}

QJsonObject claimsOf(const QString& token)
{
    // Section 1 is the middle of "header.payload.signature", in the URL-safe alphabet without
    // padding. A token without dots gives an empty object.
    const QByteArray payload = QByteArray::fromBase64(token.section(u'.', 1, 1).toLatin1(),
                                                      QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    return QJsonDocument::fromJson(payload).object();
}

QString signedToken(const QJsonObject& claims, const QByteArray& key)
{
    const auto base64 = [](const QByteArray& bytes) {
        return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    };
    // The signature covers the encoded text, dot included, so the same bytes must be hashed and
    // sent; serialising the claims a second time for either use would risk a mismatch.
    const QByteArray input = base64(R"({"alg":"HS256","typ":"JWT"})") + '.'
                             + base64(QJsonDocument(claims).toJson(QJsonDocument::Compact));
    return QString::fromLatin1(input + '.'
                               + base64(QMessageAuthenticationCode::hash(input, key, QCryptographicHash::Sha256)));
}

std::string encoded(const QString& text)
{
    return QUrl::toPercentEncoding(text).toStdString();
}

namespace {

// A client whose connections come from the loopback address `from`.
void connectFrom(httplib::Client& client, const std::string& from)
{
    // The option callback runs before the socket connects, which is when a source address can
    // still be chosen. The port stays zero, so the system picks a free one. The default address
    // needs no bind.
    if (from != "127.0.0.1") {
        client.set_socket_options([from](socket_t socket) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
            (void)::bind(socket, reinterpret_cast<const sockaddr*>(&local), sizeof local);
        });
    }
    client.set_read_timeout(120);
    client.set_write_timeout(120);
}

}  // namespace

int sendThrough(quint16 port, const std::string& slug, const std::string& fileName, const std::string& bytes,
                const std::string& from)
{
    // A fresh client per call gives each sender its own connection, bound to its own address.
    httplib::Client client("127.0.0.1", port);
    connectFrom(client, from);
    const httplib::MultipartFormDataItems form{{"name", "Stranger", "", ""}, {"file", bytes, fileName, "video/webm"}};
    const httplib::Result reply = client.Post(("/r/" + slug).c_str(), form);
    return reply ? reply->status : 0;
}

HttpReply postToLink(quint16 port, const std::string& slug, const httplib::MultipartFormDataItems& form,
                     const std::string& from)
{
    httplib::Client client("127.0.0.1", port);
    connectFrom(client, from);
    const httplib::Result reply = client.Post(("/r/" + slug).c_str(), {{"Accept", "application/json"}}, form);
    if (!reply)
        return {};
    return {reply->status, reply->body, reply->headers};
}

std::string senderAddress(int n)
{
    return "127.0." + std::to_string(1 + n / 250) + "." + std::to_string(1 + n % 250);
}

bool makeRequestLink(BackendHttp& http, const Session& owner, const std::string& slug)
{
    const QJsonObject link{{QStringLiteral("slug"), QString::fromStdString(slug)},
                           {QStringLiteral("workspace_id"), http.workspaceOf(owner).toUpper()}};
    return http.sendJson("POST", "/rest/v1/requests", http.headers(owner.accessToken), link).status == 201;
}

QHash<QString, QList<QJsonObject>> itemsByPath(BackendHttp& http, const Session& owner)
{
    // Items that name the same path are kept side by side in reply order, so duplicates can be
    // counted; those without a path gather under the empty string.
    QHash<QString, QList<QJsonObject>> byPath;
    for (const QJsonValue row : http.get("/rest/v1/items?select=data", http.headers(owner.accessToken)).array()) {
        const QJsonObject data = row[QStringLiteral("data")].toObject();
        byPath[data[QStringLiteral("path")].toString()].append(data);
    }
    return byPath;
}

}  // namespace corvane::test
