#include "platform/FrontApplication.h"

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
    const Atom property = XInternAtom(display, "_NET_ACTIVE_WINDOW", True);
    if (property == None)
        return None;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    Window window = None;
    if (XGetWindowProperty(display, root, property, 0, 1, False, XA_WINDOW, &type, &format, &count, &remaining,
                           &data) == Success &&
        type == XA_WINDOW && format == 32 && count == 1)
        window = *reinterpret_cast<Window*>(data);
    if (data)
        XFree(data);
    return window;
}

struct WindowClass {
    QString instance;
    QString name;
};

std::optional<WindowClass> classOf(Display* display, Window window)
{
    const Window root = DefaultRootWindow(display);
    // Focus often rests on a child of the application's top-level window: climb to one with a class.
    for (int depth = 0; window != None && window != root && depth < 32; ++depth) {
        XClassHint hint{};
        if (XGetClassHint(display, window, &hint)) {
            WindowClass found{QString::fromLocal8Bit(hint.res_name ? hint.res_name : ""),
                              QString::fromLocal8Bit(hint.res_class ? hint.res_class : "")};
            if (hint.res_name)
                XFree(hint.res_name);
            if (hint.res_class)
                XFree(hint.res_class);
            return found;
        }
        Window rootReturn = None;
        Window parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, window, &rootReturn, &parent, &children, &count))
            return std::nullopt;
        if (children)
            XFree(children);
        window = parent;
    }
    return std::nullopt;
}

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

// The class of the focused window, read on a connection of its own.
std::optional<WindowClass> focusedWindowClass()
{
    const std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
    if (!display)
        return std::nullopt;
    const XErrorHandler previous = XSetErrorHandler(ignoreError);
    std::optional<WindowClass> found;
    if (const Window active = activeWindow(display.get(), DefaultRootWindow(display.get())); active != None)
        found = classOf(display.get(), active);
    // Without a window manager, or with a stale active window one left behind (gone with its window),
    // the input focus tells.
    if (!found) {
        Window window = None;
        int revert = 0;
        XGetInputFocus(display.get(), &window, &revert);
        if (window != None && window != PointerRoot)
            found = classOf(display.get(), window);
    }
    XSync(display.get(), False);
    XSetErrorHandler(previous);
    return found;
}

}  // namespace

std::optional<quint64> frontWindowId()
{
    const std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
    if (!display)
        return std::nullopt;
    Window window = activeWindow(display.get(), DefaultRootWindow(display.get()));
    if (window == None) {
        int revert = 0;
        XGetInputFocus(display.get(), &window, &revert);
    }
    if (window == None || window == PointerRoot)
        return std::nullopt;
    return quint64(window);
}

std::optional<QString> frontApplicationName()
{
    const std::optional<WindowClass> found = focusedWindowClass();
    return found ? nameOf(*found) : std::nullopt;
}

std::optional<QString> frontWindowClass()
{
    const std::optional<WindowClass> found = focusedWindowClass();
    if (!found || found->name.isEmpty())
        return std::nullopt;
    return found->name;
}

}  // namespace corvane
