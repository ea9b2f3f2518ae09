/*
 * Checks how a table query is turned into an HTTP request and how the reply comes back, using a
 * fake service that records requests and gives canned answers. The fixture stores a session that
 * is good for an hour, so queries go out with its token. Some tests look only at the built query
 * string, others run a call and then read the recorded request, and the refusals also check that
 * nothing was sent. The last test needs no fake service: it destroys a client while a silent
 * server holds its request.
 */
#include "backend/FakeService.h"
#include "backend/SessionFixtures.h"
#include "backend/client/BackendClient.h"
#include "foundation/Clock.h"
#include "support/Async.h"

#include <QJsonDocument>
#include <QTcpServer>
#include <QTest>

#include <memory>
#include <vector>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

class TableQueryTest : public ::testing::Test {
protected:
    TableQueryTest()
    {
        // This body runs after the members are built, client included, so the client has to read
        // the store when a query needs the session and not while it is constructed.
        storeSession(store, test::makeSession(clock.now(), 3600, u"user-token"_s));
    }

    // Each call starts from a fresh query, so no filter carries over from one case to the next,
    // and nothing is sent.
    QString queryOf(const std::function<void(TableQuery&)>& build)
    {
        TableQuery query = client.from(u"items"_s);
        build(query);
        return query.queryString();
    }

    // The client's initialiser uses the service's url, the store and the clock, so it has to stay
    // the last of these members.
    test::FakeService service;
    ManualClock clock;
    test::MemorySecretStore store;
    BackendClient client{{service.url(), u"publishable-key"_s, {}, {}}, store, clock, QUrl(u"corvane://auth-callback"_s)};
};

TEST_F(TableQueryTest, BuildsTheQueryStringsTheEngineUses)
{
    // The whole string is compared, so the order of the parameters counts too. Both ends of a
    // range are included: range(500, 999) is 999 - 500 + 1 = 500 rows, written as limit=500 and
    // offset=500.
    const struct {
        const char* name;
        std::function<void(TableQuery&)> build;
        QString expected;
    } cases[] = {
        {"select all by default", [](TableQuery&) {}, u"select=*"_s},
        {"workspace lookup",
         [](TableQuery& q) { q.select(u"workspace_id"_s).eq(u"user_id"_s, u"abc"_s).order(u"created_at"_s).limit(1); },
         u"select=workspace_id&user_id=eq.abc&order=created_at.asc&limit=1"_s},
        {"pull after a cursor; the date's + and : are encoded",
         [](TableQuery& q) {
             // The space after the comma in the column list is dropped: "kind, id" goes out as
             // kind%2Cid.
             q.select(u"kind, id"_s).gt(u"synced_at"_s, u"2026-01-01T10:00:00.5+00:00"_s).order(u"synced_at"_s).limit(500);
         },
         u"select=kind%2Cid&synced_at=gt.2026-01-01T10%3A00%3A00.5%2B00%3A00&order=synced_at.asc&limit=500"_s},
        {"two orders and a range",
         [](TableQuery& q) { q.order(u"kind"_s).order(u"id"_s, false).range(500, 999); },
         u"select=*&order=kind.asc%2Cid.desc&limit=500&offset=500"_s},
        {"in list quotes only what the syntax would read",
         [](TableQuery& q) { q.in(u"id"_s, {u"A1"_s, u"b,c"_s, u"say \"hi\""_s, u"x&y=z"_s}); },
         uR"(select=*&id=in.%28A1%2C%22b%2Cc%22%2C%22say%20%5C%22hi%5C%22%22%2Cx%26y%3Dz%29)"_s},
        {"a value cannot add a parameter", [](TableQuery& q) { q.eq(u"slug"_s, u"a&owner_id=eq.x"_s); },
         u"select=*&slug=eq.a%26owner_id%3Deq.x"_s},
    };
    for (const auto& [name, build, expected] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(queryOf(build), expected);
    }
}

