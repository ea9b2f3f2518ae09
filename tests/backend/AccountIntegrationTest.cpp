/*
 * Runs sign-up, sign-in, e-mail links, token refresh, sign-out and gateway tokens end to end
 * against a local backend that belongs to the running test. A Computer joins a secret store, a
 * client and an Account; a test waits for settled() and then drives the Account or the auth object
 * beneath it, whose events move the Account's status. Several Computers on one backend stand for
 * several devices, while two that share a store stand for two launches on one device. Mails are
 * read from the backend's outbox, and their links are followed as far as the deep link that
 * Account::handle takes.
 */
#include "backend/Account.h"
#include "backend/Credentials.h"
#include "backend/TokenRefresher.h"
#include "backend/client/BackendClient.h"
#include "foundation/Clock.h"
#include "support/Async.h"
#include "support/FakeWorkspace.h"
#include "support/LocalBackend.h"
#include "support/MemorySecretStore.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace corvane {
namespace {

// Stands in for the real refresher and counts the calls, so a test can tell one start from two
// without any token request being sent.
class CountingRefresher final : public TokenRefresher {
public:
    int starts = 0;
    int stops = 0;
    void startRefreshing() override { ++starts; }
    void stopRefreshing() override { ++stops; }
};

// One computer: its secret store, its client and its account, on a clock that starts at the real time
// (the service dates its tokens by it) and moves only when the test says.
struct Computer {
    // Members are initialised in the order of their declaration, so clock and ownStore exist
    // before store and client refer to them. Without a shared store the computer uses its own and
    // launches with nothing kept.
    explicit Computer(const test::LocalBackend& backend, test::MemorySecretStore* sharedStore = nullptr)
        : store(sharedStore ? *sharedStore : ownStore),
          client({backend.baseUrl(), backend.publishableKey(), backend.siteUrl(), {}}, store, clock,
                 QUrl(u"corvane://auth-callback"_s)),
          account(client.auth(), refresher, workspace)
    {
        // The hook is set before start(), so that a sign-in from a stored session at launch is
        // counted too. The lambda holds this, so a Computer must stay where it was built.
        account.onSignedIn = [this] { ++hooks; };
        account.start();
    }

    // Runs the event loop until start() has led out of Loading, and gives false after 20 seconds
    // without a result. A test needs true from here before it acts, or the outcome of the launch
    // could mix with that of its own first step.
    bool settled()
    {
        return QTest::qWaitFor([&] { return account.status() != Account::Status::Loading; }, 20000);
    }

    ManualClock clock{QDateTime::currentDateTimeUtc()};
    test::MemorySecretStore ownStore;
    // A reference, so that a later Computer can be handed this store and find what was kept in it.
    // The Computer that owns the store must outlive those that borrow it.
    test::MemorySecretStore& store;
    BackendClient client;
    CountingRefresher refresher;
    test::FakeWorkspace workspace;
    // Declared after the client, refresher and workspace it is built from. Members are destroyed
    // in reverse order, so the account goes before they do.
    Account account;
    int hooks = 0;
};

// Opens an e-mail link as a browser would and returns where it sends the user (the app's deep link).
QUrl follow(const QString& link)
{
    QNetworkAccessManager network;
    QNetworkRequest request{QUrl(link)};
    // The redirect is read and not followed: its target has the app's own scheme, which the
    // network manager cannot fetch.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = network.get(request);
    const bool finished = QTest::qWaitFor([&] { return reply->isFinished(); }, 20000);
    // A timeout or a reply without a Location header both end as an empty URL, which then fails
    // the caller's check of the host.
    const QUrl location = finished ? QUrl(QString::fromUtf8(reply->rawHeader("Location"))) : QUrl();
    reply->deleteLater();
    return location;
}

// Searches the outbox from its end, so of several mails of the same type the one listed last is
// returned. Without a match the result is nullopt, which callers assert on before they read the
// link.
std::optional<QJsonObject> lastMail(const test::LocalBackend& backend, const QString& type)
{
    const QList<QJsonObject> mails = backend.outbox();
    for (auto it = mails.rbegin(); it != mails.rend(); ++it) {
        if (it->value(u"type"_s).toString() == type)
            return *it;
    }
    return std::nullopt;
}

class AccountIntegration : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so a backend that did not start
    // is reported once with its own error and not as a string of failed requests.
    void SetUp() override { ASSERT_TRUE(backend.isRunning()) << backend.errorString().toStdString(); }

