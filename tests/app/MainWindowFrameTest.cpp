// The main window's frame and placement: the sidebar, where the root view puts the page and its modals,
// the title strip's double click, and the window styled once the main content shows.
#include "MainWindowTesting.h"

#include "FakeAccountAccess.h"
#include "RecordedWindowActions.h"
#include "app/AppRouter.h"
#include "app/MainWindow.h"
#include "app/Sidebar.h"
#include "app/WindowChrome.h"
#include "support/TitledPage.h"
#include "ui/Appearance.h"
#include "ui/ModalCenter.h"
#include "ui/ModalLayer.h"
#include "ui/Theme.h"

#include <QDir>
#include <QEnterEvent>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

TEST_F(MainWindowTest, SidebarRowsWidthsTooltipsAndSelection)
{
    AppRouter router;
    Sidebar sidebar(router);
    sidebar.resize(Sidebar::expandedWidth, 700);
    sidebar.show();
    QStringList titles;
    int previousY = -1;
    for (SidebarItem* item : sidebar.items()) {
        titles.append(item->text());
        EXPECT_GT(item->y(), previousY);
        previousY = item->y();
        EXPECT_EQ(item->height(), 34);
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
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(selected, &enter);
    QCoreApplication::sendEvent(other, &enter);
    EXPECT_EQ(selected->capsuleFill(), Theme::white(0.12));
    EXPECT_EQ(other->capsuleFill(), Theme::white(0.06));
    EXPECT_EQ(sidebar.item(AppSection::Ideas)->capsuleFill().alpha(), 0);
    EXPECT_EQ(selected->foreground(), Theme::white(1));
    EXPECT_EQ(other->foreground(), Theme::white(0.72));

    QSignalSpy changes(&router, &AppRouter::sectionChanged);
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
    environment.pages = [&made](AppSection section, QWidget* parent) {
        made.append(section);
        return test::titledPage(section, parent);
    };
    RootView root(router, environment);
    root.resize(1240, 820);
    root.show();
    EXPECT_EQ(root.pageTop(), 38);
    EXPECT_EQ(root.page()->mapTo(&root, QPoint(0, 0)), QPoint(221, 38));
    EXPECT_EQ(root.sidebarStrip()->geometry(), QRect(0, 0, 220, 52));
    EXPECT_EQ(root.topStrip()->geometry(), QRect(0, 0, 1240, 38));
    EXPECT_EQ(root.sidebarButton()->geometry(), QRect(94, 14, 28, 24));
    EXPECT_EQ(root.sidebarButton()->toolTip(), u"Hide sidebar"_s);

    router.setSection(AppSection::Screenshot);
    QPointer<QWidget> screenshot = root.page();
    router.setSection(AppSection::Recording);
    EXPECT_TRUE(screenshot.isNull());
    QPointer<QWidget> recording = root.page();
    router.setSection(AppSection::Screenshot);
    EXPECT_TRUE(recording.isNull());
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
    for (const QPoint point : {QPoint(30, 400), QPoint(800, 700), QPoint(100, 20)}) {
        QWidget* hit = root.childAt(point);
        EXPECT_TRUE(hit == root.modalLayer() || root.modalLayer()->isAncestorOf(hit)) << point.x() << "," << point.y();
    }
}

TEST_F(MainWindowTest, TitleStripFollowsTheDoubleClickSetting)
{
    struct Case {
        std::optional<QString> setting;
        QString doubleClick;
    };
    const Case cases[] = {{u"minimize"_s, u"minimize"_s},
                          {u"none"_s, {}},
                          {u"toggle-maximize"_s, u"maximize"_s},
                          {u"toggle-maximize-vertically"_s, u"maximize"_s},
                          {u"menu"_s, u"maximize"_s},
                          {u"Minimize"_s, u"maximize"_s},
                          {std::nullopt, u"maximize"_s}};
    for (const Case& c : cases) {
        RecordedWindowActions actions;
        TitleBarArea strip([&c] { return c.setting; }, &actions);
        strip.resize(200, 38);
        strip.show();
        // Press, double-click, third press: drag, the setting's action, drag.
        QTest::mousePress(&strip, Qt::LeftButton, {}, QPoint(50, 10));
        QTest::mouseRelease(&strip, Qt::LeftButton, {}, QPoint(50, 10));
        QTest::mouseDClick(&strip, Qt::LeftButton, {}, QPoint(50, 10));
        QTest::mousePress(&strip, Qt::LeftButton, {}, QPoint(50, 10));
        QStringList expected{u"move"_s};
        if (!c.doubleClick.isEmpty())
            expected.append(c.doubleClick);
        expected.append(u"move"_s);
        EXPECT_EQ(actions.calls, expected) << c.setting.value_or(u"(none)"_s).toStdString();
    }
}

TEST_F(MainWindowTest, ChromeStylesTheWindowWhenTheMainContentFirstShows)
{
    FakeAccountAccess account;
    AppRouter router;
    int registrations = 0;
    RootEnvironment environment;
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
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(appearanceOf(&window), Appearance::Dark);
    EXPECT_TRUE(rootOf(*window.gate())->findChild<WindowButtons*>()->isVisible());

    // Again after signing out and in: registered and styled again, the frame left as it is.
    account.setStatus(Account::Status::SignedOut);
    // The frameless window keeps a strip to drag and its buttons over the sign-in screens.
    EXPECT_TRUE(window.signInButtons()->isVisible());
    EXPECT_TRUE(window.signInStrip()->isVisible());
    EXPECT_EQ(window.signInStrip()->geometry(), QRect(0, 0, window.width(), 52));
    EXPECT_EQ(window.childAt(600, 20), window.signInStrip());
    account.setStatus(Account::Status::SignedIn);
    EXPECT_FALSE(window.signInButtons()->isVisible());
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
    for (const bool takesOver : {false, true}) {
        SCOPED_TRACE(takesOver);
        FakeAccountAccess account;
        AppRouter router;
        int registrations = 0;
        RootEnvironment environment;
        environment.registerMainWindow = [&registrations](QWidget*) { ++registrations; };
        MainWindow window(router, account, environment);
        setAppearance(&window, Appearance::Light);  // a light desktop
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
        EXPECT_EQ(window.focusWidget(), auth->emailField());

        auth->emailField()->setText(u"ana@example.org"_s);
        QImage image = window.grab().toImage();
        const QColor surface = Theme::Colors::surface.resolve(takesOver ? Appearance::Dark : Appearance::Light);
        EXPECT_NEAR(image.pixelColor(5, image.height() / 2).lightness(), surface.lightness(), 40);
        if (takesOver)
            ASSERT_TRUE(image.save(folder + u"/sign-in-after-sign-out.png"_s));

        // The address keeps the keyboard through the steps that show it; the confirmation has no field.
        auth->link(u"Create an account"_s)->click();
        EXPECT_EQ(window.focusWidget(), auth->emailField());
        auth->link(u"Already have an account? Sign in"_s)->click();
        auth->passwordField()->setFocus();
        auth->link(u"Forgot password?"_s)->click();
        EXPECT_EQ(window.focusWidget(), auth->emailField());
        // A reset link's form: its one field takes the keys.
        account.setNeedsNewPassword(true);
        QCoreApplication::processEvents();
        EXPECT_EQ(window.focusWidget(), auth->passwordField());
    }
}

}  // namespace
}  // namespace corvane::test
