// Chat completions: a clear 503 without a configured language model, forwarding when there is one.

#include "local-backend-ai/SpeechBackend.h"
#include "support/ScriptedServer.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

// Drives the chat completions route of a SpeechBackend over HTTP. With no --chat-url the backend
// answers for itself; with one, the fixture puts a ScriptedServer behind it and checks both what
// arrives there and what comes back. The same chatBody is the request and the expected upstream
// body, so a change to it moves both sides together. In the fixture, start() has to run before
// chat(), because speech is null until then.
const QJsonObject chatBody{
    {u"model"_s, u"qwen/qwen3.8-27b"_s},
    {u"temperature"_s, 0},
    {u"max_tokens"_s, 800},
    {u"reasoning_effort"_s, u"none"_s},
    {u"messages"_s, QJsonArray{QJsonObject{{u"role"_s, u"system"_s}, {u"content"_s, u"Formate."_s}},
                               QJsonObject{{u"role"_s, u"user"_s}, {u"content"_s, u"ola mundo"_s}}}},
};

// Also pins the order of the checks: a malformed body gets its 400 even though no model is
// configured, so the 503 is kept for requests that could have been forwarded.
TEST(ChatRouteWithoutModel, ValidRequestsGetA503AndBadOnesA400)
{
    SpeechBackend speech;
    ASSERT_TRUE(speech.problem().isEmpty()) << speech.problem().toStdString();
    for (const std::string provider : {"groq", "mistral"}) {
        SCOPED_TRACE(provider);
        const std::string path = "/functions/v1/ai/" + provider + "/chat/completions";
        const HttpReply reply = speech.http->sendJson("POST", path, speech.userHeaders(), chatBody);
        EXPECT_EQ(reply.status, 503) << reply.body;
        const QJsonObject error = reply.object()[u"error"_s].toObject();
        EXPECT_EQ(error[u"code"_s].toString(), u"no_language_model"_s);
        EXPECT_TRUE(error[u"message"_s].toString().contains(u"--chat-url"_s)) << reply.body;

        // Each body breaks one rule: not JSON, an array instead of an object, no messages, an
        // empty messages list, a model that is a number. They go out as raw text through send(),
        // since the first two can't be written as a JSON object.
        for (const std::string& bad : {std::string("not json"), std::string("[]"), std::string(R"({"model":"m"})"),
                                       std::string(R"({"model":"m","messages":[]})"),
                                       std::string(R"({"model":7,"messages":[{"role":"user","content":"x"}]})")}) {
            SCOPED_TRACE(bad);
            const HttpReply refused = speech.http->send("POST", path, speech.userHeaders(), bad);
            EXPECT_EQ(refused.status, 400) << refused.body;
            EXPECT_EQ(refused.object()[u"error"_s].toObject()[u"type"_s].toString(), u"invalid_request_error"_s);
        }
        // The body is the valid one and only the user's headers are missing, so a caller without
        // them gets 401 rather than the 503.
        EXPECT_EQ(speech.http->sendJson("POST", path, speech.http->headers(), chatBody).status, 401);
    }
}

class ChatForwardingTest : public ::testing::Test {
protected:
    ChatForwardingTest()
    {
        // The path picks the outcome: a test passes one of these two to start() and gets the 200
        // or the 429.
        upstream.script("/v1/chat/completions",
                        {200, R"({"choices":[{"message":{"role":"assistant","content":"Olá, mundo."}}]})"});
        upstream.script("/busy/chat/completions", {429, R"({"error":{"message":"slow down"}})"});
    }

    // The path is appended to the upstream's address, so --chat-url is the complete endpoint,
    // /chat/completions included.
    void start(const QString& path)
    {
        const QString key = writeKeyFile(keyFolder.path(), "sk-local-test");
        speech = std::make_unique<SpeechBackend>(QStringList{u"--chat-url"_s, upstream.url().toString() + path,
                                                             u"--chat-key-file"_s, key});
        ASSERT_TRUE(speech->problem().isEmpty()) << speech->problem().toStdString();
    }

    HttpReply chat(const std::string& provider)
    {
        // The upstream lives in this test's own process and must answer before the backend can
        // reply, hence whileServing(). The tests without an upstream call sendJson() directly.
        return whileServing([&] {
            return speech->http->sendJson("POST", "/functions/v1/ai/" + provider + "/chat/completions",
                                          speech->userHeaders(), chatBody);
        });
    }

    // Declared before upstream, which is constructed with it; members are destroyed in reverse, so
    // the backend goes first and the clock last.
    ManualClock clock;
    ScriptedServer upstream{clock};
    QTemporaryDir keyFolder;
    std::unique_ptr<SpeechBackend> speech;
};

TEST_F(ChatForwardingTest, TheBodyGoesUpstreamUnchangedWithTheConfiguredKey)
{
    start(u"/v1/chat/completions"_s);
    const HttpReply reply = chat("mistral");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.object()[u"choices"_s].toArray().first()[u"message"_s][u"content"_s].toString(), u"Olá, mundo."_s);
    ASSERT_EQ(upstream.requests().size(), 1);
    const ScriptedServer::Request& sent = upstream.requests().first();
    // Compares parsed objects, so key order and whitespace may differ but no field may be added,
    // dropped or changed.
    EXPECT_EQ(QJsonDocument::fromJson(sent.body).object(), chatBody);
    EXPECT_EQ(sent.headers.value("authorization"), "Bearer sk-local-test");
    EXPECT_TRUE(sent.headers.value("content-type").startsWith("application/json"));
    // The user's own token stays with this backend.
    EXPECT_FALSE(sent.headers.value("authorization").contains(speech->session.accessToken.toUtf8()));
}

// Both the status and the error body come through: the scripted 429 stays a 429 with its "slow
// down" message.
TEST_F(ChatForwardingTest, UpstreamFailuresReachTheCaller)
{
    start(u"/busy/chat/completions"_s);
    const HttpReply busy = chat("groq");
    EXPECT_EQ(busy.status, 429) << busy.body;
    EXPECT_EQ(busy.object()[u"error"_s][u"message"_s].toString(), u"slow down"_s);
}

TEST(ChatForwardingUnreachable, AnUnreachableUpstreamIsA502)
{
    // A port that was just free: nothing listens there.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 closed = probe.serverPort();
    probe.close();
    // No key file is given here, and the backend still starts: --chat-url is enough, and a dead
    // upstream shows only when a chat is sent.
    SpeechBackend speech({u"--chat-url"_s, u"http://127.0.0.1:%1/v1/chat/completions"_s.arg(closed)});
    ASSERT_TRUE(speech.problem().isEmpty()) << speech.problem().toStdString();
    const HttpReply reply =
        speech.http->sendJson("POST", "/functions/v1/ai/groq/chat/completions", speech.userHeaders(), chatBody);
    EXPECT_EQ(reply.status, 502) << reply.body;
    EXPECT_EQ(reply.object()[u"error"_s][u"code"_s].toString(), u"upstream_unreachable"_s);
}

// An unreadable key file is found at startup, not at the first chat request.
TEST(ChatForwardingConfiguration, AMissingKeyFileStopsTheStart)
{
    SpeechBackend speech({u"--chat-url"_s, u"http://127.0.0.1:9/v1/chat/completions"_s, u"--chat-key-file"_s,
                          u"/nonexistent/chat-key"_s});
    EXPECT_FALSE(speech.backend->isRunning());
}

}  // namespace
}  // namespace corvane::test
