/*
 * Checks how Credentials builds authorised gateway requests, reads token replies and keeps one
 * realtime token ready. A fake service plays the gateway and a manual clock drives all lifetimes,
 * so the refresh loop moves when a test advances the clock. The loop fetches a token, caches it
 * and sleeps on a clock timer; taking the token empties the cache and, while refreshing is on,
 * brings a refill. Tests follow the loop by counting requests to the session path and timers
 * pending on the clock, where the client's session refresh holds a timer as well.
 */
#include "backend/Credentials.h"

#include "backend/DictationError.h"
#include "backend/FakeService.h"
#include "backend/SessionFixtures.h"
#include "backend/client/BackendClient.h"
#include "foundation/Clock.h"
#include "support/Async.h"

#include <QJsonDocument>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace corvane {
namespace {

const QString sessionPath = u"/functions/v1/ai/mistral/session"_s;

// A gateway whose token replies expire a set time after the test's clock reads now.
class CredentialsTest : public ::testing::Test {
protected:
    CredentialsTest()
    {
        // The client is already built when this body runs, so the session is found when the store
        // is read later on.
        storeSession(store, test::makeSession(clock.now(), 3600, u"user-token"_s));
        service.replyWith(sessionPath, [this](const test::FakeService::Request&) {
            // A failed reply leaves the issued counter alone, so the first successful token is
            // rt-1 however many failures came before it.
            if (failTokens)
                return test::FakeService::Reply{500, "gateway down", {}};
            // Counted from the test's clock at the time of the reply and not from real time, so a
            // token's lifetime stays exact however long the test takes.
            const QString expires = clock.now().addSecs(tokenLifetime).toString(Qt::ISODate);
            ++issued;
            const QJsonObject body{{u"token"_s, u"rt-%1"_s.arg(issued)}, {u"expires_at"_s, expires}};
            return test::FakeService::Reply{200, QJsonDocument(body).toJson(QJsonDocument::Compact), {}};
        });
    }

    // The refresher's loop has fetched and gone to sleep once more.
    void expectFetches(qsizetype count)
    {
        ASSERT_TRUE(service.waitFor(sessionPath, count));
        // A pending timer may be the client's session refresh and the count may be reached before
        // the reply is read, so neither is proof alone. The events processed afterwards let work
        // that is already queued finish.
        ASSERT_TRUE(QTest::qWaitFor([&] { return clock.pendingTimers() >= 1 && service.count(sessionPath) == count; }, 20000));
        QCoreApplication::processEvents();
    }

    // Starts the loop with tokens of the given lifetime and returns once the first one is fetched
    // and the loop sleeps. Callers can therefore rely on exactly one fetch and two pending timers.
    void fillCache(qint64 lifetime)
    {
        tokenLifetime = lifetime;
        credentials.startRefreshing();
        expectFetches(1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return clock.pendingTimers() == 2; }, 20000));  // session refresh + loop sleep
    }

    // Service, clock and store come first because the client is built from them, and the
    // credentials from the client. The three settings at the end are read when a request is
    // answered, so a test can change them between fetches.
    test::FakeService service;
    ManualClock clock;
    test::MemorySecretStore store;
    BackendClient client{{service.url(), u"publishable-key"_s, {}, {}}, store, clock, QUrl(u"corvane://auth-callback"_s)};
    Credentials credentials{client.auth(), clock, service.url(), u"publishable-key"_s};
    qint64 tokenLifetime = 840;
    bool failTokens = false;
    int issued = 0;
};

