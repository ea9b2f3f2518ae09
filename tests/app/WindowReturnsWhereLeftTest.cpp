// The main window's place and size across restarts on a real X server and window manager: this program
// starts its own Xvfb (1600 x 900) and openbox before it makes the application.
#include "FakeAccountAccess.h"
#include "app/AppPresence.h"
#include "app/AppRouter.h"
#include "app/MainWindow.h"
#include "app/RootView.h"
#include "app/WindowChrome.h"
#include "app/WindowFrameMemory.h"
#include "capture/SplitDesktop.h"
#include "foundation/Defaults.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMetaObject>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace corvane::test {
namespace {

// One run of the application's window, made as the start-up makes it: the window with its saved place
// put back, shown and brought forward while the account loads, then signed in, which turns it
// frameless.
struct AppRun {
    explicit AppRun(const QString& defaultsPath) : defaults(defaultsPath)
    {
        account.currentStatus = Account::Status::Loading;
        window.emplace(router, account, RootEnvironment{});
        new WindowFrameMemory(&*window, defaults);
        window->show();
        // Launching done, the application brings its window forward.
        AppPresence::bringForward(&*window);
    }
    Defaults defaults;
    FakeAccountAccess account;
    AppRouter router;
    std::optional<MainWindow> window;

    void signIn() { account.setStatus(Account::Status::SignedIn); }
};

}  // namespace
}  // namespace corvane::test

// Last: the X11 headers define names that Qt uses.
#include "support/X11OtherProgram.h"

namespace corvane::test {
namespace {

using namespace Qt::StringLiterals;

std::string text(QPoint point)
{
    return std::to_string(point.x()) + "," + std::to_string(point.y());
}

// Whether some other client holds the pointer grabbed: once the application has handed its press to
// the window manager, that is the window manager moving the window.
bool pointerHeldByAnotherClient()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    const int status = XGrabPointer(display, DefaultRootWindow(display), False, ButtonReleaseMask, GrabModeAsync,
                                    GrabModeAsync, None, None, CurrentTime);
    if (status == GrabSuccess)
        XUngrabPointer(display, CurrentTime);
    XCloseDisplay(display);
    return status == AlreadyGrabbed;
}

// Notes when the application has been handed a mouse press, anywhere.
struct PressSeen : QObject {
    PressSeen() { qApp->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonPress)
            seen = true;
        return false;
    }
    bool seen = false;
};

class WindowReturnsWhereLeft : public ::testing::Test {
protected:
    // As in the application: closing the window only hides it.
    WindowReturnsWhereLeft() { QGuiApplication::setQuitOnLastWindowClosed(false); }

    // The outer frame of the window as the X server has it: the window manager's frame around it, or
    // the window itself once it is frameless.
    [[nodiscard]] QRect frameOnServer(const MainWindow& window) const
    {
        const Window frame = other.topLevel(Window(window.winId()));
        XWindowAttributes attributes{};
        if (frame == 0 || !XGetWindowAttributes(display(), frame, &attributes))
            return {};
        return {other.origin(frame), QSize(attributes.width, attributes.height)};
    }
    [[nodiscard]] bool framelessOnServer(const MainWindow& window) const
    {
        const Window client = Window(window.winId());
        XWindowAttributes attributes{};
        return other.isViewable(client) && XGetWindowAttributes(display(), client, &attributes) &&
               frameOnServer(window).size() == QSize(attributes.width, attributes.height);
    }
    [[nodiscard]] Display* display() const { return m_display; }

    // Waits until the window shows framed, as the sign-in screens have it while the account loads.
    ::testing::AssertionResult shownFramed(AppRun& run)
    {
        if (!QTest::qWaitFor([&] { return other.isViewable(Window(run.window->winId())); }, 20000))
            return ::testing::AssertionFailure() << "the window was never mapped";
        if (!QTest::qWaitFor([&] { return frameOnServer(*run.window).height() > run.window->height(); }, 20000))
            return ::testing::AssertionFailure() << "the window manager never framed the window";
        return ::testing::AssertionSuccess();
    }

