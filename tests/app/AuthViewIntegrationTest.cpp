/*
 * Drives the sign-in screens through their real widgets, with the account, the client and a local
 * backend behind them. Each Computer is a separate machine with its own secret store, so several
 * can use one backend without sharing a session. The tests click and type, wait with shows() or
 * settled() while the event loop runs, then read the view, the account or the backend's mails. A
 * mailed link is followed by hand and its redirect target passed to the account.
 */
#include "app/AccountAccess.h"
#include "app/AccountGate.h"
#include "app/AuthView.h"
#include "backend/Account.h"
#include "backend/TokenRefresher.h"
#include "backend/client/BackendClient.h"
#include "foundation/Clock.h"
#include "support/Async.h"
#include "support/FakeWorkspace.h"
#include "support/LocalBackend.h"
#include "support/MemorySecretStore.h"

#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

// Both calls do nothing, so no token refresh is scheduled behind a test's back.
class IdleRefresher final : public TokenRefresher {
public:
    void startRefreshing() override {}
    void stopRefreshing() override {}
};

// One computer showing the sign-in gate over the local backend.
struct Computer {
    explicit Computer(const test::LocalBackend& backend)
        : client({backend.baseUrl(), backend.publishableKey(), backend.siteUrl(), {}}, store, clock,
                 QUrl(u"corvane://auth-callback"_s)),
          account(client.auth(), refresher, workspace), access(account, client.auth()),
          gate(access, [](QWidget* parent) {
              auto* main = new QLabel(u"signed in"_s, parent);
              main->setObjectName(u"main"_s);
              return main;
          })
    {
        // Constructing a Computer only starts the account; a test still waits with shows() before
        // it touches the view.
        account.start();
        gate.resize(1240, 820);
        gate.show();
    }

    // Null while the gate shows the "main" label. Ask again after the gate changes what it shows,
    // as the reset test does for the new-password form, instead of keeping an earlier pointer.
    AuthView* auth() const { return qobject_cast<AuthView*>(gate.content()); }
    bool shows(AccountGate::Shown shown) { return QTest::qWaitFor([&] { return gate.shown() == shown; }, 20000); }
    // Tells only that no work is running, not that it succeeded: read error() or step()
    // afterwards. A view that has not begun working counts as settled, so call this after the
    // click.
    bool settled(AuthView* view) { return QTest::qWaitFor([&] { return !view->isWorking(); }, 20000); }

    // Members are built in this order and destroyed in reverse. The client uses the store and the
    // clock, the account uses the client, and the gate uses the access, so each must stay below
    // what it refers to.
    ManualClock clock{QDateTime::currentDateTimeUtc()};
    test::MemorySecretStore store;
    BackendClient client;
    IdleRefresher refresher;
    test::FakeWorkspace workspace;
    Account account;
    LiveAccountAccess access;
    AccountGate gate;
};

// Answers where a link redirects to, without going there. The URL is empty if nothing finishes
// within 20 s or the reply has no Location header.
QUrl follow(const QString& link)
{
    QNetworkAccessManager network;
    QNetworkRequest request{QUrl(link)};
    // Without this Qt would try to follow the redirect itself, and the target would not be left in
    // the reply for the test to hand over.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = network.get(request);
    const bool finished = QTest::qWaitFor([&] { return reply->isFinished(); }, 20000);
    const QUrl location = finished ? QUrl(QString::fromUtf8(reply->rawHeader("Location"))) : QUrl();
    reply->deleteLater();
    return location;
}

// Searches from the back, so with several mails of one type the last in the outbox wins; nullopt
// when there is none.
std::optional<QJsonObject> lastMail(const test::LocalBackend& backend, const QString& type)
{
    const QList<QJsonObject> mails = backend.outbox();
    for (auto it = mails.rbegin(); it != mails.rend(); ++it) {
        if (it->value(u"type"_s).toString() == type)
            return *it;
    }
    return std::nullopt;
}

void fill(AuthView* view, const QString& name, const QString& email, const QString& password)
{
    view->nameField()->setText(name);
    view->emailField()->setText(email);
    view->passwordField()->setText(password);
}

