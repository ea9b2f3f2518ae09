// Ctrl+Q, pressed through the X server, in the main window and in the notes panel does what the tray
// menu's Quit does: it quits at once, and while a note's file waits for room on a real small disk it
// asks first, with the question in front of the notes panel, which stays above every other window. This
// program starts its own Xvfb (1440 x 900) and openbox before it makes the application.
#include "FakeAccountAccess.h"
#include "app/AppPresence.h"
#include "app/AppRouter.h"
#include "app/MainWindow.h"
#include "app/MenuBarContent.h"
#include "app/QuitKey.h"
#include "app/QuitWhileNoteWaits.h"
#include "app/RootView.h"
#include "capture/SplitDesktop.h"
#include "notetaker/NotetakerHarness.h"
#include "notetaker/panels/NotesPanel.h"
#include "notetaker/panels/NotesView.h"
#include "platform/KeyboardLayout.h"
#include "support/SmallDisk.h"
#include "ui/Confirmation.h"
#include "ui/Motion.h"

#include <QApplication>
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

namespace corvane::test {
namespace {

// Before the X11 headers, whose Status macro would take the account's.
void signedIn(FakeAccountAccess& account)
{
    account.currentStatus = Account::Status::SignedIn;
}

MenuState signedInMenu()
{
    MenuState state;
    state.account = Account::Status::SignedIn;
    return state;
}

}  // namespace
}  // namespace corvane::test

// Last: the X11 headers define names that Qt uses.
#include "support/X11OtherProgram.h"

namespace corvane::test {
namespace {

using namespace Qt::StringLiterals;

class QuitByKeyboard : public ::testing::Test {
protected:
    QuitByKeyboard()
    {
        Motion::setEnabled(false);
        signedIn(account);
        window.emplace(router, account, RootEnvironment{});
        window->resize(MainWindow::defaultWindowSize);
        window->move(40, 40);
        // As the start-up wires them: the one quit command, for the tray's item and both windows' key.
        quitKey.addWindow(*window);
        h.controller->setNotesPanelFactory(
            NotesPanel::factory(h.defaults, [this](NotesPanel& panel) { quitKey.addWindow(panel); }));
        window->show();
        AppPresence::bringForward(&*window);
    }
    ~QuitByKeyboard() override
    {
        disk.makeRoom();
        if (h.controller->state() != NotetakerController::State::Idle)
            h.controller->endNote();
        window.reset();
        Motion::setEnabled(true);
    }

    void quit()
    {
        askBeforeQuit(&*window, *h.store, [this] { AppPresence::bringForward(&*window); }, [this] { ++quits; });
    }
    [[nodiscard]] NotesPanel* panel() const { return static_cast<NotesPanel*>(h.controller->existingNotesPanel()); }
    // The window is the active one, for the window manager and for Qt alike.
    bool activeIs(QWidget& which)
    {
        return QTest::qWaitFor([&] {
            return other.active() == Window(which.winId()) && QApplication::activeWindow() == &which;
        }, 10000);
    }
    bool mainWindowActive()
    {
        AppPresence::bringForward(&*window);
        return QTest::qWaitForWindowExposed(&*window, 10000) && activeIs(*window);
    }
    // The panel shown and clicked where its title takes typing, which makes it the active window.
    bool panelActive()
    {
        h.controller->startOrShow();
        if (!panel() || !QTest::qWaitFor([&] { return other.isViewable(Window(panel()->winId())); }, 10000) ||
            !QTest::qWaitForWindowExposed(panel(), 10000))
            return false;
        // Clicks aimed by Qt's geometry go where the server has the window.
        if (!QTest::qWaitFor([&] { return panel()->mapToGlobal(QPoint(0, 0)) == other.origin(Window(panel()->winId())); },
                             10000))
            return false;
        QLineEdit* title = panel()->view()->titleField();
        other.clickAt(title->mapToGlobal(title->rect().center()));
        return activeIs(*panel());
    }
    // As the start-up does for the tray's menu.
    void useQuitKeyIn(MenuBarContent& content) { quitKey.addWindow(*content.menu()); }
    void pressCtrlQ() { other.pressKeys({XK_Control_L, XK_q}); }
    // Where the two windows stand among the root's children, bottom to top.
    [[nodiscard]] qsizetype stackedAt(QWidget& which) const
    {
        return other.stacking().indexOf(other.topLevel(Window(which.winId())));
    }