    // Signs in and waits until the window shows frameless, as the signed-in content has it.
    ::testing::AssertionResult signIn(AppRun& run)
    {
        run.signIn();
        if (!QTest::qWaitFor([&] { return framelessOnServer(*run.window); }, 20000))
            return ::testing::AssertionFailure() << "the window never showed frameless";
        return ::testing::AssertionSuccess();
    }

    // Drags the window by its title strip as a user does, by `by`; returns where its frame landed.
    QRect drag(MainWindow& window, QPoint by)
    {
        auto* root = window.findChild<RootView*>();
        if (!root)
            return {};
        const QRect before = frameOnServer(window);
        TitleBarArea* strip = root->topStrip();
        const QPoint grab = other.origin(Window(window.winId())) + strip->mapTo(&window, strip->rect().center());
        other.pointTo(grab);
        PressSeen press;
        other.button(true);
        // The move starts once the application has seen the press and the window manager took the
        // pointer; motions sent before that would be lost on a busy machine.
        if (!QTest::qWaitFor([&] { return press.seen; }, 10000) ||
            !QTest::qWaitFor([] { return pointerHeldByAnotherClient(); }, 10000)) {
            other.button(false);
            return {};
        }
        for (int step = 1; step <= 10; ++step) {
            other.pointTo(grab + by * step / 10);
            QTest::qWait(20);
        }
        other.button(false);
        // Where the window manager left it; it follows the pointer from its first motion on.
        (void)QTest::qWaitFor(
            [&] { return frameOnServer(window).topLeft() != before.topLeft() && !pointerHeldByAnotherClient(); }, 10000);
        return frameOnServer(window);
    }

    // Quits as the tray's Quit does, the window still open; or closes the window first.
    static void quit(MainWindow& window, bool closedFirst)
    {
        if (closedFirst)
            window.close();
        QMetaObject::invokeMethod(qApp, "aboutToQuit", Qt::DirectConnection);
    }

    QTemporaryDir folder;
    QString defaultsPath = folder.filePath(u"defaults.json"_s);
    OtherProgram other;

private:
    Display* m_display = XOpenDisplay(nullptr);

public:
    ~WindowReturnsWhereLeft() override { XCloseDisplay(m_display); }
};

// The window is moved, the application quits and starts again, several times over, closed first or
// left open: each time the window's frame comes back where it was left, to the pixel, and not a title
// strip's height above it.
TEST_F(WindowReturnsWhereLeft, TheFrameComesBackWhereItWasLeftAtEveryRestart)
{
    const struct {
        QPoint dragBy;  // none: left where it came back
        bool closedFirst;
    } rounds[] = {
        {{150, 50}, false}, {{}, false}, {{60, -20}, true}, {{}, true},  {{}, false}, {{-35, 25}, false},
        {{}, false},        {{}, true},  {{40, 30}, false},  {{}, false}, {{}, true},  {{}, false},
    };
    std::optional<QRect> left;
    int number = 0;
    for (const auto& [dragBy, closedFirst] : rounds) {
        SCOPED_TRACE("restart " + std::to_string(number++));
        AppRun run(defaultsPath);
        ASSERT_TRUE(shownFramed(run));
        // Settled: the window manager and the application are done placing it.
        const auto settledAt = [&] {
            if (left)
                (void)QTest::qWaitFor([&] { return frameOnServer(*run.window).topLeft() == left->topLeft(); }, 5000);
            QTest::qWait(600);
            return text(frameOnServer(*run.window).topLeft());
        };
        if (left) {
            EXPECT_EQ(settledAt(), text(left->topLeft())) << "framed while the account loads, it came back elsewhere";
        }
        ASSERT_TRUE(signIn(run));
        if (left) {
            EXPECT_EQ(settledAt(), text(left->topLeft())) << "frameless once signed in, it came back elsewhere";
            EXPECT_EQ(frameOnServer(*run.window).size(), left->size());
        }
        if (!dragBy.isNull()) {
            const QPoint before = frameOnServer(*run.window).topLeft();
            const QRect dropped = drag(*run.window, dragBy);
            ASSERT_TRUE(dropped.isValid()) << "the drag did not start";
            ASSERT_NE(text(dropped.topLeft()), text(before)) << "the window did not move";
        }
        QTest::qWait(600);  // a user looks at it a moment before quitting
        left = frameOnServer(*run.window);
        quit(*run.window, closedFirst);
    }
}

