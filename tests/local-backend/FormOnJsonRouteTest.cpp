// A multipart form sent to a route that takes JSON: refused in the route's own error shape before any
// of the body is read, never a 500.

#include "BackendHttp.h"
#include "support/RawSocket.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace corvane::test {
namespace {

// The value at a dotted path of a JSON object ("error.code"), as text.
QString textAt(const QJsonObject& object, const QString& path)
{
    QJsonValue value = object;
    for (const QString& key : path.split(u'.'))
        value = value.toObject().value(key);
    return value.isString() ? value.toString() : value.toVariant().toString();
}

TEST(FormOnJsonRoute, EveryJsonRouteRefusesAFormUnreadInItsOwnErrorShape)
{
    LocalBackend backend;
    ASSERT_TRUE(backend.isRunning()) << backend.errorString().toStdString();
    BackendHttp http(backend);
    const Session session = http.signUp(u"forms@example.org"_s);
    ASSERT_FALSE(session.accessToken.isEmpty());

    const struct {
        const char* method;
        const char* path;
        int status;
        const char* field;  // where the route's error shape puts its code
        const char* code;
    } routes[] = {
        {"POST", "/auth/v1/signup", 400, "error_code", "bad_json"},
        {"POST", "/auth/v1/token?grant_type=password", 400, "error_code", "bad_json"},
        {"POST", "/auth/v1/recover", 400, "error_code", "bad_json"},
        {"PUT", "/auth/v1/user", 400, "error_code", "bad_json"},
        {"POST", "/rest/v1/items", 400, "code", "PGRST102"},
        {"PATCH", "/rest/v1/items?id=eq.A", 400, "code", "PGRST102"},
        {"DELETE", "/rest/v1/items?id=eq.A", 400, "code", "PGRST102"},
        {"DELETE", "/storage/v1/object/items", 400, "statusCode", "415"},
        {"POST", "/functions/v1/media/get", 415, "error", "unsupported_media_type"},
        {"POST", "/functions/v1/media/put", 415, "error", "unsupported_media_type"},
        {"POST", "/functions/v1/media/delete", 415, "error", "unsupported_media_type"},
        {"POST", "/functions/v1/ai/mistral/session", 415, "error", "unsupported_media_type"},
        {"POST", "/functions/v1/ai/groq/chat/completions", 415, "error.code", "unsupported_media_type"},
        {"POST", "/functions/v1/ai/mistral/chat/completions", 415, "error.code", "unsupported_media_type"},
    };
    // A small form sent whole, and one announced far past every route's cap and never sent: an answer
    // to that one proves none of it was awaited.
    const std::string smallForm = "--B\r\nContent-Disposition: form-data; name=\"email\"\r\n\r\na@b.c\r\n--B--\r\n";
    const struct {
        const char* name;
        std::string length;
        std::string body;
    } forms[] = {{"small form", std::to_string(smallForm.size()), smallForm}, {"form past the cap", "67108864", {}}};
    for (const auto& route : routes) {
        for (const auto& form : forms) {
            SCOPED_TRACE(std::string(route.method) + ' ' + route.path + ", " + form.name);
            RawSocket socket(backend.port());
            ASSERT_TRUE(socket.send(std::string(route.method) + ' ' + route.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: "
                                    + backend.publishableKey().toStdString() + "\r\nAuthorization: Bearer "
                                    + session.accessToken.toStdString()
                                    + "\r\nContent-Type: multipart/form-data; boundary=B\r\nContent-Length: " + form.length
                                    + "\r\n\r\n" + form.body));
            EXPECT_EQ(socket.readStatus(20s), route.status) << socket.lastHead();
            // The connection closes after the answer: an unread body cannot pass for the next request.
            const std::string body = socket.readUntilClosed(20s);
            const QJsonObject error = QJsonDocument::fromJson(QByteArray::fromStdString(body)).object();
            EXPECT_EQ(textAt(error, QString::fromLatin1(route.field)), QString::fromLatin1(route.code)) << body;
        }
    }
    // The routes still take JSON.
    EXPECT_EQ(http.sendJson("POST", "/functions/v1/ai/mistral/session", http.headers(session.accessToken),
                            QJsonObject{{u"model"_s, u"voxtral-mini-transcribe-realtime-2602"_s}})
                  .status,
              200);
}

}  // namespace
}  // namespace corvane::test
