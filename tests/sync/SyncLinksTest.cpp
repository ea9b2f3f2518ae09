// Share and request links over a fake backend: slugs, the share cache, the workspace filter, a failing
// random source, and the decoding of listed request rows.

#include "SyncFixture.h"
#include "backend/R2Media.h"
#include "backend/SessionFixtures.h"
#include "backend/SyncBackendRemote.h"
#include "backend/client/BackendClient.h"
#include "support/ScriptedServer.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

// Sixteen bytes are 128 bits; at 6 bits a character that takes 21 full characters and one more for
// the last 2 bits, hence 22 without padding.
const QRegularExpression slugShape(u"^[A-Za-z0-9_-]{22}$"_s);

class SyncLinks : public SyncFixture {
protected:
    // The base has a path and no slash at its end, so the links must come out as "/app/s/..." and
    // "/app/r/...". It belongs to the engine object: a test that calls makeEngine() has to set it
    // again.
    SyncLinks() { sync->setShareBase(QUrl(u"https://site.example/app"_s)); }
};

TEST(SyncSlug, IsTwentyTwoUrlSafeCharactersFromSixteenRandomBytes)
{
    // The last character carries only 2 bits of data, filled up with four zeros: for all ones that
    // is 110000, or 48, which is "w" in base64. In the third case the bytes fb ef fb split into
    // 62, 62, 63, 59, in plain base64 "++/7", which becomes "--_7" in the slug.
    const struct {
        const char* name;
        QByteArray bytes;
        QString slug;
    } cases[] = {
        {"zeros", QByteArray(16, '\0'), u"AAAAAAAAAAAAAAAAAAAAAA"_s},
        {"all ones: the characters that need replacing", QByteArray(16, '\xff'), u"_____________________w"_s},
        {"0xfb 0xef: plus and slash", QByteArray::fromHex("fbeffbeffbeffbeffbeffbeffbeffbef"), u"--_77_vv--_77_vv--_77w"_s},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // The source fills the array it is handed and returns whether it succeeded. A fixed one
        // makes the encoding predictable.
        const auto slug = SyncSlug::make([&](QByteArray& bytes) {
            bytes = test.bytes;
            return true;
        });
        ASSERT_TRUE(slug.ok());
        EXPECT_EQ(slug.value(), test.slug);
        EXPECT_TRUE(slugShape.match(slug.value()).hasMatch());
    }

    // These slugs come from the default source. With 128 random bits a repeat among 200 is
    // practically impossible, so a smaller set means that the source is broken.
    QSet<QString> seen;
    for (int i = 0; i < 200; ++i) {
        const auto slug = SyncSlug::make();
        ASSERT_TRUE(slug.ok());
        EXPECT_TRUE(slugShape.match(slug.value()).hasMatch()) << slug.value().toStdString();
        seen.insert(slug.value());
    }
    EXPECT_EQ(seen.size(), 200);

    // Three sources that must not yield a slug: one that reports failure, one that reports success
    // but leaves the array a byte short, and one that is not set. The second shows that the
    // returned flag alone is not enough and the length has to be checked too.
    for (const auto& failing : std::vector<SyncSlug::RandomSource>{[](QByteArray&) { return false; },
                                                                    [](QByteArray& bytes) { bytes.chop(1); return true; },
                                                                    {}}) {
        EXPECT_FALSE(SyncSlug::make(failing).ok());
    }
}

