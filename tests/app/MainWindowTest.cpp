/*
 * Puts the main window, or one view of it, through account states, clicks and typed text, and
 * checks what then shows. A fake account holds the state and records the calls it gets; the gate
 * answers a change of state by replacing its content, so tests fetch the current view again
 * through authOf and rootOf. The router's section decides which page the root view builds.
 * Animations are off during each test, so sizes can be read right after a change. Some tests also
 * write renders to a folder for people to look at.
 */
#include "FakeAccountAccess.h"
#include "RecordedWindowActions.h"
#include "app/AccountGate.h"
#include "app/AppRouter.h"
#include "app/AuthView.h"
#include "app/MainWindow.h"
#include "app/RootView.h"
#include "app/Sidebar.h"
#include "app/WindowChrome.h"
#include "app/WindowNotice.h"
#include "ui/CorvaneButton.h"
#include "app/LocalBackendProcess.h"
#include "app/LocalBackendWatch.h"
#include "support/TitledPage.h"
#include "ui/Appearance.h"
#include "ui/DemoVignettes.h"
#include "ui/IntroCard.h"
#include "ui/ListPage.h"
#include "ui/ModalCenter.h"
#include "ui/ModalLayer.h"
#include "ui/Motion.h"
#include "ui/Theme.h"

#include <QDir>
#include <QEnterEvent>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <tuple>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

// The animation switch is static and so shared by the whole process. SetUp turns it off, so that
// widths and positions are final at once, and TearDown turns it back on even when an ASSERT ended
// the test early.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override { Motion::setEnabled(false); }
    void TearDown() override { Motion::setEnabled(true); }
};

// Gives null when the gate shows something else, so comparing the result with null tells which
// screen is up. Do not keep the pointer across a change of account state, because the gate may
// have replaced the view.
AuthView* authOf(const AccountGate& gate)
{
    return qobject_cast<AuthView*>(gate.content());
}

// The counterpart of authOf for the signed-in content, null while a loading or sign-in screen
// shows.
RootView* rootOf(const AccountGate& gate)
{
    return qobject_cast<RootView*>(gate.content());
}

// The labels of the shown fields, top to bottom.
QStringList shownFields(const AuthView& view)
{
    QStringList labels;
    for (QLineEdit* field : {view.nameField(), view.emailField(), view.passwordField()}) {
        // Asks the wrapper around the field and not the field, since label and input are hidden
        // together. isHidden ignores whether the window itself is on screen, and several tests
        // never show theirs.
        if (!field->parentWidget()->isHidden())
            labels.append(field->parentWidget()->findChild<QLabel*>()->text());
    }
    return labels;
}

// Follows one gate through the account's states. The second half signs out and in again, to prove
// that the main content is built anew and keeps nothing from the earlier session.
TEST_F(MainWindowTest, GateShowsWhatTheAccountStateAllowsAndRebuildsTheMainContent)
{
    FakeAccountAccess account;
    // Has to precede the window, which reads the state while it is built. From then on setStatus
    // is used, so that the gate hears of the change.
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
    authOf(gate)->link(u"Forgot password?"_s)->click();
    // The form stands at the forgotten-password step here, so the failed link has to change the
    // step as well as set the message.
    gate.accountLinkFailed(QVariant(Account::confirmLinkFailed));  // as the delegate reports a failed link
    EXPECT_EQ(authOf(gate)->step(), AuthView::Step::SignIn);
    EXPECT_EQ(authOf(gate)->error(), Account::confirmLinkFailed);

    account.pendingPassword = true;
    // SignedIn alone does not open the main content: with a new password pending, the gate keeps
    // an AuthView up, now with a single field.
    account.setStatus(Account::Status::SignedIn);
    ASSERT_NE(authOf(gate), nullptr);
    EXPECT_EQ(gate.shown(), AccountGate::Shown::NewPassword);
    EXPECT_EQ(shownFields(*authOf(gate)), QStringList{u"New password"_s});
    EXPECT_EQ(authOf(gate)->primaryButton()->text(), u"Save password"_s);

    // Saving the new password opens the window; the answer arrives while the form is on screen.
    authOf(gate)->passwordField()->setText(u"new secret"_s);
    QTest::keyClick(authOf(gate)->passwordField(), Qt::Key_Return);
    EXPECT_EQ(account.calls, QStringList{u"newPassword new secret"_s});
    ASSERT_NE(rootOf(gate), nullptr);
    QPointer<RootView> first = rootOf(gate);
    first->setSidebarCollapsed(true);
    QPointer<ModalCenter> firstModals = first->modals();
    // Something that is plainly open in the first root view. The modal center has to go with that
    // view, and the next one must start with nothing showing.
    firstModals->present(QUuid::createUuid(), ModalCenter::defaultWidth, new QLabel(u"Open"_s), {});
    ASSERT_TRUE(firstModals->isShowing());

    account.setStatus(Account::Status::SignedOut);
    // Null straight after the status change, with no events run, so the old content must be
    // destroyed directly and not queued for later.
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
    // Seven times a letter with a combining accent is 14 code points but 7 characters to the user,
    // and 7 is what counts.
    EXPECT_EQ(graphemeCount(accented.repeated(7)), 7);
    EXPECT_EQ(graphemeCount(u"👍🏽"_s), 1);
}

