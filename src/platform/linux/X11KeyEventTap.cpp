#include "platform/linux/X11KeyEventTap.h"

#include "foundation/Clock.h"
#include "foundation/Log.h"
#include "platform/linux/MacKeyCodes.h"
#include "platform/linux/SyntheticKeys.h"
#include "platform/linux/XServerTime.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cerrno>
#include <chrono>
#include <limits>
#include <map>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

constexpr std::int64_t capsLockKey = 57;
constexpr std::size_t answersKept = 64;

// Grabs fail with BadAccess when another client holds the same key; the failure arrives as an
// asynchronous error, which must not reach the default handler (it exits the process). The handler is
// process-wide and errors arrive on whichever thread reads them, so it is installed once and counts
// the errors of the tap connections, leaving every other connection's to the handler before it.
std::mutex errorMutex;
std::map<Display*, int> failedRequests;
XErrorHandler previousErrorHandler = nullptr;

int countError(Display* display, XErrorEvent* error)
{
    {
        const std::lock_guard lock(errorMutex);
        if (const auto it = failedRequests.find(display); it != failedRequests.end()) {
            ++it->second;
            return 0;
        }
    }
    return previousErrorHandler ? previousErrorHandler(display, error) : 0;
}

void watchErrors(Display* display)
{
    static std::once_flag installed;
    std::call_once(installed, [] { previousErrorHandler = XSetErrorHandler(countError); });
    const std::lock_guard lock(errorMutex);
    failedRequests[display] = 0;
}

void unwatchErrors(Display* display)
{
    const std::lock_guard lock(errorMutex);
    failedRequests.erase(display);
}

// Waits for the server to answer every request so far; the number of them that failed.
int syncFailures(Display* display)
{
    XSync(display, False);
    const std::lock_guard lock(errorMutex);
    int& failures = failedRequests[display];
    const int count = failures;
    failures = 0;
    return count;
}

}  // namespace

X11KeyEventTap::X11KeyEventTap(Clock& clock, QObject* parent) : KeyEventTap(parent), m_clock(clock) {}

X11KeyEventTap::~X11KeyEventTap()
{
    stopListening();
}

bool X11KeyEventTap::start()
{
    if (m_running)
        return true;
    if (m_listener.joinable())
        m_listener.join();  // a listener whose connection was lost has ended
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
    const int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
        XCloseDisplay(display);
        return false;
    }

    // From here on the display belongs to the listener thread alone.
    m_display = display;
    m_xinputOpcode = opcode;
    m_root = DefaultRootWindow(display);
    m_connectionLost = false;
    watchErrors(display);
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
    findTestDevices();

    // Modifiers already down when the tap starts count as held.
    char keys[32] = {};
    XQueryKeymap(display, keys);
    m_modifierKeysDown.clear();
    for (int code = 8; code < 256; ++code) {
        const auto mac = MacKeyCodes::macKeyCodeFromX(code);
        if ((keys[code / 8] & (1 << (code % 8))) && mac && MacKeyCodes::modifierFlag(*mac))
            m_modifierKeysDown.insert(code);
    }
    m_grabs.clear();
    m_captured = false;
    m_takenGeneration = std::numeric_limits<std::uint64_t>::max();
    {
        const std::lock_guard lock(m_settingsMutex);
        m_quit = false;
    }
    takeSettings();
    XFlush(display);

    m_wakeFd = wakeFd;
    m_running = true;
    m_listener = std::thread([this] { listen(); });
    Log::info(u"hotkeys: XInput %1.%2 key tap running"_s.arg(major).arg(minor));
    return true;
}

void X11KeyEventTap::stopListening()
{
    if (m_listener.joinable()) {
        {
            const std::lock_guard lock(m_settingsMutex);
            m_quit = true;
        }
        wake();
        m_listener.join();
    }
    if (m_wakeFd >= 0) {
        ::close(m_wakeFd);
        m_wakeFd = -1;
    }
    m_running = false;
}

void X11KeyEventTap::listenerEnded()
{
    if (!m_running)
        return;
    stopListening();
    Log::error(u"hotkeys: the connection to the X server was lost"_s);
    Q_EMIT stopped();
}

void X11KeyEventTap::wake()
{
    if (m_wakeFd < 0)
        return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
}

