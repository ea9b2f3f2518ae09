/*
 * Checks how Account turns auth events, stored sessions and links into a status, a user, a hook
 * call and refresher calls, without a reachable service. The fixture wires a real auth object to
 * an in-memory store, a manual clock and a port where nobody listens, so a request made here
 * fails. Tests either fill the store and call start(), which follows the launch path, or call
 * start() first and then publish events by hand.
 */
#include "backend/Account.h"

#include "backend/FakeService.h"
#include "backend/SessionFixtures.h"
#include "backend/TokenRefresher.h"
#include "backend/client/BackendClient.h"
#include "foundation/Clock.h"
#include "support/Async.h"
#include "support/FakeWorkspace.h"

#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

class CountingRefresher final : public TokenRefresher {
public:
    int starts = 0;
    int stops = 0;
    void startRefreshing() override { ++starts; }
    void stopRefreshing() override { ++stops; }
};

// The real auth facet, with its event publication open so a test can play any event.
class PlayableAuth final : public BackendAuth {
public:
    using BackendAuth::BackendAuth;
    using BackendAuth::publish;
};

// The server is destroyed on return, which frees its port. The address stays well formed, so
// requests to it fail when they connect and not because of a bad URL.
QUrl closedPort()
{
    test::FakeService gone;
    return gone.url();  // nobody listens there once it is destroyed
}

class AccountTest : public ::testing::Test {
protected:
    explicit AccountTest(QUrl service = closedPort()) : m_service(std::move(service)) {}

    void start()
    {
        // Set before start(), since a stored session can call the hook during the launch.
        account.onSignedIn = [this] { ++hooks; };
        account.start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return account.status() != Account::Status::Loading; }, 20000));
    }

    // The order of these members matters: auth is built from the address, store, clock and network
    // above it, and account from auth, refresher and workspace.
    QUrl m_service;
    ManualClock clock;
    test::MemorySecretStore store;
    QNetworkAccessManager network;
    PlayableAuth auth{{m_service, u"k"_s, {}, {}}, store, clock, network, QUrl(u"corvane://auth-callback"_s)};
    CountingRefresher refresher;
    test::FakeWorkspace workspace;
    Account account{auth, refresher, workspace};
    int hooks = 0;
};

TEST_F(AccountTest, LaunchWithAStoredSessionSignsInOnce)
{
    // The session has to be in the store before start(), because the launch is what reads it.
    storeSession(store, test::makeSession(clock.now(), 3600));
    QSignalSpy statuses(&account, &Account::statusChanged);
    start();
    EXPECT_EQ(account.status(), Account::Status::SignedIn);
    // One change means that the account went from Loading straight to SignedIn, without passing
    // through SignedOut.
    EXPECT_EQ(statuses.count(), 1);
    EXPECT_EQ(refresher.starts, 1);
    EXPECT_EQ(hooks, 1);
    ASSERT_TRUE(account.user());
    EXPECT_EQ(account.name(), u"Ann"_s);
}

TEST_F(AccountTest, ExpiredStoredSessionIsStillTheInitialSession)
{
    // Made as of 7200 seconds ago with 3600 seconds to live, so it ran out an hour ago. The
    // service cannot be reached to renew it, and the launch must sign in all the same.
    storeSession(store, test::makeSession(clock.now().addSecs(-7200), 3600));
    start();
    EXPECT_EQ(account.status(), Account::Status::SignedIn);
}

TEST_F(AccountTest, LaunchWithoutASessionSignsOut)
{
    EXPECT_EQ(account.status(), Account::Status::Loading);
    start();
    EXPECT_EQ(account.status(), Account::Status::SignedOut);
    EXPECT_EQ(hooks, 0);
    EXPECT_EQ(refresher.starts, 0);
}

TEST_F(AccountTest, AnUnreadableItemSignsOut)
{
    storeSession(store, test::makeSession(clock.now(), 3600));
    // The item is there but cannot be read. The launch must then settle on SignedOut and not stay
    // in Loading.
    store.readable = false;
    start();
    EXPECT_EQ(account.status(), Account::Status::SignedOut);
}

