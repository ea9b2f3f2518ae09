/*
 * Runs whole dictations against a scripted HTTP server and a scripted realtime service, and checks
 * the outcome together with the requests that were made. A session takes audio, and complete()
 * then finishes recognition, over the realtime stream or a batch upload, before the optional
 * formatter's chat call and the dictionary. A failed realtime stream falls back to an upload, and
 * a failed formatter to the raw text. Time passes only when a test advances the manual clock, so
 * each timeout test first waits until the awaited traffic has happened and then moves the clock.
 */
#include "speech/DictationSession.h"

#include "AwaitTask.h"
#include "ChatTestSupport.h"
#include "ScriptedGateway.h"
#include "ScriptedRealtime.h"
#include "VocabularyTestAccess.h"
#include "speech/DictationAudio.h"
#include "speech/VoxtralRealtime.h"
#include "support/ScriptedServer.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace corvane {
namespace {

using test::chatReply;
using test::runUntil;
using test::typed;

QByteArray textReply(const QString& text)
{
    return QJsonDocument(QJsonObject{{u"text"_s, text}}).toJson(QJsonDocument::Compact);
}

// 16 kHz mono 16-bit audio, as the microphone might deliver it: the samples pass through unchanged.
AudioBuffer speech(std::int64_t frames)
{
    // A fixed sawtooth from -1000 to 999, the same on each run. The arithmetic is unsigned and
    // wraps below zero; the cast brings it back, so index 0 gives -1000 and index 55, with 2035 %
    // 2000 = 35, gives -965.
    std::vector<std::int16_t> samples(static_cast<size_t>(frames));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = std::int16_t((i * 37) % 2000 - 1000);
    return AudioBuffer::copy(samples.data(), frames, AudioBuffer::SampleFormat::Int16, 1, 16000, 0);
}

const QByteArray groqTranscriptions = "/functions/v1/ai/groq/audio/transcriptions";
const QByteArray mistralTranscriptions = "/functions/v1/ai/mistral/audio/transcriptions";
// Shares its name with a constant in corvane::test. That is why the names from there are imported
// one by one: a using directive for the whole namespace would make this one ambiguous.
const QByteArray groqChat = "/functions/v1/ai/groq/chat/completions";

class DictationSessionTest : public ::testing::Test {
protected:
    // Sets up a dictation in which everything works; tests script a route again to make it fail.
    // The blanks and newline around the transcript let the tests see that it is trimmed.
    DictationSessionTest()
    {
        gateway.realtime = realtime.host();
        gateway.cachedToken = u"token"_s;
        server.script(groqChat, {200, chatReply(u"Hello, world."_s)});
        server.script(groqTranscriptions, {200, textReply(u" hello world \n"_s)});
    }
    // The published vocabulary outlives the fixture, so it is emptied here to keep one test's
    // corrections out of the next.
    ~DictationSessionTest() override { VocabularyTestAccess::publish({}); }

    // The requests that reached one route, in order.
    [[nodiscard]] QList<test::ScriptedServer::Request> requestsTo(const QByteArray& path) const
    {
        // Counts from the start of the test, not of a table row, so the looping tests compare with
        // a count taken before each session.
        QList<test::ScriptedServer::Request> found;
        for (const auto& request : server.requests()) {
            if (request.path == path)
                found << request;
        }
        return found;
    }

    // The model field of a multipart upload.
    static QByteArray modelOf(const test::ScriptedServer::Request& upload)
    {
        // The value starts after the blank line that ends the part's headers and runs to the next
        // line break. The upload must have a model part, since the result of the search is not
        // checked.
        const QByteArray marker = "name=\"model\"\r\n\r\n";
        const qsizetype start = upload.body.indexOf(marker) + marker.size();
        return upload.body.mid(start, upload.body.indexOf("\r\n", start) - start);
    }