// One view serves all cases, so each pass first goes back to sign-in, then to the step under test,
// and only then fills in the fields.
TEST_F(MainWindowTest, EachPrimaryButtonFollowsItsRule)
{
    FakeAccountAccess account;
    AuthView view(account);
    const QString sevenSeen = u"abcdef"_s + u"e\u0301"_s;  // 7 graphemes, 8 code points
    struct Case {
        const char* step;  // link to reach it from the sign-in step, or "" for sign-in, "new" for a reset
        QString name, email, password;
        bool enabled;
    };
    // Sign-in accepts any password that is not empty, so "x" is enough. Sign-up and reset want
    // eight characters as seen: sevenSeen fails, and one more letter passes. A name of spaces
    // counts as no name, and the forgotten-password step needs the address alone.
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
    const auto toSignIn = [&view] {
        for (const QString& title : {u"Back to sign in"_s, u"Already have an account? Sign in"_s}) {
            if (QAbstractButton* back = view.link(title))
                back->click();
        }
        // A failed ASSERT leaves this lambda only; the code that called it carries on.
        ASSERT_EQ(view.step(), AuthView::Step::SignIn);
    };
    for (const Case& c : cases) {
        // Cleared before toSignIn, which expects to end on the sign-in step and could not while
        // the form for a new password is due.
        account.setNeedsNewPassword(false);
        toSignIn();
        account.setNeedsNewPassword(QByteArray(c.step) == "new");
        if (QByteArray(c.step) != "" && QByteArray(c.step) != "new")
            view.link(QString::fromUtf8(c.step))->click();
        // Empty values matter as much as filled ones: they wipe what the previous case typed,
        // which the view would otherwise keep.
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
    EXPECT_TRUE(account.calls.isEmpty());
}

// Return in the password field submits like a click on the button. The first part succeeds, the
// second makes the same form fail in two ways.
TEST_F(MainWindowTest, SignInSendsTheNormalisedAddressAndMapsErrors)
{
    FakeAccountAccess account;
    AuthView view(account);
    view.emailField()->setText(u"  Foo@Bar.COM "_s);
    view.passwordField()->setText(u" Pass word "_s);
    QTest::keyClick(view.passwordField(), Qt::Key_Return);
    // The answer may come through the event loop, which qWaitFor keeps running until the form is
    // idle, for at most ten seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.isWorking(); }, 10000));
    EXPECT_EQ(account.calls, QStringList{u"signIn foo@bar.com  Pass word "_s});
    // Only the address that is sent is cleaned up; the field keeps what the user typed.
    EXPECT_EQ(view.emailField()->text(), u"  Foo@Bar.COM "_s);
    EXPECT_FALSE(view.error().has_value());

    struct Case {
        Error error;
        QString message;
    };
    const Case cases[] = {
        {Error{ErrorCode::Unauthorized, u"bad"_s, 400, u"invalid_credentials"_s}, u"Wrong email or password."_s},
        {Error{ErrorCode::Network, u"refused"_s, 0, {}}, u"No connection. Check your internet and try again."_s},
    };
    // The second case starts with the first one's message still on screen, so it also checks that
    // a new attempt replaces the old message.
    for (const Case& c : cases) {
        account.failure = c.error;
        view.primaryButton()->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !view.isWorking(); }, 10000));
        EXPECT_EQ(view.error(), c.message);
        EXPECT_EQ(view.step(), AuthView::Step::SignIn);
        EXPECT_EQ(view.passwordField()->text(), u" Pass word "_s);
    }
}

TEST_F(MainWindowTest, WhileWorkingTheButtonSpinsAndKeepsItsSize)
{
    FakeAccountAccess account;
    account.hold = true;
    AuthView view(account);
    view.resize(800, 600);
    view.show();
    view.emailField()->setText(u"a@b.co"_s);
    view.passwordField()->setText(u"x"_s);
    // Measured before the click, as the reference for the button while it spins.
    const QSize before = view.primaryButton()->size();
    view.primaryButton()->click();
    EXPECT_TRUE(view.isWorking());
    EXPECT_TRUE(view.primaryButton()->isWorking());
    EXPECT_FALSE(view.primaryButton()->isEnabled());
    QCoreApplication::processEvents();
    EXPECT_EQ(view.primaryButton()->size(), before);
    view.primaryButton()->click();  // disabled: a second submission does not start
    EXPECT_EQ(account.calls.size(), 1);
    account.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.isWorking(); }, 10000));
    EXPECT_TRUE(view.primaryButton()->isEnabled());
    EXPECT_FALSE(view.primaryButton()->isWorking());
}