TEST_F(CredentialsTest, RequestsCarryTheTokenAndKeyOnExactlyOnePath)
{
    // The cases differ in slashes at the two joins. An origin that ends in a slash and a path that
    // begins with one must still give a single slash in the result.
    const struct {
        const char* name;
        QString origin;
        Credentials::Provider provider;
        QString path;
        QString expected;
    } cases[] = {
        {"groq transcription", u"https://abc.example.co"_s, Credentials::Provider::Groq, u"audio/transcriptions"_s,
         u"https://abc.example.co/functions/v1/ai/groq/audio/transcriptions"_s},
        {"origin with a trailing slash", u"https://abc.example.co/"_s, Credentials::Provider::Mistral,
         u"chat/completions"_s, u"https://abc.example.co/functions/v1/ai/mistral/chat/completions"_s},
        {"path with a leading slash", u"http://127.0.0.1:5"_s, Credentials::Provider::Mistral, u"/session"_s,
         u"http://127.0.0.1:5/functions/v1/ai/mistral/session"_s},
    };
    for (const auto& [name, origin, provider, path, expected] : cases) {
        SCOPED_TRACE(name);
        // Shares the fixture's auth object, so the token is that of the stored session whatever
        // the origin. The request is built and inspected but not sent.
        Credentials built(client.auth(), clock, QUrl(origin), u"publishable-key"_s);
        const Result<QNetworkRequest> request = test::runToCompletion(built.request(provider, path));
        ASSERT_TRUE(request.ok());
        EXPECT_EQ(request.value().url().toString(), expected);
        EXPECT_EQ(request.value().rawHeader("Authorization"), "Bearer user-token");
        EXPECT_EQ(request.value().rawHeader("apikey"), "publishable-key");
        // In milliseconds, so a transfer is given up after a minute.
        EXPECT_EQ(request.value().transferTimeout(), 60'000);
        // The content type is left to the caller, since the body is not known here; the token
        // fetch sets its own.
        EXPECT_FALSE(request.value().header(QNetworkRequest::ContentTypeHeader).isValid());
    }
}

TEST_F(CredentialsTest, NoSessionIsSignedOut)
{
    // An empty store of its own keeps this client apart from the fixture's session.
    test::MemorySecretStore empty;
    BackendClient signedOut({service.url(), u"k"_s, {}, {}}, empty, clock, QUrl());
    Credentials without(signedOut.auth(), clock, service.url(), u"k"_s);
    const Result<QNetworkRequest> request = test::runToCompletion(without.request(Credentials::Provider::Groq, u"x"_s));
    ASSERT_FALSE(request.ok());
    // Checked before the next line reads through it, as an error of another sort gives nothing
    // here.
    ASSERT_TRUE(DictationError::from(request.error()));
    EXPECT_EQ(DictationError::from(request.error())->kind(), DictationError::Kind::SignedOut);
    EXPECT_EQ(request.error().detail, u"sem Conta: entre pra usar a IA"_s);
}

TEST_F(CredentialsTest, ARefusedRefreshIsSignedOutButAnUnreachableServiceIsNot)
{
    // The stored session has run out, so the token must be refreshed first.
    test::MemorySecretStore expired;
    // Made as of 4000 seconds ago with 3600 to live, so the session ran out 400 seconds ago and
    // cannot be used without a refresh.
    storeSession(expired, test::makeSession(clock.now().addSecs(-4000), 3600));
    // The service answers and refuses the refresh token. That is final, so the caller is told that
    // it is signed out and the stored session is dropped.
    service.reply(u"/auth/v1/token"_s,
                  {400, R"({"code":"refresh_token_not_found","message":"Invalid Refresh Token"})",
                   {{"X-Supabase-Api-Version", "2024-01-01"}}});
    BackendClient refused({service.url(), u"k"_s, {}, {}}, expired, clock, QUrl());
    Credentials credentialsRefused(refused.auth(), clock, service.url(), u"k"_s);
    const Result<QNetworkRequest> first =
        test::runToCompletion(credentialsRefused.request(Credentials::Provider::Groq, u"x"_s));
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(DictationError::from(first.error())->kind(), DictationError::Kind::SignedOut);
    EXPECT_EQ(expired.items.count(BackendAuth::sessionKey), 0u);  // a spent, refused session is not kept

    test::MemorySecretStore offline;
    storeSession(offline, test::makeSession(clock.now().addSecs(-4000), 3600));
    // Replaced in the block below; the first value just gives the variable something to hold.
    QUrl closed = service.url();
    {
        test::FakeService gone;  // a port that nobody listens on once this scope ends
        closed = gone.url();
    }
    BackendClient unreachable({closed, u"k"_s, {}, {}}, offline, clock, QUrl());
    Credentials credentialsOffline(unreachable.auth(), clock, closed, u"k"_s);
    const Result<QNetworkRequest> second =
        test::runToCompletion(credentialsOffline.request(Credentials::Provider::Groq, u"x"_s));
    ASSERT_FALSE(second.ok());
    // No answer says nothing about the session, so the error stays a network error and is not
    // turned into a dictation error. The session is kept for a later try.
    EXPECT_EQ(second.error().code, ErrorCode::Network);
    EXPECT_FALSE(DictationError::from(second.error()));
    EXPECT_EQ(offline.items.count(BackendAuth::sessionKey), 1u);
}

TEST_F(CredentialsTest, ReadsTheTokenReply)
{
    const QDateTime now = clock.now();
    const QDateTime later = QDateTime(QDate(2026, 1, 1), QTime(9, 14), Qt::UTC);
    // 10 bytes before the filler, 500 of filler and 2 after it make 512, well over the 200 that
    // the error keeps.
    const QByteArray longBody = QByteArray(R"({"error":")") + QByteArray(500, 'x') + "\"}";
    // A case expects either a token or an error. An expiry that is a number, missing or without a
    // time zone is expected to give now plus 840 seconds. A reply without a usable token is an
    // error even with status 200, and it carries that status and the body.
    const struct {
        const char* name;
        int status;
        QByteArray body;
        std::optional<Credentials::RealtimeToken> token;
        std::optional<DictationError> error;
    } cases[] = {
        {"whole seconds", 200, R"({"token":"t","expires_at":"2026-01-01T09:14:00Z"})", Credentials::RealtimeToken{u"t"_s, later}, {}},
        {"fractional seconds", 200, R"({"token":"t","expires_at":"2026-01-01T09:14:00.250Z"})",
         Credentials::RealtimeToken{u"t"_s, later.addMSecs(250)}, {}},
        {"numeric expiry", 200, R"({"token":"t","expires_at":1767258840})",
         Credentials::RealtimeToken{u"t"_s, now.addSecs(840)}, {}},
        {"no expiry", 200, R"({"token":"t"})", Credentials::RealtimeToken{u"t"_s, now.addSecs(840)}, {}},
        {"expiry without a zone", 200, R"({"token":"t","expires_at":"2026-01-01T09:14:00"})",
         Credentials::RealtimeToken{u"t"_s, now.addSecs(840)}, {}},
        {"no token", 200, R"({"expires_at":"2026-01-01T09:14:00Z"})", std::nullopt,
         DictationError::http(200, u"{\"expires_at\":\"2026-01-01T09:14:00Z\"}"_s)},
        {"token not a string", 200, R"({"token":5})", std::nullopt, DictationError::http(200, u"{\"token\":5}"_s)},
        {"refused with a long body", 401, longBody, std::nullopt,
         DictationError::http(401, QString::fromUtf8(longBody.left(200)))},
    };
    for (const auto& [name, status, body, token, error] : cases) {
        SCOPED_TRACE(name);
        const Result<Credentials::RealtimeToken> read = Credentials::readTokenReply(status, body, now);
        if (token) {
            ASSERT_TRUE(read.ok());
            EXPECT_EQ(read.value(), *token);
        } else {
            ASSERT_FALSE(read.ok());
            // Compares the whole error, so both the status and the shortened body have to match.
            EXPECT_EQ(DictationError::from(read.error()), error);
        }
    }
    // A body that is not JSON is a decoding failure, not a gateway status.
    const Result<Credentials::RealtimeToken> garbled = Credentials::readTokenReply(200, "<html>", now);
    ASSERT_FALSE(garbled.ok());
    EXPECT_EQ(garbled.error().code, ErrorCode::BadReply);
    EXPECT_FALSE(DictationError::from(garbled.error()));
}

TEST_F(CredentialsTest, FetchesATokenWithTheModel)
{
    const Result<Credentials::RealtimeToken> token = test::runToCompletion(credentials.fetchRealtimeToken());
    ASSERT_TRUE(token.ok()) << token.error().detail.toStdString();
    EXPECT_EQ(token.value().token, u"rt-1"_s);
    EXPECT_EQ(token.value().expires, clock.now().addSecs(840));
    // The stored session still has an hour to run, so no refresh comes first and the first request
    // is the gateway call.
    const auto& request = service.requests().first();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.body, R"({"model":"voxtral-mini-transcribe-realtime-2602"})");
    EXPECT_EQ(request.header("content-type"), "application/json");
    EXPECT_EQ(request.header("authorization"), "Bearer user-token");
    EXPECT_FALSE(credentials.cachedRealtimeAuth());  // a fetch leaves the cache alone
}