TEST_F(SyncLinks, ANewShareIsInsertedCachedAndThenServedWithoutNetworkOrWorkspace)
{
    signIn();
    const auto link = runToCompletion(sync->link(SyncKind::Recording, u"R-1"_s));
    ASSERT_TRUE(link.ok()) << link.error().detail.toStdString();
    ASSERT_EQ(remote.inserted.size(), 1u);
    const QJsonObject share = remote.inserted.front();
    const QString slug = share.value(u"slug"_s).toString();
    EXPECT_TRUE(slugShape.match(slug).hasMatch());
    // The whole object is compared, so an extra column would fail as well. The row carries the
    // workspace in upper case, while QUuid::toString gives lower case, hence the toUpper().
    EXPECT_EQ(share, (QJsonObject{{u"slug"_s, slug},
                                   {u"workspace_id"_s, testWorkspace.toString(QUuid::WithoutBraces).toUpper()},
                                   {u"kind"_s, u"recording"_s},
                                   {u"item_id"_s, u"R-1"_s}}));
    EXPECT_EQ(link.value(), QUrl(u"https://site.example/app/s/"_s + slug));
    // The order matters: the lookup comes first, and a row is inserted only because the lookup
    // found none.
    EXPECT_EQ(remote.calls, (std::vector<QString>{u"share recording/R-1 in "_s + testWorkspace.toString(QUuid::WithoutBraces),
                                                  u"insert-share "_s + slug}));
    // Read back from the file and not from the engine, to show that the slug was saved and would
    // survive a restart.
    EXPECT_EQ(SyncState::fromJson(readFile(statePath()).value())->shares->value(u"recording/R-1"_s), slug);

    // From here on the engine has no workspace and every remote call would fail, so only the
    // cached slug can still produce the link. The call count staying at 2 confirms that nothing
    // was asked.
    sync->setWorkspaceID(std::nullopt);
    remote.failure = [](const QString&) { return std::optional(Error{ErrorCode::Network, u"offline"_s}); };
    const auto again = runToCompletion(sync->link(SyncKind::Recording, u"R-1"_s));
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.value(), link.value());
    EXPECT_EQ(remote.calls.size(), 2u);
}