TEST_F(AccountTest, EventsDriveStatusHookAndRefresher)
{
    const AuthSession ann = test::makeSession(clock.now(), 3600, u"a1"_s, u"Ann"_s);
    const AuthSession renamed = test::makeSession(clock.now(), 3600, u"a2"_s, u"Ann B"_s);
    // One event and what must hold after it. The three counters are totals since the launch, not
    // changes made by this step.
    struct Step {
        const char* name;
        AuthEvent event;
        std::optional<AuthSession> session;
        Account::Status status;
        bool needsNewPassword;
        int starts;
        int stops;
        int hooks;
        QString name_;
    };
    // The steps build on one another, so their order is part of the test. Starts and hooks rise
    // together when the account enters SignedIn: 1 at first, 2 after the sign-out, 3 after the
    // lost session. Stops rise with SignedOut and UserDeleted, which also clear the name. A
    // TokenRefreshed without a session signs out too, but leaves stops at 1 and the name at Ann.
    const Step steps[] = {
        {"signed in", AuthEvent::SignedIn, ann, Account::Status::SignedIn, false, 1, 0, 1, u"Ann"_s},
        {"token refreshed changes the user only", AuthEvent::TokenRefreshed, renamed, Account::Status::SignedIn, false,
         1, 0, 1, u"Ann B"_s},
        {"user updated", AuthEvent::UserUpdated, ann, Account::Status::SignedIn, false, 1, 0, 1, u"Ann"_s},
        {"password recovery", AuthEvent::PasswordRecovery, std::nullopt, Account::Status::SignedIn, true, 1, 0, 1,
         u"Ann"_s},
        {"mfa verified changes nothing", AuthEvent::MfaChallengeVerified, renamed, Account::Status::SignedIn, true, 1,
         0, 1, u"Ann"_s},
        {"signed out", AuthEvent::SignedOut, std::nullopt, Account::Status::SignedOut, false, 1, 1, 1, QString()},
        {"signed in again", AuthEvent::SignedIn, ann, Account::Status::SignedIn, false, 2, 1, 2, u"Ann"_s},
        {"a session event without a session", AuthEvent::TokenRefreshed, std::nullopt, Account::Status::SignedOut,
         false, 2, 1, 2, u"Ann"_s},
        {"back in by a refreshed token", AuthEvent::TokenRefreshed, ann, Account::Status::SignedIn, false, 3, 1, 3,
         u"Ann"_s},
        {"user deleted", AuthEvent::UserDeleted, std::nullopt, Account::Status::SignedOut, false, 3, 2, 3, QString()},
    };
    // Settles on SignedOut with an empty store and all counters at zero, which the first step
    // relies on.
    start();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // The checks follow without running the event loop, so the account has to handle an event
        // before publish() returns.
        auth.publish(step.event, step.session);
        EXPECT_EQ(account.status(), step.status);
        EXPECT_EQ(account.needsNewPassword(), step.needsNewPassword);
        EXPECT_EQ(refresher.starts, step.starts);
        EXPECT_EQ(refresher.stops, step.stops);
        EXPECT_EQ(hooks, step.hooks);
        EXPECT_EQ(account.name(), step.name_);
    }
}

TEST_F(AccountTest, ASameUserDoesNotNotify)
{
    const AuthSession ann = test::makeSession(clock.now(), 3600, u"a1"_s);
    start();
    auth.publish(AuthEvent::SignedIn, ann);
    QSignalSpy users(&account, &Account::userChanged);
    // The tokens differ but the user is the same, so userChanged must stay silent. The next event
    // changes the name and gives the one signal.
    auth.publish(AuthEvent::TokenRefreshed, test::makeSession(clock.now(), 3600, u"a2"_s));
    EXPECT_EQ(users.count(), 0);
    auth.publish(AuthEvent::TokenRefreshed, test::makeSession(clock.now(), 3600, u"a3"_s, u"Bo"_s));
    EXPECT_EQ(users.count(), 1);
}