    test::LocalBackend backend;
};

class AccountIntegrationConfirming : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(backend.isRunning()) << backend.errorString().toStdString(); }

    // The first option is what sets this fixture apart: with it true, signUp reports that the
    // address must be confirmed and no session comes with the reply.
    test::LocalBackend backend{test::LocalBackend::Options{true, {}}};
};

TEST_F(AccountIntegration, SignUpWithoutConfirmationSignsInOnce)
{
    Computer computer(backend);
    ASSERT_TRUE(computer.settled());
    EXPECT_EQ(computer.account.status(), Account::Status::SignedOut);

    const Result<bool> mustConfirm =
        test::runToCompletion(computer.account.signUp(u"Ann"_s, u"ann+test@example.com"_s, u"correct horse 1"_s));
    ASSERT_TRUE(mustConfirm.ok()) << mustConfirm.error().detail.toStdString();
    // The value says whether the address must still be confirmed. False means that the sign-up has
    // already brought a session, so the checks below expect a full sign-in.
    EXPECT_FALSE(mustConfirm.value());
    EXPECT_EQ(computer.account.status(), Account::Status::SignedIn);
    EXPECT_EQ(computer.account.name(), u"Ann"_s);
    EXPECT_EQ(computer.account.user()->email, u"ann+test@example.com"_s);  // the "+" survived the trip
    EXPECT_EQ(computer.hooks, 1);
    // Hook and refresher are both checked for exactly one call, since a sign-up that published its
    // session twice would still end in the right status.
    EXPECT_EQ(computer.refresher.starts, 1);
    EXPECT_EQ(computer.store.items.count(BackendAuth::sessionKey), 1u);

    // The same address again is refused with the service's code.
    Computer other(backend);
    ASSERT_TRUE(other.settled());
    const Result<bool> again =
        test::runToCompletion(other.account.signUp(u"Ann"_s, u"ann+test@example.com"_s, u"correct horse 1"_s));
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(Account::message(again.error()), u"There's already an account with this email. Sign in instead."_s);
}

TEST_F(AccountIntegration, SignInAndItsFailures)
{
    {
        // This computer exists just to register the user. Its store goes with it at the end of the
        // block, so the next computer launches without a session.
        Computer first(backend);
        ASSERT_TRUE(first.settled());
        ASSERT_TRUE(test::runToCompletion(first.account.signUp(u"Bo"_s, u"bo@example.com"_s, u"long enough 1"_s)).ok());
    }
    Computer computer(backend);
    ASSERT_TRUE(computer.settled());
    // Signs in through the auth object and not the account, so the account can learn of the result
    // through the published events alone.
    const Result<AuthSession> wrong =
        test::runToCompletion(computer.client.auth().signIn(u"bo@example.com"_s, u"not it"_s));
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(Account::message(wrong.error()), u"Wrong email or password."_s);
    // A refused sign-in must not move the status: the account was SignedOut after launch and has
    // to be so still.
    EXPECT_EQ(computer.account.status(), Account::Status::SignedOut);

    const Result<AuthSession> right =
        test::runToCompletion(computer.client.auth().signIn(u"bo@example.com"_s, u"long enough 1"_s));
    ASSERT_TRUE(right.ok()) << right.error().detail.toStdString();
    EXPECT_EQ(computer.account.status(), Account::Status::SignedIn);
    EXPECT_EQ(computer.hooks, 1);
    EXPECT_EQ(computer.account.name(), u"Bo"_s);

    // The next launch on this computer signs in from the stored session, without a request.
    Computer relaunched(backend, &computer.store);
    ASSERT_TRUE(relaunched.settled());
    EXPECT_EQ(relaunched.account.status(), Account::Status::SignedIn);
    // The counters belong to the new Computer and begin at zero, so one means that this launch
    // signed in a single time, whatever the earlier computer counted.
    EXPECT_EQ(relaunched.hooks, 1);
    EXPECT_EQ(relaunched.refresher.starts, 1);
}

