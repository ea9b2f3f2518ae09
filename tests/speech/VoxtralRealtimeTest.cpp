/*
 * Runs a realtime transcription session against a scripted WebSocket server and checks both ends:
 * the messages the server receives, and the callbacks and finish() result the owner sees. The
 * fixture turns every callback into a string in one ordered list, so a single comparison covers
 * order, count and the absence of a callback. A typical test connects, lets the server announce
 * the session, queues audio or calls finish(), and then scripts the server's answer. Socket
 * traffic is awaited with runUntil, while the timeout of finish() follows a manual clock that the
 * test advances itself.
 */
#include "speech/VoxtralRealtime.h"

#include "AwaitTask.h"
#include "ScriptedGateway.h"
#include "ScriptedRealtime.h"
#include "support/ScriptedServer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QWebSocket>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace corvane {
namespace {

using test::runUntil;
using test::typed;

class VoxtralRealtimeTest : public ::testing::Test {
protected:
    // The token is cached before a test starts the session, so the default path connects without a
    // token fetch. Failures are recorded by their detail text only; tests that need the error code
    // read it from the result of finish().
    VoxtralRealtimeTest()
    {
        gateway.realtime = server.host();
        gateway.cachedToken = u"cached-token"_s;
        session.onDelta = [this](const QString& text) { events << u"delta:"_s + text; };
        session.onSegment = [this](const QString& text) { events << u"segment:"_s + text; };
        session.onFailure = [this](const Error& error) { events << u"failure:"_s + error.detail; };
        session.onReady = [this] { events << u"ready"_s; };
    }
    // Returns once the server holds the connection, which is still before any session.created
    // message. Each test sends that message itself and so decides when queued audio may go out.
    void connectSession()
    {
        session.start();
        ASSERT_TRUE(runUntil([this] { return server.peer != nullptr; }));
    }

