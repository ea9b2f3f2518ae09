// The main window's gate and its sign-in screens: what each account state shows, the rules of the forms,
// what they send and how they answer.
#include "MainWindowTesting.h"

#include "FakeAccountAccess.h"
#include "app/AppRouter.h"
#include "app/MainWindow.h"
#include "app/Sidebar.h"
#include "ui/CorvaneButton.h"
#include "ui/ModalCenter.h"

#include <QLabel>
#include <QPointer>
#include <QTest>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

// The labels of the shown fields, top to bottom.
QStringList shownFields(const AuthView& view)
{
    QStringList labels;
    for (QLineEdit* field : {view.nameField(), view.emailField(), view.passwordField()}) {
        // isHidden asks whether the wrapper itself was hidden, so it also works for a view that
        // was never shown, where isVisible would be false for every field. Each wrapper must hold
        // a label, since the result of findChild is used without a null check.
        if (!field->parentWidget()->isHidden())
            labels.append(field->parentWidget()->findChild<QLabel*>()->text());
    }
    return labels;
}

// Walks one window through loading, signed out, signed in with a new password due, signed in, and
// out and in again. The window is never shown, so the test reads widget state and not pixels.
TEST_F(MainWindowTest, GateShowsWhatTheAccountStateAllowsAndRebuildsTheMainContent)
{
    FakeAccountAccess account;
    // Assigned directly because nothing listens yet: the window is built afterwards and starts
    // from this state. Later changes go through setStatus so that the gate follows them.
    account.currentStatus = Account::Status::Loading;
    AppRouter router;
    MainWindow window(router, account, RootEnvironment{});
    AccountGate& gate = *window.gate();
    EXPECT_EQ(window.minimumSize(), QSize(900, 600));
    EXPECT_EQ(window.size(), QSize(1240, 820));
    EXPECT_EQ(window.windowTitle(), u"Corvane"_s);

    EXPECT_EQ(gate.shown(), AccountGate::Shown::Loading);
    EXPECT_EQ(gate.content()->objectName(), u"loading"_s);

    account.setStatus(Account::Status::SignedOut);
    ASSERT_NE(authOf(gate), nullptr);
    EXPECT_EQ(authOf(gate)->title(), u"Sign in to Corvane"_s);
    EXPECT_EQ(shownFields(*authOf(gate)), (QStringList{u"Email"_s, u"Password"_s}));
    // Leaves the sign-in step first, so the check below proves that the failed link brought the
    // form back to it.
    authOf(gate)->link(u"Forgot password?"_s)->click();
    gate.accountLinkFailed(QVariant(Account::confirmLinkFailed));  // as the delegate reports a failed link
    EXPECT_EQ(authOf(gate)->step(), AuthView::Step::SignIn);
    EXPECT_EQ(authOf(gate)->error(), Account::confirmLinkFailed);

    // Must be set before the status change: on SignedIn the gate chooses between the new-password
    // form and the main content.
    account.pendingPassword = true;
    account.setStatus(Account::Status::SignedIn);
    ASSERT_NE(authOf(gate), nullptr);
    EXPECT_EQ(gate.shown(), AccountGate::Shown::NewPassword);
    EXPECT_EQ(shownFields(*authOf(gate)), QStringList{u"New password"_s});
    EXPECT_EQ(authOf(gate)->primaryButton()->text(), u"Save password"_s);

    // Saving the new password opens the window; the answer arrives while the form is on screen.
    authOf(gate)->passwordField()->setText(u"new secret"_s);
    // No wait follows, so the fake's answer and the gate's change of content must both be done
    // when keyClick returns.
    QTest::keyClick(authOf(gate)->passwordField(), Qt::Key_Return);
    EXPECT_EQ(account.calls, QStringList{u"newPassword new secret"_s});
    ASSERT_NE(rootOf(gate), nullptr);
    QPointer<RootView> first = rootOf(gate);
    // A collapsed sidebar and an open modal mark this root view. If the gate kept it for the next
    // session, the checks at the end would find them again.
    first->setSidebarCollapsed(true);
    QPointer<ModalCenter> firstModals = first->modals();
    firstModals->present(QUuid::createUuid(), ModalCenter::defaultWidth, new QLabel(u"Open"_s), {});
    ASSERT_TRUE(firstModals->isShowing());

    account.setStatus(Account::Status::SignedOut);
    // QPointer turns null when its object is destroyed. No events are processed in between, so a
    // deletion left to the event loop would fail here.
    EXPECT_TRUE(first.isNull());
    ASSERT_NE(authOf(gate), nullptr);
    account.setStatus(Account::Status::SignedIn);
    ASSERT_NE(rootOf(gate), nullptr);
    EXPECT_FALSE(rootOf(gate)->sidebarCollapsed());
    EXPECT_EQ(rootOf(gate)->sidebar()->width(), Sidebar::expandedWidth);
    EXPECT_TRUE(firstModals.isNull());
    EXPECT_FALSE(rootOf(gate)->modals()->isShowing());
    EXPECT_EQ(rootOf(gate)->modals()->width(), ModalCenter::defaultWidth);
}