TEST_F(AccountIntegrationConfirming, SignUpWaitsForTheConfirmationLink)
{
    Computer computer(backend);
    ASSERT_TRUE(computer.settled());
    // The spy is made after the launch has settled, so the change from Loading to SignedOut is not
    // in its count.
    QSignalSpy statuses(&computer.account, &Account::statusChanged);
    const Result<bool> mustConfirm =
        test::runToCompletion(computer.account.signUp(u"Cy"_s, u"cy@example.com"_s, u"long enough 2"_s));
    ASSERT_TRUE(mustConfirm.ok()) << mustConfirm.error().detail.toStdString();
    EXPECT_TRUE(mustConfirm.value());
    // Gives events that are still queued a chance to arrive. Without this a late sign-in could
    // slip past the zero count below.
    QCoreApplication::processEvents();
    EXPECT_EQ(statuses.count(), 0);  // no signed-in event
    EXPECT_EQ(computer.account.status(), Account::Status::SignedOut);

    // The password is right here, so the refusal can come from the unconfirmed address alone, and
    // it has a sentence of its own.
    const Result<AuthSession> early =
        test::runToCompletion(computer.client.auth().signIn(u"cy@example.com"_s, u"long enough 2"_s));
    ASSERT_FALSE(early.ok());
    EXPECT_EQ(Account::message(early.error()), u"Confirm your email first. We sent you a link when you signed up."_s);

    const auto mail = lastMail(backend, u"signup"_s);
    ASSERT_TRUE(mail);
    // Opening the link is what confirms the address at the service. The redirect that comes back
    // holds the code that handle() exchanges for a session.
    const QUrl deepLink = follow(mail->value(u"link"_s).toString());
    EXPECT_EQ(deepLink.scheme(), u"corvane"_s);
    EXPECT_EQ(deepLink.host(), u"auth-callback"_s);

    // handle() returns the sentence to show on failure, so nullopt means that the link was
    // accepted.
    EXPECT_EQ(test::runToCompletion(computer.account.handle(deepLink)), std::nullopt);
    EXPECT_EQ(computer.account.status(), Account::Status::SignedIn);
    // A confirmation link signs in just as a reset link does, but it must not ask for a new
    // password.
    EXPECT_FALSE(computer.account.needsNewPassword());
    EXPECT_EQ(computer.hooks, 1);
    EXPECT_EQ(computer.store.items.count(BackendAuth::verifierKey), 0u);  // spent with its code

    // The same link a second time: the code is used up.
    Computer other(backend);
    ASSERT_TRUE(other.settled());
    EXPECT_EQ(test::runToCompletion(other.account.handle(deepLink)), Account::confirmLinkFailed);
}