TEST_F(SyncLinks, AnExistingShareRowIsReusedAndABadOneRefused)
{
    // The unknown "created_at" column does no harm, but a row without "item_id" is refused even
    // though its slug is plain. The last two slugs would change the link they are put into: "../x"
    // climbs out of "/s/" and "a?b=c" starts a query.
    const struct {
        const char* name;
        QJsonObject row;
        bool ok;
    } cases[] = {
        {"a row of another computer",
         {{u"slug"_s, u"abcDEF123_-abcDEF123_-"_s}, {u"workspace_id"_s, u"w"_s}, {u"kind"_s, u"note"_s}, {u"item_id"_s, u"N"_s}, {u"created_at"_s, u"x"_s}}, true},
        {"no item_id", {{u"slug"_s, u"abc"_s}, {u"workspace_id"_s, u"w"_s}, {u"kind"_s, u"note"_s}}, false},
        {"a slug that leaves the path", {{u"slug"_s, u"../x"_s}, {u"workspace_id"_s, u"w"_s}, {u"kind"_s, u"note"_s}, {u"item_id"_s, u"N"_s}}, false},
        {"a slug with a query", {{u"slug"_s, u"a?b=c"_s}, {u"workspace_id"_s, u"w"_s}, {u"kind"_s, u"note"_s}, {u"item_id"_s, u"N"_s}}, false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        QFile::remove(statePath());  // no slug cached by the case before
        // Built after the state file is removed, because the engine takes up its saved state from
        // there; the old engine would also still hold the earlier slug in memory.
        makeEngine();
        signIn();
        sync->setShareBase(QUrl(u"https://site.example/"_s));
        remote.inserted.clear();
        remote.reply = [&](const QString&) { return QJsonArray{test.row}; };
        const auto link = runToCompletion(sync->link(SyncKind::Note, u"N"_s));
        EXPECT_EQ(link.ok(), test.ok);
        // A bad row is an error and not the same as no row. Inserting after it would give the
        // record a second share.
        EXPECT_TRUE(remote.inserted.empty());
        if (test.ok) {
            EXPECT_EQ(link.value(), QUrl(u"https://site.example/s/abcDEF123_-abcDEF123_-"_s));
            EXPECT_EQ(sync->state().shares->value(u"note/N"_s), u"abcDEF123_-abcDEF123_-"_s);
        } else {
            // The share cache is optional and may not exist yet, so its presence is tested before
            // the key is looked up.
            EXPECT_FALSE(sync->state().shares && sync->state().shares->contains(u"note/N"_s));
        }
    }
}

TEST_F(SyncLinks, WithoutAWorkspaceOrRandomnessNothingIsAskedOrInserted)
{
    // signIn() has not been called, so the engine has no workspace. Both calls must fail before
    // they reach the remote.
    const auto share = runToCompletion(sync->link(SyncKind::Note, u"N"_s));
    const auto request = runToCompletion(sync->createRequest(u"AAAAAAAAAAAAAAAAAAAAAA"_s, u"Send me screenshots"_s));
    for (const auto* error : {&share.error(), &request.error()}) {
        // The same constant is both the detail and the service code, so a caller can recognise
        // this case without parsing a message.
        EXPECT_EQ(error->detail, Sync::noWorkspace);
        EXPECT_EQ(error->serviceCode, Sync::noWorkspace);
    }
    EXPECT_TRUE(remote.calls.empty());

    signIn();
    // With a workspace set, the lookup may now go out, and it is the making of the slug that
    // fails. This is why the check below looks for insert calls only and not for an empty call
    // list.
    sync->setRandomSource([](QByteArray&) { return false; });
    EXPECT_FALSE(runToCompletion(sync->link(SyncKind::Note, u"N"_s)).ok());
    EXPECT_FALSE(sync->newSlug().ok());
    // createRequest takes its slug from the caller, so it has to check it: an empty one, one that
    // climbs out of the path, and one whose characters are fine except for a "?".
    for (const QString& notASlug : {QString(), u"../x"_s, u"AAAAAAAAAAAAAAAAAAAAA?"_s})
        EXPECT_FALSE(runToCompletion(sync->createRequest(notASlug, u"t"_s)).ok());
    EXPECT_TRUE(remote.callsStartingWith(u"insert"_s).isEmpty());
    EXPECT_FALSE(sync->state().shares);

    // A failed insert leaves the cache alone too.
    sync->setRandomSource(SyncSlug::systemRandom);
    // Fails the insert only. The lookup before it still succeeds, so the test reaches the step
    // after which a slug would be cached.
    remote.failure = [](const QString& call) -> std::optional<Error> {
        if (call.startsWith(u"insert-share"_s))
            return Error{ErrorCode::Server, u"HTTP 500"_s, 500};
        return std::nullopt;
    };
    const auto failed = runToCompletion(sync->link(SyncKind::Note, u"N"_s));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().status, 500);
    // A slug is cached only once its insert has succeeded; otherwise the cache would serve a link
    // that may have no row behind it.
    EXPECT_FALSE(sync->state().shares);
}

TEST_F(SyncLinks, RequestsAreCreatedRenamedAndListed)
{
    signIn();
    // The second title is a null QString. It must be sent as an empty string and not as JSON null,
    // which isString() below pins down.
    for (const QString& title : {u"Bug reports"_s, QString()}) {
        remote.inserted.clear();
        const QString slug = sync->newSlug().value();
        EXPECT_TRUE(slugShape.match(slug).hasMatch());
        const auto link = runToCompletion(sync->createRequest(slug, title));
        ASSERT_TRUE(link.ok());
        ASSERT_EQ(remote.inserted.size(), 1u);
        const QJsonObject body = remote.inserted.front();
        EXPECT_EQ(body.value(u"slug"_s), QJsonValue(slug));
        EXPECT_EQ(body.value(u"message"_s), QJsonValue(title));
        EXPECT_TRUE(body.value(u"message"_s).isString());
        EXPECT_EQ(link.value(), QUrl(u"https://site.example/app/r/"_s + slug));
        // Requests don't go into the share cache, which is keyed by record.
        EXPECT_FALSE(sync->state().shares);
    }

    remote.inserted.clear();
    ASSERT_TRUE(runToCompletion(sync->renameRequest(u"slug-1"_s, QString())).ok());
    EXPECT_EQ(remote.calls.back(), u"update-request slug-1"_s);
    // The update sends the message and nothing else, so a rename can't alter the other columns. An
    // empty title is sent as "" here too.
    EXPECT_EQ(remote.inserted, (std::vector<QJsonObject>{{{u"message"_s, u""_s}}}));
}