    // Members are destroyed in reverse order, so the session goes before the gateway it was given,
    // and the gateway before the HTTP server and the clock. Keep that order when adding members.
    ManualClock clock;
    test::ScriptedServer httpServer{clock};
    test::ScriptedGateway gateway{httpServer.url(), clock};
    test::ScriptedRealtime server;
    VoxtralRealtime session{gateway};
    QStringList events;
};

// The token travels as the second subprotocol, after "realtime". The zero fetch count shows that a
// cached token is used as it is.
TEST_F(VoxtralRealtimeTest, HandshakeCarriesExactlyTheTwoSubprotocols)
{
    connectSession();
    EXPECT_EQ(server.protocols, "realtime, cached-token");
    EXPECT_EQ(server.request.url().path(), u"/v1/audio/transcriptions/realtime"_s);
    EXPECT_EQ(server.request.url().query(), u"model=voxtral-mini-transcribe-realtime-2602"_s);
    EXPECT_EQ(gateway.tokenFetches, 0);
}

// The second subprotocol tells which token was used, and the count shows that one fetch was
// enough.
TEST_F(VoxtralRealtimeTest, WithoutACachedTokenAFreshOneIsFetched)
{
    gateway.cachedToken.reset();
    connectSession();
    EXPECT_EQ(server.protocols, "realtime, fresh-token");
    EXPECT_EQ(gateway.tokenFetches, 1);
}

// The flush must keep its place between the two appends, because it marks where the first stretch
// of audio ends.
TEST_F(VoxtralRealtimeTest, AudioQueuedBeforeTheSessionIsSentInOrderAfterTheUpdate)
{
    connectSession();
    session.append("first");
    session.flush();
    session.append("second");
    // A condition that never holds makes runUntil wait out its limit. This gives an unwanted
    // message time to arrive before the test asserts that there is none.
    runUntil([] { return false; }, 100);
    EXPECT_TRUE(server.received.isEmpty());  // nothing before the session exists

    server.sendJson(typed(u"session.created"_s));
    // Four messages are due: the update and the three queued calls. "third" is appended only
    // afterwards, so it takes the direct path of a session that is already open.
    ASSERT_TRUE(runUntil([this] { return server.received.size() == 4; }));
    session.append("third");
    ASSERT_TRUE(runUntil([this] { return server.received.size() == 5; }));

    EXPECT_EQ(server.types(), (QStringList{u"session.update"_s, u"input_audio.append"_s, u"input_audio.flush"_s,
                                          u"input_audio.append"_s, u"input_audio.append"_s}));
    // The whole object is compared, so an extra or missing setting fails as well.
    EXPECT_EQ(server.received[0],
              (QJsonObject{{u"type"_s, u"session.update"_s},
                           {u"session"_s, QJsonObject{{u"audio_format"_s, QJsonObject{{u"encoding"_s, u"pcm_s16le"_s},
                                                                                      {u"sample_rate"_s, 16000}}}}}}));
    // Audio travels as base64 text inside the JSON. Index 2 is skipped here because it is the
    // flush, which carries no audio.
    EXPECT_EQ(server.received[1].value(u"audio"_s).toString(), QString::fromLatin1(QByteArray("first").toBase64()));
    EXPECT_EQ(server.received[3].value(u"audio"_s).toString(), QString::fromLatin1(QByteArray("second").toBase64()));
    EXPECT_EQ(server.received[4].value(u"audio"_s).toString(), QString::fromLatin1(QByteArray("third").toBase64()));
    EXPECT_EQ(events, QStringList{u"ready"_s});
}

TEST_F(VoxtralRealtimeTest, FinishBeforeTheSessionEndsAfterTheQueuedAudioThenReturnsTheText)
{
    connectSession();
    session.append("audio");
    // A QCoro task starts running at the call, so the end request is already queued behind the
    // audio when the server announces the session.
    QCoro::Task<Result<QString>> finished = session.finish();
    server.sendJson(typed(u"session.created"_s));
    ASSERT_TRUE(runUntil([this] { return server.received.size() == 4; }));
    // finish() contributes two messages, a flush and an end. With the update and the one append
    // that makes four.
    EXPECT_EQ(server.types(), (QStringList{u"session.update"_s, u"input_audio.append"_s, u"input_audio.flush"_s,
                                          u"input_audio.end"_s}));
    session.append("too late");  // ignored once the end was requested

    server.sendJson(typed(u"transcription.text.delta"_s, u"Hel"_s));
    // Surrounding white space is trimmed: "  Hello world \n" reaches both the segment callback and
    // the result as "Hello world".
    server.sendJson(typed(u"transcription.done"_s, u"  Hello world \n"_s));
    const Result<QString> text = test::awaitTask(std::move(finished));
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(text.value(), u"Hello world"_s);
    EXPECT_EQ(events, (QStringList{u"ready"_s, u"delta:Hel"_s, u"segment:Hello world"_s}));
    ASSERT_TRUE(runUntil([this] { return server.closed; }));
    EXPECT_EQ(server.closeCode, QWebSocketProtocol::CloseCodeNormal);
    EXPECT_EQ(server.received.size(), 4);
}

// Only a done that arrives after finish() was called ends the wait. The earlier text is not
// carried over either: the result is empty although "part one" had been received.
TEST_F(VoxtralRealtimeTest, ADoneBeforeFinishIsOnlyASegment)
{
    connectSession();
    server.sendJson(typed(u"session.created"_s));
    server.sendJson(typed(u"transcription.done"_s, u" part one "_s));
    // A type that is not a string and a type nobody knows are both skipped. The full event list at
    // the end shows that they caused neither a callback nor a failure.
    server.sendJson(QJsonObject{{u"type"_s, 5}});
    server.sendJson(typed(u"unknown.kind"_s));
    ASSERT_TRUE(runUntil([this] { return events.size() == 2; }));
    QCoro::Task<Result<QString>> finished = session.finish();
    ASSERT_TRUE(runUntil([this] { return server.types().endsWith(u"input_audio.end"_s); }));
    server.sendJson(typed(u"transcription.done"_s));  // no text: an empty final text is valid
    const Result<QString> text = test::awaitTask(std::move(finished));
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(text.value(), QString());
    EXPECT_EQ(events, (QStringList{u"ready"_s, u"segment:part one"_s, u"segment:"_s}));
}

// The first error ends the session for good. The second one adds no event, and a later finish()
// returns the first error instead of waiting for a text.
TEST_F(VoxtralRealtimeTest, AnErrorMessageFailsOnceAndFinishThrowsItWithoutSending)
{
    connectSession();
    server.sendJson(typed(u"session.created"_s));
    server.sendJson(QJsonObject{{u"type"_s, u"error"_s}, {u"error"_s, QJsonObject{{u"code"_s, 4001}}}});
    server.sendJson(QJsonObject{{u"type"_s, u"error"_s}, {u"error"_s, u"second"_s}});
    ASSERT_TRUE(runUntil([this] { return events.size() >= 2; }));
    // The session's answer to its creation may still be on its way; count from after it.
    ASSERT_TRUE(runUntil([this] { return server.types() == QStringList{u"session.update"_s}; }));
    const qsizetype sent = server.received.size();
    const Result<QString> result = test::awaitTask(session.finish());
    ASSERT_FALSE(result.ok());
    // This error object has no message member, so the object itself is rendered as compact JSON
    // behind the prefix.
    EXPECT_EQ(result.error().detail, uR"(servidor: {"code":4001})"_s);
    runUntil([] { return false; }, 100);
    // An unchanged count shows that finish() sent neither a flush nor an end to the failed
    // session.
    EXPECT_EQ(server.received.size(), sent);
    EXPECT_EQ(events, (QStringList{u"ready"_s, uR"(failure:servidor: {"code":4001})"_s}));
}

// The error arrives before any session.created, so a refused session is reported too. Only the
// message text is shown; the code beside it is left out.
TEST_F(VoxtralRealtimeTest, AnErrorWithAMessageIsToldByItsMessage)
{
    connectSession();
    server.sendJson(QJsonObject{{u"type"_s, u"error"_s},
                                {u"error"_s, QJsonObject{{u"code"_s, u"too_many_sessions"_s},
                                                         {u"message"_s, u"8 realtime sessions are open already."_s}}}});
    ASSERT_TRUE(runUntil([this] { return !events.isEmpty(); }));
    EXPECT_EQ(events.first(), u"failure:servidor: 8 realtime sessions are open already."_s);
}

TEST_F(VoxtralRealtimeTest, ErrorsWithoutAnErrorMemberRenderTheWholeMessage)
{
    connectSession();
    server.sendJson(QJsonObject{{u"type"_s, u"error"_s}, {u"reason"_s, u"x"_s}});
    ASSERT_TRUE(runUntil([this] { return !events.isEmpty(); }));
    // QJsonObject keeps its keys sorted, so "reason" comes before "type" although it was inserted
    // after it.
    EXPECT_EQ(events.first(), uR"(failure:servidor: {"reason":"x","type":"error"})"_s);
}

TEST_F(VoxtralRealtimeTest, NoFinalTextWithinSixSecondsTimesOutAndCloses)
{
    connectSession();
    server.sendJson(typed(u"session.created"_s));
    QCoro::Task<Result<QString>> finished = session.finish();
    // The end message at the server shows that finish() has done its sending and is waiting; only
    // then is the clock moved.
    ASSERT_TRUE(runUntil([this] { return server.types().endsWith(u"input_audio.end"_s); }));
    clock.advance(5999ms);
    EXPECT_FALSE(finished.isReady());
    // The limit is exact: the task is pending at 5999 ms and ready at 6000 ms. No event loop turn
    // lies between the advance and the check, so the advance itself resumes the waiter.
    clock.advance(1ms);
    ASSERT_TRUE(finished.isReady());
    const Result<QString> result = test::awaitTask(std::move(finished));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, ErrorCode::Timeout);
    EXPECT_EQ(result.error().detail, u"o ASR não respondeu a tempo"_s);
    ASSERT_TRUE(runUntil([this] { return server.closed; }));
    EXPECT_EQ(server.closeCode, QWebSocketProtocol::CloseCodeNormal);
    EXPECT_EQ(events, QStringList{u"ready"_s});  // neither the timeout nor the close is a reported failure
}