TEST_F(AccountIntegration, ResetLinkAsksForANewPassword)
{
    {
        Computer first(backend);
        ASSERT_TRUE(first.settled());
        ASSERT_TRUE(test::runToCompletion(first.account.signUp(u"Di"_s, u"di@example.com"_s, u"old password 1"_s)).ok());
    }
    Computer computer(backend);
    ASSERT_TRUE(computer.settled());
    // The reset is requested on the same computer that later opens the link, because the verifier
    // that belongs to the link's code is kept in that computer's store.
    ASSERT_TRUE(test::runToCompletion(computer.account.sendPasswordReset(u"di@example.com"_s)).ok());
    const auto mail = lastMail(backend, u"recovery"_s);
    ASSERT_TRUE(mail);
    const QUrl deepLink = follow(mail->value(u"link"_s).toString());
    EXPECT_EQ(deepLink.host(), u"reset-password"_s);

    // The form is wanted by the time the link's session signs in, so the main window never shows first.
    std::optional<bool> wantedWhenSignedIn;
    // Reads the flag inside the status signal itself. A check after handle() has returned could
    // not tell whether the flag was set before or after the sign-in.
    QObject::connect(&computer.account, &Account::statusChanged, &computer.account, [&](Account::Status status) {
        if (status == Account::Status::SignedIn)
            wantedWhenSignedIn = computer.account.needsNewPassword();
    });
    EXPECT_EQ(test::runToCompletion(computer.account.handle(deepLink)), std::nullopt);
    EXPECT_TRUE(computer.account.needsNewPassword());
    EXPECT_EQ(computer.account.status(), Account::Status::SignedIn);
    // The optional starts empty, so this fails in two cases: when the flag was false at sign-in,
    // and when no SignedIn status was signalled at all.
    EXPECT_EQ(wantedWhenSignedIn, true);

    // Uses the session that the link brought, so the old password is not asked for. Success also
    // clears the wish for a new one.
    ASSERT_TRUE(test::runToCompletion(computer.account.setNewPassword(u"new password 2"_s)).ok());
    EXPECT_FALSE(computer.account.needsNewPassword());

    Computer elsewhere(backend);
    ASSERT_TRUE(elsewhere.settled());
    // Trying both passwords from another computer shows that the change reached the service and is
    // not just local state.
    EXPECT_FALSE(test::runToCompletion(elsewhere.client.auth().signIn(u"di@example.com"_s, u"old password 1"_s)).ok());
    EXPECT_TRUE(test::runToCompletion(elsewhere.client.auth().signIn(u"di@example.com"_s, u"new password 2"_s)).ok());

    // A reset link whose code is spent gives the reset sentence and changes nothing.
    Computer late(backend);
    ASSERT_TRUE(late.settled());
    EXPECT_EQ(test::runToCompletion(late.account.handle(deepLink)), Account::resetLinkFailed);
    EXPECT_FALSE(late.account.needsNewPassword());
    EXPECT_EQ(late.account.status(), Account::Status::SignedOut);
}

TEST_F(AccountIntegration, NameChangeIsStoredWithTheUser)
{
    Computer computer(backend);
    ASSERT_TRUE(computer.settled());
    ASSERT_TRUE(test::runToCompletion(computer.account.signUp(u"Ed"_s, u"ed@example.com"_s, u"long enough 3"_s)).ok());
    // Made after the sign-up, whose own user change would otherwise count here.
    QSignalSpy users(&computer.account, &Account::userChanged);
    const Result<Done> renamed = test::runToCompletion(computer.account.updateName(u"Eddie Ö"_s));
    ASSERT_TRUE(renamed.ok()) << renamed.error().detail.toStdString();
    EXPECT_EQ(computer.account.name(), u"Eddie Ö"_s);
    // At least one signal is required and the exact number is left open; the hook count below is
    // the strict one.
    EXPECT_GE(users.count(), 1);
    EXPECT_EQ(computer.hooks, 1);  // a user update is no new sign-in

    Computer elsewhere(backend);
    ASSERT_TRUE(elsewhere.settled());
    ASSERT_TRUE(test::runToCompletion(elsewhere.client.auth().signIn(u"ed@example.com"_s, u"long enough 3"_s)).ok());
    // This computer has its own store, so the name can have come from the service alone. The
    // letter outside ASCII shows that the encoding holds both ways.
    EXPECT_EQ(elsewhere.account.name(), u"Eddie Ö"_s);
}