// A copy clicked again while the account holds the first, or after a try that failed once the account may
// have taken it: one making at a time per record or request, each retry with the slug of the first try.
TEST_F(SyncLinks, ATryAfterAnotherMakesTheSameLinkAndNeverASecondRow)
{
    signIn();
    const QString share = u"share recording/R-1 in "_s + testWorkspace.toString(QUuid::WithoutBraces);

    // Clicked twice while the account answers: one lookup, one insert, the same link for both.
    QCoro::Task<Result<QUrl>> first = sync->link(SyncKind::Recording, u"R-1"_s);
    // A QCoro::Task starts running as soon as it is called, so both makings are under way before
    // the event loop runs for either. The second has to wait for the first and take over its link.
    QCoro::Task<Result<QUrl>> second = sync->link(SyncKind::Recording, u"R-1"_s);
    const Result<QUrl> firstLink = runToCompletion(std::move(first));
    const Result<QUrl> secondLink = runToCompletion(std::move(second));
    ASSERT_TRUE(firstLink.ok() && secondLink.ok());
    EXPECT_EQ(firstLink.value(), secondLink.value());
    EXPECT_EQ(remote.callsStartingWith(u"share "_s).size(), 1);
    EXPECT_EQ(remote.callsStartingWith(u"insert-share"_s).size(), 1);

    // The insert fails (the account may still have written it): the next try sends the same slug again.
    remote.calls.clear();
    // Captured by reference, so setting it to false later lets the inserts through without
    // replacing the function.
    bool failing = true;
    remote.failure = [&](const QString& call) -> std::optional<Error> {
        if (failing && call.startsWith(u"insert-share"_s))
            return Error{ErrorCode::Timeout, u"no answer"_s};
        return std::nullopt;
    };
    ASSERT_FALSE(runToCompletion(sync->link(SyncKind::Note, u"N"_s)).ok());
    failing = false;
    const Result<QUrl> retried = runToCompletion(sync->link(SyncKind::Note, u"N"_s));
    ASSERT_TRUE(retried.ok());
    const QStringList inserts = remote.callsStartingWith(u"insert-share"_s);
    ASSERT_EQ(inserts.size(), 2);
    // The call text ends in the slug, so equal texts mean that the retry sent the slug of the
    // failed try.
    EXPECT_EQ(inserts.at(0), inserts.at(1));
    // The call reads "insert-share <slug>", so everything after the first space is the slug, which
    // is also the last part of the link's path.
    EXPECT_EQ(retried.value().fileName(), inserts.at(1).section(u' ', 1));

    // A request: a retry while the first runs waits for it and asks nothing more; one with another title
    // writes the same slug with it; a retry after a failure writes the same slug again.
    remote.calls.clear();
    remote.inserted.clear();
    // The caller keeps the slug of a request and passes it in again; that is what ties a retry to
    // its first try.
    const QString slug = sync->newSlug().value();
    QCoro::Task<Result<QUrl>> made = sync->createRequest(slug, u"Bug"_s);
    QCoro::Task<Result<QUrl>> again = sync->createRequest(slug, u"Bug"_s);
    EXPECT_EQ(runToCompletion(std::move(made)).value(), QUrl(u"https://site.example/app/r/"_s + slug));
    EXPECT_EQ(runToCompletion(std::move(again)).value(), QUrl(u"https://site.example/app/r/"_s + slug));
    // One insert for two calls with the same title, and no lookup: unlike a share, a request is
    // not searched for first.
    EXPECT_EQ(remote.calls, (std::vector<QString>{u"insert-request "_s + slug}));
    ASSERT_TRUE(runToCompletion(sync->createRequest(slug, u"Checkout bug"_s)).ok());
    // A changed title is written again, but under the same slug, so the link already handed out
    // stays valid and only its message changes.
    EXPECT_EQ(remote.calls, (std::vector<QString>{u"insert-request "_s + slug, u"insert-request "_s + slug}));
    EXPECT_EQ(remote.inserted.back().value(u"message"_s), u"Checkout bug"_s);

    const QString other = sync->newSlug().value();
    // A different slug is used so that the request made above can't answer for this one, and every
    // call fails until the function is cleared.
    remote.failure = [](const QString&) -> std::optional<Error> { return Error{ErrorCode::Timeout, u"no answer"_s}; };
    ASSERT_FALSE(runToCompletion(sync->createRequest(other, u"Bug"_s)).ok());
    remote.failure = {};
    ASSERT_TRUE(runToCompletion(sync->createRequest(other, u"Bug"_s)).ok());
    EXPECT_EQ(remote.callsStartingWith(u"insert-request "_s + other).size(), 2);
}

