// The object-store client against a scripted media function and store: content types, signed-URL
// replies and failures. The round trips against the local backend are in R2MediaIntegrationTest.

#include "backend/R2Media.h"
#include "support/Async.h"
#include "support/HostileServer.h"
#include "support/ScriptedServer.h"
#include "support/TemporaryRoot.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

// The part after the last dot decides, whatever its case: "archive.mp4.gz" counts as gz, which has
// no type of its own here, and ".mp4" counts as mp4 although nothing stands before the dot.
// Unknown, empty and absent extensions fall back to application/octet-stream.
TEST(R2MediaContentType, FollowsTheExtensionInAnyCase)
{
    const struct {
        QString name;
        QString type;
    } cases[] = {
        {u"screen.mp4"_s, u"video/mp4"_s},
        {u"clip.MOV"_s, u"video/quicktime"_s},
        {u"voice.m4a"_s, u"audio/mp4"_s},
        {u"mic.Wav"_s, u"audio/wav"_s},
        {u"camera.webm"_s, u"video/webm"_s},
        {u"notes.txt"_s, u"application/octet-stream"_s},
        {u"no-extension"_s, u"application/octet-stream"_s},
        {u"archive.mp4.gz"_s, u"application/octet-stream"_s},
        {u".mp4"_s, u"video/mp4"_s},
        {u"ends-with-dot."_s, u"application/octet-stream"_s},
    };
    for (const auto& [name, type] : cases) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(R2Media::contentType(name), type);
    }
}

