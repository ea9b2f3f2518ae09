// The media function, its signed object-store URLs, and the AI gateway's warm-up.

#include "BackendHttp.h"

#include <QJsonArray>
#include <QMessageAuthenticationCode>
#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

// The path and query of a URL, as sent on the wire.
std::string target(const QUrl& url)
{
    // The encoded forms keep the space of "screen recording.mp4" as %20; a bare space would break
    // the request line. The question mark is added even when the query is empty.
    return url.path(QUrl::FullyEncoded).toStdString() + "?" + url.query(QUrl::FullyEncoded).toStdString();
}

// GoogleTest builds a new fixture for each test, so every test starts with its own backend and its
// own signed-up user, and objects stored by one are not met by another.
class MediaTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the tests can take a running
    // backend and a session token for granted.
    void SetUp() override
    {
        ASSERT_TRUE(backend.isRunning()) << backend.errorString().toStdString();
        session = http.signUp(u"media@example.org"_s);
        ASSERT_FALSE(session.accessToken.isEmpty());
    }

    HttpReply call(const std::string& operation, const QJsonObject& body)
    {
        return http.sendJson("POST", "/functions/v1/media/" + operation, http.headers(session.accessToken), body);
    }

    // Asks the media function for a URL and does not touch the object itself, so a name that was
    // never uploaded still gets one. It returns a value and so cannot use ASSERT: a refused call
    // is recorded as a failure and the test goes on with whatever URL came back.
    QUrl signedUrl(const std::string& operation, const QString& file, const QString& id = u"REC-1"_s)
    {
        const HttpReply reply = call(operation, QJsonObject{{u"kind"_s, u"recording"_s}, {u"id"_s, id}, {u"file"_s, file}});
        EXPECT_EQ(reply.status, 200) << reply.body;
        return QUrl(reply.object()[u"url"_s].toString());
    }

    // Must stay declared before the client, which is built from it: members are constructed in
    // this order and destroyed in reverse.
    LocalBackend backend;
    BackendHttp http{backend};
    Session session;
};

TEST_F(MediaTest, SignedPutThenSignedGetRoundTripsTheObject)
{
    const QUrl put = signedUrl("put", u"screen recording.mp4"_s);
    EXPECT_EQ(put.scheme(), u"http"_s);
    EXPECT_EQ(put.port(), backend.port());
    EXPECT_TRUE(put.path().startsWith(u"/object-store/"_s));
    // The URL is its own credential: no API key, no bearer.
    const HttpReply stored = http.send("PUT", target(put), {}, "MP4-BYTES", "video/mp4");
    ASSERT_EQ(stored.status, 200) << stored.body;
    EXPECT_FALSE(stored.header("ETag").isEmpty());

    const HttpReply fetched = http.get(target(signedUrl("get", u"screen recording.mp4"_s)), {});
    ASSERT_EQ(fetched.status, 200) << fetched.body;
    EXPECT_EQ(fetched.body, "MP4-BYTES");
    // The type comes from the upload's own header, so it has to be stored along with the bytes.
    EXPECT_EQ(fetched.header("Content-Type"), u"video/mp4"_s);

    // A second upload to the same name replaces the object.
    ASSERT_EQ(http.send("PUT", target(signedUrl("put", u"screen recording.mp4"_s)), {}, "NEWER", "video/mp4").status, 200);
    EXPECT_EQ(http.get(target(signedUrl("get", u"screen recording.mp4"_s)), {}).body, "NEWER");

    // Signing succeeds for this name, since signedUrl expects a 200. The absence only shows when
    // the object is fetched.
    const HttpReply missing = http.get(target(signedUrl("get", u"never uploaded.mp4"_s)), {});
    EXPECT_EQ(missing.status, 404);
    EXPECT_NE(missing.body.find("<Code>NoSuchKey</Code>"), std::string::npos);
}