TEST_F(MainWindowTest, EmailRuleAndPasswordsCountedAsSeen)
{
    struct Case {
        QString email;
        bool valid;
    };
    for (const Case& c : {Case{u"  Foo@Bar.COM "_s, true}, Case{u"a@@b.c"_s, true}, Case{u"@b.c"_s, false},
                          Case{u"a@b"_s, false}, Case{u"a@b@c.d"_s, false}, Case{u"\n a@b.c\t"_s, true}})
        EXPECT_EQ(isValidEmail(c.email), c.valid) << c.email.toStdString();

    const QString accented = u"e\u0301"_s;  // one character on screen, two code points
    EXPECT_EQ(graphemeCount(accented.repeated(7)), 7);
    // Two code points, the hand and its skin tone, each a surrogate pair: QString::size gives 4,
    // the user sees 1.
    EXPECT_EQ(graphemeCount(u"👍🏽"_s), 1);
}

TEST_F(MainWindowTest, EachPrimaryButtonFollowsItsRule)
{
    FakeAccountAccess account;
    AuthView view(account);
    // One short of the eight that sign-up and reset ask for, although QString::size gives 8. A
    // rule that counted code units would enable the button and fail the cases that use it.
    const QString sevenSeen = u"abcdef"_s + u"e\u0301"_s;  // 7 graphemes, 8 code points
    struct Case {
        const char* step;  // link to reach it from the sign-in step, or "" for sign-in, "new" for a reset
        QString name, email, password;
        bool enabled;
    };
    const Case cases[] = {
        {"", {}, u"a@b.co"_s, u"x"_s, true},
        {"", {}, u"a@b.co"_s, {}, false},
        {"", {}, u"a@b"_s, u"secret"_s, false},
        {"Create an account", u"Ana"_s, u"a@b.co"_s, sevenSeen, false},
        {"Create an account", u"Ana"_s, u"a@b.co"_s, sevenSeen + u"g"_s, true},
        {"Create an account", u"   "_s, u"a@b.co"_s, u"longenough"_s, false},
        {"Forgot password?", {}, u"a@@b.co"_s, {}, true},
        {"Forgot password?", {}, u"a@bco"_s, {}, false},
        {"new", {}, {}, sevenSeen, false},
        {"new", {}, {}, u"12345678"_s, true},
    };
    // Tries both titles because the way back is worded differently from step to step, and link
    // gives null for one that is not offered. The ASSERT returns from the lambda only, so the loop
    // goes on after a failure here.
    const auto toSignIn = [&view] {
        for (const QString& title : {u"Back to sign in"_s, u"Already have an account? Sign in"_s}) {
            if (QAbstractButton* back = view.link(title))
                back->click();
        }
        ASSERT_EQ(view.step(), AuthView::Step::SignIn);
    };
    for (const Case& c : cases) {
        account.setNeedsNewPassword(false);
        toSignIn();
        // Wrapped in QByteArray to compare the text; == on two const char* would compare
        // addresses.
        account.setNeedsNewPassword(QByteArray(c.step) == "new");
        if (QByteArray(c.step) != "" && QByteArray(c.step) != "new")
            view.link(QString::fromUtf8(c.step))->click();
        // Sets all three fields, hidden ones too. Typed values survive step changes, so a field
        // left out would carry the previous case's text into this one.
        view.nameField()->setText(c.name);
        view.emailField()->setText(c.email);
        view.passwordField()->setText(c.password);
        EXPECT_EQ(view.primaryButton()->isEnabled(), c.enabled)
            << c.step << " " << c.name.toStdString() << " " << c.email.toStdString() << " " << c.password.toStdString();
    }

    // Return on a disabled button reaches nothing.
    account.setNeedsNewPassword(false);
    toSignIn();
    view.passwordField()->setText(u"short"_s);
    view.link(u"Create an account"_s)->click();
    QTest::keyClick(view.passwordField(), Qt::Key_Return);
    // Covers the loop above as well: filling in a form and moving between steps must not send
    // anything.
    EXPECT_TRUE(account.calls.isEmpty());
}