TEST_F(SyncLinks, ListedRequestRowsDecodeWithNullFieldsAndFailWithoutTheirTime)
{
    const QJsonObject full{{u"slug"_s, u"s1"_s}, {u"message"_s, u"Hi"_s}, {u"active"_s, true}, {u"kind"_s, u"screenshot"_s},
                           {u"created_at"_s, u"2026-01-02T00:00:00Z"_s}};
    // Both helpers change a copy, so the complete row stays intact for the other cases.
    const auto without = [&](const QString& key) {
        QJsonObject row = full;
        row.remove(key);
        return row;
    };
    // QJsonObject::insert replaces the value of a key that is already there, so the row never
    // holds the key twice.
    const auto with = [&](const QString& key, const QJsonValue& value) {
        QJsonObject row = full;
        row.insert(key, value);
        return row;
    };
    QJsonObject nulls = full;
    nulls.insert(u"message"_s, QJsonValue::Null);
    nulls.insert(u"kind"_s, QJsonValue::Null);
    // The message may be absent or null, and the kind null; these decode to an empty optional. The
    // slug and the creation time are required, and a wrong type is an error and not the same as
    // absent: the number 3 as a message fails the row.
    const struct {
        const char* name;
        QJsonObject row;
        std::optional<SyncRequestLink> link;
    } cases[] = {
        {"complete", full, SyncRequestLink{u"s1"_s, u"Hi"_s, true, u"screenshot"_s, u"2026-01-02T00:00:00Z"_s}},
        {"null message and kind", nulls, SyncRequestLink{u"s1"_s, std::nullopt, true, std::nullopt, u"2026-01-02T00:00:00Z"_s}},
        {"no message", without(u"message"_s), SyncRequestLink{u"s1"_s, std::nullopt, true, u"screenshot"_s, u"2026-01-02T00:00:00Z"_s}},
        {"inactive", with(u"active"_s, false), SyncRequestLink{u"s1"_s, u"Hi"_s, false, u"screenshot"_s, u"2026-01-02T00:00:00Z"_s}},
        {"no created_at", without(u"created_at"_s), std::nullopt},
        {"null created_at", with(u"created_at"_s, QJsonValue::Null), std::nullopt},
        {"no slug", without(u"slug"_s), std::nullopt},
        {"active as text", with(u"active"_s, u"yes"_s), std::nullopt},
        {"message as a number", with(u"message"_s, 3), std::nullopt},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // A good row always comes first, so the failing cases show that one bad row fails the
        // whole listing and is not silently dropped. In the others, the row under test must come
        // second, in the order received.
        remote.reply = [&](const QString&) { return QJsonArray{full, test.row}; };
        const auto listed = runToCompletion(sync->requestLinks());
        ASSERT_EQ(listed.ok(), test.link.has_value());
        if (test.link) {
            ASSERT_EQ(listed.value().size(), 2u);
            EXPECT_EQ(listed.value().at(1), *test.link);
            EXPECT_EQ(listed.value().at(1).id(), u"s1"_s);
        }
    }
    EXPECT_EQ(remote.calls.back(), u"requests"_s);
}