// A usable reply is a JSON object whose "url" is a string holding an absolute http or https
// address. The other rows each break one part of that, and they all have to end in the same error.
TEST(R2MediaSignedUrl, AcceptsOnlyAWebAddressInUrl)
{
    const struct {
        const char* name;
        QByteArray reply;
        std::optional<QString> url;  // nullopt: "no signed url"
    } cases[] = {
        {"signed URL", R"({"url":"https://store.example/o/a.mp4?X-Signature=abc"})", u"https://store.example/o/a.mp4?X-Signature=abc"_s},
        {"loopback", R"({"url":"http://127.0.0.1:9/object-store/a"})", u"http://127.0.0.1:9/object-store/a"_s},
        {"number", R"({"url":5})", std::nullopt},
        {"array", R"([{"url":"https://store.example/a"}])", std::nullopt},
        {"no url", R"({"signedUrl":"https://store.example/a"})", std::nullopt},
        {"null", R"({"url":null})", std::nullopt},
        {"empty", R"({"url":""})", std::nullopt},
        {"relative", R"({"url":"/object-store/a"})", std::nullopt},
        {"local file", R"({"url":"file:///home/user/.ssh/id_rsa"})", std::nullopt},
        {"other scheme", R"({"url":"ftp://store.example/a"})", std::nullopt},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const Result<QUrl> url = R2Media::signedUrl(row.reply);
        if (row.url) {
            ASSERT_TRUE(url.ok()) << url.error().detail.toStdString();
            // Compared fully encoded, so a change to the query, which carries the signature, would
            // show.
            EXPECT_EQ(url.value().toString(QUrl::FullyEncoded), *row.url);
        } else {
            ASSERT_FALSE(url.ok());
            // The 0 stands where an HTTP status would be: the reply itself arrived, but it held no
            // usable address.
            EXPECT_EQ(url.error().detail, u"R2 0: no signed url"_s);
            EXPECT_EQ(url.error().status, 0);
        }
    }
    // Not JSON at all is the parse error itself, not a missing URL.
    const Result<QUrl> garbage = R2Media::signedUrl("<html>Bad Gateway</html>");
    ASSERT_FALSE(garbage.ok());
    // A separate code lets a caller tell an unreadable reply from a readable one that lacks the
    // address.
    EXPECT_EQ(garbage.error().code, ErrorCode::BadReply);
    EXPECT_FALSE(garbage.error().detail.startsWith(u"R2 "_s));
}

TEST(R2MediaCheck, KeepsTheStatusAndTheFirst200BytesOfTheReply)
{
    QByteArray xml = "<?xml version=\"1.0\"?><Error><Code>AccessDenied</Code><Message>";
    // Fills the body up to exactly 1024 bytes, well past the 200 that are kept.
    xml += QByteArray(1024 - xml.size(), 'x');
    const struct {
        const char* name;
        int status;
        QByteArray body;
        std::optional<QString> description;  // nullopt: success
    } cases[] = {
        {"ok", 200, "{}", std::nullopt},
        {"no content", 204, {}, std::nullopt},
        {"forbidden with 1 KB of XML", 403, xml, u"R2 403: "_s + QString::fromUtf8(xml.left(200))},
        {"not found, empty", 404, {}, u"R2 404: "_s},
        {"server error", 500, "boom", u"R2 500: boom"_s},
        {"redirect", 302, {}, u"R2 302: "_s},
        // A multi-byte character cut at byte 200 becomes a replacement character, not an error.
        {"cut UTF-8", 400, QByteArray(199, 'a') + "\xc3\xa9tail", u"R2 400: "_s + QString(199, u'a') + QChar(0xfffd)},
    };
    // Statuses 200 and 204 pass, while 302 fails like the 4xx and 5xx rows, so a redirect isn't
    // taken for success. In the last row the 199 letters and the first byte of the two-byte
    // character make up the 200 bytes; its second byte is cut off.
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const Result<Done> checked = R2Media::check(row.status, row.body);
        // Success and an expected description exclude each other, so one comparison covers both
        // kinds of row.
        ASSERT_EQ(checked.ok(), !row.description);
        if (row.description) {
            EXPECT_EQ(checked.error().detail, *row.description);
            EXPECT_EQ(checked.error().status, row.status);
        }
    }
    EXPECT_EQ((R2Media::Failure{0, u"no signed url"_s}.description()), u"R2 0: no signed url"_s);
}

// A media function and a store on one scripted server: the function signs URLs that point back to it.
class R2MediaScripted : public WithTemporaryRoot {
protected:
    // The lambda reaches tokenRequests and tokenError, which are constructed after media, so it
    // must not be called before the fixture is complete.
    R2MediaScripted()
        : media(network, server.url(), u"publishable"_s, [this]() -> QCoro::Task<Result<QString>> { return token(); })
    {
    }

    QCoro::Task<Result<QString>> token()
    {
        // Counted before the error check, so refused requests for a token are included.
        ++tokenRequests;
        if (tokenError)
            co_return *tokenError;
        co_return u"access-token"_s;
    }

    void signUrlsTo(const QByteArray& objectPath)
    {
        // For "/store/a.mp4" the reply is an object whose "url" is the server's address followed
        // by that path. The path goes into the JSON unescaped, so it must not contain quotes or
        // backslashes.
        const QByteArray reply = R"({"url":")" + server.url().toString().toUtf8() + objectPath + R"("})";
        // Both operations get the same reply, so one call serves uploads and downloads. The answer
        // at the object path itself has to be scripted separately.
        for (const QByteArray& operation : {QByteArray("get"), QByteArray("put")})
            server.script("/functions/v1/media/" + operation, {200, reply});
    }

    [[nodiscard]] QString writeLocal(const QString& name, const QByteArray& bytes) const
    {
        QFile file(root.path() + u'/' + name);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        // The file object is destroyed on return, which writes out its buffer before the caller
        // uses the path.
        return file.fileName();
    }

    ManualClock clock;
    ScriptedServer server{clock};
    QNetworkAccessManager network;
    // Declared after server and network because its constructor takes the address of the one and a
    // reference to the other.
    R2Media media;
    int tokenRequests = 0;
    std::optional<Error> tokenError;
};

TEST_F(R2MediaScripted, UploadAsksForAPutUrlAndSendsTheFileWithItsTypeAndNoCredentials)
{
    signUrlsTo("/store/clip.MOV?X-Signature=s");
    // Scripted without the query: the server matches on the path, although the signed URL carries
    // a signature.
    server.script("/store/clip.MOV", {200, {}});
    // The local name and the object name differ on purpose. The type and the "file" field have to
    // come from clip.MOV, since local.bin would give application/octet-stream.
    const Result<Done> uploaded = runToCompletion(media.upload(writeLocal(u"local.bin"_s, "MOVIE"), SyncKind::Recording, u"REC-1"_s, u"clip.MOV"_s));
    ASSERT_TRUE(uploaded.ok()) << uploaded.error().detail.toStdString();

    // Two requests in a fixed order: first the function that signs, then the store that takes the
    // bytes.
    ASSERT_EQ(server.requests().size(), 2);
    const ScriptedServer::Request& function = server.requests().at(0);
    EXPECT_EQ(function.method, "POST");
    EXPECT_EQ(function.path, "/functions/v1/media/put");
    EXPECT_EQ(function.headers.value("authorization"), "Bearer access-token");
    EXPECT_EQ(function.headers.value("apikey"), "publishable");
    EXPECT_EQ(function.headers.value("content-type"), "application/json");
    // Compared as parsed objects, so the order of the keys and the spacing of the body don't
    // matter.
    EXPECT_EQ(QJsonDocument::fromJson(function.body).object(),
              (QJsonObject{{u"kind"_s, u"recording"_s}, {u"id"_s, u"REC-1"_s}, {u"file"_s, u"clip.MOV"_s}}));

    const ScriptedServer::Request& store = server.requests().at(1);
    EXPECT_EQ(store.method, "PUT");
    EXPECT_EQ(store.headers.value("content-type"), "video/quicktime");
    // The token and the key belong to the function. The store is a different party and gets just
    // the signed URL.
    EXPECT_FALSE(store.headers.contains("authorization"));
    EXPECT_FALSE(store.headers.contains("apikey"));
    EXPECT_EQ(store.body, "MOVIE");
}

TEST_F(R2MediaScripted, ARefusedUploadReportsTheStoreStatusAndTheStartOfItsReply)
{
    QByteArray xml = "<?xml version=\"1.0\"?><Error><Code>SignatureDoesNotMatch</Code>";
    xml += QByteArray(1024 - xml.size(), 'z');
    signUrlsTo("/store/a.mp4");
    server.script("/store/a.mp4", {403, xml, "application/xml"});
    const Result<Done> uploaded = runToCompletion(media.upload(writeLocal(u"a.mp4"_s, "A"), SyncKind::Note, u"N"_s, u"a.mp4"_s));
    ASSERT_FALSE(uploaded.ok());
    // Of the 1024 bytes the store sends back, the first 200 end up in the message, after the
    // status.
    EXPECT_EQ(uploaded.error().detail, u"R2 403: "_s + QString::fromUtf8(xml.left(200)));
    EXPECT_EQ(uploaded.error().status, 403);
}

TEST_F(R2MediaScripted, FunctionFailuresAndUnusableRepliesStopBeforeTheStore)
{
    // In the first row the function itself refuses; in the other two it answers 200 with a body
    // that holds no usable address. The first keeps its status in the message, the others report
    // 0.
    const struct {
        const char* name;
        ScriptedServer::Reply reply;
        QString detail;
    } cases[] = {
        {"no workspace", {403, R"({"error":"no_workspace"})"}, u"R2 403: {\"error\":\"no_workspace\"}"_s},
        {"url is a number", {200, R"({"url":5})"}, u"R2 0: no signed url"_s},
        {"url in an array", {200, R"([{"url":"http://127.0.0.1:1/x"}])"}, u"R2 0: no signed url"_s},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        server.script("/functions/v1/media/get", row.reply);
        // The server is shared by the rows, so requests are counted from here and not from zero.
        const qsizetype before = server.requests().size();
        const QString destination = root.path() + u"/out/file.wav"_s;
        const Result<Done> fetched = runToCompletion(media.download(SyncKind::Note, u"N"_s, u"mic.wav"_s, destination));
        ASSERT_FALSE(fetched.ok());
        EXPECT_EQ(fetched.error().detail, row.detail);
        // One more request is the call to the function; a second one would mean that the store was
        // contacted.
        EXPECT_EQ(server.requests().size(), before + 1);
        EXPECT_FALSE(QFile::exists(destination));
    }
}

TEST_F(R2MediaScripted, ASessionFailurePassesThroughUnchangedWithoutARequest)
{
    // An error in the shape the token callback returns. Its code and text have to come out of
    // remove as they went in, without an "R2" prefix.
    tokenError = Error{ErrorCode::Unauthorized, u"not signed in"_s};
    const Result<Done> removed = runToCompletion(media.remove(SyncKind::Recording, u"R"_s, {u"a.mp4"_s}));
    ASSERT_FALSE(removed.ok());
    EXPECT_EQ(removed.error().code, ErrorCode::Unauthorized);
    EXPECT_EQ(removed.error().detail, u"not signed in"_s);
    // The token is needed before the function can be called, so a failure there ends the operation
    // with nothing sent.
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(R2MediaScripted, ADownloadErrorLeavesTheExistingFileAlone)
{
    signUrlsTo("/store/mic.wav");
    server.script("/store/mic.wav", {404, "<Error><Code>NoSuchKey</Code></Error>", "application/xml"});
    // Puts a file where the download would go, so the test can see whether a failure touches it.
    const QString destination = writeLocal(u"mic.wav"_s, "OLD");
    const Result<Done> fetched = runToCompletion(media.download(SyncKind::Note, u"N"_s, u"mic.wav"_s, destination));
    ASSERT_FALSE(fetched.ok());
    // The store did send a body, but a failed download reports the status with an empty message,
    // unlike a refused upload.
    EXPECT_EQ(fetched.error().detail, u"R2 404: "_s);
    QFile kept(destination);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "OLD");
    EXPECT_EQ(QDir(root.path()).entryList(QDir::Files | QDir::Hidden), QStringList{u"mic.wav"_s});  // no temporary left
}

// Runs a download against stores that misbehave in different ways. The error depends on the kind
// of fault, but no row may leave a file behind or reach the second host.
TEST_F(R2MediaScripted, AnObjectPastTheSizeLimitCutShortOrMovedToAnotherHostLeavesNothingBehind)
{
    using Answer = HostileServer::Answer;
    using Script = HostileServer::Script;
    HostileServer elsewhere(Script::answering(Answer::Json), otherLoopbackHost());
    // Without a second address the redirect rows could not show anything, so the test stops here
    // if it can't be had.
    ASSERT_FALSE(elsewhere.url().isEmpty()) << "127.0.0.2 cannot be bound";
    QUrl moved = elsewhere.url();
    moved.setPath(u"/store/a.mp4"_s);

    constexpr qint64 sizeLimit = 4 << 20;
    Script cutShort = Script::answering(Answer::CutShort);
    // Announces 1 MiB, below the limit of 4 MiB, so this row fails because the body ends early and
    // not because of its size.
    cutShort.announced = 1 << 20;
    const struct {
        const char* name;
        Script script;
    } cases[] = {
        {"length past the limit", Script::answering(Answer::LengthLie)},
        {"endless body", Script::answering(Answer::Endless)},
        {"endless chunks", Script::answering(Answer::Chunked)},
        {"cut short of its length", cutShort},
        {"302 to another host", Script::redirecting(302, moved)},
        {"307 to another host", Script::redirecting(307, moved)},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // A new store for each row, so the closes and bytes counted below belong to this row
        // alone.
        HostileServer store(row.script);
        // Points the signing function at the store of this row; the function stays on the scripted
        // server.
        server.script("/functions/v1/media/get", {200, R"({"url":")" + store.url().toString().toUtf8() + R"(/store/a.mp4"})"});
        const QString destination = root.path() + u"/out/a.mp4"_s;

        const Result<Done> fetched =
            runToCompletion(media.download(SyncKind::Recording, u"R"_s, u"a.mp4"_s, destination, sizeLimit));
        ASSERT_FALSE(fetched.ok());
        if (row.script.answer == Answer::Redirect) {
            // The redirect is reported by its own status, for example "R2 302: ", and is not
            // followed.
            EXPECT_EQ(fetched.error().detail, u"R2 %1: "_s.arg(row.script.status));
        } else if (row.script.answer == Answer::CutShort) {
            // The connection ended before the announced length was reached, which counts as a
            // failed transfer and not as a bad reply.
            EXPECT_EQ(fetched.error().code, ErrorCode::Network);
        } else {
            EXPECT_EQ(fetched.error().code, ErrorCode::BadReply);
            EXPECT_EQ(fetched.error().detail, u"the reply is larger than %1 bytes"_s.arg(sizeLimit));
            // The client has to drop the connection itself once the limit is passed; an endless
            // body would not end otherwise.
            EXPECT_TRUE(store.waitForEarlyCloses(1));
            // The bound is 4 MiB plus 16 MiB, 20 MiB in all, because the store can hand bytes to
            // the sockets that the client doesn't read.
            EXPECT_LT(store.bodyBytesSent(), sizeLimit + (16 << 20));  // what the sockets hold besides
        }
        // Neither the destination nor the partial file beside it is left.
        EXPECT_TRUE(QDir(root.path() + u"/out"_s).entryList(QDir::Files | QDir::Hidden).isEmpty());
        // A request here would mean that a redirect had been followed to the other host.
        EXPECT_TRUE(elsewhere.requests().isEmpty());
    }
}

TEST_F(R2MediaScripted, DeleteSendsTheNamesAsGivenAndReadsNothingBack)
{
    // Status 200 with a body that doesn't parse: the delete must succeed on the status alone.
    server.script("/functions/v1/media/delete", {200, "not even JSON"});
    // The empty list is sent as well, as a request with an empty "files" array, and isn't skipped
    // on the client's side.
    for (const QStringList& names : {QStringList{u"mic.wav"_s, u"system.wav"_s}, QStringList{}}) {
        const Result<Done> removed = runToCompletion(media.remove(SyncKind::Note, u"N-1"_s, names));
        ASSERT_TRUE(removed.ok()) << removed.error().detail.toStdString();
        EXPECT_EQ(QJsonDocument::fromJson(server.requests().last().body).object(),
                  (QJsonObject{{u"kind"_s, u"note"_s}, {u"id"_s, u"N-1"_s}, {u"files"_s, QJsonArray::fromStringList(names)}}));
    }
    // Two deletes asked for two tokens, so the client fetches a token for each operation and
    // doesn't keep the previous one.
    EXPECT_EQ(tokenRequests, 2);
}

}  // namespace
}  // namespace corvane::test
