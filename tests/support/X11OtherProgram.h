#pragma once

// Include after gtest and Qt: Xlib's macros (None, Bool, Status) would clash with their names.

#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTest>

#include <cstdlib>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>

namespace corvane::test {

// Another program: its own connection, its own window with the keyboard, the pointer and the keys,
// and what the window manager says of everyone's windows.
class OtherProgram {
public:
    OtherProgram() : m_display(XOpenDisplay(nullptr)) {}
    ~OtherProgram()
    {
        if (m_editor != None)
            XDestroyWindow(m_display, m_editor);
        XCloseDisplay(m_display);
    }

    OtherProgram(const OtherProgram&) = delete;
    OtherProgram& operator=(const OtherProgram&) = delete;

    Atom atom(const char* name) const { return XInternAtom(m_display, name, False); }
    Window root() const { return DefaultRootWindow(m_display); }

    // A text editor's window where the window manager is asked to put it, made active by asking as a
    // pager would; it notes the keys and the button presses it gets.
    bool openEditor(QRect frame = QRect(900, 100, 400, 300))
    {
        m_editor = XCreateSimpleWindow(m_display, root(), frame.x(), frame.y(), unsigned(frame.width()),
                                       unsigned(frame.height()), 0, 0, 0x3060a0);
        XStoreName(m_display, m_editor, "editor");
        XSizeHints hints{};
        hints.flags = USPosition | USSize;
        hints.x = frame.x();
        hints.y = frame.y();
        hints.width = frame.width();
        hints.height = frame.height();
        XSetWMNormalHints(m_display, m_editor, &hints);
        XSelectInput(m_display, m_editor, KeyPressMask | ButtonPressMask);
        XMapWindow(m_display, m_editor);
        XSync(m_display, False);
        return QTest::qWaitFor([&] {
            request(m_editor, "_NET_ACTIVE_WINDOW", {2, CurrentTime, 0});
            return active() == m_editor && focus() == m_editor;
        }, 10000);
    }
    Window editor() const { return m_editor; }

    // A property's 32-bit items.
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
    // The wheel turned by notches, away from the user (down the page) when positive, as a mouse's
    // wheel sends it: a press and release of button 5 (4 towards the user) per notch.
    void wheel(int notches)
    {
        const unsigned int button = notches > 0 ? 5 : 4;
        for (int notch = 0; notch < std::abs(notches); ++notch) {
            XTestFakeButtonEvent(m_display, button, True, CurrentTime);
            XTestFakeButtonEvent(m_display, button, False, CurrentTime);
        }
        XSync(m_display, False);
    }
    void clickAt(QPoint at)
    {
        pointTo(at);
        button(true);
        button(false);
    }

    // Presses and releases keys through the server, the modifiers held around the last one.
    void pressKeys(const QList<KeySym>& keys)
    {
        for (const KeySym key : keys)
            XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, key), True, CurrentTime);
        for (qsizetype i = keys.size() - 1; i >= 0; --i)
            XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, keys[i]), False, CurrentTime);
        XSync(m_display, False);
    }

    // Whether the editor got a button press since the last call.
    bool editorGotPress()
    {
        XSync(m_display, False);
        bool got = false;
        while (XCheckTypedWindowEvent(m_display, m_editor, ButtonPress, &m_event))
            got = true;
        return got;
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
    // Where the window is and whether it is mapped, for a failure's message.
    QString describe(Window window) const
    {
        XWindowAttributes attributes{};
        XGetWindowAttributes(m_display, window, &attributes);
        const QPoint at = origin(window);
        return QStringLiteral("%1,%2 %3x%4 map %5")
            .arg(at.x())
            .arg(at.y())
            .arg(attributes.width)
            .arg(attributes.height)
            .arg(attributes.map_state);
    }

    void raise(Window window)
    {
        XRaiseWindow(m_display, window);
        XSync(m_display, False);
    }
    // The root's children, bottom to top.
    QList<Window> stacking() const
    {
        Window rootReturn = None;
        Window parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        QList<Window> list;
        if (XQueryTree(m_display, root(), &rootReturn, &parent, &children, &count)) {
            for (unsigned int i = 0; i < count; ++i)
                list.append(children[i]);
            if (children)
                XFree(children);
        }
        return list;
    }
    // The root's child that holds the window (its frame, under a window manager).
    Window topLevel(Window window) const
    {
        for (;;) {
            Window rootReturn = None;
            Window parent = None;
            Window* children = nullptr;
            unsigned int count = 0;
            if (!XQueryTree(m_display, window, &rootReturn, &parent, &children, &count))
                return None;
            if (children)
                XFree(children);
            if (parent == rootReturn)
                return window;
            window = parent;
        }
    }

    // Whether a press at a point of the screen passes by the window to what lies below: the window
    // manager copies a client's input shape onto its frame only when it gets to it.
    bool letsPressThrough(Window window, QPoint global) const
    {
        const Window frame = topLevel(window);
        const QPoint at = global - origin(frame);
        int count = 0;
        int ordering = 0;
        XRectangle* rectangles = XShapeGetRectangles(m_display, frame, ShapeInput, &count, &ordering);
        bool inside = false;
        for (int i = 0; i < count; ++i)
            inside = inside || QRect(rectangles[i].x, rectangles[i].y, rectangles[i].width, rectangles[i].height).contains(at);
        if (rectangles)
            XFree(rectangles);
        return !inside;
    }

    // A window's input shape in its own coordinates, for a failure's message.
    QString describeInputShape(Window window) const
    {
        int count = 0;
        int ordering = 0;
        XRectangle* rectangles = XShapeGetRectangles(m_display, window, ShapeInput, &count, &ordering);
        QStringList parts;
        for (int i = 0; i < count; ++i)
            parts.append(QStringLiteral("%1,%2 %3x%4").arg(rectangles[i].x).arg(rectangles[i].y).arg(rectangles[i].width).arg(rectangles[i].height));
        if (rectangles)
            XFree(rectangles);
        return parts.join(QLatin1Char(' '));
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

}  // namespace corvane::test