TEST_F(AccountIntegration, SessionIsRefreshedBeforeItExpires)
{
    Computer computer(backend);
    ASSERT_TRUE(computer.settled());
    const Result<BackendAuth::SignUpResult> signedUp = test::runToCompletion(
        computer.client.auth().signUp(u"fi@example.com"_s, u"long enough 4"_s, {}, QUrl()));
    ASSERT_TRUE(signedUp.ok() && signedUp.value().session);
    const AuthSession first = *signedUp.value().session;
    // Seconds from now until the refresh is due: the time to expiry less the margin. Were 3600
    // seconds left and the margin 90, this would be 3510.
    const qint64 untilRefresh = computer.clock.now().secsTo(first.expiresAt) - BackendAuth::refreshMarginSeconds;

    // Stops one second short of the due time. The short real wait then lets a refresh that started
    // too early show itself before the token is compared.
    computer.clock.advance(std::chrono::seconds(untilRefresh - 1));
    QTest::qWait(100);
    EXPECT_EQ(test::runToCompletion(computer.client.auth().session()).value().accessToken, first.accessToken);

    computer.clock.advance(1s);
    // Watches the stored item and does not ask for the session, so the change is left to the
    // timer. A missing item counts as not yet refreshed; the wait ends once an item exists that no
    // longer holds the old refresh token.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto stored = computer.store.items.find(BackendAuth::sessionKey);
            return stored != computer.store.items.end() && !stored->second.contains(first.refreshToken.toUtf8());
        },
        20000));
    const Result<AuthSession> refreshed = test::runToCompletion(computer.client.auth().session());
    ASSERT_TRUE(refreshed.ok());
    EXPECT_NE(refreshed.value().refreshToken, first.refreshToken);
    EXPECT_EQ(computer.account.status(), Account::Status::SignedIn);
    // A refresh replaces the tokens but is no new sign-in, so hook and refresher stay at their
    // first call.
    EXPECT_EQ(computer.hooks, 1);
    EXPECT_EQ(computer.refresher.starts, 1);
}

TEST_F(AccountIntegration, SignOutEndsEverySessionAndRelaunches)
{
    Computer computer(backend);
    ASSERT_TRUE(computer.settled());
    ASSERT_TRUE(test::runToCompletion(computer.account.signUp(u"Gu"_s, u"gu@example.com"_s, u"long enough 5"_s)).ok());
    // A second device of the same user with its own store and its own session, which the sign-out
    // on the first one must end as well.
    Computer laptop(backend);
    ASSERT_TRUE(laptop.settled());
    ASSERT_TRUE(test::runToCompletion(laptop.client.auth().signIn(u"gu@example.com"_s, u"long enough 5"_s)).ok());

    test::runToCompletion(computer.account.signOut());
    EXPECT_EQ(computer.workspace.relaunches, 1);
    // The whole store is checked and not just the session item, so nothing of the account may stay
    // behind.
    EXPECT_TRUE(computer.store.items.empty());
    EXPECT_EQ(computer.account.status(), Account::Status::SignedOut);

    // Global scope: the laptop's session is gone on the service too.
    EXPECT_FALSE(test::runToCompletion(laptop.client.auth().refreshSession()).ok());
}

TEST_F(AccountIntegration, SignOutWithTheServiceDownStillForgetsTheSession)
{
    Computer computer(backend);
    ASSERT_TRUE(computer.settled());
    ASSERT_TRUE(test::runToCompletion(computer.account.signUp(u"Ha"_s, u"ha@example.com"_s, u"long enough 6"_s)).ok());
    // Stopped after the sign-up, so there is a session to sign out of but no service to tell about
    // it.
    ASSERT_TRUE(backend.stop());

    // Starts as true, so the test also fails if the relaunch hook is never called.
    bool keptAtRelaunch = true;
    // Looks at the store at the moment of the relaunch. The session must be gone by then, since a
    // new process reads the store and would sign in again.
    computer.workspace.onRelaunch = [&] { keptAtRelaunch = computer.store.items.count(BackendAuth::sessionKey) > 0; };
    test::runToCompletion(computer.account.signOut());
    EXPECT_EQ(computer.workspace.relaunches, 1);
    EXPECT_FALSE(keptAtRelaunch);

    Computer relaunched(backend, &computer.store);
    ASSERT_TRUE(relaunched.settled());
    EXPECT_EQ(relaunched.account.status(), Account::Status::SignedOut);
}

