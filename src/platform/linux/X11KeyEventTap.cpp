#include "platform/linux/X11KeyEventTap.h"

#include "foundation/Clock.h"
#include "foundation/Log.h"
#include "platform/linux/MacKeyCodes.h"
#include "platform/linux/XServerTime.h"

#include <QSocketNotifier>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

constexpr std::int64_t capsLockKey = 57;
constexpr std::size_t answersKept = 64;

// Grabs fail with BadAccess when another client holds the same key; the failure arrives as an
// asynchronous error, which must not reach the default handler (it exits the process).
int failedRequests = 0;
int countError(Display*, XErrorEvent*)
{
    ++failedRequests;
    return 0;
}

class ErrorTrap {
public:
    explicit ErrorTrap(Display* display) : m_display(display)
    {
        failedRequests = 0;
        m_previous = XSetErrorHandler(countError);
    }
    ~ErrorTrap() { XSetErrorHandler(m_previous); }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    // Waits for the server to answer every request so far; the number of them that failed.
    int sync()
    {
        XSync(m_display, False);
        const int failures = failedRequests;
        failedRequests = 0;
        return failures;
    }

private:
    Display* m_display;
    XErrorHandler m_previous;
};

}  // namespace

X11KeyEventTap::X11KeyEventTap(Clock& clock, QObject* parent) : KeyEventTap(parent), m_clock(clock) {}

X11KeyEventTap::~X11KeyEventTap()
{
    disconnect();
}

bool X11KeyEventTap::start()
{
    if (m_display)
        return true;
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return false;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;

    int opcode = 0;
    int event = 0;
    int error = 0;
    int major = 2;
    int minor = 1;
    int testEvent = 0;
    int testError = 0;
    int testMajor = 0;
    int testMinor = 0;
    const bool trusted = XQueryExtension(display, "XInputExtension", &opcode, &event, &error)
                      && XIQueryVersion(display, &major, &minor) == Success && (major > 2 || minor >= 1)
                      && XTestQueryExtension(display, &testEvent, &testError, &testMajor, &testMinor);
    if (!trusted) {
        XCloseDisplay(display);
        return false;
    }

    m_display = display;
    m_xinputOpcode = opcode;
    m_root = DefaultRootWindow(display);
    m_connectionLost = false;
    // Without this Xlib ends the process when the server goes away; we report the tap stopped instead.
    XSetIOErrorExitHandler(
        display, [](Display*, void* tap) { static_cast<X11KeyEventTap*>(tap)->m_connectionLost = true; }, this);

    unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(mask, XI_RawKeyPress);
    XISetMask(mask, XI_RawKeyRelease);
    // From the physical (slave) devices: the master's raw events wait while a grab freezes the
    // keyboard, and those of a withheld key's release never come.
    XIEventMask eventMask{XIAllDevices, static_cast<int>(sizeof mask), mask};
    XISelectEvents(display, m_root, &eventMask, 1);
    XSelectInput(display, m_root, 0);
    readModifierMapping();

    // Modifiers already down when the tap starts count as held.
    char keys[32] = {};
    XQueryKeymap(display, keys);
    m_modifierKeysDown.clear();
    for (int code = 8; code < 256; ++code) {
        const auto mac = MacKeyCodes::macKeyCodeFromX(code);
        if ((keys[code / 8] & (1 << (code % 8))) && mac && MacKeyCodes::modifierFlag(*mac))
            m_modifierKeysDown.insert(code);
    }

    m_notifier = new QSocketNotifier(ConnectionNumber(display), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &X11KeyEventTap::readEvents);
    m_grabs.clear();
    applyGrabs();
    applyCapture();
    XFlush(display);
    Log::info(u"hotkeys: XInput %1.%2 key tap running"_s.arg(major).arg(minor));
    return true;
}

void X11KeyEventTap::disconnect()
{
    if (!m_display)
        return;
    delete m_notifier;
    m_notifier = nullptr;
    if (!m_connectionLost) {
        removeGrabs();
        if (m_captured)
            XUngrabKeyboard(m_display, CurrentTime);
    }
    XCloseDisplay(m_display);
    m_display = nullptr;
    m_captured = false;
    m_grabs.clear();
    m_grabbedKeys.clear();
    m_modifierKeysDown.clear();
    m_modifierPressAnswers.clear();
    m_rawAnswers.clear();
    m_grabAnswers.clear();
}

void X11KeyEventTap::setConsumableKeys(const QList<KeyChord>& chords)
{
    if (chords == m_chords)
        return;
    m_chords = chords;
    if (m_display && m_delivering == 0)
        applyGrabs();
}

void X11KeyEventTap::setCapturesKeyboard(bool captures)
{
    if (captures == m_wantsCapture)
        return;
    m_wantsCapture = captures;
    if (m_display && m_delivering == 0)
        applyCapture();
}

