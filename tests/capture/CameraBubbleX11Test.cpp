#include "CameraFakeBackend.h"
#include "SplitDesktop.h"

#include "capture/CameraBubble.h"
#include "capture/CameraBubblePanel.h"

#include <QApplication>
#include <QCoroTask>
#include <QTest>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

// The bubble against a real X server and window manager: this program starts its own Xvfb, split
// into two monitors side by side, and openbox, before it makes the application (Qt reads the
// monitors once). Whatever it starts it stops by process id.

namespace corvane::test {
namespace {

using namespace Qt::StringLiterals;

// Another program's connection: it moves the pointer, clicks and reads what the window manager says.
class Desktop {
public:
    Desktop() : m_display(XOpenDisplay(nullptr)) {}
    ~Desktop()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    Display* display() const { return m_display; }
    Window root() const { return DefaultRootWindow(m_display); }
    Atom atom(const char* name) const { return XInternAtom(m_display, name, False); }

    void pointTo(QPoint at)
    {
        XTestFakeMotionEvent(m_display, -1, at.x(), at.y(), 0);
        XSync(m_display, False);
    }
    void button(bool down)
    {
        XTestFakeButtonEvent(m_display, 1, down ? True : False, 0);
        XSync(m_display, False);
    }

    QPoint origin(Window window) const
    {
        int x = 0;
        int y = 0;
        Window child = None;
        XTranslateCoordinates(m_display, window, root(), 0, 0, &x, &y, &child);
        return {x, y};
    }

    QList<unsigned long> property(Window window, const char* name, Atom type) const
    {
        QList<unsigned long> values;
        Atom actual = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long remaining = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(m_display, window, atom(name), 0, 64, False, type, &actual, &format, &count,
                               &remaining, &data) == Success &&
            data && format == 32) {
            const auto* items = reinterpret_cast<const unsigned long*>(data);
            for (unsigned long i = 0; i < count; ++i)
                values.append(items[i]);
        }
        if (data)
            XFree(data);
        return values;
    }

    Window active() const
    {
        const QList<unsigned long> values = property(root(), "_NET_ACTIVE_WINDOW", XA_WINDOW);
        return values.isEmpty() ? None : Window(values.first());
    }

    // A managed window of another program that takes focus.
    Window makeWindow(QRect rect)
    {
        const Window window = XCreateSimpleWindow(m_display, root(), rect.x(), rect.y(), unsigned(rect.width()),
                                                  unsigned(rect.height()), 0, 0, 0x3060a0);
        XStoreName(m_display, window, "editor");
        XMapWindow(m_display, window);
        XSync(m_display, False);
        return window;
    }

    // Asks the window manager, as a pager would.
    void request(Window window, const char* message, QList<long> data)
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = atom(message);
        event.xclient.format = 32;
        for (qsizetype i = 0; i < data.size() && i < 5; ++i)
            event.xclient.data.l[i] = data[i];
        XSendEvent(m_display, root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        XSync(m_display, False);
    }

private:
    Display* m_display;
};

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
        return QTest::qWaitFor([&] { return desktop.origin(window) == origin; }, 10000);
    }

    Desktop desktop;
    FakeCameraBackend backend;
    CameraBubble bubble{backend};
};

TEST_F(CameraBubbleX11, ShowsOnTheScreenUnderThePointerAboveOnEveryDesktop)
{
    // Right monitor: x 800–1600; both 900 high.
    desktop.pointTo({1200, 450});
    Window window = shown();
    ASSERT_NE(window, Window(None));
    EXPECT_TRUE(settlesAt(window, {800 + 40, 900 - 40 - 200})) << desktop.origin(window).x() << ","
                                                             << desktop.origin(window).y();
    // Every desktop (openbox says so through the desktop number alone).
    const QList<unsigned long> desktops = desktop.property(window, "_NET_WM_DESKTOP", XA_CARDINAL);
    ASSERT_EQ(desktops.size(), 1);
    EXPECT_EQ(desktops.first() & 0xFFFFFFFFul, 0xFFFFFFFFul);
    const QList<unsigned long> states = desktop.property(window, "_NET_WM_STATE", XA_ATOM);
    EXPECT_TRUE(states.contains(desktop.atom("_NET_WM_STATE_ABOVE")));
    EXPECT_TRUE(states.contains(desktop.atom("_NET_WM_STATE_SKIP_TASKBAR")));

    bubble.hide();
    desktop.pointTo({300, 200});
    window = shown();
    EXPECT_TRUE(settlesAt(window, {40, 660}));
}