TEST_F(CredentialsTest, ATokenWithTwoMinutesLeftOrLessIsNotHandedOut)
{
    // The limit is strict: 121 seconds left is enough and 120 is not. The last case is a token
    // that has already run out.
    const struct {
        qint64 secondsLeft;
        bool handedOut;
    } cases[] = {{121, true}, {120, false}, {60, false}, {-5, false}};
    for (const auto& [secondsLeft, handedOut] : cases) {
        SCOPED_TRACE(secondsLeft);
        // Cached anew for every case, because a token that is handed out leaves the cache.
        credentials.cacheRealtimeToken({u"t"_s, clock.now().addSecs(secondsLeft)});
        EXPECT_EQ(credentials.cachedRealtimeAuth().has_value(), handedOut);
    }
}

TEST_F(CredentialsTest, ACachedTokenIsTakenOnceAndRefilledOnlyWhileRefreshing)
{
    fillCache(840);
    const auto first = credentials.cachedRealtimeAuth();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->token, u"rt-1"_s);
    // The refill needs a round trip to the service, so a second call straight after the first
    // finds nothing.
    EXPECT_FALSE(credentials.cachedRealtimeAuth());
    ASSERT_TRUE(service.waitFor(sessionPath, 2));  // the refill
    // The poll that succeeds takes the second token, so the cache is being refilled again when the
    // loop is stopped below.
    ASSERT_TRUE(QTest::qWaitFor([&] { return credentials.cachedRealtimeAuth().has_value(); }, 20000));

    credentials.stopRefreshing();
    EXPECT_FALSE(credentials.isRefreshing());
    EXPECT_FALSE(credentials.cachedRealtimeAuth());  // stopping empties the cache
}