void X11KeyEventTap::setConsumableKeys(const QList<KeyChord>& chords)
{
    std::uint64_t generation = 0;
    {
        const std::lock_guard lock(m_settingsMutex);
        if (chords == m_wantedChords)
            return;
        m_wantedChords = chords;
        generation = ++m_settingsGeneration;
    }
    wake();
    waitUntilApplied(generation);
}

void X11KeyEventTap::setCapturesKeyboard(bool captures)
{
    std::uint64_t generation = 0;
    {
        const std::lock_guard lock(m_settingsMutex);
        if (captures == m_wantsCapture)
            return;
        m_wantsCapture = captures;
        generation = ++m_settingsGeneration;
    }
    wake();
    waitUntilApplied(generation);
}

void X11KeyEventTap::waitUntilApplied(std::uint64_t generation)
{
    // One round trip of the listener to the server; the listener never waits for this thread, and a
    // server that does not answer costs the bound, not a hang.
    if (!m_running || std::this_thread::get_id() == m_listener.get_id())
        return;
    std::unique_lock lock(m_settingsMutex);
    m_settingsApplied.wait_for(lock, std::chrono::milliseconds(200),
                               [&] { return m_appliedGeneration >= generation || m_quit; });
}

// The listener thread from here on.

void X11KeyEventTap::listen()
{
    pollfd descriptors[2] = {{ConnectionNumber(m_display), POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
    for (;;) {
        {
            const std::lock_guard lock(m_settingsMutex);
            if (m_quit)
                break;
        }
        takeSettings();
        readEvents();  // also flushes what the answers asked of the server
        if (m_connectionLost)
            break;
        if (::poll(descriptors, 2, -1) < 0 && errno != EINTR)
            break;
        if (descriptors[1].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t read = ::read(m_wakeFd, &count, sizeof count);
        }
    }
    const bool lost = m_connectionLost;
    closeDisplay();
    if (lost)
        QMetaObject::invokeMethod(this, &X11KeyEventTap::listenerEnded, Qt::QueuedConnection);
}

void X11KeyEventTap::closeDisplay()
{
    if (!m_connectionLost) {
        removeGrabs();
        if (m_captured)
            XUngrabKeyboard(m_display, CurrentTime);
    }
    XCloseDisplay(m_display);
    unwatchErrors(m_display);
    m_display = nullptr;
    m_captured = false;
    m_grabs.clear();
    m_grabbedKeys.clear();
    m_modifierKeysDown.clear();
    m_modifierPressAnswers.clear();
    m_rawAnswers.clear();
    m_grabAnswers.clear();
}

void X11KeyEventTap::takeSettings()
{
    std::uint64_t generation = 0;
    {
        const std::lock_guard lock(m_settingsMutex);
        if (m_takenGeneration == m_settingsGeneration)
            return;
        m_chords = m_wantedChords;
        m_capture = m_wantsCapture;
        generation = m_settingsGeneration;
    }
    m_takenGeneration = generation;
    applyGrabs();
    applyCapture();
    if (!m_connectionLost)
        XSync(m_display, False);  // the grabs are the server's now
    {
        const std::lock_guard lock(m_settingsMutex);
        m_appliedGeneration = generation;
    }
    m_settingsApplied.notify_all();
}

void X11KeyEventTap::findTestDevices()
{
    m_testDevices.clear();
    const Atom property = XInternAtom(m_display, "XTEST Device", True);
    if (property == 0)
        return;
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(m_display, XIAllDevices, &count);
    for (int i = 0; i < count; ++i) {
        if (devices[i].use != XISlaveKeyboard)
            continue;
        Atom type = 0;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        if (XIGetProperty(m_display, devices[i].deviceid, property, 0, 1, False, AnyPropertyType, &type, &format,
                          &items, &after, &data)
                == Success
            && data) {
            if (type != 0 && format == 8 && items > 0 && data[0])
                m_testDevices.insert(devices[i].deviceid);
            XFree(data);
        }
    }
    XIFreeDeviceInfo(devices);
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
        // the grab cannot see it, so the grab itself waits for that key (heldOutsideCoreModifiers).
        if (flag && code && (flags & *flag))
            mask |= m_modifierMasks[*code];
    }
    return mask;
}

bool X11KeyEventTap::heldOutsideCoreModifiers(std::uint64_t flags) const
{
    for (std::int64_t mac = 54; mac <= 63; ++mac) {
        const auto flag = MacKeyCodes::modifierFlag(mac);
        const auto code = MacKeyCodes::xKeyCode(mac);
        if (flag && code && (flags & *flag) && m_modifierMasks[*code] == 0 && !m_modifierKeysDown.contains(*code))
            return false;
    }
    return true;
}

void X11KeyEventTap::applyGrabs()
{
    if (!m_display || m_connectionLost)
        return;
    QList<Grab> wanted;
    QSet<int> keys;
    const unsigned int lockVariants[] = {0, LockMask, m_numLockMask, LockMask | m_numLockMask};
    for (const KeyChord& chord : m_chords) {
        const std::optional<int> code = MacKeyCodes::xKeyCode(chord.keyCode);
        if (!code)
            continue;
        if (!chord.flags) {
            keys.insert(*code);
            wanted.append(Grab{*code, AnyModifier});
            continue;
        }
        // fn+Space must not hold back every Space typed anywhere: grabbed only while fn is down.
        if (!heldOutsideCoreModifiers(*chord.flags))
            continue;
        keys.insert(*code);
        const unsigned int base = coreModifierMask(*chord.flags);
        for (const unsigned int variant : lockVariants) {
            const Grab grab{*code, base | variant};
            if (!wanted.contains(grab))
                wanted.append(grab);
        }
    }
    if (wanted == m_grabs)
        return;

    for (const Grab& grab : m_grabs) {
        if (!wanted.contains(grab))
            XUngrabKey(m_display, grab.keyCode, grab.modifiers, m_root);
    }
    for (const Grab& grab : wanted) {
        if (!m_grabs.contains(grab))
            XGrabKey(m_display, grab.keyCode, grab.modifiers, m_root, False, GrabModeAsync, GrabModeSync);
    }
    if (syncFailures(m_display) > 0) {
        // Another client holds one of these keys in some combination. An AnyModifier grab fails as a
        // whole then, so take every combination that is free one by one.
        for (const Grab& grab : wanted) {
            if (grab.modifiers != AnyModifier)
                continue;
            for (unsigned int modifiers = 0; modifiers < 256; ++modifiers)
                XGrabKey(m_display, grab.keyCode, modifiers, m_root, False, GrabModeAsync, GrabModeSync);
        }
        const int failures = syncFailures(m_display);
        Log::info(u"hotkeys: %1 key grabs are held by another program"_s.arg(failures));
    }
    m_grabs = wanted;
    m_grabbedKeys = keys;
}

void X11KeyEventTap::removeGrabs()
{
    for (const Grab& grab : m_grabs)
        XUngrabKey(m_display, grab.keyCode, grab.modifiers, m_root);
    syncFailures(m_display);
    m_grabs.clear();
    m_grabbedKeys.clear();
}

void X11KeyEventTap::applyCapture()
{
    if (!m_display || m_connectionLost || m_capture == m_captured)
        return;
    if (m_capture) {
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
    while (!m_connectionLost && XPending(m_display) > 0) {
        XEvent event;
        XNextEvent(m_display, &event);
        if (event.type == GenericEvent && event.xcookie.extension == m_xinputOpcode
            && XGetEventData(m_display, &event.xcookie)) {
            const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
            // Each key comes once from its own device and once more through its master: keep the first.
            if ((raw->evtype == XI_RawKeyPress || raw->evtype == XI_RawKeyRelease) && raw->deviceid == raw->sourceid)
                handleRawEvent(raw->evtype, raw->detail, raw->time, raw->sourceid);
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
}

bool X11KeyEventTap::consumes(const TapEvent& event) const
{
    if (m_captured)
        return true;
    if (event.type == TapEvent::Type::KeyUp)
        return false;
    return std::any_of(m_chords.begin(), m_chords.end(), [&event](const KeyChord& chord) {
        return chord.keyCode == event.keyCode && (!chord.flags || *chord.flags == event.flags);
    });
}

bool X11KeyEventTap::reportKey(int xKeyCode, bool pressed, unsigned long time, bool& reported)
{
    reported = false;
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
    reported = true;
    const bool consumed = consumes(event);
    if (event.type == TapEvent::Type::FlagsChanged && pressed)
        m_modifierPressAnswers.insert(xKeyCode, consumed);
    m_outbox.push_back(event);
    return consumed;
}

std::optional<bool> X11KeyEventTap::takeAnswer(std::deque<Answer>& answers, int keyCode, unsigned long time)
{
    // Times are milliseconds, so an older press of the same key may share one: the newest is this one.
    for (auto it = answers.rbegin(); it != answers.rend(); ++it) {
        if (it->keyCode == keyCode && it->time == time) {
            const bool consumed = it->consumed;
            answers.erase(std::next(it).base());
            return consumed;
        }
    }
    return std::nullopt;
}

void X11KeyEventTap::handleRawEvent(int type, int keyCode, unsigned long time, int sourceDevice)
{
    const bool pressed = type == XI_RawKeyPress;
    if (m_testDevices.contains(sourceDevice) && SyntheticKeys::take(keyCode, pressed)) {
        // Our own paste: it reaches the application and nothing else. Its grabbed twin, if any, passes.
        if (pressed && m_grabbedKeys.contains(keyCode)) {
            takeAnswer(m_grabAnswers, keyCode, time);
            m_rawAnswers.push_back(Answer{keyCode, time, false});
            if (m_rawAnswers.size() > answersKept)
                m_rawAnswers.pop_front();
        }
        return;
    }
    if (pressed && takeAnswer(m_grabAnswers, keyCode, time))
        return;  // its grabbed twin came first and was answered already
    bool reported = false;
    const bool consumed = reportKey(keyCode, pressed, time, reported);
    // Only a grabbed key has a twin to answer.
    if (pressed && reported && m_grabbedKeys.contains(keyCode)) {
        m_rawAnswers.push_back(Answer{keyCode, time, consumed});
        if (m_rawAnswers.size() > answersKept)
            m_rawAnswers.pop_front();
    }
    applyGrabs();
    postReported();
}

void X11KeyEventTap::handleGrabbedPress(int keyCode, unsigned long time)
{
    if (m_captured)
        return;  // the capture grab is asynchronous; the raw event reports the key
    // Raw events run ahead of grabbed ones: the grab may be gone by now (fn released after fn+Space),
    // while the answer given to the raw twin still holds.
    std::optional<bool> consumed = takeAnswer(m_rawAnswers, keyCode, time);
    if (!consumed && !m_grabbedKeys.contains(keyCode)) {
        // A grab that was just given back: the server may still hold the press for us.
        XAllowEvents(m_display, ReplayKeyboard, time);
        XFlush(m_display);
        return;
    }
    if (!consumed && SyntheticKeys::isAnnounced(keyCode, true)) {
        consumed = false;  // our own paste; its raw twin is still on its way
    } else if (!consumed) {
        // Auto-repeat comes without a raw event, and the raw twin may still be on its way.
        bool reported = false;
        consumed = reportKey(keyCode, true, time, reported);
        if (reported) {
            m_grabAnswers.push_back(Answer{keyCode, time, *consumed});
            if (m_grabAnswers.size() > answersKept)
                m_grabAnswers.pop_front();
        }
    }
    // Grabs that this press changes (Space once fn is down) are in place before the keys queued behind
    // it are let go.
    applyGrabs();
    if (*consumed) {
        // Drop the press and end the grab it started at once, so that the keys typed next (and queued
        // meanwhile) go to the application and not to us.
        XUngrabKeyboard(m_display, time);
        XAllowEvents(m_display, AsyncKeyboard, time);
    } else {
        XAllowEvents(m_display, ReplayKeyboard, time);
    }
    XFlush(m_display);
    postReported();
}

void X11KeyEventTap::postReported()
{
    // Only once the grabs they change are the server's: whatever the handler does next meets them.
    for (const TapEvent& event : m_outbox)
        QMetaObject::invokeMethod(this, [this, event] { deliver(event); }, Qt::QueuedConnection);
    m_outbox.clear();
}

std::unique_ptr<KeyEventTap> makeKeyEventTap(Clock& clock)
{
    return std::make_unique<X11KeyEventTap>(clock);
}

}  // namespace corvane
