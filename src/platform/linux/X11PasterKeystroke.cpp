#include "platform/linux/X11PasterKeystroke.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <memory>

namespace corvane {
namespace {

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

}  // namespace

bool X11PasterKeystroke::sendPaste()
{
    const QByteArray name = m_displayName.toLocal8Bit();
    const std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(name.isEmpty() ? nullptr : name.constData()));
    if (!display)
        return false;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display.get(), &eventBase, &errorBase, &major, &minor))
        return false;
    // The key that types "v" in the current layout, so the shortcut works whatever the keyboard.
    const KeyCode control = XKeysymToKeycode(display.get(), XK_Control_L);
    const KeyCode v = XKeysymToKeycode(display.get(), XK_v);
    if (control == 0 || v == 0)
        return false;
    bool posted = XTestFakeKeyEvent(display.get(), control, True, CurrentTime) != 0;
    posted = posted && XTestFakeKeyEvent(display.get(), v, True, CurrentTime) != 0;
    posted = XTestFakeKeyEvent(display.get(), v, False, CurrentTime) != 0 && posted;
    // Control goes up whatever happened, so no key is left held down.
    posted = XTestFakeKeyEvent(display.get(), control, False, CurrentTime) != 0 && posted;
    XSync(display.get(), False);
    return posted;
}

std::unique_ptr<PasterKeystroke> makePasterKeystroke(const QString& displayName)
{
    return std::make_unique<X11PasterKeystroke>(displayName);
}

}  // namespace corvane
