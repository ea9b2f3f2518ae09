// The gateway's transcription route against the offline recogniser with a sentence grammar.

#include "local-backend-ai/SpeechBackend.h"
#include "support/ScriptedServer.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QtEndian>
#include <QTcpSocket>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

// Posts hand-built multipart forms to the gateway's transcription route and checks the status,
// headers and body that come back. A clip synthesised from a known sentence goes through
// multipart() into a body whose boundary must match the one in multipartType. The first fixture
// has its speech recognised locally and compares the text with that sentence exactly. The second
// starts the gateway with a scripted upstream in its options, then inspects the request that the
// upstream received.
struct Field {
    std::string name;
    std::string value;
};

// A multipart body as the application builds it: text fields, then the file.
std::string multipart(const std::vector<Field>& fields, const std::optional<QByteArray>& file,
                      const std::string& boundary = "corvanee-TEST")
{
    // Without a file the part is left out altogether, whereas an empty byte array still gives a
    // file part with no content. Values go in unescaped, so a field must not contain the boundary.
    std::string body;
    for (const Field& field : fields)
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + field.name + "\"\r\n\r\n" + field.value + "\r\n";
    if (file) {
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"dictation.wav\"\r\n"
                "Content-Type: audio/wav\r\n\r\n";
        // The conversion copies by size, so zero bytes within the audio survive.
        body += file->toStdString();
        body += "\r\n";
    }
    return body + "--" + boundary + "--\r\n";
}

// Must name the same boundary as the default argument of multipart(); if only one of them changes,
// the server finds no parts in the body.
constexpr const char* multipartType = "multipart/form-data; boundary=corvanee-TEST";

class TranscriptionRouteTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running against a backend that did not start.
    void SetUp() override { ASSERT_TRUE(speech.problem().isEmpty()) << speech.problem().toStdString(); }

    // The provider only selects the path. The content type can be replaced so that a test can send
    // something other than a form.
    HttpReply upload(const std::string& provider, const std::string& body, const std::string& type = multipartType)
    {
        return speech.http->send("POST", "/functions/v1/ai/" + provider + "/audio/transcriptions", speech.userHeaders(),
                                 body, type);
    }

    QByteArray spoken(const QString& sentence)
    {
        // EXPECT, since ASSERT cannot be used in a function that returns a value: a failed
        // synthesis marks the test failed and the empty clip is still returned.
        const QByteArray wav = speech.audio.wav(sentence);
        EXPECT_FALSE(wav.isEmpty()) << speech.audio.error().toStdString();
        return wav;
    }

    SpeechBackend speech;
};

TEST_F(TranscriptionRouteTest, JsonRepliesCarryTheSpokenSentenceUnderBothProviders)
{
    const struct {
        std::string provider;
        std::vector<Field> fields;
        QString sentence;
    } cases[] = {
        {"groq", {{"model", "whisper-large-v3-turbo"}, {"response_format", "json"}, {"temperature", "0"}},
         SpeechBackend::sentences().at(0)},
        {"groq", {{"model", "whisper-large-v3"}, {"response_format", "json"}, {"temperature", "0"}},
         SpeechBackend::sentences().at(1)},
        // Voxtral uploads send no response format: json is the default.
        {"mistral", {{"model", "voxtral-mini-2602"}}, SpeechBackend::sentences().at(2)},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.provider + " " + test.sentence.toStdString());
        const HttpReply reply = upload(test.provider, multipart(test.fields, spoken(test.sentence)));
        ASSERT_EQ(reply.status, 200) << reply.body;
        EXPECT_TRUE(reply.header("Content-Type").startsWith(u"application/json"_s));
        // Compares the whole object, so an additional key in the plain json format fails as well
        // as a wrong word.
        EXPECT_EQ(reply.object(), (QJsonObject{{u"text"_s, test.sentence}}));
    }
}