TEST_F(CredentialsTest, WithoutARefresherTakingStartsNoRefill)
{
    // Put in by hand with 600 seconds left, well over the limit, and without startRefreshing(), so
    // there is a token but no loop to replace it.
    credentials.cacheRealtimeToken({u"t"_s, clock.now().addSecs(600)});
    ASSERT_TRUE(credentials.cachedRealtimeAuth());
    QTest::qWait(100);  // a refill would be on its way by now
    EXPECT_EQ(service.count(sessionPath), 0);
    EXPECT_FALSE(credentials.cachedRealtimeAuth());
}

TEST_F(CredentialsTest, RefresherPausesFollowTheTokenLifetime)
{
    // The pauses fit the lifetime less 180 seconds, but no less than 60: 840 gives 660, 600 gives
    // 420, and 120 would give -60 and so becomes 60. A failed fetch also waits 60. Waking with 180
    // seconds left is a minute before the token stops being handed out.
    const struct {
        const char* name;
        qint64 lifetime;
        bool fail;
        std::chrono::seconds pause;
    } cases[] = {
        {"fourteen-minute token", 840, false, 660s},
        {"two-minute token", 120, false, 60s},
        {"ten-minute token", 600, false, 420s},
        {"failed fetch", 840, true, 60s},
    };
    // The cases advance the clock by 660 + 60 + 420 + 60 = 1200 seconds together, so the session
    // of 3600 seconds lasts through all of them.
    for (const auto& [name, lifetime, fail, pause] : cases) {
        SCOPED_TRACE(name);
        tokenLifetime = lifetime;
        failTokens = fail;
        // Requests add up over the cases, so each case counts from where the last one ended.
        const qsizetype before = service.count(sessionPath);
        credentials.startRefreshing();
        ASSERT_TRUE(service.waitFor(sessionPath, before + 1));
        // Waits until the loop is asleep beside the session timer. Advancing the clock sooner
        // would move it before the loop had set its timer, and the pause would be measured
        // wrongly.
        ASSERT_TRUE(QTest::qWaitFor([&] { return credentials.isRefreshing() && clock.pendingTimers() >= 2; }, 20000));
        const std::size_t timers = clock.pendingTimers();
        clock.advance(pause - 1s);
        // A timer that fired would have left the list, so an unchanged number shows the sleep is
        // still running one second before its end.
        EXPECT_EQ(clock.pendingTimers(), timers);  // still asleep: no fetch has started
        EXPECT_EQ(service.count(sessionPath), before + 1);
        clock.advance(1s);
        EXPECT_TRUE(service.waitFor(sessionPath, before + 2));
        // Stopped before the next case, so that this loop's sleep does not wake among the next
        // one's fetches.
        credentials.stopRefreshing();
        ASSERT_TRUE(QTest::qWaitFor([&] { return service.count(sessionPath) == before + 2; }, 20000));
    }
}