// Editing the address or leaving the step must not change what a running request reports. Requests
// are held, so the test decides when each answer arrives.
TEST_F(MainWindowTest, ConfirmationsNameTheSubmittedAddressWhateverHappensMeanwhile)
{
    FakeAccountAccess account;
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
    // Makes the fake's sign-up succeed without a link to open, so there is no reason to show the
    // step that asks the user to check their email.
    account.needsConfirmation = false;
    view.link(u"Back to sign in"_s)->click();
    view.link(u"Create an account"_s)->click();
    view.primaryButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.isWorking(); }, 10000));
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
    // The error belongs to the failed sign-in, so it must not follow the user to another step.
    view.link(u"Forgot password?"_s)->click();
    EXPECT_FALSE(view.error().has_value());
    EXPECT_EQ(view.emailField()->text(), u"a@b.co"_s);  // typed values survive step changes

    view.accountLinkFailed(QVariant(Account::resetLinkFailed));
    EXPECT_EQ(view.step(), AuthView::Step::SignIn);
    EXPECT_EQ(view.error(), Account::resetLinkFailed);

    // A value that is not text stands for a failure without a message: the step is still sign-in,
    // and the earlier message is removed.
    view.accountLinkFailed(QVariant(42));
    EXPECT_EQ(view.step(), AuthView::Step::SignIn);
    EXPECT_FALSE(view.error().has_value());
}

// Uses a sidebar without a window around it, first wide and then narrow, and then its rows under
// the pointer and under clicks.
TEST_F(MainWindowTest, SidebarRowsWidthsTooltipsAndSelection)
{
    AppRouter router;
    Sidebar sidebar(router);
    sidebar.resize(Sidebar::expandedWidth, 700);
    sidebar.show();
    QStringList titles;
    // Lower than any row's position, so the first row may sit at 0. Growing values prove that
    // items() lists the rows from top to bottom.
    int previousY = -1;
    for (SidebarItem* item : sidebar.items()) {
        titles.append(item->text());
        EXPECT_GT(item->y(), previousY);
        previousY = item->y();
        EXPECT_EQ(item->height(), 34);
        // A wide row shows its title, so a tooltip would only repeat it. The narrow sidebar below
        // needs one on each row.
        EXPECT_TRUE(item->toolTip().isEmpty());
    }
    EXPECT_EQ(titles, (QStringList{u"Dictation"_s, u"Ideas"_s, u"Tasks"_s, u"Notetaker"_s, u"Screenshot"_s,
                                   u"Recording"_s, u"Requests"_s, u"Dictionary"_s, u"Settings"_s}));
    // Settings sits at the bottom edge, above the 16 of padding.
    EXPECT_EQ(sidebar.item(AppSection::Settings)->geometry().bottom() + 1, sidebar.height() - 16);
    EXPECT_EQ(sidebar.width(), 220);

    sidebar.setCollapsed(true);
    EXPECT_EQ(sidebar.width(), 60);
    for (SidebarItem* item : sidebar.items())
        EXPECT_EQ(item->toolTip(), item->text());

    SidebarItem* selected = sidebar.item(AppSection::Dictation);
    SidebarItem* other = sidebar.item(AppSection::Tasks);
    EXPECT_TRUE(selected->isSelected());
    // Sent by hand and never followed by a leave event, so both rows count as hovered at the same
    // time. The selected row must keep its stronger fill, 0.12, and not drop to the 0.06 of a
    // hovered one.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(selected, &enter);
    QCoreApplication::sendEvent(other, &enter);
    EXPECT_EQ(selected->capsuleFill(), Theme::white(0.12));
    EXPECT_EQ(other->capsuleFill(), Theme::white(0.06));
    // Neither selected nor hovered: fully transparent.
    EXPECT_EQ(sidebar.item(AppSection::Ideas)->capsuleFill().alpha(), 0);
    EXPECT_EQ(selected->foreground(), Theme::white(1));
    EXPECT_EQ(other->foreground(), Theme::white(0.72));

    QSignalSpy changes(&router, &AppRouter::sectionChanged);
    // Clicking the row that is already selected must not announce a change, since listeners would
    // take it for a move to another section.
    QTest::mouseClick(selected, Qt::LeftButton);
    EXPECT_EQ(changes.count(), 0);
    QTest::mouseClick(other, Qt::LeftButton);
    EXPECT_EQ(router.section(), AppSection::Tasks);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_TRUE(other->isSelected());
    EXPECT_FALSE(selected->isSelected());
}