TEST_F(MainWindowTest, SignInSendsTheNormalisedAddressAndMapsErrors)
{
    FakeAccountAccess account;
    AuthView view(account);
    view.emailField()->setText(u"  Foo@Bar.COM "_s);
    view.passwordField()->setText(u" Pass word "_s);
    QTest::keyClick(view.passwordField(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.isWorking(); }, 10000));
    // The first space after the address separates the recorded parts, the second is the password's
    // own. The address is trimmed and put in lower case, the password goes out untouched.
    EXPECT_EQ(account.calls, QStringList{u"signIn foo@bar.com  Pass word "_s});
    EXPECT_EQ(view.emailField()->text(), u"  Foo@Bar.COM "_s);
    EXPECT_FALSE(view.error().has_value());

    struct Case {
        Error error;
        QString message;
    };
    // The error's own text, "bad" or "refused", must not reach the screen; the user gets a
    // sentence chosen from the kind of error.
    const Case cases[] = {
        {Error{ErrorCode::Unauthorized, u"bad"_s, 400, u"invalid_credentials"_s}, u"Wrong email or password."_s},
        {Error{ErrorCode::Network, u"refused"_s, 0, {}}, u"No connection. Check your internet and try again."_s},
    };
    for (const Case& c : cases) {
        account.failure = c.error;
        view.primaryButton()->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !view.isWorking(); }, 10000));
        EXPECT_EQ(view.error(), c.message);
        EXPECT_EQ(view.step(), AuthView::Step::SignIn);
        // A failed attempt keeps the password, so the next pass of the loop can submit again
        // without typing.
        EXPECT_EQ(view.passwordField()->text(), u" Pass word "_s);
    }
}

TEST_F(MainWindowTest, WhileWorkingTheButtonSpinsAndKeepsItsSize)
{
    FakeAccountAccess account;
    // Keeps the request unanswered until release(), which gives the test time to look at the
    // working state.
    account.hold = true;
    AuthView view(account);
    // Resized and shown so that the layout gives the button a real size to compare with.
    view.resize(800, 600);
    view.show();
    view.emailField()->setText(u"a@b.co"_s);
    view.passwordField()->setText(u"x"_s);
    const QSize before = view.primaryButton()->size();
    view.primaryButton()->click();
    EXPECT_TRUE(view.isWorking());
    EXPECT_TRUE(view.primaryButton()->isWorking());
    EXPECT_FALSE(view.primaryButton()->isEnabled());
    // Runs layout requests that are still queued; without it a change of size might not have taken
    // effect yet.
    QCoreApplication::processEvents();
    EXPECT_EQ(view.primaryButton()->size(), before);
    view.primaryButton()->click();  // disabled: a second submission does not start
    EXPECT_EQ(account.calls.size(), 1);
    account.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.isWorking(); }, 10000));
    EXPECT_TRUE(view.primaryButton()->isEnabled());
    EXPECT_FALSE(view.primaryButton()->isWorking());
}

