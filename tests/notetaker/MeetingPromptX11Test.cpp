#include "NotetakerHarness.h"

#include "capture/SplitDesktop.h"
#include "notetaker/panels/MeetingPromptPanel.h"
#include "notetaker/panels/MeetingPromptView.h"
#include "ui/PillControls.h"

#include <QApplication>
#include <QMenu>
#include <QTest>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <gtest/gtest.h>

// The prompt against a real X server and window manager: this program starts its own Xvfb split
// into two monitors side by side (800 × 900 each) and openbox, before it makes the application.

namespace corvane::test {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// Another program: its own connection, its own window with the keyboard, the pointer and the keys.
class OtherProgram {
public:
    OtherProgram() : m_display(XOpenDisplay(nullptr)) {}
    ~OtherProgram()
    {
        if (m_editor != None)
            XDestroyWindow(m_display, m_editor);
        XCloseDisplay(m_display);
    }

    Atom atom(const char* name) const { return XInternAtom(m_display, name, False); }
    Window root() const { return DefaultRootWindow(m_display); }

    // A text editor's window, made active by asking the window manager as a pager would.
    bool openEditor()
    {
        m_editor = XCreateSimpleWindow(m_display, root(), 900, 100, 400, 300, 0, 0, 0x3060a0);
        XStoreName(m_display, m_editor, "editor");
        XSelectInput(m_display, m_editor, KeyPressMask);
        XMapWindow(m_display, m_editor);
        XSync(m_display, False);
        return QTest::qWaitFor([&] {
            request(m_editor, "_NET_ACTIVE_WINDOW", {2, CurrentTime, 0});
            return active() == m_editor && focus() == m_editor;
        }, 10000);
    }
    Window editor() const { return m_editor; }

    Window active() const
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long remaining = 0;
        unsigned char* data = nullptr;
        Window window = None;
        if (XGetWindowProperty(m_display, root(), atom("_NET_ACTIVE_WINDOW"), 0, 1, False, XA_WINDOW, &type, &format,
                               &count, &remaining, &data) == Success &&
            data && count == 1)
            window = *reinterpret_cast<const Window*>(data);
        if (data)
            XFree(data);
        return window;
    }
    Window focus() const
    {
        Window focused = None;
        int revert = 0;
        XGetInputFocus(m_display, &focused, &revert);
        return focused;
    }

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

    void pointTo(QPoint at)
    {
        XTestFakeMotionEvent(m_display, -1, at.x(), at.y(), CurrentTime);
        XSync(m_display, False);
    }
    void button(bool down)
    {
        XTestFakeButtonEvent(m_display, 1, down ? True : False, CurrentTime);
        XSync(m_display, False);
    }
    void clickAt(QPoint at)
    {
        pointTo(at);
        button(true);
        button(false);
    }

    // A key typed now reaches the editor.
    bool editorGetsKeys()
    {
        while (XCheckTypedWindowEvent(m_display, m_editor, KeyPress, &m_event)) {
        }
        const KeyCode code = XKeysymToKeycode(m_display, XK_a);
        XTestFakeKeyEvent(m_display, code, True, CurrentTime);
        XTestFakeKeyEvent(m_display, code, False, CurrentTime);
        XSync(m_display, False);
        return QTest::qWaitFor([&] { return XCheckTypedWindowEvent(m_display, m_editor, KeyPress, &m_event); }, 5000);
    }

    QPoint origin(Window window) const
    {
        int x = 0;
        int y = 0;
        Window child = None;
        XTranslateCoordinates(m_display, window, root(), 0, 0, &x, &y, &child);
        return {x, y};
    }
    bool isViewable(Window window) const
    {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(m_display, window, &attributes) && attributes.map_state == IsViewable;
    }

    // Claims to be the compositing manager, so our windows fade instead of showing at once.
    void claimCompositor(bool claim)
    {
        if (claim && m_compositor == None) {
            m_compositor = XCreateSimpleWindow(m_display, root(), -10, -10, 1, 1, 0, 0, 0);
            XSetSelectionOwner(m_display, atom("_NET_WM_CM_S0"), m_compositor, CurrentTime);
        } else if (!claim && m_compositor != None) {
            XDestroyWindow(m_display, m_compositor);
            m_compositor = None;
        }
        XSync(m_display, False);
    }

private:
    Display* m_display;
    Window m_editor = None;
    Window m_compositor = None;
    XEvent m_event{};
};

class MeetingPromptX11 : public ::testing::Test {
protected:
    MeetingPromptX11()
    {
        h.controller->setPromptFactory(
            [](NotetakerController& controller) { return std::make_unique<MeetingPromptPanel>(controller); });
    }

    // Offered, shown and mapped by the window manager (clicks go where the server has the window).
    MeetingPromptPanel* offer()
    {
        h.clock.advance(3min);  // past any snooze
        h.controller->meetingStarted(NotetakerHarness::zoomCall());
        auto* panel = static_cast<MeetingPromptPanel*>(h.controller->existingPrompt());
        EXPECT_TRUE(panel && QTest::qWaitFor([&] { return other.isViewable(Window(panel->winId())); }, 10000));
        EXPECT_TRUE(QTest::qWaitForWindowExposed(panel, 10000));
        return panel;
    }
    // Where the server has the window, and where Qt has it too: clicks are aimed by Qt's geometry,
    // which follows the server's only once its configure event is read.
    bool settlesAt(MeetingPromptPanel* panel, QPoint origin)
    {
        return QTest::qWaitFor([&] {
            return other.origin(Window(panel->winId())) == origin && panel->mapToGlobal(QPoint(0, 0)) == origin;
        }, 10000);
    }
    static QPoint centreOf(QWidget* widget) { return widget->mapToGlobal(widget->rect().center()); }