TEST_F(TableQueryTest, ReadsWithTheUserTokenAndDecodesRows)
{
    // The canned reply has two rows although the query asks for one. The limit is left to the
    // service, and the client does not cut the rows down itself.
    service.reply(u"/rest/v1/memberships"_s, {200, R"([{"workspace_id":"W1"},{"workspace_id":"W2"}])", {}});
    const Result<QJsonArray> rows = test::runToCompletion(
        client.from(u"memberships"_s).select(u"workspace_id"_s).eq(u"user_id"_s, u"U"_s).limit(1).get());
    ASSERT_TRUE(rows.ok()) << rows.error().detail.toStdString();
    EXPECT_EQ(rows.value().size(), 2);
    ASSERT_EQ(service.requests().size(), 1);
    const auto& request = service.requests().first();
    EXPECT_EQ(request.method, "GET");
    // The two headers carry different things: the user's token says who is asking, while the
    // publishable key goes along as apikey.
    EXPECT_EQ(request.header("authorization"), "Bearer user-token");
    EXPECT_EQ(request.header("apikey"), "publishable-key");
    EXPECT_EQ(request.header("accept-profile"), "public");

    // decodeRows needs no more of a row type than this static fromJson; an empty optional marks a
    // row that does not fit.
    struct Membership {
        QString workspaceId;
        static std::optional<Membership> fromJson(const QJsonObject& json)
        {
            // Without this check a number would pass, because toString() gives an empty string for
            // a value that is not a string.
            if (!json.value(u"workspace_id"_s).isString())
                return std::nullopt;
            return Membership{json.value(u"workspace_id"_s).toString()};
        }
    };
    const auto decoded = decodeRows<Membership>(rows.value());
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded.value().at(1).workspaceId, u"W2"_s);
    // A row that does not decode turns the result into an error; it is not quietly left out.
    EXPECT_FALSE(decodeRows<Membership>(QJsonArray{QJsonObject{{u"workspace_id"_s, 5}}}).ok());
}

TEST_F(TableQueryTest, UpsertsWithConflictColumnsAndPreferences)
{
    service.reply(u"/rest/v1/items"_s, {201, R"([{"id":"X"}])", {}});
    const QJsonObject row{{u"kind"_s, u"idea"_s}, {u"id"_s, u"X"_s}, {u"data"_s, QJsonObject{{u"b"_s, 1}, {u"a"_s, 2}}}};
    const Result<QJsonArray> stored =
        test::runToCompletion(client.from(u"items"_s).upsert(QJsonArray{row}, u"workspace_id,kind,id"_s, true));
    ASSERT_TRUE(stored.ok());
    const auto& request = service.requests().first();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.query, u"on_conflict=workspace_id%2Ckind%2Cid"_s);
    EXPECT_EQ(request.header("prefer"), "resolution=merge-duplicates, return=representation");
    EXPECT_EQ(request.header("content-profile"), "public");
    // A single row is sent as a bare object, not as an array of one. QJsonObject keeps its keys
    // sorted, so "a" comes before "b" although the row was written the other way round.
    EXPECT_EQ(request.body, R"({"data":{"a":2,"b":1},"id":"X","kind":"idea"})");
}

TEST_F(TableQueryTest, UpdateAndDeleteNeedAFilter)
{
    // With no filter, an update or a delete would apply to the whole table, so both are refused as
    // Invalid.
    const Result<QJsonArray> updated = test::runToCompletion(client.from(u"requests"_s).update({{u"message"_s, u""_s}}));
    const Result<QJsonArray> removed = test::runToCompletion(client.from(u"requests"_s).remove());
    EXPECT_EQ(updated.error().code, ErrorCode::Invalid);
    EXPECT_EQ(removed.error().code, ErrorCode::Invalid);
    // The refusal comes from the client itself, before anything reaches the service.
    EXPECT_TRUE(service.requests().isEmpty());

    // A 204 has no body to parse. It must read as success with no rows and not as broken JSON.
    service.reply(u"/rest/v1/requests"_s, {204, {}, {}});
    const Result<QJsonArray> renamed = test::runToCompletion(
        client.from(u"requests"_s).eq(u"slug"_s, u"s1"_s).update({{u"message"_s, u"New"_s}}));
    ASSERT_TRUE(renamed.ok());
    EXPECT_TRUE(renamed.value().isEmpty());
    EXPECT_EQ(service.requests().first().method, "PATCH");
    // Only the filter is in the query: the select=* that a read gets by default is not added to an
    // update.
    EXPECT_EQ(service.requests().first().query, u"slug=eq.s1"_s);
}

TEST_F(TableQueryTest, ServiceErrorsKeepTheirCode)
{
    // The reply carries two codes. The one in the body becomes serviceCode, while the HTTP status
    // is kept separately in status.
    service.reply(u"/rest/v1/items"_s,
                  {409, R"({"code":"23505","details":null,"hint":null,"message":"duplicate key"})", {}});
    const Result<QJsonArray> inserted =
        test::runToCompletion(client.from(u"items"_s).insert(QJsonArray{QJsonObject{{u"id"_s, u"X"_s}}}));
    ASSERT_FALSE(inserted.ok());
    EXPECT_EQ(inserted.error().serviceCode, u"23505"_s);
    EXPECT_EQ(inserted.error().status, 409);
}