TEST_F(TranscriptionRouteTest, VerboseJsonGivesTimedSegmentsOfTheWholeClip)
{
    const QString sentence = SpeechBackend::sentences().at(0);
    const QByteArray wav = spoken(sentence);
    const HttpReply reply = upload("groq", multipart({{"model", "whisper-large-v3-turbo"},
                                                      {"response_format", "verbose_json"},
                                                      {"temperature", "0"}},
                                                     wav));
    ASSERT_EQ(reply.status, 200) << reply.body;
    const QJsonObject object = reply.object();
    EXPECT_EQ(object[u"text"_s].toString(), sentence);
    // Takes off a 44-byte WAV header and counts two bytes a sample at 16 kHz: a file of 32,044
    // bytes holds 16,000 samples, or 1 second.
    EXPECT_DOUBLE_EQ(object[u"duration"_s].toDouble(), double((wav.size() - 44) / 2) / 16000);
    const QJsonArray segments = object[u"segments"_s].toArray();
    ASSERT_FALSE(segments.isEmpty());
    QStringList joined;
    // Segments may touch but not overlap: after one that ends at 1.2, a start of 1.2 passes and
    // 1.1 fails. Zero also rules out a negative first start.
    double previousEnd = 0;
    for (const QJsonValue& value : segments) {
        const QJsonObject segment = value.toObject();
        ASSERT_TRUE(segment[u"start"_s].isDouble());
        ASSERT_TRUE(segment[u"text"_s].isString());
        EXPECT_GE(segment[u"start"_s].toDouble(), previousEnd);
        EXPECT_GT(segment[u"end"_s].toDouble(), segment[u"start"_s].toDouble());
        // Allows an end up to 50 ms past the clip, so 2.05 for a clip of 2 seconds.
        EXPECT_LE(segment[u"end"_s].toDouble(), object[u"duration"_s].toDouble() + 0.05);
        previousEnd = segment[u"end"_s].toDouble();
        joined << segment[u"text"_s].toString();
    }
    // Holds only if no word is lost or repeated between segments and none carries spaces of its
    // own at its ends.
    EXPECT_EQ(joined.join(u' '), sentence);
}

TEST_F(TranscriptionRouteTest, TextFormatRepliesWithPlainText)
{
    const QString sentence = SpeechBackend::sentences().at(1);
    const HttpReply reply =
        upload("groq", multipart({{"model", "whisper-large-v3-turbo"}, {"response_format", "text"}}, spoken(sentence)));
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_TRUE(reply.header("Content-Type").startsWith(u"text/plain"_s));
    EXPECT_EQ(QString::fromStdString(reply.body), sentence);
}