TEST(AuthViewIntegration, SignUpSignInAndAResetLinkThroughTheScreens)
{
    test::LocalBackend backend;
    ASSERT_TRUE(backend.isRunning()) << backend.errorString().toStdString();

    // Creating an account the service confirms at once signs the computer in.
    {
        Computer computer(backend);
        ASSERT_TRUE(computer.shows(AccountGate::Shown::SignIn));
        AuthView* view = computer.auth();
        view->link(u"Create an account"_s)->click();
        fill(view, u" Ana Lima "_s, u" Ana@Example.ORG "_s, u"first password"_s);
        view->primaryButton()->click();
        ASSERT_TRUE(computer.shows(AccountGate::Shown::Main));
        ASSERT_TRUE(computer.account.user());
        EXPECT_EQ(computer.account.user()->email, u"ana@example.org"_s);
        EXPECT_EQ(computer.account.name(), u"Ana Lima"_s);
    }

    // Elsewhere: a wrong password shows the service's sentence; the right one opens the window.
    Computer computer(backend);
    ASSERT_TRUE(computer.shows(AccountGate::Shown::SignIn));
    AuthView* view = computer.auth();
    fill(view, {}, u"ANA@example.org"_s, u"wrong password"_s);
    view->primaryButton()->click();
    ASSERT_TRUE(computer.settled(view));
    EXPECT_EQ(view->error(), u"Wrong email or password."_s);

    // A reset link: the confirmation, then the new-password form, then the window.
    view->link(u"Forgot password?"_s)->click();
    EXPECT_FALSE(view->error().has_value());
    view->primaryButton()->click();
    ASSERT_TRUE(computer.settled(view));
    ASSERT_EQ(view->step(), AuthView::Step::ResetSent);
    EXPECT_EQ(view->sentTo(), u"ana@example.org"_s);
    const auto mail = lastMail(backend, u"recovery"_s);
    ASSERT_TRUE(mail);
    EXPECT_EQ(mail->value(u"to"_s).toString(), u"ana@example.org"_s);
    EXPECT_EQ(test::runToCompletion(computer.account.handle(follow(mail->value(u"link"_s).toString()))), std::nullopt);
    ASSERT_TRUE(computer.shows(AccountGate::Shown::NewPassword));
    view = computer.auth();
    view->passwordField()->setText(u"second password"_s);
    view->primaryButton()->click();
    ASSERT_TRUE(computer.shows(AccountGate::Shown::Main));

    // A third computer with an empty store shows that the backend itself took the new password.
    // Here the Return key submits in place of the button.
    Computer later(backend);
    ASSERT_TRUE(later.shows(AccountGate::Shown::SignIn));
    fill(later.auth(), {}, u"ana@example.org"_s, u"second password"_s);
    QTest::keyClick(later.auth()->passwordField(), Qt::Key_Return);
    ASSERT_TRUE(later.shows(AccountGate::Shown::Main));
}

TEST(AuthViewIntegration, SignUpThatNeedsConfirmationNamesTheAddress)
{
    test::LocalBackend backend{test::LocalBackend::Options{true, {}}};
    ASSERT_TRUE(backend.isRunning()) << backend.errorString().toStdString();
    Computer computer(backend);
    ASSERT_TRUE(computer.shows(AccountGate::Shown::SignIn));
    AuthView* view = computer.auth();
    view->link(u"Create an account"_s)->click();
    fill(view, u"Bo"_s, u"Bo@Example.org"_s, u"bo password"_s);
    view->primaryButton()->click();
    ASSERT_TRUE(computer.settled(view));
    EXPECT_EQ(view->step(), AuthView::Step::CheckEmail);
    EXPECT_EQ(view->subtitle(),
              u"We sent a link to bo@example.org. Open it on this computer to finish creating your account."_s);
    const auto mail = lastMail(backend, u"signup"_s);
    ASSERT_TRUE(mail);
    EXPECT_EQ(mail->value(u"to"_s).toString(), u"bo@example.org"_s);
    // Only the view's step has changed; the gate stays on SignIn because nobody is signed in yet.
    EXPECT_EQ(computer.gate.shown(), AccountGate::Shown::SignIn);

    // Signing in before confirming shows the service's sentence.
    view->link(u"Back to sign in"_s)->click();
    // Nothing is filled in again, so this click relies on the form keeping the address and
    // password typed at sign-up.
    view->primaryButton()->click();
    ASSERT_TRUE(computer.settled(view));
    EXPECT_EQ(view->error(), u"Confirm your email first. We sent you a link when you signed up."_s);
}

}  // namespace
}  // namespace corvane