    OtherProgram other;
    NotetakerHarness h;
};

TEST_F(MeetingPromptX11, ShowsAtTheBottomCentreOfTheMonitorUnderThePointer)
{
    const struct {
        QPoint pointer;
        QPoint origin;
    } monitors[] = {
        {{1200, 450}, {800 + 400 - 240, 900 - 64 - 60}},
        {{300, 200}, {400 - 240, 900 - 64 - 60}},
    };
    for (const auto& [pointer, origin] : monitors) {
        SCOPED_TRACE(pointer.x());
        other.pointTo(pointer);
        MeetingPromptPanel* panel = offer();
        ASSERT_TRUE(panel);
        EXPECT_TRUE(settlesAt(panel, origin)) << other.origin(Window(panel->winId())).x() << ","
                                              << other.origin(Window(panel->winId())).y();
        h.controller->dismissPrompt();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !panel->isVisible(); }, 10000));
    }
}

TEST_F(MeetingPromptX11, TheCallsWindowKeepsTheKeyboardThroughEveryButton)
{
    ASSERT_TRUE(other.openEditor());
    other.pointTo({300, 300});
    MeetingPromptPanel* panel = offer();
    ASSERT_TRUE(panel);
    ASSERT_TRUE(settlesAt(panel, {160, 776}));
    EXPECT_EQ(other.active(), other.editor());
    EXPECT_TRUE(other.editorGetsKeys());

    // Start Notetaker.
    other.clickAt(centreOf(panel->view()->startButton()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.controller->state() == NotetakerController::State::Recording; }, 10000));
    EXPECT_EQ(other.active(), other.editor());
    EXPECT_EQ(other.focus(), other.editor());
    EXPECT_TRUE(other.editorGetsKeys());
    h.controller->finishNote(u"encerrada"_s);

    // The options menu, then its snooze.
    panel = offer();
    ASSERT_TRUE(settlesAt(panel, {160, 776}));
    QMenu* menu = panel->view()->optionsMenu();
    other.clickAt(centreOf(panel->view()->optionsButton()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 10000));
    QAction* snooze = menu->actions().at(0);
    other.clickAt(menu->mapToGlobal(menu->actionGeometry(snooze).center()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !menu->isVisible() && !h.controller->detected(); }, 10000));
    EXPECT_EQ(other.active(), other.editor());
    EXPECT_EQ(other.focus(), other.editor());
    EXPECT_TRUE(other.editorGetsKeys());

    // Dismiss.
    panel = offer();
    ASSERT_TRUE(settlesAt(panel, {160, 776}));
    other.clickAt(centreOf(panel->view()->dismissButton()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !h.controller->detected(); }, 10000));
    EXPECT_EQ(other.active(), other.editor());
    EXPECT_EQ(other.focus(), other.editor());
    EXPECT_TRUE(other.editorGetsKeys());
}

TEST_F(MeetingPromptX11, ADragStaysInsideTheMonitorUnderThePointer)
{
    other.pointTo({300, 300});
    MeetingPromptPanel* panel = offer();
    ASSERT_TRUE(panel);
    ASSERT_TRUE(settlesAt(panel, {160, 776}));
    const auto window = Window(panel->winId());
    // Grabbed by its caption, past the left monitor's bottom-left corner.
    const QPoint grab = centreOf(panel->view()->caption());
    other.pointTo(grab);
    other.button(true);
    for (const QPoint at : {grab + QPoint(-10, 0), QPoint(100, 880), QPoint(0, 899)})
        other.pointTo(at);
    EXPECT_TRUE(QTest::qWaitFor([&] { return other.origin(window) == QPoint(0, 900 - 60); }, 10000))
        << other.origin(window).x() << "," << other.origin(window).y();
    // Over to the right monitor's top-right corner.
    for (const QPoint at : {QPoint(800, 500), QPoint(1400, 100), QPoint(1599, 0)})
        other.pointTo(at);
    EXPECT_TRUE(QTest::qWaitFor([&] { return other.origin(window) == QPoint(1600 - 480, 0); }, 10000))
        << other.origin(window).x() << "," << other.origin(window).y();
    other.button(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel->isDragging(); }, 10000));
    EXPECT_EQ(h.controller->state(), NotetakerController::State::Idle);
    EXPECT_TRUE(h.controller->detected());  // a drag is no answer

    // The next offer puts it back at the bottom centre.
    h.controller->dismissPrompt();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel->isVisible(); }, 10000));
    other.pointTo({300, 300});
    panel = offer();
    EXPECT_TRUE(settlesAt(panel, {160, 776}));
}

TEST_F(MeetingPromptX11, AnOfferDuringTheFadeOutStaysOnScreen)
{
    other.claimCompositor(true);
    other.pointTo({300, 300});
    MeetingPromptPanel* panel = offer();
    ASSERT_TRUE(panel);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->windowOpacity() == 1.0; }, 10000));
    h.controller->dismissPrompt();
    ASSERT_TRUE(panel->isFadingOut());
    h.controller->meetingStarted(NotetakerHarness::meetCall());
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->windowOpacity() == 1.0; }, 10000));
    QCoreApplication::processEvents();
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(other.isViewable(Window(panel->winId())));
    EXPECT_EQ(panel->view()->caption()->title(), u"Google Meet · Chromium"_s);

    // Without the offer, it goes at the end of its fade.
    h.controller->dismissPrompt();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !other.isViewable(Window(panel->winId())); }, 10000));
    other.claimCompositor(false);
}

}  // namespace
}  // namespace corvane::test

int main(int argc, char** argv)
{
    return corvane::test::runOnSplitDesktop(argc, argv);
}