    // Completes the session while the realtime service answers the end of the stream with reply
    // (nothing when reply is empty).
    DictationSession::Outcome completeWithRealtime(DictationSession& session, const QJsonObject& reply)
    {
        // The task is started but not awaited yet: the reply may go out only after the session has
        // ended its stream, and awaiting here would wait for a reply that nobody has sent.
        QCoro::Task<DictationSession::Outcome> completing = session.complete();
        // An EXPECT because ASSERT needs a function that returns void.
        EXPECT_TRUE(runUntil([this] { return realtime.types().endsWith(u"input_audio.end"_s); }));
        if (!reply.isEmpty())
            realtime.sendJson(reply);
        return test::awaitTask(std::move(completing));
    }

    // A realtime session that has connected and been configured.
    void connectRealtime()
    {
        // Both waits rely on a fresh state: with a peer or messages left from an earlier session
        // they would pass at once. A failed ASSERT leaves only this helper, not the test that
        // called it.
        ASSERT_TRUE(runUntil([this] { return realtime.peer != nullptr; }));
        realtime.sendJson(typed(u"session.created"_s));
        ASSERT_TRUE(runUntil([this] { return !realtime.received.isEmpty(); }));
    }

    // Declared first because the server and the gateway are built on it. Scripted delays and
    // session timeouts thus run on the same time.
    ManualClock clock;
    test::ScriptedServer server{clock};
    test::ScriptedGateway gateway{server.url(), clock};
    test::ScriptedRealtime realtime;
};

TEST_F(DictationSessionTest, AHealthyRealtimeSessionNeedsNoUpload)
{
    DictationSession session(DictationASR::VoxtralRealtime, DictationFormatter::QwenGroq, gateway);
    ASSERT_NE(session.realtime(), nullptr);
    // Building the session is enough to warm up the formatter's connection; no audio has been
    // appended yet.
    EXPECT_EQ(gateway.prewarms, 1);
    connectRealtime();
    // 4000 samples are 8000 bytes: two chunks of 3200 go out at once, and the remaining 1600
    // follow when complete() drains the audio.
    session.audio().append(speech(4000));  // 2.5 chunks

    const DictationSession::Outcome outcome =
        completeWithRealtime(session, typed(u"transcription.done"_s, u" hello world "_s));
    EXPECT_EQ(outcome.rawText, u"hello world"_s);
    EXPECT_EQ(outcome.text, u"Hello, world."_s);
    EXPECT_EQ(outcome.streamingError, std::nullopt);
    EXPECT_EQ(outcome.error, std::nullopt);
    EXPECT_FALSE(outcome.formatFellBack);
    // The clock has not moved during the test, so both times equal the present one.
    EXPECT_EQ(outcome.asrDoneAt, clock.uptimeNanoseconds());
    EXPECT_EQ(outcome.formattedAt, clock.uptimeNanoseconds());
    EXPECT_TRUE(requestsTo(groqTranscriptions).isEmpty());
    EXPECT_TRUE(requestsTo(mistralTranscriptions).isEmpty());
    ASSERT_EQ(requestsTo(groqChat).size(), 1);

    // Every sample went out, the drained tail last, before the two end messages.
    EXPECT_EQ(realtime.types(), (QStringList{u"session.update"_s, u"input_audio.append"_s, u"input_audio.append"_s,
                                            u"input_audio.append"_s, u"input_audio.flush"_s, u"input_audio.end"_s}));
    // Messages without an audio field decode to nothing, so the sum counts audio alone. Index 3 is
    // the third append, after session.update and two full chunks.
    QByteArray streamed;
    for (const QJsonObject& message : realtime.received)
        streamed += QByteArray::fromBase64(message.value(u"audio"_s).toString().toLatin1());
    EXPECT_EQ(streamed.size(), 8000);
    EXPECT_EQ(QByteArray::fromBase64(realtime.received[3].value(u"audio"_s).toString().toLatin1()).size(), 1600);
}

TEST_F(DictationSessionTest, AFailedRealtimeSessionFallsBackToTheTurboModel)
{
    const struct {
        const char* name;
        QJsonObject reply;            // what the service answers the end with; empty: nothing
        std::chrono::milliseconds wait;  // how long the test lets pass after the end
        QString streamingError;
    } cases[] = {
        {"an error message", QJsonObject{{u"type"_s, u"error"_s}, {u"error"_s, u"overloaded"_s}}, 0ms,
         u"servidor: overloaded"_s},
        {"no final text within six seconds", QJsonObject{}, 6000ms, u"o ASR não respondeu a tempo"_s},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const qsizetype uploadsBefore = requestsTo(groqTranscriptions).size();
        DictationSession session(DictationASR::VoxtralRealtime, DictationFormatter::Off, gateway);
        connectRealtime();
        session.audio().append(speech(3200));
        QCoro::Task<DictationSession::Outcome> completing = session.complete();
        // The stream must have ended before the clock moves, so that the six seconds pass while
        // the session is waiting for the final text.
        ASSERT_TRUE(runUntil([this] { return realtime.types().endsWith(u"input_audio.end"_s); }));
        if (!test.reply.isEmpty())
            realtime.sendJson(test.reply);
        clock.advance(test.wait);
        const DictationSession::Outcome outcome = test::awaitTask(std::move(completing));

        EXPECT_EQ(outcome.streamingError, test.streamingError);
        EXPECT_EQ(outcome.error, std::nullopt);
        EXPECT_EQ(outcome.rawText, u"hello world"_s);
        EXPECT_EQ(outcome.text, u"hello world"_s);
        // The bytes 24 19 00 00 looked for below are the WAV's RIFF size in little-endian order:
        // 0x1924 is 6436, the 6400 sample bytes plus 36.
        const auto uploads = requestsTo(groqTranscriptions);
        ASSERT_EQ(uploads.size(), uploadsBefore + 1);
        EXPECT_EQ(modelOf(uploads.last()), "whisper-large-v3-turbo");
        // The whole clip is uploaded: 6400 bytes of samples in a 44-byte WAV.
        EXPECT_TRUE(uploads.last().body.contains("RIFF" + QByteArray::fromHex("24190000")));
        // The next session is a new connection.
        realtime.peer = nullptr;
        // Without this, connectRealtime() would take the last row's messages for the new session's
        // configuration and go on too early.
        realtime.received.clear();
    }
}

TEST_F(DictationSessionTest, BatchEnginesUploadOnceWithTheirOwnModel)
{
    server.script(mistralTranscriptions, {200, textReply(u"bonjour"_s)});
    const struct {
        DictationASR asr;
        QByteArray path;
        QByteArray model;
        QString text;
    } cases[] = {
        {DictationASR::WhisperLarge, groqTranscriptions, "whisper-large-v3", u"hello world"_s},
        {DictationASR::WhisperTurbo, groqTranscriptions, "whisper-large-v3-turbo", u"hello world"_s},
        {DictationASR::VoxtralBatch, mistralTranscriptions, "voxtral-mini-2602", u"bonjour"_s},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.model.toStdString());
        // Two rows share the Groq route, so only the growth in requests tells whether this session
        // uploaded once.
        const qsizetype before = requestsTo(test.path).size();
        DictationSession session(test.asr, DictationFormatter::Off, gateway);
        EXPECT_EQ(session.realtime(), nullptr);
        session.audio().append(speech(1600));
        const DictationSession::Outcome outcome = test::awaitTask(session.complete());
        EXPECT_EQ(outcome.rawText, test.text);
        EXPECT_EQ(outcome.streamingError, std::nullopt);
        const auto uploads = requestsTo(test.path);
        ASSERT_EQ(uploads.size(), before + 1);
        EXPECT_EQ(modelOf(uploads.last()), test.model);
    }
    // Batch engines must leave the realtime service alone: no connection is opened and no token
    // fetched for one.
    EXPECT_EQ(realtime.connections, 0);
    EXPECT_EQ(gateway.tokenFetches, 0);
}

