/*
 * Finds the window in front and reads its class, its pid and a readable application name. The two
 * queries without a display argument each open a connection, put an error handler in place that
 * swallows errors, find the window through frontClientWindow, read its properties, and restore the
 * previous handler. Callers that have a display of their own use frontClientWindow directly.
 * Nothing is kept between calls.
 */
#include "platform/FrontApplication.h"
#include "platform/linux/X11FrontWindow.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>

namespace corvane {
namespace {

// The focused window may be gone by the time we ask about it; its BadWindow must not reach the
// default handler, which exits the process.
int ignoreError(Display*, XErrorEvent*)
{
    return 0;
}

// The window a window manager calls active; None without one (a bare X server has none).
Window activeWindow(Display* display, Window root)
{
    // True asks for an existing atom only: when no client ever named it, no window manager can
    // have set the property.
    const Atom property = XInternAtom(display, "_NET_ACTIVE_WINDOW", True);
    if (property == None)
        return None;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    Window window = None;
    // Xlib hands format 32 items over as longs, whatever their size, so reading one as a Window,
    // itself an unsigned long, fits. The type, format and count rule out a missing or malformed
    // property.
    if (XGetWindowProperty(display, root, property, 0, 1, False, XA_WINDOW, &type, &format, &count, &remaining,
                           &data) == Success &&
        type == XA_WINDOW && format == 32 && count == 1)
        window = *reinterpret_cast<Window*>(data);
    // Data can be allocated even when the checks above fail, so it is freed outside them.
    if (data)
        XFree(data);
    return window;
}

struct WindowClass {
    QString instance;
    QString name;
};

// Empty when the window is gone or has no class. Xlib allocates both strings, either of which may
// be null, and they are freed once copied.
std::optional<WindowClass> classOf(Display* display, Window window)
{
    XClassHint hint{};
    if (window == None || !XGetClassHint(display, window, &hint))
        return std::nullopt;
    WindowClass found{QString::fromLocal8Bit(hint.res_name ? hint.res_name : ""),
                      QString::fromLocal8Bit(hint.res_class ? hint.res_class : "")};
    if (hint.res_name)
        XFree(hint.res_name);
    if (hint.res_class)
        XFree(hint.res_class);
    return found;
}

// For class "Foo" and instance "foo-bin" the desktop entries are tried as "Foo", "foo" and
// "foo-bin". Without an entry the bare class stands in, then the instance; with both empty there
// is no name.
std::optional<QString> nameOf(const WindowClass& windowClass)
{
    for (const QString& id : {windowClass.name, windowClass.name.toLower(), windowClass.instance}) {
        const QString name = desktopEntryName(id);
        if (!name.isEmpty())
            return name;
    }
    if (!windowClass.name.isEmpty())
        return windowClass.name;
    if (!windowClass.instance.isEmpty())
        return windowClass.instance;
    return std::nullopt;
}

// The pid is what the client itself wrote on its window, so a window may have none.
std::optional<qint64> pidOf(Display* display, Window window)
{
    const Atom property = XInternAtom(display, "_NET_WM_PID", True);
    if (property == None)
        return std::nullopt;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    std::optional<qint64> pid;
    // The item comes as a long, which has 64 bits on most 64-bit systems; the mask keeps the 32
    // that the property carries.
    if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &count, &remaining,
                           &data) == Success &&
        type == XA_CARDINAL && format == 32 && count == 1)
        pid = qint64(*reinterpret_cast<unsigned long*>(data) & 0xffffffffUL);
    if (data)
        XFree(data);
    return pid;
}

// The class of the window in front, read on a connection of its own.
std::optional<WindowClass> focusedWindowClass()
{
    const std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
    if (!display)
        return std::nullopt;
    // Xlib has one error handler for the whole process, so this one stays in place just for the
    // reads below.
    const XErrorHandler previous = XSetErrorHandler(ignoreError);
    const std::optional<WindowClass> found = classOf(display.get(), frontClientWindow(display.get()));
    // Waits until every request is answered, so that a late error still meets the ignoring handler
    // and not the restored one.
    XSync(display.get(), False);
    XSetErrorHandler(previous);
    return found;
}

}  // namespace

unsigned long frontClientWindow(Display* display)
{
    const Window root = DefaultRootWindow(display);
    // Climbs from a window to the nearest one with a class, itself included: a bare child whose
    // parent has a class yields the parent. Reaching the root or a window that is gone yields
    // None, and 32 levels bound the climb.
    const auto classed = [&](Window window) -> Window {
        for (int depth = 0; window != None && window != root && depth < 32; ++depth) {
            XClassHint hint{};
            if (XGetClassHint(display, window, &hint)) {
                if (hint.res_name)
                    XFree(hint.res_name);
                if (hint.res_class)
                    XFree(hint.res_class);
                return window;
            }
            Window rootReturn = None;
            Window parent = None;
            Window* children = nullptr;
            unsigned int count = 0;
            // Only the parent is wanted, but the list of children is allocated along with it and
            // has to be freed.
            if (!XQueryTree(display, window, &rootReturn, &parent, &children, &count))
                return None;
            if (children)
                XFree(children);
            window = parent;
        }
        return None;
    };
    if (const Window active = activeWindow(display, root); active != None) {
        // An active window that leads to no class does not end the search; the focus is tried
        // next.
        if (const Window found = classed(active); found != None)
            return found;
    }
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    // None and PointerRoot are special focus values and not windows, so neither may be climbed
    // from.
    return focus == None || focus == PointerRoot ? None : classed(focus);
}

std::optional<FrontWindow> frontWindow()
{
    const std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
    if (!display)
        return std::nullopt;
    const XErrorHandler previous = XSetErrorHandler(ignoreError);
    std::optional<FrontWindow> front;
    if (const Window window = frontClientWindow(display.get()); window != None) {
        // The id and pid are reported even when the class is missing or empty; the class field
        // then stays unset.
        front = FrontWindow{quint64(window), std::nullopt, pidOf(display.get(), window)};
        if (const std::optional<WindowClass> found = classOf(display.get(), window); found && !found->name.isEmpty())
            front->windowClass = found->name;
    }
    XSync(display.get(), False);
    XSetErrorHandler(previous);
    return front;
}

// No display, no window in front and a window without any name all give an empty result.
std::optional<QString> frontApplicationName()
{
    const std::optional<WindowClass> found = focusedWindowClass();
    return found ? nameOf(*found) : std::nullopt;
}

}  // namespace corvane
