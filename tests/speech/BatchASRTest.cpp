/*
 * Checks how BatchASR packs samples into a multipart upload, sends it through a gateway and turns
 * the reply into a transcript or an error. A scripted server supplies the replies and keeps the
 * requests, so tests can compare what was sent with what transcribe returned. The body is compared
 * byte for byte once, with a fixed boundary; the upload test meets fresh boundaries, so it reads
 * each from the content type and splits the body with partsOf. The failure cases cover unusable
 * replies, a signed-out gateway and an address that does not answer.
 */
#include "speech/BatchASR.h"

#include "AwaitTask.h"
#include "ScriptedGateway.h"
#include "audio/WAV.h"
#include "support/ScriptedServer.h"

#include <QCoroTask>
#include <QSet>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

// The parts of a multipart body by field name.
QMap<QByteArray, QByteArray> partsOf(const QByteArray& body, const QByteArray& boundary)
{
    // Keyed by name, so the order of the parts is lost and a repeated name keeps its last value.
    QMap<QByteArray, QByteArray> parts;
    qsizetype at = 0;
    // The closing line has "--" where this has the line break, so it does not match and ends the
    // loop.
    const QByteArray delimiter = "--" + boundary + "\r\n";
    while ((at = body.indexOf(delimiter, at)) >= 0) {
        at += delimiter.size();
        const qsizetype headerEnd = body.indexOf("\r\n\r\n", at);
        const QByteArray header = body.mid(at, headerEnd - at);
        // The 6 skips name=" itself. The first match is the field's name even in the file part,
        // because filename=" comes later in that header.
        const qsizetype nameStart = header.indexOf("name=\"") + 6;
        const QByteArray name = header.mid(nameStart, header.indexOf('"', nameStart) - nameStart);
        const qsizetype next = body.indexOf("\r\n--" + boundary, headerEnd + 4);
        parts.insert(name, body.mid(headerEnd + 4, next - headerEnd - 4));
        // Stops on the line break before the next delimiter, not past the delimiter, so the next
        // search still finds it.
        at = next;
    }
    return parts;
}

// Declaration order matters: the gateway is built from the server's URL and the clock, and the
// batch from the gateway.
class BatchASRTest : public ::testing::Test {
protected:
    ManualClock clock;
    test::ScriptedServer server{clock};
    test::ScriptedGateway gateway{server.url(), clock};
    BatchASR batch{gateway};
};

TEST_F(BatchASRTest, MultipartBodyIsExact)
{
    const QString boundary = u"corvanee-0C1A7F9E-3B7A-4A35-8F5E-2F0B1D7C9A11"_s;
    // 9 characters of "corvanee-" and 36 of an upper-case UUID with its hyphens.
    EXPECT_EQ(boundary.size(), 45);
    const QByteArray wav = WAV::data(QByteArray("\x01\x02", 2));
    // The order of the fields, with the file last, is pinned only here, since partsOf does not
    // keep it.
    const QByteArray expected = "--" + boundary.toUtf8() + "\r\n"
                                "Content-Disposition: form-data; name=\"model\"\r\n\r\n"
                                "whisper-large-v3-turbo\r\n"
                                "--" + boundary.toUtf8() + "\r\n"
                                "Content-Disposition: form-data; name=\"response_format\"\r\n\r\n"
                                "json\r\n"
                                "--" + boundary.toUtf8() + "\r\n"
                                "Content-Disposition: form-data; name=\"temperature\"\r\n\r\n"
                                "0\r\n"
                                "--" + boundary.toUtf8() + "\r\n"
                                "Content-Disposition: form-data; name=\"file\"; filename=\"dictation.wav\"\r\n"
                                "Content-Type: audio/wav\r\n\r\n" + wav + "\r\n--" + boundary.toUtf8() + "--\r\n";
    EXPECT_EQ(BatchASR::multipartBody(BatchASR::fields(DictationASR::WhisperTurbo), wav, boundary), expected);

    QSet<QString> boundaries;
    for (int i = 0; i < 20; ++i) {
        const QString fresh = BatchASR::newBoundary();
        EXPECT_EQ(fresh.size(), 45);
        EXPECT_TRUE(fresh.startsWith(u"corvanee-"_s));
        // Upper-casing leaves digits and hyphens alone, so this fails only if a lower-case letter
        // is present.
        EXPECT_EQ(fresh.mid(9), fresh.mid(9).toUpper());
        boundaries.insert(fresh);
    }
    EXPECT_EQ(boundaries.size(), 20);
}