TEST_F(DictationSessionTest, AFailedBatchEndsRecognitionWithoutFormatting)
{
    // The page is 513 bytes long, but the error quotes only its first 200: the opening tag and 194
    // of the x's.
    const QByteArray html = "<html>" + QByteArray(500, 'x') + "</html>";
    server.script(groqTranscriptions, {500, html, "text/html"});
    DictationSession session(DictationASR::WhisperLarge, DictationFormatter::QwenGroq, gateway);
    session.audio().append(speech(1600));
    const DictationSession::Outcome outcome = test::awaitTask(session.complete());
    // Comparing with an otherwise default outcome also proves that the texts and both times stayed
    // unset.
    DictationSession::Outcome expected;
    expected.error = u"HTTP 500: "_s + QString::fromUtf8(html.left(200));
    EXPECT_EQ(outcome, expected);
    EXPECT_TRUE(requestsTo(groqChat).isEmpty());
}

TEST_F(DictationSessionTest, ARealtimeFailureAndAFailedFallbackSetBothErrors)
{
    // The fallback upload fails as well. No audio is appended, yet the upload is still tried, as
    // the HTTP 503 in the outcome shows.
    server.script(groqTranscriptions, {503, "busy"});
    DictationSession session(DictationASR::VoxtralRealtime, DictationFormatter::QwenGroq, gateway);
    connectRealtime();
    const DictationSession::Outcome outcome =
        completeWithRealtime(session, QJsonObject{{u"type"_s, u"error"_s}, {u"error"_s, u"gone"_s}});
    EXPECT_EQ(outcome.streamingError, u"servidor: gone"_s);
    EXPECT_EQ(outcome.error, u"HTTP 503: busy"_s);
    EXPECT_TRUE(outcome.text.isEmpty());
    EXPECT_TRUE(outcome.rawText.isEmpty());
    EXPECT_EQ(outcome.asrDoneAt, std::nullopt);
    EXPECT_TRUE(requestsTo(groqChat).isEmpty());
}