TEST_F(MainWindowTest, RootViewMakesANewPageForEachSectionAndMovesItWithTheSidebar)
{
    AppRouter router;
    QList<AppSection> made;
    RootEnvironment environment;
    // Stands in for the sections' own page factory and notes each call, so the list shows when a
    // page was really built. It refers to made, which therefore has to outlive the root view.
    environment.pages = [&made](AppSection section, QWidget* parent) {
        made.append(section);
        return test::titledPage(section, parent);
    };
    RootView root(router, environment);
    root.resize(1240, 820);
    root.show();
    EXPECT_EQ(root.pageTop(), 38);
    // The page starts at 221, one pixel after the sidebar's 220, and right below the 38 of the top
    // strip. Collapsed, the same sum gives 61, and the page moves down to 52.
    EXPECT_EQ(root.page()->mapTo(&root, QPoint(0, 0)), QPoint(221, 38));
    EXPECT_EQ(root.sidebarStrip()->geometry(), QRect(0, 0, 220, 52));
    EXPECT_EQ(root.topStrip()->geometry(), QRect(0, 0, 1240, 38));
    EXPECT_EQ(root.sidebarButton()->geometry(), QRect(94, 14, 28, 24));
    EXPECT_EQ(root.sidebarButton()->toolTip(), u"Hide sidebar"_s);

    router.setSection(AppSection::Screenshot);
    // Watches the page without owning it. It must be null as soon as the next section is set,
    // because pages are destroyed and not kept for a return.
    QPointer<QWidget> screenshot = root.page();
    router.setSection(AppSection::Recording);
    EXPECT_TRUE(screenshot.isNull());
    QPointer<QWidget> recording = root.page();
    router.setSection(AppSection::Screenshot);
    EXPECT_TRUE(recording.isNull());
    // Dictation is the section the router starts with, so its page is built along with the view.
    // Screenshot appears twice, since going back to it builds a second page.
    EXPECT_EQ(made, (QList<AppSection>{AppSection::Dictation, AppSection::Screenshot, AppSection::Recording,
                                       AppSection::Screenshot}));

    root.sidebarButton()->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(root.sidebarCollapsed());
    EXPECT_EQ(root.pageTop(), 52);
    EXPECT_EQ(root.page()->mapTo(&root, QPoint(0, 0)), QPoint(61, 52));
    EXPECT_EQ(root.sidebarStrip()->geometry(), QRect(0, 0, 60, 52));
    EXPECT_EQ(root.topStrip()->geometry(), QRect(0, 0, 1240, 52));
    EXPECT_EQ(root.sidebarButton()->toolTip(), u"Show sidebar"_s);
    EXPECT_EQ(made.size(), 4);  // collapsing keeps the page

    // A modal the page presents lies over the sidebar too.
    ModalCenter* modals = ModalCenter::of(root.page());
    ASSERT_EQ(modals, root.modals());
    modals->present(QUuid::createUuid(), ModalCenter::defaultWidth, new QLabel(u"Rename"_s), {});
    QCoreApplication::processEvents();
    EXPECT_TRUE(root.modalLayer()->isVisible());
    EXPECT_EQ(root.modalLayer()->geometry(), root.rect());
    // The points lie over the collapsed sidebar, the page and the top strip. childAt returns the
    // innermost widget, so a child of the modal layer is as good as the layer itself.
    for (const QPoint point : {QPoint(30, 400), QPoint(800, 700), QPoint(100, 20)}) {
        QWidget* hit = root.childAt(point);
        EXPECT_TRUE(hit == root.modalLayer() || root.modalLayer()->isAncestorOf(hit)) << point.x() << "," << point.y();
    }
}

// Checks how the desktop's setting for a double-click on a title bar is read, with recorded
// actions in place of real window moves.
TEST_F(MainWindowTest, TitleStripFollowsTheDoubleClickSetting)
{
    struct Case {
        std::optional<QString> setting;
        QString doubleClick;
    };
    // Only the exact words "minimize" and "none" have a result of their own. Other values, a
    // different spelling such as "Minimize", and no setting at all lead to maximizing. An empty
    // doubleClick means that nothing is done.
    const Case cases[] = {{u"minimize"_s, u"minimize"_s},
                          {u"none"_s, {}},
                          {u"toggle-maximize"_s, u"maximize"_s},
                          {u"toggle-maximize-vertically"_s, u"maximize"_s},
                          {u"menu"_s, u"maximize"_s},
                          {u"Minimize"_s, u"maximize"_s},
                          {std::nullopt, u"maximize"_s}};
    for (const Case& c : cases) {
        // A new recorder for each case keeps the lists apart. It is declared before the strip that
        // holds a pointer to it, so it is destroyed after it.
        RecordedWindowActions actions;
        TitleBarArea strip([&c] { return c.setting; }, &actions);
        strip.resize(200, 38);
        strip.show();
        // Press, double-click, third press: drag, the setting's action, drag.
        QTest::mousePress(&strip, Qt::LeftButton, {}, QPoint(50, 10));
        QTest::mouseRelease(&strip, Qt::LeftButton, {}, QPoint(50, 10));
        QTest::mouseDClick(&strip, Qt::LeftButton, {}, QPoint(50, 10));
        QTest::mousePress(&strip, Qt::LeftButton, {}, QPoint(50, 10));
        // For "minimize" the list is move, minimize, move; for "none" it is just move, move. The
        // last move shows that the strip can still be dragged after a double-click.
        QStringList expected{u"move"_s};
        if (!c.doubleClick.isEmpty())
            expected.append(c.doubleClick);
        expected.append(u"move"_s);
        // The brackets in "(none)" tell a missing setting from the setting "none" in a failure
        // message.
        EXPECT_EQ(actions.calls, expected) << c.setting.value_or(u"(none)"_s).toStdString();
    }
}