    NotetakerHarness h{{.countingTracks = true}};
    // Under the notes root: the note files meet the full disk; the counted tracks keep nothing.
    SmallDisk disk{h.store->root(), 1 << 20};
    FakeAccountAccess account;
    AppRouter router;
    std::optional<MainWindow> window;
    int quits = 0;
    QuitKey quitKey{[this] { quit(); }};
    OtherProgram other;
};

TEST_F(QuitByKeyboard, InTheMainWindowItQuitsAtOnce)
{
    ASSERT_TRUE(mainWindowActive());
    pressCtrlQ();
    EXPECT_TRUE(QTest::qWaitFor([&] { return quits == 1; }, 10000));
    EXPECT_EQ(Confirmation::pending(&*window), nullptr);
}

TEST_F(QuitByKeyboard, InTheNotesPanelItQuitsAtOnce)
{
    ASSERT_TRUE(panelActive());
    pressCtrlQ();
    EXPECT_TRUE(QTest::qWaitFor([&] { return quits == 1; }, 10000));
    EXPECT_EQ(Confirmation::pending(&*window), nullptr);
}

// The tray menu open, as a click on the tray icon leaves it: the menu has the keys, and its own item,
// which shows Ctrl+Q, is what the key does.
TEST_F(QuitByKeyboard, WithTheTrayMenuOpenItQuitsAndTheMenuCloses)
{
    MenuCommands commands;
    commands.quit = [this] { quit(); };
    MenuBarContent content(std::move(commands), h.clock, KeyboardLayout::current());
    content.update(signedInMenu());
    ASSERT_EQ(content.menu()->actions().last()->shortcut(), QuitKey::sequence());
    useQuitKeyIn(content);
    content.menu()->popup(QPoint(1200, 30));
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return QApplication::activePopupWidget() == content.menu() && other.focus() != None;
    }, 10000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(content.menu(), 10000));
    pressCtrlQ();
    EXPECT_TRUE(QTest::qWaitFor([&] { return quits == 1; }, 10000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !content.menu()->isVisible(); }, 10000)) << "the menu closes first";
}

TEST_F(QuitByKeyboard, WhileANoteWaitsForRoomItAsksInFrontOfTheNotesPanel)
{
    // The note's file meets the full disk as the note begins, and waits for room.
    disk.fill();
    ASSERT_TRUE(panelActive());
    const QString id = h.currentId();
    ASSERT_EQ(h.store->fileState(id), MeetingStore::FileState::WaitsForRoom);
    ASSERT_GT(stackedAt(*panel()), stackedAt(*window)) << "the panel stays above other windows";

    pressCtrlQ();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Confirmation::pending(&*window) != nullptr; }, 10000));
    EXPECT_EQ(quits, 0) << "asked, not quit";
    QWidget* question = Confirmation::pending(&*window);
    EXPECT_EQ(question->findChild<QLabel*>(u"title"_s)->text(), quitWhileNoteWaitsTitle(1));
    EXPECT_TRUE(QTest::qWaitFor([&] { return stackedAt(*window) > stackedAt(*panel()); }, 10000))
        << "the question is in front of the notes panel";
    ASSERT_TRUE(activeIs(*window)) << "and takes the keys";

    // Escape is Wait: the application stays, and the panel is above the window again.
    other.pressKeys({XK_Escape});
    ASSERT_TRUE(QTest::qWaitFor([&] { return Confirmation::pending(&*window) == nullptr; }, 10000));
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return stackedAt(*panel()) > stackedAt(*window); }, 10000));
    EXPECT_EQ(h.controller->state(), NotetakerController::State::Recording);

    // From the main window the same question; Return is Quit Anyway.
    ASSERT_TRUE(mainWindowActive());
    pressCtrlQ();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Confirmation::pending(&*window) != nullptr; }, 10000));
    EXPECT_EQ(Confirmation::pending(&*window)->findChild<QLabel*>(u"title"_s)->text(), quitWhileNoteWaitsTitle(1));
    EXPECT_TRUE(QTest::qWaitFor([&] { return stackedAt(*window) > stackedAt(*panel()); }, 10000));
    other.pressKeys({XK_Return});
    EXPECT_TRUE(QTest::qWaitFor([&] { return quits == 1; }, 10000));
}

}  // namespace
}  // namespace corvane::test

int main(int argc, char** argv)
{
    return corvane::test::runOnWholeDesktop(argc, argv, 1440, 900);
}