TEST_F(CameraBubbleX11, ADragStopsSixteenPointsInside)
{
    desktop.pointTo({300, 300});
    const Window window = shown();
    ASSERT_TRUE(settlesAt(window, {40, 660}));
    BubbleView* view = bubble.panel()->view();
    desktop.pointTo({140, 760});
    desktop.button(true);
    ASSERT_TRUE(QTest::qWaitFor([view] { return view->isDragging(); }, 10000));
    EXPECT_EQ(view->cursor().shape(), Qt::ClosedHandCursor);
    // Past the bottom-left corner of the left monitor (the pointer itself stops at the edge).
    for (const QPoint at : {QPoint(100, 800), QPoint(40, 860), QPoint(0, 899)})
        desktop.pointTo(at);
    EXPECT_TRUE(settlesAt(window, {16, 900 - 16 - 200})) << desktop.origin(window).x() << ","
                                                         << desktop.origin(window).y();
    desktop.button(false);
    ASSERT_TRUE(QTest::qWaitFor([view] { return !view->isDragging(); }, 10000));
    EXPECT_NE(view->cursor().shape(), Qt::ClosedHandCursor);
    // Towards the other monitor's top: the screen under the pointer bounds it.
    desktop.pointTo({100, 800});
    desktop.button(true);
    ASSERT_TRUE(QTest::qWaitFor([view] { return view->isDragging(); }, 10000));
    for (const QPoint at : {QPoint(500, 500), QPoint(1000, 100), QPoint(1500, 0)})
        desktop.pointTo(at);
    desktop.button(false);
    EXPECT_TRUE(settlesAt(window, {1600 - 16 - 200, 16})) << desktop.origin(window).x() << ","
                                                        << desktop.origin(window).y();
}

TEST_F(CameraBubbleX11, AClickLeavesTheActiveWindowActive)
{
    const Window editor = desktop.makeWindow({900, 100, 400, 300});
    desktop.request(editor, "_NET_ACTIVE_WINDOW", {2, CurrentTime, 0});
    ASSERT_TRUE(QTest::qWaitFor([&] { return desktop.active() == editor; }, 10000));
    desktop.pointTo({300, 300});
    const Window window = shown();
    ASSERT_TRUE(settlesAt(window, {40, 660}));
    EXPECT_EQ(desktop.active(), editor);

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
    desktop.pointTo({140, 760});
    desktop.button(true);
    desktop.button(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return releases == 1; }, 10000));
    // The window manager handles requests in order: once it has kept the editor above, it has also
    // seen the click.
    desktop.request(editor, "_NET_WM_STATE", {1, long(desktop.atom("_NET_WM_STATE_ABOVE")), 0, 2});
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return desktop.property(editor, "_NET_WM_STATE", XA_ATOM).contains(desktop.atom("_NET_WM_STATE_ABOVE"));
    }, 10000));
    EXPECT_EQ(desktop.active(), editor);
    bubble.panel()->view()->removeEventFilter(&counter);
    XDestroyWindow(desktop.display(), editor);
    XSync(desktop.display(), False);
}

}  // namespace
}  // namespace corvane::test

int main(int argc, char** argv)
{
    return corvane::test::runOnSplitDesktop(argc, argv);
}