TEST_F(MainWindowTest, ChromeStylesTheWindowWhenTheMainContentFirstShows)
{
    FakeAccountAccess account;
    AppRouter router;
    int registrations = 0;
    RootEnvironment environment;
    // Counts how often the window is handed over for registration. It should happen each time the
    // main content appears, and not for the sign-in screens of a first window.
    environment.registerMainWindow = [&registrations](QWidget*) { ++registrations; };
    MainWindow window(router, account, environment);
    window.show();
    EXPECT_FALSE(WindowChrome::isInstalled(&window));
    EXPECT_FALSE(window.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(registrations, 0);
    EXPECT_FALSE(window.signInButtons()->isVisible());  // the window manager's frame serves

    account.setStatus(Account::Status::SignedIn);
    ASSERT_NE(rootOf(*window.gate()), nullptr);
    EXPECT_EQ(registrations, 1);
    EXPECT_TRUE(WindowChrome::isInstalled(&window));
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::FramelessWindowHint));
    // Qt hides a window when its flags change, so this proves that the window was shown again
    // after it became frameless.
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(appearanceOf(&window), Appearance::Dark);
    EXPECT_TRUE(rootOf(*window.gate())->findChild<WindowButtons*>()->isVisible());

    // Again after signing out and in: registered and styled again, the frame left as it is.
    account.setStatus(Account::Status::SignedOut);
    // The frameless window keeps a strip to drag and its buttons over the sign-in screens.
    EXPECT_TRUE(window.signInButtons()->isVisible());
    EXPECT_TRUE(window.signInStrip()->isVisible());
    EXPECT_EQ(window.signInStrip()->geometry(), QRect(0, 0, window.width(), 52));
    // A point in the upper 52 pixels, away from both ends: the strip must lie on top of the
    // sign-in content there, or the window could not be dragged.
    EXPECT_EQ(window.childAt(600, 20), window.signInStrip());
    account.setStatus(Account::Status::SignedIn);
    EXPECT_FALSE(window.signInButtons()->isVisible());
    // One registration for each time the main content was built, two in all, while the frame
    // changes only the first time.
    EXPECT_EQ(registrations, 2);
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::FramelessWindowHint));
}

// A window that takes over from one that showed the signed-in content (the relaunch after a sign-out)
// shows the sign-in screens as that window looked: dark, frameless, with its own strip and buttons, and
// registered; a first window keeps the window manager's frame and the system's appearance. Either way
// typing begins in the first field of the shown form, and a step that hides it moves the keyboard on.
TEST_F(MainWindowTest, SignInScreensOfAWindowTakingOverAStyledOneLookLikeItAndTakeTheKeys)
{
    const QString folder = QStringLiteral(RENDER_DIR);
    ASSERT_TRUE(QDir().mkpath(folder));
    // The same steps run for a first window and for one that takes over, and takesOver serves as
    // the expected value in most checks.
    for (const bool takesOver : {false, true}) {
        SCOPED_TRACE(takesOver);
        FakeAccountAccess account;
        AppRouter router;
        int registrations = 0;
        RootEnvironment environment;
        environment.registerMainWindow = [&registrations](QWidget*) { ++registrations; };
        MainWindow window(router, account, environment);
        // Set explicitly, so the result does not depend on the machine's theme, and a dark form
        // can only come from the takeover.
        setAppearance(&window, Appearance::Light);  // a light desktop
        // Done before show(), so the window first appears without a frame. Nobody signs in here,
        // so this call is what brings the one registration expected below.
        if (takesOver)
            window.takeOverStyledWindow(environment.registerMainWindow);
        window.show();
        QCoreApplication::processEvents();
        AuthView* auth = authOf(*window.gate());
        ASSERT_NE(auth, nullptr);
        EXPECT_EQ(registrations, takesOver ? 1 : 0);
        EXPECT_EQ(window.windowFlags().testFlag(Qt::FramelessWindowHint), takesOver);
        EXPECT_EQ(appearanceOf(auth), takesOver ? Appearance::Dark : Appearance::Light);
        EXPECT_EQ(window.signInButtons()->isVisible(), takesOver);
        EXPECT_EQ(window.signInStrip()->isVisible(), takesOver);
        // Asks the window for its own focus child, which is known even when the desktop has not
        // made the window active.
        EXPECT_EQ(window.focusWidget(), auth->emailField());

        auth->emailField()->setText(u"ana@example.org"_s);
        QImage image = window.grab().toImage();
        const QColor surface = Theme::Colors::surface.resolve(takesOver ? Appearance::Dark : Appearance::Light);
        // A pixel near the left edge, away from the form, compared on a scale of 0 to 255. The
        // margin of 40 allows for small differences but still tells light from dark.
        EXPECT_NEAR(image.pixelColor(5, image.height() / 2).lightness(), surface.lightness(), 40);
        if (takesOver)
            ASSERT_TRUE(image.save(folder + u"/sign-in-after-sign-out.png"_s));

        // The address keeps the keyboard through the steps that show it; the confirmation has no field.
        auth->link(u"Create an account"_s)->click();
        EXPECT_EQ(window.focusWidget(), auth->emailField());
        auth->link(u"Already have an account? Sign in"_s)->click();
        // Puts the keyboard in the field that the next step hides, so the focus has to move on to
        // the address.
        auth->passwordField()->setFocus();
        auth->link(u"Forgot password?"_s)->click();
        EXPECT_EQ(window.focusWidget(), auth->emailField());
        // A reset link's form: its one field takes the keys.
        account.setNeedsNewPassword(true);
        QCoreApplication::processEvents();
        // The address is hidden in this form, so the focus must not stay there from the step
        // before.
        EXPECT_EQ(window.focusWidget(), auth->passwordField());
    }
}

