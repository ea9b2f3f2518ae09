#include "CameraFakeBackend.h"
#include "SplitDesktop.h"

#include "capture/CameraBubble.h"
#include "capture/CameraBubblePanel.h"

#include <QApplication>
#include <QCoroTask>
#include <QTest>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/X11OtherProgram.h"

// The bubble against a real X server and window manager: this program starts its own Xvfb, split
// into two monitors side by side, and openbox, before it makes the application (Qt reads the
// monitors once). Whatever it starts it stops by process id.

namespace corvane::test {
namespace {

using namespace Qt::StringLiterals;

class CameraBubbleX11 : public ::testing::Test {
protected:
    CameraBubbleX11()
    {
        backend.list = {{u"/dev/video0"_s, u"Desk Camera"_s}};
        backend.defaultCamera = backend.list.first();
    }
    ~CameraBubbleX11() override { bubble.hide(); }

    Window shown()
    {
        EXPECT_EQ(QCoro::waitFor(bubble.show(std::nullopt)), CameraBubble::ShowResult::Shown);
        if (!bubble.panel())
            return None;
        EXPECT_TRUE(QTest::qWaitForWindowExposed(bubble.panel(), 10000));
        return Window(*bubble.windowID());
    }

    bool settlesAt(Window window, QPoint origin)
    {
        return QTest::qWaitFor([&] { return other.origin(window) == origin; }, 10000);
    }

    OtherProgram other;
    FakeCameraBackend backend;
    CameraBubble bubble{backend};
};

TEST_F(CameraBubbleX11, ShowsOnTheScreenUnderThePointerAboveOnEveryDesktop)
{
    // Right monitor: x 800–1600; both 900 high.
    other.pointTo({1200, 450});
    Window window = shown();
    ASSERT_NE(window, Window(None));
    EXPECT_TRUE(settlesAt(window, {800 + 40, 900 - 40 - 200})) << other.origin(window).x() << ","
                                                             << other.origin(window).y();
    // Every desktop (openbox says so through the desktop number alone).
    const QList<unsigned long> desktops = other.property(window, "_NET_WM_DESKTOP", XA_CARDINAL);
    ASSERT_EQ(desktops.size(), 1);
    EXPECT_EQ(desktops.first() & 0xFFFFFFFFul, 0xFFFFFFFFul);
    const QList<unsigned long> states = other.property(window, "_NET_WM_STATE", XA_ATOM);
    EXPECT_TRUE(states.contains(other.atom("_NET_WM_STATE_ABOVE")));
    EXPECT_TRUE(states.contains(other.atom("_NET_WM_STATE_SKIP_TASKBAR")));

    bubble.hide();
    other.pointTo({300, 200});
    window = shown();
    EXPECT_TRUE(settlesAt(window, {40, 660}));
}

TEST_F(CameraBubbleX11, ADragStopsSixteenPointsInside)
{
    other.pointTo({300, 300});
    const Window window = shown();
    ASSERT_TRUE(settlesAt(window, {40, 660}));
    BubbleView* view = bubble.panel()->view();
    other.pointTo({140, 760});
    other.button(true);
    ASSERT_TRUE(QTest::qWaitFor([view] { return view->isDragging(); }, 10000));
    EXPECT_EQ(view->cursor().shape(), Qt::ClosedHandCursor);
    // Past the bottom-left corner of the left monitor (the pointer itself stops at the edge).
    for (const QPoint at : {QPoint(100, 800), QPoint(40, 860), QPoint(0, 899)})
        other.pointTo(at);
    EXPECT_TRUE(settlesAt(window, {16, 900 - 16 - 200})) << other.origin(window).x() << ","
                                                         << other.origin(window).y();
    other.button(false);
    ASSERT_TRUE(QTest::qWaitFor([view] { return !view->isDragging(); }, 10000));
    EXPECT_NE(view->cursor().shape(), Qt::ClosedHandCursor);
    // Towards the other monitor's top: the screen under the pointer bounds it.
    other.pointTo({100, 800});
    other.button(true);
    ASSERT_TRUE(QTest::qWaitFor([view] { return view->isDragging(); }, 10000));
    for (const QPoint at : {QPoint(500, 500), QPoint(1000, 100), QPoint(1500, 0)})
        other.pointTo(at);
    other.button(false);
    EXPECT_TRUE(settlesAt(window, {1600 - 16 - 200, 16})) << other.origin(window).x() << ","
                                                        << other.origin(window).y();
}

TEST_F(CameraBubbleX11, AClickLeavesTheActiveWindowActive)
{
    ASSERT_TRUE(other.openEditor());
    const Window editor = other.editor();
    other.pointTo({300, 300});
    const Window window = shown();
    ASSERT_TRUE(settlesAt(window, {40, 660}));
    EXPECT_EQ(other.active(), editor);

    int releases = 0;
    struct Counter : QObject {
        int* count;
        explicit Counter(int* c) : count(c) {}
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::MouseButtonRelease)
                ++*count;
            return false;
        }
    } counter(&releases);
    bubble.panel()->view()->installEventFilter(&counter);
    other.pointTo({140, 760});
    other.button(true);
    other.button(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return releases == 1; }, 10000));
    // The window manager handles requests in order: once it has kept the editor above, it has also
    // seen the click.
    other.request(editor, "_NET_WM_STATE", {1, long(other.atom("_NET_WM_STATE_ABOVE")), 0, 2});
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return other.property(editor, "_NET_WM_STATE", XA_ATOM).contains(other.atom("_NET_WM_STATE_ABOVE"));
    }, 10000));
    EXPECT_EQ(other.active(), editor);
    bubble.panel()->view()->removeEventFilter(&counter);
}

}  // namespace
}  // namespace corvane::test

int main(int argc, char** argv)
{
    return corvane::test::runOnSplitDesktop(argc, argv);
}
