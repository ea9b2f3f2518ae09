#include "platform/linux/X11PasterKeystroke.h"

#include "platform/linux/SyntheticKeys.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace corvane {
namespace {

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

// The modifier keys held down right now, without the locks: pressing Caps Lock or Num Lock again would
// toggle them.
std::vector<KeyCode> heldModifierKeys(Display* display)
{
    std::vector<KeyCode> held;
    char keys[32] = {};
    XQueryKeymap(display, keys);
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map)
        return held;
    const KeyCode numLock = XKeysymToKeycode(display, XK_Num_Lock);
    for (int modifier = 0; modifier < 8; ++modifier) {
        if (modifier == LockMapIndex)
            continue;
        for (int slot = 0; slot < map->max_keypermod; ++slot) {
            const KeyCode code = map->modifiermap[modifier * map->max_keypermod + slot];
            if (code == 0 || code == numLock || !(keys[code / 8] & (1 << (code % 8))))
                continue;
            if (std::find(held.begin(), held.end(), code) == held.end())
                held.push_back(code);
        }
    }
    XFreeModifiermap(map);
    return held;
}

}  // namespace

bool X11PasterKeystroke::sendPaste(PasteChord chord, bool spaceFirst)
{
    const QByteArray name = m_displayName.toLocal8Bit();
    const std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(name.isEmpty() ? nullptr : name.constData()));
    if (!display)
        return false;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display.get(), &eventBase, &errorBase, &major, &minor))
        return false;
    // The keys by their symbols in the current layout ("v" moves with it), so the chord works whatever the keyboard.
    const bool terminal = chord == PasteChord::ShiftInsert;
    const KeyCode modifier = XKeysymToKeycode(display.get(), terminal ? XK_Shift_L : XK_Control_L);
    const KeyCode key = XKeysymToKeycode(display.get(), terminal ? XK_Insert : XK_v);
    const KeyCode space = spaceFirst ? XKeysymToKeycode(display.get(), XK_space) : 0;
    if (modifier == 0 || key == 0 || (spaceFirst && space == 0))
        return false;
    // A modifier the user still holds (the next push-to-talk key, Shift of a shortcut) would turn the
    // paste into another shortcut: it goes up for the paste and down again afterwards.
    const std::vector<KeyCode> held = heldModifierKeys(display.get());
    // Our own key tap must not take these for the user's keys (a chord that ends the next dictation).
    std::vector<SyntheticKeys::Key> keys;
    for (const KeyCode code : held)
        keys.push_back({code, false});
    if (spaceFirst)
        keys.insert(keys.end(), {{space, true}, {space, false}});
    keys.insert(keys.end(), {{modifier, true}, {key, true}, {key, false}, {modifier, false}});
    for (const KeyCode code : held)
        keys.push_back({code, true});
    SyntheticKeys::announce(keys);
    for (const KeyCode code : held)
        XTestFakeKeyEvent(display.get(), code, False, CurrentTime);
    // Typed, like the space a person puts between two sentences: the clipboard keeps the text alone.
    bool posted = true;
    if (spaceFirst) {
        posted = XTestFakeKeyEvent(display.get(), space, True, CurrentTime) != 0;
        posted = XTestFakeKeyEvent(display.get(), space, False, CurrentTime) != 0 && posted;
    }
    posted = XTestFakeKeyEvent(display.get(), modifier, True, CurrentTime) != 0 && posted;
    posted = posted && XTestFakeKeyEvent(display.get(), key, True, CurrentTime) != 0;
    posted = XTestFakeKeyEvent(display.get(), key, False, CurrentTime) != 0 && posted;
    // The modifier goes up whatever happened, so no key is left held down.
    posted = XTestFakeKeyEvent(display.get(), modifier, False, CurrentTime) != 0 && posted;
    for (const KeyCode code : held)
        XTestFakeKeyEvent(display.get(), code, True, CurrentTime);
    XSync(display.get(), False);
    return posted;
}

std::unique_ptr<PasterKeystroke> makePasterKeystroke(const QString& displayName)
{
    return std::make_unique<X11PasterKeystroke>(displayName);
}

}  // namespace corvane