TEST_F(CredentialsTest, RestartingLeavesOneRefresher)
{
    fillCache(840);
    // Starts again while the first loop sleeps. The new loop fetches at once, which makes the
    // second request.
    credentials.startRefreshing();
    ASSERT_TRUE(service.waitFor(sessionPath, 2));
    // A first loop that was still asleep would make three timers here.
    ASSERT_TRUE(QTest::qWaitFor([&] { return clock.pendingTimers() == 2; }, 20000));  // one loop asleep, one session timer
    // The pause of an 840-second token. One loop wakes and brings the count to 3, while two would
    // bring it to 4.
    clock.advance(660s);
    ASSERT_TRUE(service.waitFor(sessionPath, 3));
    ASSERT_TRUE(QTest::qWaitFor([&] { return clock.pendingTimers() == 2; }, 20000));
    EXPECT_EQ(service.count(sessionPath), 3);
}

TEST_F(CredentialsTest, PrewarmReturnsAtOnceWithoutAuthorization)
{
    service.reply(u"/functions/v1/ai/ping"_s, {200, "{}", {}});
    credentials.prewarm();
    EXPECT_EQ(service.count(u"/functions/v1/ai/ping"_s), 0);  // returned before the request left
    ASSERT_TRUE(service.waitFor(u"/functions/v1/ai/ping"_s, 1));
    // The last request is the ping, as it was waited for just above. It carries the publishable
    // key but no user token, so prewarming does not depend on a session.
    const auto& ping = service.requests().last();
    EXPECT_EQ(ping.method, "GET");
    EXPECT_EQ(ping.header("apikey"), "publishable-key");
    EXPECT_FALSE(ping.hasHeader("authorization"));

    QUrl closed;
    {
        test::FakeService gone;
        closed = gone.url();
    }
    Credentials offline(client.auth(), clock, closed, u"publishable-key"_s);
    offline.prewarm();  // nothing listens: still returns, and the failure is dropped
    // Lets the failed connection be reported while the object still exists, so the dropped failure
    // is really exercised.
    QTest::qWait(50);
}

}  // namespace
}  // namespace corvane
