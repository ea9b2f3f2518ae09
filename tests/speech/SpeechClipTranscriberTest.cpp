/*
 * Checks how a stored clip becomes text: recognised by a named engine, formatted by a named
 * formatter, and corrected by the published dictionary. Each call goes from the transcriber
 * through ScriptedGateway to a local ScriptedServer, whose recorded requests show which path and
 * model were chosen. Failure shows as an empty optional, so the tests also count requests to tell
 * a refused name from a failed reply. Server and gateway share one ManualClock, which lets the
 * deadline test move time by hand.
 */
#include "speech/SpeechClipTranscriber.h"

#include "ChatTestSupport.h"
#include "ScriptedGateway.h"
#include "VocabularyTestAccess.h"
#include "audio/WAV.h"
#include "support/ScriptedServer.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace corvane {
namespace {

using test::chatReply;
using test::groqChat;
using test::mistralChat;
using test::runUntilReady;

// These must match the paths that ScriptedGateway::request() builds, since the server's replies
// are scripted by path.
constexpr const char* groqTranscriptions = "/functions/v1/ai/groq/audio/transcriptions";
constexpr const char* mistralTranscriptions = "/functions/v1/ai/mistral/audio/transcriptions";

class SpeechClipTranscriberTest : public ::testing::Test {
protected:
    // The published dictionary is not part of the fixture and would outlive it, so it is emptied
    // here to keep one test's entries out of the next.
    ~SpeechClipTranscriberTest() override { VocabularyTestAccess::publish({}); }

    // Reads the model from either kind of request body: a chat completion carries it in JSON, an
    // upload in a multipart field. The index must be that of a recorded request.
    [[nodiscard]] QString modelOf(qsizetype index) const
    {
        const QByteArray body = server.requests().at(index).body;
        if (server.requests().at(index).path.endsWith("chat/completions"))
            return QJsonDocument::fromJson(body).object().value(u"model"_s).toString();
        // Multipart upload: the model field's value follows its part header.
        const QByteArray header = "name=\"model\"\r\n\r\n";
        // The value starts right after the blank line that ends the part's header and runs to the
        // next line break: a header followed by "whisper-large-v3\r\n" gives "whisper-large-v3".
        // The field has to be present, as a failed search is not handled.
        const qsizetype start = body.indexOf(header) + header.size();
        return QString::fromUtf8(body.mid(start, body.indexOf("\r\n", start) - start));
    }

    // The order matters: the server is built on the clock, the gateway on the server's URL and the
    // clock, and the transcriber on the gateway. Destruction runs the other way, so nothing
    // outlives what it refers to.
    ManualClock clock;
    test::ScriptedServer server{clock};
    test::ScriptedGateway gateway{server.url(), clock};
    SpeechClipTranscriber transcriber{gateway};
};

TEST_F(SpeechClipTranscriberTest, EachStoredEngineNameReachesItsRecogniser)
{
    // The spaces around this text are there to be trimmed: the rows expect "from groq" without
    // them.
    server.script(groqTranscriptions, {200, R"({"text":" from groq "})"});
    server.script(mistralTranscriptions, {200, R"({"text":"from mistral"})"});
    const struct {
        QString engine;
        QByteArray path;
        QString model;
        QString text;
    } rows[] = {
        {u"whisperTurbo"_s, groqTranscriptions, u"whisper-large-v3-turbo"_s, u"from groq"_s},
        {u"whisperLarge"_s, groqTranscriptions, u"whisper-large-v3"_s, u"from groq"_s},
        {u"voxtralBatch"_s, mistralTranscriptions, u"voxtral-mini-2602"_s, u"from mistral"_s},
        // A realtime dictation's clip is recognised again by the batch model of the same vendor.
        {u"voxtralRealtime"_s, mistralTranscriptions, u"voxtral-mini-2602"_s, u"from mistral"_s},
    };
    const QByteArray samples(6400, '\x21');
    qsizetype index = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.engine.toStdString());
        EXPECT_EQ(QCoro::waitFor(transcriber.transcribe(samples, row.engine)), row.text);
        // Exactly one more request per row, which also makes index the position of the row's own
        // request; ASSERT stops the test before at() could go out of range.
        ASSERT_EQ(server.requests().size(), index + 1);
        EXPECT_EQ(server.requests().at(index).path, row.path);
        EXPECT_EQ(modelOf(index), row.model);
        EXPECT_TRUE(server.requests().at(index).body.contains(WAV::data(samples)));  // header added once
        ++index;
    }
}

