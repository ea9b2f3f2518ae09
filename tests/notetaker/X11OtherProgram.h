/*
 * Acts as a second X client beside the Qt application under test, so focus, pointer and key
 * changes reach it through the X server as they would from a separate process. Calls that change
 * something end with XSync, which returns once the server has handled them; a window manager's
 * reaction comes later, so openEditor polls for it. Those waits use QTest::qWaitFor, which keeps
 * the test's own Qt windows handling events meanwhile. openEditor has to come before
 * editorGetsKeys, which looks for key events on the editor window.
 */
#pragma once

#include <QList>
#include <QPoint>
#include <QTest>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace corvane::test {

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
        // Without this mask the server would send the editor no key presses, and editorGetsKeys
        // would wait in vain.
        XSelectInput(m_display, m_editor, KeyPressMask);
        XMapWindow(m_display, m_editor);
        XSync(m_display, False);
        return QTest::qWaitFor([&] {
            // Asked again on each poll, since a request made before the window manager handles the
            // new window may have no effect. The 2 names a pager as the source.
            request(m_editor, "_NET_ACTIVE_WINDOW", {2, CurrentTime, 0});
            return active() == m_editor && focus() == m_editor;
        }, 10000);
    }
    Window editor() const { return m_editor; }

    // The window named by the window manager's property on the root, or None when the property is
    // absent or not a window. It can differ from focus(), which asks the server who gets the keys.
    Window active() const
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long remaining = 0;
        unsigned char* data = nullptr;
        Window window = None;
        // Xlib returns format 32 items as C longs, even where those have 64 bits, so the data can
        // be read as a Window.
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
        // A client message carries five longs; those not given stay zero from the initialiser.
        for (qsizetype i = 0; i < data.size() && i < 5; ++i)
            event.xclient.data.l[i] = data[i];
        // Sent to the root with these masks, the event reaches the window manager, which listens
        // there.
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

    // Presses and releases keys through the server, the modifiers held around the last one.
    void pressKeys(const QList<KeySym>& keys)
    {
        for (const KeySym key : keys)
            XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, key), True, CurrentTime);
        // Released in reverse: for Control and C, the order is Control down, C down, C up, Control
        // up.
        for (qsizetype i = keys.size() - 1; i >= 0; --i)
            XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, keys[i]), False, CurrentTime);
        XSync(m_display, False);
    }

    // A key typed now reaches the editor.
    bool editorGetsKeys()
    {
        // Empties the queue of earlier key presses, so that only the key typed below can satisfy
        // the wait.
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
    // True only when the window and its ancestors are mapped; it may still be covered by another.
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
            // Destroying the owner window makes the server drop the selection, so the claim ends
            // with it.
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