// Renders of the sign-in screen and the signed-in window with each section, light and dark, for
// people to look at; the checks only pin the backgrounds.
TEST_F(MainWindowTest, RendersTheSignInScreenAndEachSection)
{
    const QString folder = QStringLiteral(RENDER_DIR);
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const Appearance appearance : {Appearance::Light, Appearance::Dark}) {
        const QString suffix = appearance == Appearance::Light ? u"light"_s : u"dark"_s;
        FakeAccountAccess account;
        AppRouter router;
        MainWindow window(router, account, RootEnvironment{});
        // Set before show(), so each picture is drawn in one appearance from the start.
        setAppearance(&window, appearance);
        window.show();
        AuthView* auth = authOf(*window.gate());
        ASSERT_NE(auth, nullptr);
        auth->emailField()->setText(u"ana@example.org"_s);
        auth->passwordField()->setText(u"secret words"_s);
        QImage image = window.grab().toImage();
        ASSERT_TRUE(image.save(folder + u"/sign-in-"_s + suffix + u".png"_s));
        const QColor surface = Theme::Colors::surface.resolve(appearance);
        EXPECT_NEAR(image.pixelColor(5, 5).lightness(), surface.lightness(), 40);

        auth->link(u"Create an account"_s)->click();
        // Fails a link while the sign-up form is open, which leads back to sign-in with a message.
        // Opening sign-up again clears that message, and the picture shows the form after this
        // detour.
        auth->accountLinkFailed(QVariant(Account::confirmLinkFailed));
        auth->link(u"Create an account"_s)->click();
        auth->nameField()->setText(u"Ana Lima"_s);
        ASSERT_TRUE(window.grab().toImage().save(folder + u"/sign-up-"_s + suffix + u".png"_s));
        for (QLabel* label : auth->findChildren<QLabel*>()) {  // wrapped lines are never cut off
            // heightForWidth gives the height the text needs when it is wrapped at the label's
            // present width; a smaller label would cut off its last line. Hidden labels are
            // skipped, as their size need not be up to date.
            if (label->isVisible() && label->wordWrap())
                EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
        }
        auth->link(u"Already have an account? Sign in"_s)->click();
        auth->accountLinkFailed(QVariant(Account::resetLinkFailed));
        ASSERT_TRUE(window.grab().toImage().save(folder + u"/sign-in-error-"_s + suffix + u".png"_s));

        // A reset link's session: the new-password form in the same window as the other sign-in
        // screens, its title whole.
        account.setNeedsNewPassword(true);
        account.setStatus(Account::Status::SignedIn);
        QCoreApplication::processEvents();
        // Fetched again because the gate may have put a new view in place; the old pointer must
        // not be used after the status change.
        auth = authOf(*window.gate());
        ASSERT_NE(auth, nullptr);
        ASSERT_TRUE(window.grab().toImage().save(folder + u"/new-password-"_s + suffix + u".png"_s));
        EXPECT_FALSE(window.windowFlags().testFlag(Qt::FramelessWindowHint));
        for (QLabel* label : auth->findChildren<QLabel*>()) {
            if (label->isVisible() && label->text() == u"Choose a new password"_s) {
                EXPECT_TRUE(label->wordWrap());
                EXPECT_GE(label->height(), label->heightForWidth(label->width()));
            }
        }
        // Clears the pending password and signs out, so that the next sign-in leads to the main
        // content.
        account.setNeedsNewPassword(false);
        account.setStatus(Account::Status::SignedOut);
        QCoreApplication::processEvents();

        account.setStatus(Account::Status::SignedIn);
        // One window serves all sections: the router changes the page, and events run before each
        // picture so that the new page is laid out.
        for (AppSection section : allAppSections) {
            router.setSection(section);
            QCoreApplication::processEvents();
            image = window.grab().toImage();
            ASSERT_TRUE(image.save(folder + u"/window-"_s + title(section).toLower() + u'-' + suffix + u".png"_s));
            // The signed-in content is dark even where the window was set to light, so the limit
            // is the same for both passes.
            EXPECT_LT(image.pixelColor(600, 600).lightness(), 80);  // dark in both appearances
        }
        rootOf(*window.gate())->setSidebarCollapsed(true);
        QCoreApplication::processEvents();
        ASSERT_TRUE(window.grab().toImage().save(folder + u"/window-collapsed-"_s + suffix + u".png"_s));
    }
}