TEST_F(BatchASRTest, EachEngineUploadsItsFieldsToItsProvider)
{
    // Serves both Whisper cases. The spaces and line break around the text must be gone from the
    // result.
    server.script("/functions/v1/ai/groq/audio/transcriptions", {200, R"({"text":"  hello world\n"})"});
    server.script("/functions/v1/ai/mistral/audio/transcriptions", {200, R"({"text":"ola"})"});
    // Both Voxtral engines expect the same model and path here, so the realtime choice also works
    // for a batch upload.
    const struct {
        DictationASR asr;
        QByteArray path;
        QMap<QByteArray, QByteArray> fields;
        QString text;
    } cases[] = {
        {DictationASR::WhisperTurbo, "/functions/v1/ai/groq/audio/transcriptions",
         {{"model", "whisper-large-v3-turbo"}, {"response_format", "json"}, {"temperature", "0"}}, u"hello world"_s},
        {DictationASR::WhisperLarge, "/functions/v1/ai/groq/audio/transcriptions",
         {{"model", "whisper-large-v3"}, {"response_format", "json"}, {"temperature", "0"}}, u"hello world"_s},
        {DictationASR::VoxtralBatch, "/functions/v1/ai/mistral/audio/transcriptions", {{"model", "voxtral-mini-2602"}},
         u"ola"_s},
        {DictationASR::VoxtralRealtime, "/functions/v1/ai/mistral/audio/transcriptions",
         {{"model", "voxtral-mini-2602"}}, u"ola"_s},
    };
    const QByteArray samples(3200, '\x11');
    QSet<QByteArray> boundaries;
    qsizetype index = 0;
    for (const auto& [asr, path, fields, text] : cases) {
        SCOPED_TRACE(rawValue(asr).toStdString());
        const Result<QString> result = test::awaitTask(batch.transcribe(samples, asr));
        ASSERT_TRUE(result.ok()) << result.error().detail.toStdString();
        EXPECT_EQ(result.value(), text);
        // The server's list grows across the cases, so the index matches only while a
        // transcription makes exactly one request.
        const test::ScriptedServer::Request& request = server.requests().at(index);
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.path, path);
        const QByteArray contentType = request.headers.value("content-type");
        ASSERT_TRUE(contentType.startsWith("multipart/form-data; boundary=corvanee-"));
        const QByteArray boundary = contentType.mid(contentType.indexOf('=') + 1);
        EXPECT_EQ(boundary.size(), 45);
        boundaries.insert(boundary);
        EXPECT_TRUE(request.body.endsWith("\r\n--" + boundary + "--\r\n"));
        QMap<QByteArray, QByteArray> parts = partsOf(request.body, boundary);
        // Taking the file out leaves the plain fields, so the next comparison also fails on an
        // extra or missing one.
        EXPECT_EQ(parts.take("file"), WAV::data(samples));
        EXPECT_EQ(parts, fields);
        // In milliseconds, so 20 seconds.
        EXPECT_EQ(gateway.recording.sent.at(index).transferTimeout(), 20000);
        EXPECT_EQ(request.headers.value("authorization"), "Bearer test-access-token");
        ++index;
    }
    EXPECT_EQ(boundaries.size(), 4);
}

TEST_F(BatchASRTest, BadRepliesFailWithTheStatusAndTheStartOfTheBody)
{
    // Longer than the 200 characters an error keeps: the expected detail is "<html>" followed by
    // 194 of the 400 x's.
    const QByteArray html = "<html>" + QByteArray(400, 'x') + "</html>";
    const struct {
        const char* name;
        test::ScriptedServer::Reply reply;
        QString detail;
        int status;
    } cases[] = {
        {"413 with a long page", {413, html, "text/html"}, u"HTTP 413: "_s + QString::fromUtf8(html.left(200)), 413},
        {"200 without text", {200, R"({"error":"none"})"}, uR"(HTTP 200: {"error":"none"})"_s, 200},
        {"200 that is not JSON", {200, "oops", "text/plain"}, u"HTTP 200: oops"_s, 200},
        {"text that is not a string", {200, R"({"text":5})"}, uR"(HTTP 200: {"text":5})"_s, 200},
        {"server error", {502, "bad gateway", "text/plain"}, u"HTTP 502: bad gateway"_s, 502},
    };
    // A 200 reply without a usable string is a failure too, and the error still carries status
    // 200.
    for (const auto& [name, reply, detail, status] : cases) {
        SCOPED_TRACE(name);
        server.script("/functions/v1/ai/groq/audio/transcriptions", reply);
        const Result<QString> result = test::awaitTask(batch.transcribe(QByteArray(10, '\0'), DictationASR::WhisperTurbo));
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().detail, detail);
        EXPECT_EQ(result.error().status, status);
    }

    // No reply is scripted for this: the expected message is the gateway's state showing through,
    // not an HTTP status.
    gateway.signedIn = false;
    const Result<QString> signedOut = test::awaitTask(batch.transcribe(QByteArray(), DictationASR::WhisperTurbo));
    ASSERT_FALSE(signedOut.ok());
    EXPECT_EQ(signedOut.error().detail, u"sem Conta: entre pra usar a IA"_s);
}

TEST_F(BatchASRTest, ATransferFailurePassesThrough)
{
    // Relies on nothing listening on port 1 of the loopback address, so the connection fails
    // before there is any HTTP status to report.
    test::ScriptedGateway nowhere{QUrl(u"http://127.0.0.1:1"_s), clock};
    BatchASR unreachable{nowhere};
    const Result<QString> result = test::awaitTask(unreachable.transcribe(QByteArray(10, '\0'), DictationASR::WhisperLarge));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, ErrorCode::Network);
}

}  // namespace
}  // namespace corvane
