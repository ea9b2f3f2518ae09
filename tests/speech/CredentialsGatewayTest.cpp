/*
 * Checks the gateway adapter that gives the speech services their requests, realtime host and
 * tokens, using the actual credentials classes over a scripted HTTP server. The fixture is a chain
 * of references: the server's address goes into the backend client, the client's auth into the
 * credentials, and the credentials into the gateway. One manual clock is shared along the chain,
 * so nothing expires unless a test moves it. A session in the secret store is what signs the chain
 * in; the last test builds the same chain over an empty store.
 */
#include "speech/CredentialsGateway.h"

#include "AwaitTask.h"
#include "backend/DictationError.h"
#include "backend/SessionFixtures.h"
#include "backend/client/BackendClient.h"
#include "support/ScriptedServer.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

TEST(CredentialsGatewayHost, TheConfiguredValueKeepsItsSchemeOrGetsTls)
{
    // An empty QUrl as host means the value is refused: a scheme other than ws or wss, a path, a
    // user, a query, or nothing at all. Surrounding blanks and a lone trailing slash are dropped
    // instead.
    const struct {
        QString configured;
        QUrl host;
    } cases[] = {
        {u"ws://127.0.0.1:41000"_s, QUrl(u"ws://127.0.0.1:41000"_s)},
        {u"wss://realtime.example.com"_s, QUrl(u"wss://realtime.example.com"_s)},
        {u" wss://realtime.example.com/ "_s, QUrl(u"wss://realtime.example.com"_s)},
        {u"realtime.example.com"_s, QUrl(u"wss://realtime.example.com"_s)},
        {u"127.0.0.1:54321"_s, QUrl(u"wss://127.0.0.1:54321"_s)},
        {u"https://realtime.example.com"_s, QUrl()},
        {u"wss://realtime.example.com/v1"_s, QUrl()},
        {u"wss://user@realtime.example.com"_s, QUrl()},
        {u"wss://realtime.example.com?x=1"_s, QUrl()},
        {QString(), QUrl()},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.configured.toStdString());
        EXPECT_EQ(CredentialsGateway::realtimeHostFrom(test.configured), test.host);
    }
}

// The adapter over real credentials whose gateway is a scripted server.
class CredentialsGatewayTest : public ::testing::Test {
protected:
    // The body runs after all members are built, so the client is constructed over a store that is
    // still empty and the session arrives before the first request.
    CredentialsGatewayTest() { test::storeSession(store, test::makeSession(clock.now(), 3600, u"user-token"_s)); }

    // Declaration order is construction order here: each member below takes references or
    // addresses from those above it, so reordering them would use objects that do not exist yet.
    ManualClock clock{QDateTime::currentDateTimeUtc()};
    test::ScriptedServer server{clock};
    test::MemorySecretStore store;
    BackendClient client{{server.url(), u"publishable-key"_s, {}, {}}, store, clock, QUrl(u"corvane://auth-callback"_s)};
    Credentials credentials{client.auth(), clock, server.url(), u"publishable-key"_s};
    CredentialsGateway gateway{credentials, QUrl(u"ws://127.0.0.1:41000"_s), clock};
};

TEST_F(CredentialsGatewayTest, RequestsAreTheCredentialsOwn)
{
    Result<QNetworkRequest> request = test::awaitTask(gateway.request(SpeechGateway::Provider::Groq, u"audio/transcriptions"_s));
    ASSERT_TRUE(request.ok()) << request.error().detail.toStdString();
    EXPECT_EQ(request.value().url(), QUrl(server.url().toString() + u"/functions/v1/ai/groq/audio/transcriptions"_s));
    EXPECT_EQ(request.value().rawHeader("Authorization"), "Bearer user-token");
    EXPECT_EQ(request.value().rawHeader("apikey"), "publishable-key");
    EXPECT_EQ(request.value().transferTimeout(), 60000);
    EXPECT_EQ(gateway.realtimeHost(), QUrl(u"ws://127.0.0.1:41000"_s));
    // Compares addresses, not times: the speech services must wait on the very clock a test
    // advances.
    EXPECT_EQ(&gateway.clock(), &clock);
}

TEST_F(CredentialsGatewayTest, ACachedTokenIsHandedOutOnce)
{
    // The token has 600 seconds left and the clock stands still, so the second nullopt comes from
    // the token having been taken, not from expiry.
    credentials.cacheRealtimeToken({u"cached-token"_s, clock.now().addSecs(600)});
    EXPECT_EQ(gateway.cachedRealtimeToken(), u"cached-token"_s);
    EXPECT_EQ(gateway.cachedRealtimeToken(), std::nullopt);
}

TEST_F(CredentialsGatewayTest, FreshTokensComeFromTheSessionRoute)
{
    server.script("/functions/v1/ai/mistral/session", {200, R"({"token":"fresh","expires_at":"2030-01-01T00:00:00Z"})"});
    const Result<QString> token = test::awaitTask(gateway.fetchRealtimeToken());
    ASSERT_TRUE(token.ok()) << token.error().detail.toStdString();
    EXPECT_EQ(token.value(), u"fresh"_s);

    // The same route now refuses. A second fetch that reused the first token would succeed and
    // fail the check below.
    server.script("/functions/v1/ai/mistral/session", {401, R"({"message":"Invalid JWT"})"});
    const Result<QString> refused = test::awaitTask(gateway.fetchRealtimeToken());
    ASSERT_FALSE(refused.ok());
    const std::optional<DictationError> error = DictationError::from(refused.error());
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), DictationError::Kind::Http);
    EXPECT_EQ(error->status(), 401);
}

TEST_F(CredentialsGatewayTest, TheWarmUpReachesThePing)
{
    server.script("/functions/v1/ai/ping", {200, R"({"ok":true})"});
    gateway.prewarm();
    // prewarm() gives back nothing to await, so the arrival of the request at the server is the
    // only sign that it ran.
    ASSERT_TRUE(server.waitForRequests(1));
    EXPECT_EQ(server.requests().first().method, "GET");
    EXPECT_EQ(server.requests().first().path, "/functions/v1/ai/ping");
    EXPECT_FALSE(server.requests().first().headers.contains("authorization"));
}

TEST(CredentialsGatewaySignedOut, RequestsFailAsSignedOut)
{
    ManualClock clock;
    test::ScriptedServer server{clock};
    test::MemorySecretStore empty;
    BackendClient client{{server.url(), u"publishable-key"_s, {}, {}}, empty, clock, QUrl(u"corvane://auth-callback"_s)};
    Credentials credentials{client.auth(), clock, server.url(), u"publishable-key"_s};
    CredentialsGateway gateway{credentials, QUrl(), clock};
    const Result<QNetworkRequest> request = test::awaitTask(gateway.request(SpeechGateway::Provider::Mistral, u"chat/completions"_s));
    ASSERT_FALSE(request.ok());
    // from() yields an optional; an error it cannot convert would be empty and so compare unequal.
    EXPECT_EQ(DictationError::from(request.error()), DictationError::signedOut());
    EXPECT_EQ(request.error().detail, u"sem Conta: entre pra usar a IA"_s);
}

}  // namespace
}  // namespace corvane
