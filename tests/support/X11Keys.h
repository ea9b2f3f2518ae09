#pragma once

// Keys pressed on the X server through XTest, as a person's fingers would. Include after gtest and Qt:
// Xlib's macros would clash with their names.

#include <QThread>

#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace corvane::test {

// Presses the keys in order, then lets them go in reverse; false when the server could not be reached.
inline bool pressTogether(const std::vector<KeySym>& keys)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    bool sent = true;
    for (const KeySym key : keys)
        sent = sent && XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), True, CurrentTime);
    XSync(display, False);
    QThread::msleep(100);
    for (auto key = keys.rbegin(); key != keys.rend(); ++key)
        sent = sent && XTestFakeKeyEvent(display, XKeysymToKeycode(display, *key), False, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
    return sent;
}

// Whether another client could take the keyboard now (no one holds it); it lets go at once.
inline bool keyboardIsFree()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    const int grabbed = XGrabKeyboard(display, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync,
                                      CurrentTime);
    XUngrabKeyboard(display, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
    return grabbed == GrabSuccess;
}

}  // namespace corvane::test