// A list page as the sections build theirs: the header (title, search field, main action) and the
// intro card.
QWidget* listPage(AppSection section, QWidget* parent)
{
    // Has the signature that RootEnvironment::pages expects, so the function can be assigned to it
    // directly. The main action does nothing, since the tests only look at where the header's
    // parts are placed.
    auto* page = new ListPage(false, parent);
    page->addSection(new PageHeader(title(section), u"Search "_s + title(section).toLower(),
                                    new PrimaryAction(u"New screenshot"_s, u"camera"_s, false, [] {})));
    page->addSection(new IntroCard(u"Capture what you see"_s, new ScreenshotDemo,
                                   introMessage(u"Take a screenshot of an area, a window or the whole screen."_s)));
    return page;
}

// Gives a widget's rectangle in the coordinates of its window. Widgets with different parents can
// only be compared this way, as geometry() is relative to each one's own parent.
QRect inWindow(const QWidget* widget)
{
    return QRect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
}

// What the application says about itself (its local backend, the ports its links use) is a band
// above what the window shows: over the sign-in screen and in the signed-in page column, it pushes
// the content down, so the page's title, search field and main action stay whole and usable beside
// it; files are named from ~, as the user knows them; OK takes it away and gives the room back. Renders
// of both cards in both appearances are written for people to look at.
TEST_F(MainWindowTest, ANoticePushesTheContentDownAndCoversNothing)
{
    const QString folder = QStringLiteral(RENDER_DIR);
    ASSERT_TRUE(QDir().mkpath(folder));
    // Built from the real home folder, so the test finds out whether the message shortens it to ~
    // on whatever account it runs under.
    const QString keptIn = QDir::homePath() + u"/.local/share/Corvane/local-backend/ports.unreadable"_s;
    const auto [unreadableTitle, unreadable] = LocalBackendProcess::portsUnreadableNotice(keptIn, 45678);
    EXPECT_TRUE(unreadable.contains(u"kept in ~/.local/share/Corvane/local-backend/ports.unreadable."_s))
        << unreadable.toStdString();
    const QString stoppedTitle = u"The local backend stopped"_s;
    const QString stopped = LocalBackendWatch::gaveUpMessage(
        u"the local backend did not start: it was killed by signal SIGKILL, and the last line of its log reads "
        "\"opening the database\"; see "_s
        + QDir::homePath() + u"/.local/share/Corvane/local-backend/backend.log"_s);
    EXPECT_TRUE(stopped.contains(u"see ~/.local/share/Corvane/local-backend/backend.log"_s)) << stopped.toStdString();
    // The slash makes this look for the home folder as the start of a path. None may be left in
    // its long form, not even inside the text passed in.
    EXPECT_FALSE(stopped.contains(QDir::homePath() + u'/')) << stopped.toStdString();

    for (const Appearance appearance : {Appearance::Light, Appearance::Dark}) {
        const QString suffix = appearance == Appearance::Light ? u"light"_s : u"dark"_s;
        SCOPED_TRACE(suffix.toStdString());
        FakeAccountAccess account;
        AppRouter router;
        // Chosen before the window exists, so the first page built after sign-in is already the
        // one with the header and the intro card.
        router.setSection(AppSection::Screenshot);
        RootEnvironment environment;
        environment.pages = listPage;
        MainWindow window(router, account, std::move(environment));
        setAppearance(&window, appearance);
        window.show();
        AuthView* auth = authOf(*window.gate());
        ASSERT_NE(auth, nullptr);
        // Where the form sits without a notice, kept to prove later that the card really moved it.
        const int formTop = inWindow(auth).top();
        window.showNotice(unreadableTitle, unreadable);
        QCoreApplication::processEvents();
        // The same notice object is used to the end of this pass, on the sign-in screen, in the
        // page column and back again.
        WindowNotice* notice = window.notice();
        ASSERT_TRUE(notice->isVisible());
        EXPECT_EQ(notice->title(), unreadableTitle);
        EXPECT_EQ(notice->message(), unreadable);
        // Over the sign-in screen: centred above the form, which moved down to make room.
        const QRect card = inWindow(notice->card());
        EXPECT_EQ(card.center().x(), window.rect().center().x());
        EXPECT_LE(card.width(), WindowNotice::signInWidth);
        // Both sides are in window coordinates, so the form has to start below the card and not
        // merely move down a little.
        EXPECT_GE(inWindow(authOf(*window.gate())).top(), card.bottom()) << "the form is under the card";
        EXPECT_GT(inWindow(authOf(*window.gate())).top(), formTop);
        for (QLabel* label : notice->findChildren<QLabel*>())  // wrapped lines are never cut off
            EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
        ASSERT_TRUE(window.grab().toImage().save(folder + u"/notice-sign-in-"_s + suffix + u".png"_s));

        // Signed in: the first thing in the page column, the page's header whole below it.
        account.setStatus(Account::Status::SignedIn);
        QCoreApplication::processEvents();
        RootView* root = rootOf(*window.gate());
        ASSERT_NE(root, nullptr);
        // Shows the two cards one after the other without withdrawing the first, so the second
        // call must replace title and message in place.
        for (const auto& [shownTitle, shown, name] :
             {std::tuple{unreadableTitle, unreadable, u"ports-unreadable"_s},
              std::tuple{stoppedTitle, stopped, u"backend-stopped"_s}}) {
            SCOPED_TRACE(name.toStdString());
            window.showNotice(shownTitle, shown);
            QCoreApplication::processEvents();
            ASSERT_TRUE(notice->isVisible());
            EXPECT_EQ(notice->title(), shownTitle);
            auto* header = root->page()->findChild<PageHeader*>();
            ASSERT_NE(header, nullptr);
            const QRect placed = inWindow(notice->card());
            // The page's parent is the column beside the sidebar. The card is measured against it,
            // because its edges move when the sidebar collapses.
            const QRect pageColumn = inWindow(root->page()->parentWidget());
            EXPECT_EQ(placed.left(), pageColumn.left() + WindowNotice::pageSide);
            EXPECT_GE(placed.top(), root->pageTop());
            // The + 1 lets the card reach one pixel further to the right than the exact margin.
            EXPECT_LE(placed.right(), pageColumn.right() - WindowNotice::pageSide + 1);
            // The list's type is spelled out because the three pointers have different classes,
            // from which the compiler could not deduce a common one.
            for (QWidget* control : std::initializer_list<QWidget*>{header->findChild<PageTitle*>(),
                                                                    header->searchField(),
                                                                    header->findChild<PrimaryAction*>()}) {
                ASSERT_NE(control, nullptr);
                const QRect at = inWindow(control);
                EXPECT_FALSE(placed.intersects(at)) << control->metaObject()->className();
                EXPECT_TRUE(window.rect().contains(at)) << control->metaObject()->className();
                // bottom() is the card's last row, so a distance of 12 leaves at least 11 free
                // rows between the card and the control.
                EXPECT_GE(at.top(), placed.bottom() + 12) << control->metaObject()->className();
            }
            for (QLabel* label : notice->findChildren<QLabel*>())
                EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
            ASSERT_TRUE(window.grab().toImage().save(folder + u"/notice-"_s + name + u'-' + suffix + u".png"_s));
        }
        // The page keeps its room when the sidebar is collapsed too.
        root->setSidebarCollapsed(true);
        QCoreApplication::processEvents();
        // The column begins further left now, and the card has to keep the same margin inside it.
        EXPECT_EQ(inWindow(notice->card()).left(), inWindow(root->page()->parentWidget()).left() + WindowNotice::pageSide);
        ASSERT_TRUE(window.grab().toImage().save(folder + u"/notice-collapsed-"_s + suffix + u".png"_s));

        // First shown while signed in, in a window that never showed it: whole too.
        {
            FakeAccountAccess signedIn;
            // Goes from loading straight to signed in, so this window never had a sign-in form for
            // the notice to be laid out over.
            signedIn.currentStatus = Account::Status::Loading;
            RootEnvironment pages;
            pages.pages = listPage;
            // Shares the router, and with it the Screenshot section, so its page also has a header
            // to measure. The window ends with this block, before the router does.
            MainWindow later(router, signedIn, std::move(pages));
            setAppearance(&later, appearance);
            later.show();
            QCoreApplication::processEvents();
            signedIn.setStatus(Account::Status::SignedIn);
            QCoreApplication::processEvents();
            later.showNotice(stoppedTitle, stopped);
            QCoreApplication::processEvents();
            const QRect card = inWindow(later.notice()->card());
            // Catches a card that has not been laid out and is too flat for its text; being
            // visible alone would not show that.
            EXPECT_GT(card.height(), 60);
            auto* header = rootOf(*later.gate())->page()->findChild<PageHeader*>();
            ASSERT_NE(header, nullptr);
            EXPECT_GE(inWindow(header).top(), card.bottom() + 12);
        }

        // Withdrawn only by its own title; OK gives the room back.
        window.withdrawNotice(unreadableTitle);
        EXPECT_TRUE(notice->isVisible());
        window.withdrawNotice(stoppedTitle);
        EXPECT_FALSE(notice->isVisible());
        window.showNotice(stoppedTitle, stopped);
        QCoreApplication::processEvents();
        // The page's position with the notice up. After OK the page has to be back at pageTop(),
        // and higher than this.
        const int pushed = inWindow(root->page()).top();
        notice->okButton()->click();
        QCoreApplication::processEvents();
        EXPECT_FALSE(notice->isVisible());
        EXPECT_EQ(inWindow(root->page()).top(), root->pageTop());
        EXPECT_LT(inWindow(root->page()).top(), pushed);

        // A sign-out takes the notice back to the sign-in screen, still shown.
        window.showNotice(stoppedTitle, stopped);
        account.setStatus(Account::Status::SignedOut);
        QCoreApplication::processEvents();
        ASSERT_TRUE(notice->isVisible());
        // The root view is destroyed on sign-out together with its children. The notice must
        // belong to the window itself by now, or the pointer used here would no longer be valid.
        EXPECT_EQ(notice->parentWidget(), &window);
        EXPECT_GE(inWindow(authOf(*window.gate())).top(), inWindow(notice->card()).bottom());
    }
}

}  // namespace
}  // namespace corvane::test