TEST_F(TableQueryTest, RefusesATableNameThatIsNotPlain)
{
    // Put into the address as it stands, this name would bring a query parameter of its own.
    const Result<QJsonArray> rows = test::runToCompletion(client.from(u"items?select=secret"_s).get());
    EXPECT_EQ(rows.error().code, ErrorCode::Invalid);
    EXPECT_TRUE(service.requests().isEmpty());
}

// Sent as nobody, the row rules would answer an empty list that reads as an account without rows.
TEST_F(TableQueryTest, WithoutAUsableSessionAQueryFailsAsUnauthorizedAndIsNeverSent)
{
    // An answer is ready on purpose: if the query were sent after all, it would succeed with an
    // empty list and the test would fail.
    service.reply(u"/rest/v1/items"_s, {200, "[]", {}});
    service.reply(u"/auth/v1/token"_s, {400, R"({"error":"invalid_grant","error_description":"Invalid Refresh Token: Refresh Token Not Found"})", {}});
    // The second session was granted 7200 seconds ago for 3600, so it ran out an hour ago and
    // needs the refresh that the service refuses above.
    const struct {
        const char* name;
        std::optional<AuthSession> stored;
    } cases[] = {
        {"no session stored", std::nullopt},
        {"spent token whose refresh is refused", test::makeSession(clock.now().addSecs(-7200), 3600, u"spent"_s)},
    };
    for (const auto& [name, stored] : cases) {
        SCOPED_TRACE(name);
        // Each case has its own store and client; the fixture's client holds a usable session and
        // would not show the failure.
        test::MemorySecretStore secrets;
        if (stored)
            storeSession(secrets, *stored);
        BackendClient signedOut{{service.url(), u"publishable-key"_s, {}, {}}, secrets, clock, QUrl(u"corvane://auth-callback"_s)};
        const Result<QJsonArray> rows = test::runToCompletion(signedOut.from(u"items"_s).select(u"id"_s).get());
        ASSERT_FALSE(rows.ok());
        EXPECT_EQ(rows.error().code, ErrorCode::Unauthorized);
        // The service is shared by both cases, so this count also covers the requests of the case
        // before.
        EXPECT_EQ(service.count(u"/rest/v1/items"_s), 0);
    }
}

// What a sync does when its request is dropped: notes how it ended, asks the session and queries again.
QCoro::Task<> queryUntilDropped(BackendClient& client, std::vector<ErrorCode>* ends)
{
    for (int round = 0; round < 3; ++round) {
        const Result<QJsonArray> rows = co_await client.from(u"items"_s).select(u"id"_s).get();
        // A query that succeeds is noted as Invalid, so it can't pass for the Cancelled the test
        // expects.
        ends->push_back(rows.ok() ? ErrorCode::Invalid : rows.error().code);
        if (rows.ok())
            co_return;
        (void)co_await client.auth().session();
    }
}

// A client destroyed with requests in flight (the application quitting while a sync waits on a silent
// backend): each waiter wakes to "dropped" while the client's facets still exist, and what it does next
// (the session, another query) is dropped the same way instead of reaching a destroyed facet.
TEST(BackendClientTeardown, RequestsInFlightAreDroppedWhileTheFacetsStillExist)
{
    QTcpServer silent;  // takes connections, never answers
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    ManualClock clock;
    test::MemorySecretStore store;
    storeSession(store, test::makeSession(clock.now(), 3600, u"user-token"_s));
    auto client = std::make_unique<BackendClient>(
        BackendConfiguration{QUrl(u"http://127.0.0.1:%1"_s.arg(silent.serverPort())), u"publishable-key"_s, {}, {}},
        store, clock, QUrl(u"corvane://auth-callback"_s));
    std::vector<ErrorCode> ends;
    // The task runs at once up to its first wait. It keeps a reference to the client and a pointer
    // to ends, so ends is declared before it.
    QCoro::Task<> waiting = queryUntilDropped(*client, &ends);
    // Waits for the connection, so that the client is destroyed with a request under way and not
    // before it was sent.
    ASSERT_TRUE(QTest::qWaitFor([&] { return silent.hasPendingConnections(); }, 10000));

    client.reset();
    // No event loop runs between the reset and this check, so all three rounds must have ended
    // inside the client's destructor.
    ASSERT_EQ(ends.size(), 3u);
    for (const ErrorCode end : ends)
        EXPECT_EQ(end, ErrorCode::Cancelled);
    EXPECT_TRUE(waiting.isReady());
}

}  // namespace
}  // namespace corvane