TEST_F(MediaTest, SignaturesAndExpiryAreChecked)
{
    const QUrl put = signedUrl("put", u"a.m4a"_s);
    ASSERT_EQ(http.send("PUT", target(put), {}, "AUDIO", "audio/mp4").status, 200);
    const QUrl get = signedUrl("get", u"a.m4a"_s);
    const QUrlQuery query(get);
    const QString path = get.path(QUrl::FullyEncoded);
    const QString expires = query.queryItemValue(u"X-Expires"_s);
    const QString signature = query.queryItemValue(u"X-Signature"_s);

    // An expired URL with a valid signature, made with the data folder's own key.
    const qint64 past = expires.toLongLong() - 7200;
    // What follows the route is the object's key, still percent-encoded. The signed text holds the
    // decoded key, hence the decoding in the next statement.
    const QString key = path.mid(QStringLiteral("/object-store/").size());
    // The signed text is the method, the decoded key and the expiry, parted by line breaks. It has
    // to match the backend's byte for byte, or the expired row would be refused for its signature
    // instead of its age.
    const QByteArray message = "GET\n" + QUrl::fromPercentEncoding(key.toUtf8()).toUtf8() + '\n' + QByteArray::number(past);
    // HMAC-SHA256 gives 32 bytes, which is 43 characters in this Base64 form. It has no plus,
    // slash or equals sign, so it goes into the query without escaping.
    const QString pastSignature = QString::fromLatin1(
        QMessageAuthenticationCode::hash(message, secretOf(backend, u"url-signing-key"_s), QCryptographicHash::Sha256)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));

    // Each row but the last breaks the match between signature and request: the method, the key
    // and the expiry are all covered, so changing any one gives SignatureDoesNotMatch. The last
    // row has a valid signature, so only its age can refuse it, with AccessDenied. The tampered
    // row swaps the first character, A for B or anything else for A, so it always differs. The
    // last of the 43 characters carries only four bits of the hash, so a change there might not
    // alter the decoded value.
    const struct {
        const char* name;
        std::string method;
        std::string path;
        QString code;
    } cases[] = {
        {"tampered signature", "GET", path.toStdString() + "?X-Expires=" + expires.toStdString() + "&X-Signature=" + (signature.startsWith(u'A') ? "B" : "A") + signature.mid(1).toStdString(), u"SignatureDoesNotMatch"_s},
        {"longer life", "GET", path.toStdString() + "?X-Expires=" + std::to_string(expires.toLongLong() + 3600) + "&X-Signature=" + signature.toStdString(), u"SignatureDoesNotMatch"_s},
        {"other object", "GET", path.left(path.lastIndexOf(u'/')).toStdString() + "/b.m4a?" + get.query(QUrl::FullyEncoded).toStdString(), u"SignatureDoesNotMatch"_s},
        {"download URL used to upload", "PUT", target(get), u"SignatureDoesNotMatch"_s},
        {"no signature", "GET", path.toStdString(), u"SignatureDoesNotMatch"_s},
        {"expired", "GET", path.toStdString() + "?X-Expires=" + std::to_string(past) + "&X-Signature=" + pastSignature.toStdString(), u"AccessDenied"_s},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const HttpReply refused = http.send(row.method, row.path, {}, row.method == "PUT" ? "EVIL" : "", "audio/mp4");
        EXPECT_EQ(refused.status, 403) << refused.body;
        EXPECT_NE(refused.body.find(("<Code>" + row.code + "</Code>").toStdString()), std::string::npos) << refused.body;
    }
    // The untouched URL still works, and the refused upload did not overwrite the object.
    EXPECT_EQ(http.get(target(get), {}).body, "AUDIO");
}