TEST_F(VoxtralRealtimeTest, ADoneAndAnErrorTogetherResumeTheWaiterOnce)
{
    connectSession();
    server.sendJson(typed(u"session.created"_s));
    QCoro::Task<Result<QString>> finished = session.finish();
    ASSERT_TRUE(runUntil([this] { return server.types().endsWith(u"input_audio.end"_s); }));
    // Three endings are sent back to back: a final text, an error and a close. The first one
    // decides the result.
    server.sendJson(typed(u"transcription.done"_s, u"final"_s));
    server.sendJson(QJsonObject{{u"type"_s, u"error"_s}, {u"error"_s, u"late"_s}});
    server.peer->close(QWebSocketProtocol::CloseCodeGoingAway);
    const Result<QString> text = test::awaitTask(std::move(finished));
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(text.value(), u"final"_s);
    // Gives the late error and the close time to arrive, so the comparison also proves that
    // neither is reported once the session has its final text.
    runUntil([] { return false; }, 100);
    EXPECT_EQ(events, (QStringList{u"ready"_s, u"segment:final"_s}));
}

// Without a token no connection is opened, which the null peer confirms. finish() is called after
// the failure and returns the same detail that the callback was given.
TEST_F(VoxtralRealtimeTest, SignedOutFailsTheSessionAndItsFinish)
{
    gateway.cachedToken.reset();
    gateway.signedIn = false;
    session.start();
    ASSERT_TRUE(runUntil([this] { return !events.isEmpty(); }));
    EXPECT_EQ(events, QStringList{u"failure:sem Conta: entre pra usar a IA"_s});
    const Result<QString> result = test::awaitTask(session.finish());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().detail, u"sem Conta: entre pra usar a IA"_s);
    EXPECT_EQ(server.peer, nullptr);
}