TEST_F(SyncLinks, ALinkThatTakesItemsIsWatchedByAPullEveryFewSecondsUntilNoneDoes)
{
    signIn();
    // The reply reads this variable at the time of each call, so assigning to it changes what the
    // next listing returns. Other calls get an empty array.
    QJsonArray listed;
    remote.reply = [&](const QString& call) { return call == u"requests"_s ? listed : QJsonArray(); };
    EXPECT_FALSE(sync->isWatchingRequests());
    // No request link exists yet, so even a full refresh interval must bring no "changes" call.
    clock.advance(Sync::refreshInterval);
    settle();
    EXPECT_TRUE(remote.callsStartingWith(u"changes"_s).isEmpty()) << "nothing to watch: no pull of its own";

    // Creating a link switches the watch on by itself, before any listing has been asked for.
    ASSERT_TRUE(runToCompletion(sync->createRequest(sync->newSlug().value(), u"Bug"_s)).ok());
    EXPECT_TRUE(sync->isWatchingRequests()) << "a new link takes items";
    // settle() lets each pull finish before the clock moves on, so the total after each step
    // equals the number of steps: 1, 2, 3.
    for (int tick = 1; tick <= 3; ++tick) {
        clock.advance(Sync::receivedInterval);
        settle();
        EXPECT_EQ(remote.callsStartingWith(u"changes"_s).size(), tick) << "one pull a look";
    }

    // Has only a slug, a state and a creation time, which is enough for a row to decode.
    const QJsonObject link{{u"slug"_s, u"s1"_s}, {u"active"_s, true}, {u"created_at"_s, u"2026-01-02T00:00:00Z"_s}};
    QJsonObject off = link;
    off.insert(u"active"_s, false);
    // The order of the cases matters, because each starts from the watch the one before left. It
    // goes from on, after the creation above, to off, on and off again, so both directions of the
    // switch are covered.
    const struct {
        const char* name;
        QJsonArray rows;
        bool watched;
    } listings[] = {
        {"only a link switched off", {off}, false},
        {"an active one among them", {off, link}, true},
        {"none left", {}, false},
    };
    for (const auto& listing : listings) {
        SCOPED_TRACE(listing.name);
        listed = listing.rows;
        ASSERT_TRUE(runToCompletion(sync->requestLinks()).ok());
        EXPECT_EQ(sync->isWatchingRequests(), listing.watched);
        // Counted after the listing and just before the clock moves, so the difference holds only
        // what this one interval brings.
        const qsizetype before = remote.callsStartingWith(u"changes"_s).size();
        clock.advance(Sync::receivedInterval);
        settle();
        EXPECT_EQ(remote.callsStartingWith(u"changes"_s).size() - before, listing.watched ? 1 : 0);
    }
    // The last case left the watch off. An active link is ready in the reply, so the watch could
    // come on only if the failed listing were treated as an answer.
    remote.failure = [](const QString&) -> std::optional<Error> { return Error{ErrorCode::Server, u"down"_s, 503}; };
    listed = {link};
    EXPECT_FALSE(runToCompletion(sync->requestLinks()).ok());
    EXPECT_FALSE(sync->isWatchingRequests()) << "a failed listing leaves the watch as it was";
}

// A body run over the engine's remote on a scripted server, signed in; each script answers its path.
void overScriptedServer(const std::vector<std::pair<QByteArray, ScriptedServer::Reply>>& scripts,
                        const std::function<void(ScriptedServer&, SyncBackendRemote&)>& body)
{
    // Each object is handed some of those declared above it, so the order of declaration matters,
    // and destruction in reverse takes the remote down before what it uses. The clock starts at
    // the present time and the session lasts 3600 seconds from then, so it is valid while the body
    // runs.
    ManualClock clock(QDateTime::currentDateTimeUtc());
    ScriptedServer server(clock);
    for (const auto& [path, reply] : scripts)
        server.script(path, reply);
    MemorySecretStore secrets;
    storeSession(secrets, makeSession(clock.now(), 3600, u"user-token"_s));
    BackendClient client({server.url(), u"publishable-key"_s, {}, {}}, secrets, clock, QUrl());
    R2Media media(client.network(), server.url(), u"publishable-key"_s, R2Media::tokenOf(client.auth()));
    SyncBackendRemote remote(client, media);
    body(server, remote);
}