// Maximised from its own button, as a user does.
class MaximisedWindowReturns : public WindowReturnsWhereLeft {
protected:
    static constexpr QRect wholeScreen{0, 0, 1600, 900};

    void pressMaximize(MainWindow& window)
    {
        auto* root = window.findChild<RootView*>();
        auto* button = root ? root->findChild<QAbstractButton*>(u"maximize"_s) : nullptr;
        ASSERT_TRUE(button && button->isVisible());
        other.clickAt(other.origin(Window(window.winId())) + button->mapTo(&window, button->rect().center()));
    }
    // The window's outer frame becomes `frame` on the server, and stays so a moment.
    ::testing::AssertionResult becomes(MainWindow& window, QRect frame, bool maximized)
    {
        const auto there = [&] { return frameOnServer(window) == frame && window.isMaximized() == maximized; };
        if (QTest::qWaitFor(there, 10000)) {
            QTest::qWait(600);
            if (there())
                return ::testing::AssertionSuccess();
        }
        const QRect at = frameOnServer(window);
        return ::testing::AssertionFailure() << "the frame is at " << text(at.topLeft()) << " " << at.width() << "x"
                                             << at.height() << (window.isMaximized() ? ", maximised" : "");
    }
};

// Left at 100,100 900 x 600 and maximised at quit: it comes back maximised, and its maximise button
// then gives it back the place and size it had before, which the next start keeps.
TEST_F(MaximisedWindowReturns, MaximisedAtQuitItComesBackMaximisedAndRestoresToItsEarlierFrame)
{
    const QRect left(100, 100, 900, 600);
    {
        SCOPED_TRACE("left at 100,100 900x600, maximised and restored in the same run, maximised at quit");
        // Where an earlier run left it.
        ASSERT_TRUE(Defaults(defaultsPath).set(WindowFrameMemory::key, QVariantMap{{u"x"_s, left.x()}, {u"y"_s, left.y()},
                                                                      {u"width"_s, left.width()},
                                                                      {u"height"_s, left.height()},
                                                                      {u"maximized"_s, false}}));
        AppRun run(defaultsPath);
        ASSERT_TRUE(shownFramed(run));
        ASSERT_TRUE(signIn(run));
        ASSERT_TRUE(becomes(*run.window, left, false));
        pressMaximize(*run.window);
        ASSERT_TRUE(becomes(*run.window, wholeScreen, true));
        pressMaximize(*run.window);
        EXPECT_TRUE(becomes(*run.window, left, false)) << "within one run it restores to where it was";
        pressMaximize(*run.window);
        ASSERT_TRUE(becomes(*run.window, wholeScreen, true));
        quit(*run.window, false);
    }
    {
        SCOPED_TRACE("the next start: maximised, then restored");
        AppRun run(defaultsPath);
        ASSERT_TRUE(shownFramed(run));
        EXPECT_TRUE(becomes(*run.window, wholeScreen, true)) << "framed while the account loads";
        ASSERT_TRUE(signIn(run));
        ASSERT_TRUE(becomes(*run.window, wholeScreen, true)) << "frameless once signed in";
        pressMaximize(*run.window);
        EXPECT_TRUE(becomes(*run.window, left, false)) << "restored, it kept the size of the screen";
        quit(*run.window, false);
    }
    {
        SCOPED_TRACE("the start after: where it was restored to");
        AppRun run(defaultsPath);
        ASSERT_TRUE(shownFramed(run));
        EXPECT_FALSE(run.window->isMaximized());
        ASSERT_TRUE(signIn(run));
        EXPECT_TRUE(becomes(*run.window, left, false));
    }
}

}  // namespace
}  // namespace corvane::test

int main(int argc, char** argv)
{
    return corvane::test::runOnWholeDesktop(argc, argv);
}