TEST_F(TranscriptionRouteTest, BadUploadsGetClearErrors)
{
    const QByteArray wav = spoken(SpeechBackend::sentences().at(1));
    QByteArray stereo = wav;
    // The write detaches this copy, so wav keeps its own count for the other cases.
    stereo[22] = 2;  // the header's channel count
    // The last case cuts the form at 200 bytes: 68 for the model field, 115 for the file part's
    // delimiter and headers, and 17 of the WAV. The file part has thus begun but no delimiter ends
    // it.
    const struct {
        const char* name;
        std::string body;
        std::string type;
        int status;
        const char* mentions;
    } cases[] = {
        {"not multipart", R"({"model":"whisper-large-v3"})", "application/json", 400, "multipart"},
        {"no file", multipart({{"model", "whisper-large-v3"}}, std::nullopt), multipartType, 400, "file"},
        {"no model", multipart({{"response_format", "json"}}, wav), multipartType, 400, "model"},
        {"unknown format", multipart({{"model", "m"}, {"response_format", "srt"}}, wav), multipartType, 400,
         "response_format"},
        {"not a WAV file", multipart({{"model", "m"}}, QByteArray("ID3 an mp3 file")), multipartType, 400, "WAV"},
        {"stereo WAV", multipart({{"model", "m"}}, stereo), multipartType, 400, "mono"},
        {"8 kHz WAV", multipart({{"model", "m"}}, speech.audio.wav(u"good morning everyone"_s, 8000)), multipartType,
         400, "16 kHz"},
        {"no closing boundary", multipart({{"model", "m"}}, wav).substr(0, 200), multipartType, 400, "malformed"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const HttpReply reply = upload("groq", test.body, test.type);
        EXPECT_EQ(reply.status, test.status) << reply.body;
        const QJsonObject error = reply.object()[u"error"_s].toObject();
        EXPECT_EQ(error[u"type"_s].toString(), u"invalid_request_error"_s);
        // All cases expect the same status and error type, so this word is what ties a refusal to
        // its intended cause. The match is case-sensitive.
        EXPECT_TRUE(error[u"message"_s].toString().contains(QLatin1String(test.mentions))) << reply.body;
    }
}

TEST_F(TranscriptionRouteTest, OnlySignedInUsersMayTranscribe)
{
    // The form itself is complete, so that the refusals below turn on who is asking.
    const std::string body = multipart({{"model", "whisper-large-v3"}}, spoken(SpeechBackend::sentences().at(1)));
    const std::string path = "/functions/v1/ai/groq/audio/transcriptions";
    EXPECT_EQ(speech.http->send("POST", path, speech.http->headers(), body, multipartType).status, 401);
    // The publishable key is not a user.
    EXPECT_EQ(speech.http->send("POST", path, speech.http->headers(speech.backend->publishableKey()), body,
                                multipartType)
                  .status,
              401);
    EXPECT_EQ(speech.http->send("POST", path, {}, body, multipartType).status, 401);
}

TEST_F(TranscriptionRouteTest, AnUploadOverTheLimitIsRefusedBeforeItsBodyIsRead)
{
    // 40 MiB declared: more than a ten-minute recording chunk and its framing. The reply comes without
    // the body ever being sent.
    QTcpSocket socket;
    // A raw socket, because the declared length must go out with no body behind it.
    socket.connectToHost(QHostAddress::LocalHost, speech.backend->port());
    ASSERT_TRUE(socket.waitForConnected(10'000));
    socket.write("POST /functions/v1/ai/groq/audio/transcriptions HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: "
                 + speech.backend->publishableKey().toUtf8() + "\r\nAuthorization: Bearer "
                 + speech.session.accessToken.toUtf8() + "\r\nContent-Type: " + multipartType
                 + "\r\nContent-Length: 41943040\r\n\r\n");
    QByteArray reply;
    // The reply may arrive in pieces, so they are gathered until the first closing brace. A server
    // that waited for the body would send nothing, and the loop would end after 20 seconds with
    // the checks below failing.
    while (!reply.contains("}") && socket.waitForReadyRead(20'000))
        reply += socket.readAll();
    EXPECT_TRUE(reply.startsWith("HTTP/1.1 413")) << reply.toStdString();
    EXPECT_TRUE(reply.contains("request_too_large")) << reply.toStdString();
}

// The backend is held by pointer because its options need the upstream's URL and the key file's
// path, which exist only once SetUp runs. Members are destroyed in reverse order, so the backend
// goes before the key folder, the upstream and the clock.
class TranscriptionForwardingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        upstream.script("/openai/v1/audio/transcriptions", {200, R"({"text":"words from upstream"})"});
        const QString key = writeKeyFile(keyFolder.path(), "gsk-local-test");
        speech = std::make_unique<SpeechBackend>(QStringList{
            u"--transcription-url"_s, upstream.url().toString() + u"/openai/v1/audio/transcriptions"_s,
            u"--transcription-key-file"_s, key});
        ASSERT_TRUE(speech->problem().isEmpty()) << speech->problem().toStdString();
    }

    ManualClock clock;
    ScriptedServer upstream{clock};
    QTemporaryDir keyFolder;
    std::unique_ptr<SpeechBackend> speech;
};

TEST_F(TranscriptionForwardingTest, TheUploadGoesUpstreamWithItsFieldsAndFile)
{
    const QByteArray wav = speech->audio.wav(SpeechBackend::sentences().at(1));
    const std::string body = multipart(
        {{"model", "whisper-large-v3-turbo"}, {"response_format", "verbose_json"}, {"temperature", "0"}}, wav);
    // The gateway can answer only after the upstream, which lives in this process, has answered
    // it, so the request has to run while that server is being served.
    const HttpReply reply = whileServing([&] {
        return speech->http->send("POST", "/functions/v1/ai/groq/audio/transcriptions", speech->userHeaders(), body,
                                  multipartType);
    });
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.object()[u"text"_s].toString(), u"words from upstream"_s);

    // One upload must cause exactly one upstream request; the check also guards first(), which
    // needs a non-empty list.
    ASSERT_EQ(upstream.requests().size(), 1);
    const ScriptedServer::Request& sent = upstream.requests().first();
    EXPECT_EQ(sent.headers.value("authorization"), "Bearer gsk-local-test");
    const QByteArray type = sent.headers.value("content-type");
    ASSERT_TRUE(type.startsWith("multipart/form-data; boundary=")) << type.toStdString();
    // The boundary is read from the forwarded header, so the gateway is free to choose its own.
    // The first equals sign is at index 29, and everything from 30 on is taken as the boundary.
    const QByteArray boundary = type.mid(type.indexOf('=') + 1);
    for (const auto& [name, value] : {std::pair{"model", "whisper-large-v3-turbo"}, std::pair{"response_format", "verbose_json"},
                                      std::pair{"temperature", "0"}}) {
        SCOPED_TRACE(name);
        // Including the delimiter after the value makes the match exact: a temperature of 0.5
        // would not pass for 0. The order of the fields is left open.
        EXPECT_TRUE(sent.body.contains(QByteArray("Content-Disposition: form-data; name=\"") + name + "\"\r\n\r\n" + value
                                       + "\r\n--" + boundary));
    }
    // The closing delimiter right after the audio requires the file to be the last part, with its
    // bytes, name and type unchanged.
    EXPECT_TRUE(sent.body.contains("name=\"file\"; filename=\"dictation.wav\"\r\nContent-Type: audio/wav\r\n\r\n" + wav
                                   + "\r\n--" + boundary + "--\r\n"));
}

}  // namespace
}  // namespace corvane::test