// What the backend receives for a share lookup: the record's kind and id within the engine's workspace.
TEST(SyncBackendRemoteShares, TheLookupAsksForTheRecordInTheWorkspaceOnly)
{
    // The body returns void, as the ASSERT macros need; a failed one leaves the body only. The
    // empty array is a successful answer meaning that no share was found.
    overScriptedServer({{"/rest/v1/shares", {200, "[]"}}}, [](ScriptedServer& server, SyncBackendRemote& remote) {
        const auto rows = runToCompletion(remote.selectShare(testWorkspace, SyncKind::Recording, u"R 1"_s));
        ASSERT_TRUE(rows.ok()) << rows.error().detail.toStdString();
        ASSERT_EQ(server.requests().size(), 1);
        // The recorded path still has its query attached, so it is parsed as a URL to separate the
        // two.
        const QUrl sent(QString::fromLatin1(server.requests().first().path));
        const QUrlQuery query(sent);
        EXPECT_EQ(sent.path(), u"/rest/v1/shares"_s);
        // The filters have the form "eq.<value>". They are fully decoded before the comparison,
        // because the space in "R 1" travels encoded.
        EXPECT_EQ(query.queryItemValue(u"workspace_id"_s, QUrl::FullyDecoded),
                  u"eq."_s + testWorkspace.toString(QUuid::WithoutBraces));
        EXPECT_EQ(query.queryItemValue(u"kind"_s, QUrl::FullyDecoded), u"eq.recording"_s);
        EXPECT_EQ(query.queryItemValue(u"item_id"_s, QUrl::FullyDecoded), u"eq.R 1"_s);
        EXPECT_EQ(query.queryItemValue(u"limit"_s), u"1"_s);
        EXPECT_EQ(server.requests().first().headers.value("authorization"), "Bearer user-token");
    });
}

// A share or request row is written by its slug, so a try sent again keeps the one row: a share as it is,
// a request with the message of the last try.
TEST(SyncBackendRemoteShares, RowsAreWrittenByTheirSlugSoATrySentAgainKeepsOneRow)
{
    // Status 201 with an empty body must count as success, since the insert has no row to read
    // back.
    overScriptedServer({{"/rest/v1/shares", {201, ""}}, {"/rest/v1/requests", {201, ""}}},
                       [](ScriptedServer& server, SyncBackendRemote& remote) {
        ASSERT_TRUE(runToCompletion(remote.insertShare({{u"slug"_s, u"s1"_s}})).ok());
        ASSERT_TRUE(runToCompletion(remote.insertRequest({{u"slug"_s, u"r1"_s}, {u"message"_s, u"Bug"_s}})).ok());
        ASSERT_EQ(server.requests().size(), 2);
        // In the order in which the body sent them, because the entries are matched with the
        // recorded requests by index.
        const struct {
            const char* table;
            const char* resolution;
        } expected[] = {{"/rest/v1/shares", "resolution=ignore-duplicates"},
                        {"/rest/v1/requests", "resolution=merge-duplicates"}};
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(expected[i].table);
            const QUrl sent(QString::fromLatin1(server.requests().at(i).path));
            EXPECT_EQ(sent.path(), QString::fromLatin1(expected[i].table));
            // Names the column that decides whether a row is a duplicate. The preference checked
            // next then says what happens to it: the share's existing row is left alone, the
            // request's is updated.
            EXPECT_EQ(QUrlQuery(sent).queryItemValue(u"on_conflict"_s), u"slug"_s);
            // Checked with contains() because a Prefer header can hold several preferences at
            // once.
            EXPECT_TRUE(server.requests().at(i).headers.value("prefer").contains(expected[i].resolution))
                << server.requests().at(i).headers.value("prefer").toStdString();
        }
    });
}

}  // namespace
}  // namespace corvane::test