TEST_F(MediaTest, DeleteRemovesTheNamedFilesOnly)
{
    for (const QString& file : {u"mic.wav"_s, u"system.wav"_s})
        ASSERT_EQ(http.send("PUT", target(signedUrl("put", file, u"NOTE-1"_s)), {}, "WAV", "audio/wav").status, 200);
    // Names one stored file and one that does not exist. The absent one is no error; it is just
    // left out of the reply's list, and system.wav, which was not named, must survive.
    const HttpReply deleted = call("delete", QJsonObject{{u"kind"_s, u"recording"_s}, {u"id"_s, u"NOTE-1"_s},
                                                         {u"files"_s, QJsonArray{u"mic.wav"_s, u"absent.wav"_s}}});
    ASSERT_EQ(deleted.status, 200) << deleted.body;
    EXPECT_EQ(deleted.object()[u"deleted"_s].toArray(), QJsonArray{u"mic.wav"_s});
    EXPECT_EQ(http.get(target(signedUrl("get", u"mic.wav"_s, u"NOTE-1"_s)), {}).status, 404);
    EXPECT_EQ(http.get(target(signedUrl("get", u"system.wav"_s, u"NOTE-1"_s)), {}).status, 200);
    // An empty list is a valid request with nothing to do, unlike a value that is no list, which
    // gets 400.
    EXPECT_EQ(call("delete", QJsonObject{{u"kind"_s, u"recording"_s}, {u"id"_s, u"NOTE-1"_s}, {u"files"_s, QJsonArray{}}}).status, 200);
}

TEST_F(MediaTest, BadCallsAreRefused)
{
    // The bodies are raw text so that broken JSON can be sent too. In the row with a line break,
    // the backslash and n reach the backend as a JSON escape and become a real line break only
    // when parsed. Such a name has to be refused because line breaks part the fields of the signed
    // text. Only the unknown operation gives 404; a known one with bad input gives 400.
    const struct {
        const char* name;
        std::string operation;
        std::string body;
        int status;
    } cases[] = {
        {"unknown kind", "get", R"({"kind":"secrets","id":"A","file":"f"})", 400},
        {"id that climbs", "get", R"({"kind":"note","id":"..","file":"f"})", 400},
        {"file with a slash", "put", R"({"kind":"note","id":"A","file":"../../f"})", 400},
        {"file with a line break", "put", R"({"kind":"note","id":"A","file":"a\nb"})", 400},
        {"no file", "get", R"({"kind":"note","id":"A"})", 400},
        {"files that are no list", "delete", R"({"kind":"note","id":"A","files":"f"})", 400},
        {"body that is no JSON", "get", "kind=note", 400},
        {"unknown operation", "list", R"({"kind":"note","id":"A"})", 404},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const HttpReply reply = http.send("POST", "/functions/v1/media/" + row.operation, http.headers(session.accessToken), row.body);
        EXPECT_EQ(reply.status, row.status) << reply.body;
        EXPECT_TRUE(reply.json().isObject());
    }
    // This body is well formed, so the 401s below can only be about who is calling: first with no
    // user token, then with the publishable key in its place.
    const std::string body = R"({"kind":"note","id":"A","file":"f"})";
    EXPECT_EQ(http.send("POST", "/functions/v1/media/get", http.headers(), body).status, 401);
    EXPECT_EQ(http.send("POST", "/functions/v1/media/get", http.headers(backend.publishableKey()), body).status, 401);
}

TEST_F(MediaTest, AiGatewayAnswersTheWarmUpAndExplainsTheRest)
{
    // Sent with no headers at all: the warm-up has to work before anyone has signed in.
    const HttpReply ping = http.get("/functions/v1/ai/ping", {});
    EXPECT_EQ(ping.status, 200);
    // Routes nothing in the application calls: the speech and chat routes have tests of their own.
    const HttpReply other = http.send("POST", "/functions/v1/ai/groq/embeddings", http.headers(session.accessToken),
                                      R"({"model":"m","input":"x"})");
    EXPECT_EQ(other.status, 501);
    EXPECT_EQ(other.object()[u"error"_s].toString(), u"not_available"_s);
    EXPECT_FALSE(other.object()[u"message"_s].toString().isEmpty());
    // Without a user's token the answer is 401, not the 501 that the signed-in call above got.
    EXPECT_EQ(http.send("POST", "/functions/v1/ai/mistral/session", http.headers(), "{}").status, 401);
    // A function that does not exist is told apart from a gateway route that is not available: 404
    // with a code here, 501 with an error name above.
    const HttpReply unknown = http.send("POST", "/functions/v1/other", http.headers(session.accessToken), "{}");
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.object()[u"code"_s].toString(), u"NOT_FOUND"_s);
}

}  // namespace
}  // namespace corvane::test