TEST_F(DictationSessionTest, SignedOutDictationsEndWithTheSignedOutError)
{
    gateway.signedIn = false;
    // The cached token has to go too, or the session would have one to open the realtime
    // connection with although nobody is signed in.
    gateway.cachedToken.reset();
    DictationSession session(DictationASR::VoxtralRealtime, DictationFormatter::QwenGroq, gateway);
    session.audio().append(speech(1600));
    const DictationSession::Outcome outcome = test::awaitTask(session.complete());
    // The same message appears twice because both ways are tried: first the realtime session, then
    // the upload. Neither gets as far as sending a request to the server.
    EXPECT_EQ(outcome.streamingError, u"sem Conta: entre pra usar a IA"_s);
    EXPECT_EQ(outcome.error, u"sem Conta: entre pra usar a IA"_s);
    EXPECT_TRUE(outcome.text.isEmpty());
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(DictationSessionTest, ALateFormatterFallsBackToTheRawTextAfterOneAndAHalfSeconds)
{
    // The reply is held for 2000 ms of the manual clock, longer than the formatter is given.
    server.script(groqChat, {200, chatReply(u"Too late."_s), "application/json", 2000ms});
    DictationSession session(DictationASR::WhisperLarge, DictationFormatter::QwenGroq, gateway);
    session.audio().append(speech(1600));
    QCoro::Task<DictationSession::Outcome> completing = session.complete();
    // Once the chat call has arrived, recognition is over and the formatter's time is running;
    // moving the clock earlier would not measure its limit.
    ASSERT_TRUE(server.waitForRequests(2));  // the upload, then the chat call
    const std::uint64_t recognisedAt = clock.uptimeNanoseconds();
    // The two steps pin the limit down to the millisecond: not done at 1499, done at 1500.
    clock.advance(1499ms);
    EXPECT_FALSE(completing.isReady());
    clock.advance(1ms);
    ASSERT_TRUE(completing.isReady());
    const DictationSession::Outcome outcome = test::awaitTask(std::move(completing));
    EXPECT_TRUE(outcome.formatFellBack);
    EXPECT_EQ(outcome.formattedAt, std::nullopt);
    EXPECT_EQ(outcome.asrDoneAt, recognisedAt);
    EXPECT_EQ(outcome.rawText, u"hello world"_s);
    EXPECT_EQ(outcome.text, u"hello world"_s);
    // The abandoned request was aborted: its held reply finds no client, and its task winds down.
    clock.advance(1s);
    EXPECT_EQ(server.pendingReplies(), 0);
    // Gives the aborted request's task a turn of the event loop while the session and gateway it
    // belongs to still exist.
    QCoreApplication::processEvents();
}

TEST_F(DictationSessionTest, FormatterOutcomes)
{
    // Falling back means that formatting was tried and failed, so it stays false when the
    // formatter is off or there was nothing to format. The warm-up comes before any audio, so even
    // the row with nothing heard has one.
    const struct {
        const char* name;
        DictationFormatter formatter;
        test::ScriptedServer::Reply chat;
        QString transcript;
        QString text;
        bool fellBack;
        bool formatted;
        int chatCalls;
        int prewarms;
    } cases[] = {
        {"formatted", DictationFormatter::QwenGroq, {200, chatReply(u"Hello, world."_s)}, u"hello world"_s,
         u"Hello, world."_s, false, true, 1, 1},
        {"a failing formatter", DictationFormatter::QwenGroq, {500, "{}"}, u"hello world"_s, u"hello world"_s, true,
         false, 1, 1},
        {"an empty reply", DictationFormatter::QwenGroq, {200, chatReply(u"  "_s)}, u"hello world"_s,
         u"hello world"_s, true, false, 1, 1},
        {"the formatter off", DictationFormatter::Off, {200, chatReply(u"Hello, world."_s)}, u"hello world"_s,
         u"hello world"_s, false, false, 0, 0},
        {"nothing heard", DictationFormatter::QwenGroq, {200, chatReply(u"Hello, world."_s)}, u"  "_s, QString(),
         false, false, 0, 1},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        server.script(groqChat, test.chat);
        server.script(groqTranscriptions, {200, textReply(test.transcript)});
        const qsizetype chatsBefore = requestsTo(groqChat).size();
        const int prewarmsBefore = gateway.prewarms;
        DictationSession session(DictationASR::WhisperTurbo, test.formatter, gateway);
        // Checked before audio is appended, because the warm-up belongs to the constructor.
        EXPECT_EQ(gateway.prewarms - prewarmsBefore, test.prewarms);
        session.audio().append(speech(1600));
        const DictationSession::Outcome outcome = test::awaitTask(session.complete());
        EXPECT_EQ(outcome.text, test.text);
        EXPECT_EQ(outcome.rawText, test.transcript.trimmed());
        EXPECT_EQ(outcome.formatFellBack, test.fellBack);
        EXPECT_EQ(outcome.formattedAt.has_value(), test.formatted);
        // Holds for the blank transcript too: hearing nothing is a finished recognition, not an
        // error.
        EXPECT_TRUE(outcome.asrDoneAt.has_value());
        EXPECT_EQ(requestsTo(groqChat).size() - chatsBefore, test.chatCalls);
    }
}

TEST_F(DictationSessionTest, TheDictionaryCorrectsTheFormattedTextNotTheRawText)
{
    // Published before the session is built, so that both the formatter's prompt and the final
    // correction can use it.
    VocabularyTestAccess::publish({{u"00000000-0000-0000-0000-000000000001"_s, QDateTime::currentDateTimeUtc(),
                                    u"Zorro"_s, u"Zoho"_s}});
    // The two replies differ in the case of the name, so the outcome shows which text was
    // corrected: the raw one keeps zorro, the formatted one turns Zorro into Zoho.
    server.script(groqTranscriptions, {200, textReply(u"zorro meeting at noon"_s)});
    server.script(groqChat, {200, chatReply(u"Zorro meeting at noon."_s)});
    DictationSession session(DictationASR::WhisperTurbo, DictationFormatter::QwenGroq, gateway);
    session.audio().append(speech(1600));
    const DictationSession::Outcome outcome = test::awaitTask(session.complete());
    EXPECT_EQ(outcome.rawText, u"zorro meeting at noon"_s);
    EXPECT_EQ(outcome.text, u"Zoho meeting at noon."_s);
    // The formatter was told about the correction too.
    const QJsonObject body = QJsonDocument::fromJson(requestsTo(groqChat).first().body).object();
    EXPECT_TRUE(body[u"messages"_s][0][u"content"_s].toString().contains(u"Zoho"_s));
}

}  // namespace
}  // namespace corvane
