// The gateway's forwarding to a configured chat or transcription service that answers with hostile
// replies: what is read from upstream is bounded and refused with a 502, the service key goes to no
// other host, and the server's memory returns to its idle figure after a refused 2 GB relay.

#include "local-backend-ai/SpeechBackend.h"
#include "support/HostileServer.h"
#include "support/RawSocket.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

class HostileUpstreamTest : public ::testing::Test {
protected:
    // The backend forwarding chat and transcription to `upstream`, with a user signed in.
    void start(const QStringList& extraArguments = {})
    {
        // The address sanitizer keeps freed memory resident (256 MB by default) in the backend too,
        // which would hide whether the relay gave its memory back. Read by the child at its start.
        const QByteArray sanitizerOptions = qgetenv("ASAN_OPTIONS");
        qputenv("ASAN_OPTIONS", sanitizerOptions + (sanitizerOptions.isEmpty() ? "" : ":") + "quarantine_size_mb=1");
        ASSERT_FALSE(elsewhere.url().isEmpty()) << "127.0.0.2 cannot be bound";
        const QString key = writeKeyFile(keyFolder.path(), "sk-upstream-secret");
        backend = std::make_unique<LocalBackend>(LocalBackend::Options{
            false,
            QStringList{u"--chat-url"_s, upstream.url().toString() + u"/v1/chat/completions"_s, u"--chat-key-file"_s,
                        key, u"--transcription-url"_s, upstream.url().toString() + u"/v1/audio/transcriptions"_s,
                        u"--transcription-key-file"_s, key}
                + extraArguments});
        ASSERT_TRUE(backend->isRunning()) << backend->errorString().toStdString();
        http = std::make_unique<BackendHttp>(*backend);
        session = http->signUp(u"upstream@example.org"_s);
        ASSERT_FALSE(session.accessToken.isEmpty());
    }

    HttpReply chat()
    {
        return whileServing([this] {
            return http->send("POST", "/functions/v1/ai/groq/chat/completions", http->headers(session.accessToken),
                              R"({"model":"m","messages":[{"role":"user","content":"ola"}]})");
        });
    }

    HttpReply transcription()
    {
        const std::string body = "--B\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\nwhisper-large-v3-turbo\r\n"
                                 "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.wav\"\r\n"
                                 "Content-Type: audio/wav\r\n\r\nRIFF....WAVE\r\n--B--\r\n";
        return whileServing([this, body] {
            return http->send("POST", "/functions/v1/ai/mistral/audio/transcriptions",
                              http->headers(session.accessToken), body, "multipart/form-data; boundary=B");
        });
    }

    [[nodiscard]] long residentKb() const { return processMemoryKb(backend->processId(), "VmRSS"); }

    HostileServer upstream{HostileServer::Script::answering(HostileServer::Answer::Json)};
    HostileServer elsewhere{HostileServer::Script::answering(HostileServer::Answer::Json), otherLoopbackHost()};
    QTemporaryDir keyFolder;
    std::unique_ptr<LocalBackend> backend;
    std::unique_ptr<BackendHttp> http;
    Session session;
};

TEST_F(HostileUpstreamTest, RepliesPastTheCapAndRedirectsToAnotherHostAreRefusedWith502)
{
    using Answer = HostileServer::Answer;
    using Script = HostileServer::Script;
    // A smaller bound than the default shows the same at a sixteenth of the traffic.
    constexpr qint64 cap = 1 << 20;
    start({u"--upstream-reply-limit"_s, QString::number(cap)});
    if (HasFatalFailure())
        return;
    QUrl stolen = elsewhere.url();
    stolen.setPath(u"/v1/chat/completions"_s);
    const struct {
        const char* name;
        Script script;
        QString code;
    } cases[] = {
        {"length past the cap", Script::answering(Answer::LengthLie), u"upstream_reply_too_large"_s},
        {"endless body", Script::answering(Answer::Endless), u"upstream_reply_too_large"_s},
        {"endless chunks", Script::answering(Answer::Chunked), u"upstream_reply_too_large"_s},
        {"302 to another host", Script::redirecting(302, stolen),
         u"upstream_redirected"_s},
        {"307 to another host", Script::redirecting(307, stolen),
         u"upstream_redirected"_s},
    };
    const struct {
        const char* name;
        std::function<HttpReply()> send;
    } routes[] = {{"chat", [this] { return chat(); }}, {"transcription", [this] { return transcription(); }}};
    for (const auto& row : cases) {
        upstream.setScript(row.script);
        for (const auto& route : routes) {
            SCOPED_TRACE(std::string(row.name) + ", " + route.name);
            const qint64 sentBefore = upstream.bodyBytesSent();
            const int closedBefore = upstream.connectionsClosedEarly();
            const HttpReply reply = route.send();
            EXPECT_EQ(reply.status, 502) << reply.body;
            const QJsonObject error = reply.object()[u"error"_s].toObject();
            EXPECT_EQ(error[u"code"_s].toString(), row.code) << reply.body;
            if (row.script.answer != Answer::Redirect) {
                EXPECT_TRUE(error[u"message"_s].toString().contains(QString::number(cap))) << reply.body;
                EXPECT_TRUE(upstream.waitForEarlyCloses(closedBefore + 1));
                EXPECT_LT(upstream.bodyBytesSent() - sentBefore, cap + (16 << 20));  // what the sockets hold besides
            }
            EXPECT_TRUE(elsewhere.credentialsReceived().isEmpty());
            EXPECT_TRUE(elsewhere.requests().isEmpty());
        }
    }
    // Each of them did go to the configured service, with its key.
    ASSERT_EQ(upstream.requests().size(), 10);
    EXPECT_EQ(upstream.requests().last().headers.value("authorization"), "Bearer sk-upstream-secret");
}

// The server's resident memory before and after, on the test's output and in its XML record.
long reportResidentGrowth(const char* what, long idleKb, long afterKb)
{
    std::printf("local backend resident memory %s: idle %ld kB, after %ld kB (%+ld kB)\n", what, idleKb, afterKb,
                afterKb - idleKb);
    ::testing::Test::RecordProperty(std::string("resident_growth_kb_") + what, std::to_string(afterKb - idleKb));
    return afterKb - idleKb;
}

TEST_F(HostileUpstreamTest, AfterARefusedTwoGigabyteRelayTheServersMemoryIsBackToItsIdleFigure)
{
    start();
    if (HasFatalFailure())
        return;
    // A relay of an ordinary reply first: the figure of a server that has forwarded once.
    ASSERT_EQ(chat().status, 200);
    const long idle = residentKb();
    ASSERT_GT(idle, 0);

    auto twoGigabytes = HostileServer::Script::answering(HostileServer::Answer::Endless);
    twoGigabytes.bound = qint64(2) << 30;
    upstream.setScript(twoGigabytes);
    const HttpReply refused = chat();
    EXPECT_EQ(refused.status, 502) << refused.body;
    EXPECT_TRUE(refused.body.find("16777216") != std::string::npos) << refused.body;  // the default bound
    EXPECT_TRUE(upstream.waitForEarlyCloses(1));
    EXPECT_LT(reportResidentGrowth("after_refused_relay", idle, residentKb()), 8 * 1024);
}

}  // namespace
}  // namespace corvane::test