void X11KeyEventTap::readModifierMapping()
{
    std::fill(std::begin(m_modifierMasks), std::end(m_modifierMasks), 0u);
    m_numLockMask = 0;
    XModifierKeymap* map = XGetModifierMapping(m_display);
    if (!map)
        return;
    const int numLock = XKeysymToKeycode(m_display, XK_Num_Lock);
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int i = 0; i < map->max_keypermod; ++i) {
            const int code = map->modifiermap[modifier * map->max_keypermod + i];
            if (code <= 0 || code > 255)
                continue;
            m_modifierMasks[code] |= 1u << modifier;
            if (code == numLock)
                m_numLockMask |= 1u << modifier;
        }
    }
    XFreeModifiermap(map);
}

unsigned int X11KeyEventTap::coreModifierMask(std::uint64_t flags) const
{
    unsigned int mask = 0;
    for (std::int64_t mac = 54; mac <= 63; ++mac) {
        const auto flag = MacKeyCodes::modifierFlag(mac);
        const auto code = MacKeyCodes::xKeyCode(mac);
        // A modifier outside the core modifier map (the Menu key standing in for fn) adds nothing:
        // the grab cannot see it, the handler checks it at event time.
        if (flag && code && (flags & *flag))
            mask |= m_modifierMasks[*code];
    }
    return mask;
}

void X11KeyEventTap::applyGrabs()
{
    QList<Grab> wanted;
    QSet<int> keys;
    const unsigned int lockVariants[] = {0, LockMask, m_numLockMask, LockMask | m_numLockMask};
    for (const KeyChord& chord : m_chords) {
        const std::optional<int> code = MacKeyCodes::xKeyCode(chord.keyCode);
        if (!code)
            continue;
        keys.insert(*code);
        if (!chord.flags) {
            wanted.append(Grab{*code, AnyModifier});
            continue;
        }
        const unsigned int base = coreModifierMask(*chord.flags);
        for (const unsigned int variant : lockVariants) {
            const Grab grab{*code, base | variant};
            if (!wanted.contains(grab))
                wanted.append(grab);
        }
    }
    if (wanted == m_grabs)
        return;

    ErrorTrap trap(m_display);
    for (const Grab& grab : m_grabs)
        XUngrabKey(m_display, grab.keyCode, grab.modifiers, m_root);
    for (const Grab& grab : wanted)
        XGrabKey(m_display, grab.keyCode, grab.modifiers, m_root, False, GrabModeAsync, GrabModeSync);
    if (trap.sync() > 0) {
        // Another client holds one of these keys in some combination. An AnyModifier grab fails as a
        // whole then, so take every combination that is free one by one.
        for (const Grab& grab : wanted) {
            if (grab.modifiers != AnyModifier)
                continue;
            for (unsigned int modifiers = 0; modifiers < 256; ++modifiers)
                XGrabKey(m_display, grab.keyCode, modifiers, m_root, False, GrabModeAsync, GrabModeSync);
        }
        const int failures = trap.sync();
        Log::info(u"hotkeys: %1 key grabs are held by another program"_s.arg(failures));
    }
    m_grabs = wanted;
    m_grabbedKeys = keys;
    drainLater();
}

void X11KeyEventTap::removeGrabs()
{
    ErrorTrap trap(m_display);
    for (const Grab& grab : m_grabs) {
        if (grab.modifiers == AnyModifier) {
            XUngrabKey(m_display, grab.keyCode, AnyModifier, m_root);
            continue;
        }
        XUngrabKey(m_display, grab.keyCode, grab.modifiers, m_root);
    }
    trap.sync();
    m_grabs.clear();
    m_grabbedKeys.clear();
}

void X11KeyEventTap::applyCapture()
{
    if (m_wantsCapture == m_captured)
        return;
    if (m_wantsCapture) {
        const int status = XGrabKeyboard(m_display, m_root, False, GrabModeAsync, GrabModeAsync, CurrentTime);
        m_captured = status == GrabSuccess;
        if (!m_captured)
            Log::info(u"hotkeys: the keyboard is grabbed by another program; keys reach it while recording"_s);
    } else {
        XUngrabKeyboard(m_display, CurrentTime);
        m_captured = false;
    }
    // Keys typed from now on must find the keyboard as intended, whichever client sends them.
    XSync(m_display, False);
    drainLater();
}

void X11KeyEventTap::drainLater()
{
    // A round trip may have moved events into Xlib's queue, where the socket notifier cannot see them.
    if (m_display && XQLength(m_display) > 0)
        QMetaObject::invokeMethod(this, &X11KeyEventTap::readEvents, Qt::QueuedConnection);
}

std::uint64_t X11KeyEventTap::currentFlags() const
{
    std::uint64_t flags = 0;
    for (const int code : m_modifierKeysDown) {
        const auto mac = MacKeyCodes::macKeyCodeFromX(code);
        if (mac)
            flags |= MacKeyCodes::modifierFlag(*mac).value_or(0);
    }
    return flags;
}