TEST_F(SpeechClipTranscriberTest, UnknownEnginesAndFailuresGiveNothing)
{
    // A reply that would succeed is scripted on purpose: if a wrong name were sent on after all,
    // both the returned text and the request count would show it. "VoxtralBatch" differs from a
    // valid name only in case, so names are matched exactly.
    server.script(mistralTranscriptions, {200, R"({"text":"never asked"})"});
    for (const QString& engine : {u"VoxtralBatch"_s, u""_s, u"voxtral"_s}) {
        SCOPED_TRACE(engine.toStdString());
        EXPECT_EQ(QCoro::waitFor(transcriber.transcribe(QByteArray(320, '\0'), engine)), std::nullopt);
    }
    EXPECT_TRUE(server.requests().isEmpty());

    const struct {
        const char* name;
        test::ScriptedServer::Reply reply;
    } rows[] = {
        {"server error", {500, R"({"error":"boom"})"}},
        {"not JSON", {200, "<html>", "text/html"}},
        {"no text", {200, R"({"id":"x"})"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        server.script(mistralTranscriptions, row.reply);
        QCoro::Task<std::optional<QString>> task = transcriber.transcribe(QByteArray(320, '\0'), u"voxtralBatch"_s);
        // The task has to be finished within the helper's wait before its result is taken, so a
        // reply that never settles fails the row.
        ASSERT_TRUE(runUntilReady(task));
        EXPECT_EQ(QCoro::waitFor(std::move(task)), std::nullopt);
    }

    gateway.signedIn = false;
    // The rows above have already left requests behind, so the signed-out call is judged by the
    // count not growing.
    const qsizetype before = server.requests().size();
    EXPECT_EQ(QCoro::waitFor(transcriber.transcribe(QByteArray(320, '\0'), u"voxtralBatch"_s)), std::nullopt);
    EXPECT_EQ(server.requests().size(), before);
}

// A formatter is used only under its exact name; "off", "Off", an unknown name and an empty text
// all give nothing and send nothing.
TEST_F(SpeechClipTranscriberTest, FormatsWithTheNamedFormatterOnly)
{
    server.script(groqChat, {200, chatReply(u"Groq text."_s)});
    server.script(mistralChat, {200, chatReply(u"Mistral text."_s)});
    const struct {
        QString formatter;
        QString text;
        std::optional<QString> formatted;
        std::optional<QString> model;  // none: nothing is sent
    } rows[] = {
        {u"qwenGroq"_s, u"hello"_s, u"Groq text."_s, u"qwen/qwen3.8-27b"_s},
        {u"ministral8b"_s, u"hello"_s, u"Mistral text."_s, u"ministral-8b-2512"_s},
        {u"ministral3b"_s, u"hello"_s, u"Mistral text."_s, u"ministral-3b-2512"_s},
        {u"off"_s, u"hello"_s, std::nullopt, std::nullopt},
        {u"Off"_s, u"hello"_s, std::nullopt, std::nullopt},
        {u"gpt"_s, u"hello"_s, std::nullopt, std::nullopt},
        {u"qwenGroq"_s, QString(), std::nullopt, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.formatter.toStdString() + " / " + row.text.toStdString());
        // The count before the call is also the index of the request the call would add, which is
        // why modelOf(before) reads that very one.
        const qsizetype before = server.requests().size();
        EXPECT_EQ(QCoro::waitFor(transcriber.format(row.text, row.formatter, 10s)), row.formatted);
        if (row.model) {
            ASSERT_EQ(server.requests().size(), before + 1);
            EXPECT_EQ(modelOf(before), *row.model);
        } else {
            EXPECT_EQ(server.requests().size(), before);
        }
    }
}

TEST_F(SpeechClipTranscriberTest, FormattingGivesNothingOnceItsDeadlinePasses)
{
    // The reply is held back for 12 s against a deadline of 10 s, so the deadline comes first.
    server.script(groqChat, {200, chatReply(u"too late"_s), "application/json", 12s});
    QCoro::Task<std::optional<QString>> task = transcriber.format(u"hello"_s, u"qwenGroq"_s, 10s);
    // The clock moves only once the request has arrived, so the time is spent waiting for the
    // reply.
    ASSERT_TRUE(server.waitForRequests(1));
    clock.advance(9999ms);
    EXPECT_FALSE(task.isReady());
    // 9999 ms plus 1 ms is exactly 10 s: the task is still pending one millisecond earlier and
    // gives up at the deadline itself.
    clock.advance(1ms);
    ASSERT_TRUE(runUntilReady(task));
    EXPECT_EQ(QCoro::waitFor(std::move(task)), std::nullopt);
    // This brings the clock to 13 s, past the reply's 12 s delay, and the turn of the event loop
    // lets anything then due run after the task has ended.
    clock.advance(3s);
    QCoreApplication::processEvents();
}

TEST_F(SpeechClipTranscriberTest, AppliesThePublishedDictionary)
{
    const QDateTime created = QDateTime::currentDateTimeUtc();
    // The entry is in lower case and the text says "Corvain", so a match ignores case and the
    // replacement's own spelling is used. The transcriber was built before this call and still
    // sees the entry, and loses it again after the empty publish: the dictionary is looked up at
    // the time of use, not fixed at construction.
    VocabularyTestAccess::publish({{u"00000000-0000-0000-0000-000000000001"_s, created, u"corvain"_s, u"Corvane"_s}});
    EXPECT_EQ(transcriber.applyVocabulary(u"open Corvain now"_s), u"open Corvane now"_s);
    VocabularyTestAccess::publish({});
    EXPECT_EQ(transcriber.applyVocabulary(u"open Corvain now"_s), u"open Corvain now"_s);
}

}  // namespace
}  // namespace corvane