TEST_F(AccountTest, NameIsEmptyWhenNotAString)
{
    start();
    AuthSession numeric = test::makeSession(clock.now(), 3600);
    // A number under full_name must give an empty name and not the text 5. The second half takes
    // the key away altogether, with the same result.
    numeric.user.userMetadata = JSONValue(JSONValue::Object{{u"full_name"_s, JSONValue(5)}});
    auth.publish(AuthEvent::SignedIn, numeric);
    EXPECT_EQ(account.name(), QString());
    numeric.user.userMetadata = JSONValue(JSONValue::Object{});
    auth.publish(AuthEvent::UserUpdated, numeric);
    EXPECT_EQ(account.name(), QString());
}

TEST_F(AccountTest, RejectedLinksGiveTheirSentence)
{
    start();
    // The host of the link picks the sentence: reset-password gives the reset one, and the other
    // cases give the confirmation one. A link with neither a code nor an error is refused as well.
    const struct {
        QString url;
        QString sentence;
    } cases[] = {
        {u"corvane://reset-password?error=access_denied&error_code=otp_expired"_s, Account::resetLinkFailed},
        {u"corvane://reset-password"_s, Account::resetLinkFailed},
        {u"corvane://auth-callback?error=access_denied"_s, Account::confirmLinkFailed},
        {u"corvane://auth-callback?code=abc"_s, Account::confirmLinkFailed},  // no verifier kept here
        {u"corvane:reset-password?code=abc"_s, Account::confirmLinkFailed},    // no host: not a reset link
    };
    for (const auto& [url, sentence] : cases) {
        SCOPED_TRACE(url.toStdString());
        const std::optional<QString> message = test::runToCompletion(account.handle(QUrl(url)));
        ASSERT_TRUE(message);
        EXPECT_EQ(*message, sentence);
        // A failed reset link must not leave the password form wanted, as there is no session to
        // set a password with.
        EXPECT_FALSE(account.needsNewPassword());
    }
}

TEST_F(AccountTest, SignOutWithTheServiceDownLeavesNoSession)
{
    storeSession(store, test::makeSession(clock.now(), 3600));
    // A verifier from an unfinished link flow is added, so sign-out has more to clear than the
    // session.
    store.items[BackendAuth::verifierKey] = "pending-verifier";
    start();
    ASSERT_EQ(account.status(), Account::Status::SignedIn);
    // Starts as true, so a relaunch hook that is never called fails the check too.
    bool storedAtRelaunch = true;
    workspace.onRelaunch = [&] { storedAtRelaunch = !store.items.empty(); };
    test::runToCompletion(account.signOut());
    EXPECT_EQ(workspace.relaunches, 1);
    EXPECT_FALSE(storedAtRelaunch);
    EXPECT_TRUE(store.items.empty());
    EXPECT_EQ(account.status(), Account::Status::SignedOut);
    EXPECT_EQ(refresher.stops, 1);

    // The relaunched process finds nothing to sign in with.
    PlayableAuth fresh({m_service, u"k"_s, {}, {}}, store, clock, network, QUrl());
    CountingRefresher freshRefresher;
    // New auth and account objects over the same store play the next process: they share none of
    // the old objects' memory, so a session could reach them through the store alone.
    Account relaunched(fresh, freshRefresher, workspace);
    relaunched.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return relaunched.status() != Account::Status::Loading; }, 20000));
    EXPECT_EQ(relaunched.status(), Account::Status::SignedOut);
}

TEST_F(AccountTest, WithoutASecretServiceNothingIsKeptButSignInStillWorksForTheRun)
{
    // Turned off before the launch, so the account meets a store it cannot use from the start. The
    // sign-in event must still be enough for SignedIn, with the session held in memory.
    store.available = false;
    start();
    EXPECT_EQ(account.status(), Account::Status::SignedOut);
    auth.publish(AuthEvent::SignedIn, test::makeSession(clock.now(), 3600));
    EXPECT_EQ(account.status(), Account::Status::SignedIn);
    EXPECT_TRUE(store.items.empty());
}

}  // namespace
}  // namespace corvane