void X11KeyEventTap::readEvents()
{
    if (!m_display)
        return;
    while (!m_connectionLost && XPending(m_display) > 0) {
        XEvent event;
        XNextEvent(m_display, &event);
        if (event.type == GenericEvent && event.xcookie.extension == m_xinputOpcode
            && XGetEventData(m_display, &event.xcookie)) {
            const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
            // Each key comes once from its own device and once more through its master: keep the first.
            if ((raw->evtype == XI_RawKeyPress || raw->evtype == XI_RawKeyRelease) && raw->deviceid == raw->sourceid)
                handleRawEvent(raw->evtype, raw->detail, raw->time);
            XFreeEventData(m_display, &event.xcookie);
        } else if (event.type == KeyPress) {
            handleGrabbedPress(static_cast<int>(event.xkey.keycode), event.xkey.time);
        } else if (event.type == MappingNotify) {
            XRefreshKeyboardMapping(&event.xmapping);
            if (event.xmapping.request == MappingModifier) {
                readModifierMapping();
                m_grabs.clear();  // the masks of the same chords changed: grab them anew
                applyGrabs();
            }
        }
    }
    if (m_connectionLost) {
        Log::error(u"hotkeys: the connection to the X server was lost"_s);
        disconnect();
        Q_EMIT stopped();
    }
}

bool X11KeyEventTap::deliverKey(int xKeyCode, bool pressed, unsigned long time, bool& delivered)
{
    delivered = false;
    const std::optional<std::int64_t> mac = MacKeyCodes::macKeyCodeFromX(xKeyCode);
    if (!mac)
        return false;
    TapEvent event;
    event.keyCode = *mac;
    event.timestamp = uptimeFromServerTime(static_cast<std::uint32_t>(time), m_clock.uptimeNanoseconds());
    if (MacKeyCodes::modifierFlag(*mac)) {
        // Duplicate presses and releases happen (auto-repeat, some injectors); they change nothing, and a
        // repeated press is withheld exactly when the first one was.
        if (pressed == m_modifierKeysDown.contains(xKeyCode))
            return pressed && m_modifierPressAnswers.value(xKeyCode, false);
        if (pressed)
            m_modifierKeysDown.insert(xKeyCode);
        else
            m_modifierKeysDown.remove(xKeyCode);
        event.type = TapEvent::Type::FlagsChanged;
    } else if (*mac == capsLockKey) {
        // Caps Lock changes no modifier key of a shortcut; it is still reported, as a lock toggle.
        if (!pressed)
            return false;
        event.type = TapEvent::Type::FlagsChanged;
    } else {
        event.type = pressed ? TapEvent::Type::KeyDown : TapEvent::Type::KeyUp;
    }
    event.flags = currentFlags();
    delivered = true;
    ++m_delivering;
    const bool consumed = deliver(event);
    --m_delivering;
    if (event.type == TapEvent::Type::FlagsChanged && pressed)
        m_modifierPressAnswers.insert(xKeyCode, consumed);
    return consumed;
}

std::optional<bool> X11KeyEventTap::takeAnswer(std::deque<Answer>& answers, int keyCode, unsigned long time)
{
    for (auto it = answers.begin(); it != answers.end(); ++it) {
        if (it->keyCode == keyCode && it->time == time) {
            const bool consumed = it->consumed;
            answers.erase(it);
            return consumed;
        }
    }
    return std::nullopt;
}

void X11KeyEventTap::handleRawEvent(int type, int keyCode, unsigned long time)
{
    const bool pressed = type == XI_RawKeyPress;
    if (pressed && takeAnswer(m_grabAnswers, keyCode, time))
        return;  // its grabbed twin came first and was answered already
    bool delivered = false;
    const bool consumed = deliverKey(keyCode, pressed, time, delivered);
    if (pressed && delivered) {
        m_rawAnswers.push_back(Answer{keyCode, time, consumed});
        if (m_rawAnswers.size() > answersKept)
            m_rawAnswers.pop_front();
    }
    applyGrabs();
    applyCapture();
}

void X11KeyEventTap::handleGrabbedPress(int keyCode, unsigned long time)
{
    if (!m_grabbedKeys.contains(keyCode))
        return;  // reached us through the capture grab or a grab that was just given back: seen raw
    std::optional<bool> consumed = takeAnswer(m_rawAnswers, keyCode, time);
    if (!consumed) {
        // Auto-repeat comes without a raw event, and the raw twin may still be on its way.
        bool delivered = false;
        consumed = deliverKey(keyCode, true, time, delivered);
        if (delivered) {
            m_grabAnswers.push_back(Answer{keyCode, time, *consumed});
            if (m_grabAnswers.size() > answersKept)
                m_grabAnswers.pop_front();
        }
    }
    if (!m_captured) {
        if (*consumed) {
            // Drop the press and end the grab it started at once, so that the keys typed next (and
            // queued meanwhile) go to the application and not to us.
            XUngrabKeyboard(m_display, time);
            XAllowEvents(m_display, AsyncKeyboard, time);
        } else {
            XAllowEvents(m_display, ReplayKeyboard, time);
        }
        XFlush(m_display);
    }
    applyGrabs();
    applyCapture();
}

}  // namespace corvane