TEST_F(AccountIntegration, NoConnectionGivesTheNoConnectionSentence)
{
    Computer computer(backend);
    ASSERT_TRUE(computer.settled());
    // The launch has already settled, so the lost connection concerns the sign-in alone.
    ASSERT_TRUE(backend.stop());
    const Result<AuthSession> offline =
        test::runToCompletion(computer.client.auth().signIn(u"io@example.com"_s, u"whatever 1"_s));
    ASSERT_FALSE(offline.ok());
    EXPECT_EQ(Account::message(offline.error()), u"No connection. Check your internet and try again."_s);
}

TEST_F(AccountIntegration, RealtimeTokenFromTheGateway)
{
    Computer computer(backend);
    ASSERT_TRUE(computer.settled());
    ASSERT_TRUE(test::runToCompletion(computer.account.signUp(u"Jo"_s, u"jo@example.com"_s, u"long enough 7"_s)).ok());
    // Built on the computer's own auth object and clock, so its requests use the session of the
    // sign-up above.
    Credentials credentials(computer.client.auth(), computer.clock, backend.baseUrl(), backend.publishableKey());
    const Result<Credentials::RealtimeToken> token = test::runToCompletion(credentials.fetchRealtimeToken());
    ASSERT_TRUE(token.ok()) << token.error().detail.toStdString();
    EXPECT_FALSE(token.value().token.isEmpty());
    // The gateway writes fractional seconds; the expiry reads as about fourteen minutes away.
    EXPECT_NEAR(computer.clock.now().secsTo(token.value().expires), 840, 30);

    // Started by hand, because the account was given the counting refresher and so never starts
    // this one.
    credentials.startRefreshing();
    // The call that finds a token also takes it out of the cache, so the wait itself uses up the
    // token it was waiting for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return credentials.cachedRealtimeAuth().has_value(); }, 20000));
    credentials.stopRefreshing();

    // Signed out, the gateway is not even asked.
    Computer signedOut(backend);
    ASSERT_TRUE(signedOut.settled());
    Credentials none(signedOut.client.auth(), signedOut.clock, backend.baseUrl(), backend.publishableKey());
    const Result<Credentials::RealtimeToken> refused = test::runToCompletion(none.fetchRealtimeToken());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().detail, u"sem Conta: entre pra usar a IA"_s);
}

TEST_F(AccountIntegration, OAuthGrantsAreListedAndRevoked)
{
    Computer computer(backend);
    ASSERT_TRUE(computer.settled());
    ASSERT_TRUE(test::runToCompletion(computer.account.signUp(u"Ka"_s, u"ka@example.com"_s, u"long enough 8"_s)).ok());
    // Puts the grant straight into the backend, without going through a consent page, and gives
    // back the client id that the list must show.
    const QString clientId = backend.addOAuthGrant(u"ka@example.com"_s, u"Assistant"_s, {u"openid"_s});
    ASSERT_FALSE(clientId.isEmpty());
    const Result<QList<OAuthGrant>> grants = test::runToCompletion(computer.client.auth().oauthGrants());
    ASSERT_TRUE(grants.ok()) << grants.error().detail.toStdString();
    ASSERT_EQ(grants.value().size(), 1);
    EXPECT_EQ(grants.value().first().clientId, clientId);
    EXPECT_EQ(grants.value().first().clientName, u"Assistant"_s);
    ASSERT_TRUE(test::runToCompletion(computer.client.auth().revokeOAuthGrant(clientId)).ok());
    // The list is fetched again after the revocation, so the check rests on the service's answer
    // and not on the earlier result.
    EXPECT_TRUE(test::runToCompletion(computer.client.auth().oauthGrants()).value().isEmpty());
}

}  // namespace
}  // namespace corvane