// The session is cancelled before the server announced it, so the end request of finish() is still
// queued and must be dropped, not sent.
TEST_F(VoxtralRealtimeTest, CancelEndsAWaitingFinishWithoutReportingAFailure)
{
    connectSession();
    QCoro::Task<Result<QString>> finished = session.finish();
    session.cancel();
    const Result<QString> result = test::awaitTask(std::move(finished));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, ErrorCode::Cancelled);
    ASSERT_TRUE(runUntil([this] { return server.closed; }));
    EXPECT_EQ(server.closeCode, QWebSocketProtocol::CloseCodeNormal);
    // Neither a late announcement nor new audio may bring the cancelled session back: no ready
    // event, no message.
    server.sendJson(typed(u"session.created"_s));
    session.append("ignored");
    runUntil([] { return false; }, 100);
    EXPECT_TRUE(server.received.isEmpty());
    EXPECT_TRUE(events.isEmpty());
}

// An owner may drop the session the moment finish() resumes, whatever ended it; nothing of the session
// or its socket may run after that, also when the ending arrived inside one of the socket's signals.
TEST_F(VoxtralRealtimeTest, TheOwnerMayDestroyTheSessionAsSoonAsFinishResumes)
{
    // The lambdas read server.peer when they run, not when the table is built, so each one acts on
    // the connection of its own round.
    const std::vector<std::pair<std::string, std::function<void()>>> endings{
        {"final text", [this] { server.sendJson(typed(u"transcription.done"_s, u"final"_s)); }},
        {"error message", [this] { server.sendJson(QJsonObject{{u"type"_s, u"error"_s}, {u"error"_s, u"boom"_s}}); }},
        {"closed connection", [this] { server.peer->close(QWebSocketProtocol::CloseCodeGoingAway); }},
    };
    for (const auto& [name, end] : endings) {
        SCOPED_TRACE(name);
        server.received.clear();
        // Counting connections tells the rounds apart; a test for a non-null peer could already
        // hold from the round before.
        const int connections = server.connections;
        // The coroutine below deletes this object, so the test must not touch it once an outcome
        // is there. It sets no callbacks, so the session also has to work without them.
        auto* owned = new VoxtralRealtime(gateway);
        owned->start();
        ASSERT_TRUE(runUntil([&] { return server.connections == connections + 1; }));
        server.sendJson(typed(u"session.created"_s));
        std::optional<Result<QString>> outcome;
        // The lambda captures nothing on purpose. Captures live in the closure, a temporary that
        // is gone while the coroutine is still suspended, whereas parameters are kept in the
        // coroutine frame. The result is a reference, so outcome has to outlive the coroutine.
        [](VoxtralRealtime* session, std::optional<Result<QString>>& result) -> QCoro::Task<> {
            result.emplace(co_await session->finish());
            delete session;
        }(owned, outcome);
        ASSERT_TRUE(runUntil([this] { return server.types().endsWith(u"input_audio.end"_s); }));
        end();
        ASSERT_TRUE(runUntil([&] { return outcome.has_value(); }));
        runUntil([] { return false; }, 100);  // what the socket still had to do finds nothing destroyed
        EXPECT_EQ(outcome->ok(), name == "final text");
    }
}

}  // namespace
}  // namespace corvane