TEST_F(MainWindowTest, ConfirmationsNameTheSubmittedAddressWhateverHappensMeanwhile)
{
    FakeAccountAccess account;
    // The test leaves hold on until its last part, so the sign-up and the later reset request both
    // wait for release().
    account.hold = true;
    AuthView view(account);
    view.link(u"Create an account"_s)->click();
    view.nameField()->setText(u"  Ana "_s);
    view.emailField()->setText(u" Ana@Example.ORG"_s);
    view.passwordField()->setText(u"correct horse"_s);
    view.primaryButton()->click();
    view.emailField()->setText(u"other@example.org"_s);  // edited while the request runs
    account.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.step() == AuthView::Step::CheckEmail; }, 10000));
    EXPECT_EQ(account.calls, QStringList{u"signUp Ana ana@example.org correct horse"_s});
    EXPECT_EQ(view.title(), u"Check your email"_s);
    // value_or turns a missing subtitle into an empty string, which fails the comparison instead
    // of being read as a value.
    EXPECT_EQ(view.subtitle().value_or(QString()).toStdString(), u"We sent a link to ana@example.org. Open it on this computer to finish creating "
                               u"your account."_s.toStdString());

    // "Send link" that finishes after the user went back still shows its confirmation.
    view.link(u"Back to sign in"_s)->click();
    view.link(u"Forgot password?"_s)->click();
    view.primaryButton()->click();
    view.link(u"Back to sign in"_s)->click();
    EXPECT_EQ(view.step(), AuthView::Step::SignIn);
    account.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.step() == AuthView::Step::ResetSent; }, 10000));
    EXPECT_EQ(view.subtitle(),
              u"We sent a link to other@example.org. Open it on this computer to choose a new password."_s);

    // A sign-up the service signs in at once leaves the form as it is.
    account.hold = false;
    account.needsConfirmation = false;
    view.link(u"Back to sign in"_s)->click();
    view.link(u"Create an account"_s)->click();
    view.primaryButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.isWorking(); }, 10000));
    // The view does not move on by itself. In the main window it is the gate that replaces it once
    // the account is signed in, and there is no gate here.
    EXPECT_EQ(view.step(), AuthView::Step::SignUp);
}

TEST_F(MainWindowTest, StepChangesClearTheErrorAndFailedLinksLeadToSignIn)
{
    FakeAccountAccess account;
    account.failure = Error{ErrorCode::Unauthorized, u"bad"_s, 400, u"invalid_credentials"_s};
    AuthView view(account);
    view.emailField()->setText(u"a@b.co"_s);
    view.passwordField()->setText(u"x"_s);
    view.primaryButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.isWorking(); }, 10000));
    ASSERT_TRUE(view.error().has_value());
    view.link(u"Forgot password?"_s)->click();
    EXPECT_FALSE(view.error().has_value());
    EXPECT_EQ(view.emailField()->text(), u"a@b.co"_s);  // typed values survive step changes

    view.accountLinkFailed(QVariant(Account::resetLinkFailed));
    EXPECT_EQ(view.step(), AuthView::Step::SignIn);
    EXPECT_EQ(view.error(), Account::resetLinkFailed);

    // A payload that is not a message still leads to sign-in but shows no error. The message from
    // the call before must be gone, not left standing.
    view.accountLinkFailed(QVariant(42));
    EXPECT_EQ(view.step(), AuthView::Step::SignIn);
    EXPECT_FALSE(view.error().has_value());
}

}  // namespace
}  // namespace corvane::test
