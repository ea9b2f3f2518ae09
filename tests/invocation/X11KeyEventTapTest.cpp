#include "foundation/Clock.h"
#include "invocation/HotkeyMonitor.h"
#include "platform/PasterKeystroke.h"
#include "platform/linux/X11KeyEventTap.h"
#include "platform/linux/XServerTime.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QStringList>

#include <gtest/gtest.h>

// After gtest, whose names the X headers' macros (None, Bool) would clash with.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

// A focused window on a connection of its own, which stands for the application the user types into.
class FocusedWindow {
public:
    struct Key {
        int type;  // KeyPress or KeyRelease
        unsigned int keyCode;
        unsigned long time;
    };

    FocusedWindow() : m_display(XOpenDisplay(nullptr))
    {
        if (!m_display)
            return;
        const int screen = DefaultScreen(m_display);
        m_window = XCreateSimpleWindow(m_display, RootWindow(m_display, screen), 10, 10, 200, 100, 0, 0,
                                       WhitePixel(m_display, screen));
        XSelectInput(m_display, m_window, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
        XMapWindow(m_display, m_window);
        XEvent event;
        do {
            XNextEvent(m_display, &event);
        } while (event.type != MapNotify);
        XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
        XSync(m_display, False);
    }
    ~FocusedWindow()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }

    [[nodiscard]] bool isOpen() const { return m_display != nullptr; }

    void poll()
    {
        while (XPending(m_display) > 0) {
            XEvent event;
            XNextEvent(m_display, &event);
            if (event.type == KeyPress || event.type == KeyRelease)
                keys.push_back({event.type, event.xkey.keycode, event.xkey.time});
        }
    }

    [[nodiscard]] bool received(int type, unsigned int keyCode) const
    {
        return std::any_of(keys.begin(), keys.end(),
                           [&](const Key& key) { return key.type == type && key.keyCode == keyCode; });
    }

    std::vector<Key> keys;

private:
    Display* m_display = nullptr;
    Window m_window = 0;
};

// Presses keys through XTest: exact one press, one release, unlike command-line injectors.
class Keyboard {
public:
    Keyboard() : m_display(XOpenDisplay(nullptr)) {}
    ~Keyboard()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }

    [[nodiscard]] unsigned int code(KeySym symbol) const { return XKeysymToKeycode(m_display, symbol); }
    void press(KeySym symbol) { send(symbol, True); }
    void release(KeySym symbol) { send(symbol, False); }
    void tap(KeySym symbol)
    {
        press(symbol);
        release(symbol);
    }

private:
    void send(KeySym symbol, Bool down)
    {
        XTestFakeKeyEvent(m_display, code(symbol), down, CurrentTime);
        XSync(m_display, False);
    }

    Display* m_display;
};

class X11KeyEventTapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "needs the X server that scripts/test starts";
        ASSERT_TRUE(window.isOpen());
        auto tap = std::make_unique<X11KeyEventTap>(Clock::system());
        X11KeyEventTap* events = tap.get();
        monitor = std::make_unique<HotkeyMonitor>(std::move(tap));
        // The tap hands events over from its own thread: settle() also waits for them to be handled.
        events->setHandler([this](const TapEvent& event) {
            handled.push_back(event);
            return monitor->handle(event);
        });
        std::map<ShortcutAction, Shortcut> actions;
        for (const ShortcutAction action : allShortcutActions)
            actions[action] = defaultShortcut(action);
        monitor->setActions(actions);
        monitor->setOnPress([this](std::uint64_t t) { log.append(u"press"_s), times.push_back(t); });
        monitor->setOnRelease([this](std::uint64_t t) { log.append(u"release"_s), times.push_back(t); });
        monitor->setOnToggle([this](std::uint64_t) { log.append(u"toggle"_s); });
        monitor->setOnAction([this](ShortcutAction a) { log.append(u"action:"_s + rawValue(a)); });
        monitor->setOnChord([this] { log.append(u"chord"_s); });
        monitor->setOnEscape([this] { log.append(u"escape"_s); });
        ASSERT_TRUE(monitor->start());
    }

    // Serves the tap and the window until condition holds; false when it never does.
    bool waitFor(const std::function<bool()>& condition)
    {
        QDeadlineTimer deadline(20'000);  // only a broken tap ever waits this long
        while (!deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            window.poll();
            if (condition())
                return true;
        }
        return false;
    }

    // Types a sentinel key that nothing grabs and waits until the window and the monitor have it: every
    // key sent before it has been answered and handled by then, since the server keeps their order.
    void settle()
    {
        handled.clear();
        keyboard.tap(XK_x);
        const unsigned int sentinel = keyboard.code(XK_x);
        ASSERT_TRUE(waitFor([&] {
            return window.received(KeyRelease, sentinel)
                && std::any_of(handled.begin(), handled.end(), [](const TapEvent& event) {
                       return event.type == TapEvent::Type::KeyUp && event.keyCode == xKey;
                   });
        })) << "the sentinel key never reached the window and the monitor";
    }

    static constexpr std::int64_t xKey = 7;  // its Mac key code
    std::vector<TapEvent> handled;

    FocusedWindow window;
    Keyboard keyboard;
    std::unique_ptr<HotkeyMonitor> monitor;
    QStringList log;
    std::vector<std::uint64_t> times;
};

TEST_F(X11KeyEventTapTest, AConsumedChordNeverReachesTheFocusedWindow)
{
    keyboard.press(XK_Alt_L);
    keyboard.press(XK_Shift_L);
    keyboard.tap(XK_4);
    keyboard.release(XK_Shift_L);
    keyboard.release(XK_Alt_L);
    settle();
    EXPECT_EQ(log, QStringList{u"action:captureArea"_s});
    EXPECT_FALSE(window.received(KeyPress, keyboard.code(XK_4)));
    EXPECT_TRUE(window.received(KeyPress, keyboard.code(XK_Shift_L)));  // modifiers always pass
}

TEST_F(X11KeyEventTapTest, TheSameChordWithTheRightAltIsReplayedToTheWindow)
{
    keyboard.press(XK_Alt_R);
    keyboard.press(XK_Shift_L);
    keyboard.tap(XK_4);
    keyboard.release(XK_Shift_L);
    keyboard.release(XK_Alt_R);
    settle();
    EXPECT_TRUE(log.isEmpty()) << log.join(u", "_s).toStdString();
    EXPECT_TRUE(window.received(KeyPress, keyboard.code(XK_4)));
}

TEST_F(X11KeyEventTapTest, EscapeReachesTheWindowUnlessItIsWanted)
{
    bool wanted = false;
    monitor->setWantsEscape([&wanted] { return wanted; });
    keyboard.tap(XK_Escape);
    settle();
    EXPECT_TRUE(window.received(KeyPress, keyboard.code(XK_Escape)));
    EXPECT_TRUE(log.isEmpty());

    window.keys.clear();
    wanted = true;
    monitor->wantsEscapeChanged();
    keyboard.tap(XK_Escape);
    settle();
    EXPECT_FALSE(window.received(KeyPress, keyboard.code(XK_Escape)));
    EXPECT_EQ(log, QStringList{u"escape"_s});
}

TEST_F(X11KeyEventTapTest, TheMenuKeyIsPushToTalkWithItsTimes)
{
    keyboard.press(XK_Menu);
    keyboard.release(XK_Menu);
    settle();
    ASSERT_EQ(log, (QStringList{u"press"_s, u"release"_s}));
    EXPECT_FALSE(window.received(KeyPress, keyboard.code(XK_Menu)));

    // The release is not withheld, so the window shows the server time the monitor was given.
    const auto release = std::find_if(window.keys.begin(), window.keys.end(), [this](const FocusedWindow::Key& key) {
        return key.type == KeyRelease && key.keyCode == keyboard.code(XK_Menu);
    });
    ASSERT_NE(release, window.keys.end());
    EXPECT_EQ(times.at(1), uptimeFromServerTime(static_cast<std::uint32_t>(release->time),
                                                Clock::system().uptimeNanoseconds()));
    EXPECT_LE(times.at(0), times.at(1));
    EXPECT_LE(times.at(1), Clock::system().uptimeNanoseconds());
}

TEST_F(X11KeyEventTapTest, ALetterTypedWhileTalkingReachesTheWindowAsAChord)
{
    keyboard.press(XK_Menu);
    keyboard.tap(XK_a);
    keyboard.tap(XK_space);
    keyboard.release(XK_Menu);
    settle();
    EXPECT_EQ(log, (QStringList{u"press"_s, u"chord"_s, u"toggle"_s, u"release"_s}));
    EXPECT_TRUE(window.received(KeyPress, keyboard.code(XK_a)));
    EXPECT_FALSE(window.received(KeyPress, keyboard.code(XK_space)));  // hands-free took it
}

TEST_F(X11KeyEventTapTest, SpaceAlonePassesThroughItsGrab)
{
    keyboard.tap(XK_space);
    settle();
    EXPECT_TRUE(log.isEmpty());
    EXPECT_TRUE(window.received(KeyPress, keyboard.code(XK_space)));
}

// The desktop's keyboard never waits for our main thread: keys typed into another program while it is
// blocked arrive while it is still blocked, also those the tap answers itself.
TEST_F(X11KeyEventTapTest, KeysReachAnotherProgramWhileTheMainThreadIsBlocked)
{
    const struct {
        const char* name;
        bool holdingMenu;
        QStringList log;
    } cases[] = {
        {"Space and a letter alone", false, {}},
        {"Space as the hands-free chord, then a letter", true, {u"press"_s, u"toggle"_s, u"chord"_s}},
    };
    for (const auto& [name, holdingMenu, expectedLog] : cases) {
        SCOPED_TRACE(name);
        log.clear();
        window.keys.clear();
        if (holdingMenu) {
            keyboard.press(XK_Menu);
            ASSERT_TRUE(waitFor([&] { return log.contains(u"press"_s); }));
        }
        const unsigned int space = keyboard.code(XK_space);
        const unsigned int letter = keyboard.code(XK_a);

        std::atomic<bool> blocked = true;
        bool arrivedWhileBlocked = false;
        std::promise<void> typed;
        std::thread typist([&] {
            Keyboard own;  // a connection of this thread's own
            own.tap(XK_space);
            own.tap(XK_a);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (std::chrono::steady_clock::now() < deadline) {
                window.poll();
                if (window.received(KeyRelease, letter) && (holdingMenu || window.received(KeyRelease, space))) {
                    arrivedWhileBlocked = blocked;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            typed.set_value();
        });
        // The main thread is busy (a store saving, a long layout): nothing of the tap runs here.
        typed.get_future().wait_for(std::chrono::seconds(2));
        blocked = false;
        typist.join();
        EXPECT_TRUE(arrivedWhileBlocked) << "the keys waited for the main thread";

        if (holdingMenu)
            keyboard.release(XK_Menu);
        settle();
        EXPECT_TRUE(window.received(KeyPress, letter));
        // Space is only held back while it ends the hands-free chord.
        EXPECT_EQ(window.received(KeyPress, space), !holdingMenu);
        QStringList expected = expectedLog;
        if (holdingMenu)
            expected.append(u"release"_s);
        EXPECT_EQ(log, expected);
    }
}

// The paste we send while the user already holds push-to-talk for the next dictation is no chord: our
// own keys reach the focused program and never the monitor, Ctrl+V and a terminal's Shift+Insert alike.
// The user's own Ctrl still is one.
TEST_F(X11KeyEventTapTest, OurOwnPasteIsNoChordButTheUsersCtrlIs)
{
    // With the Space that keeps a dictation apart from the text before it: fn+Space would toggle hands-free.
    const struct {
        PasteChord chord;
        KeySym key;
        bool spaceFirst;
    } pastes[] = {{PasteChord::ControlV, XK_v, false}, {PasteChord::ShiftInsert, XK_Insert, false},
                  {PasteChord::ControlV, XK_v, true}};
    for (const auto& [chord, key, spaceFirst] : pastes) {
        SCOPED_TRACE(std::string(XKeysymToString(key)) + (spaceFirst ? " after Space" : ""));
        log.clear();
        window.keys.clear();  // the keys of this paste alone
        keyboard.press(XK_Menu);
        ASSERT_TRUE(waitFor([&] { return log.contains(u"press"_s); }));
        ASSERT_TRUE(makePasterKeystroke()->sendPaste(chord, spaceFirst));
        ASSERT_TRUE(waitFor([&, key = key] { return window.received(KeyRelease, keyboard.code(key)); }));
        EXPECT_EQ(window.received(KeyPress, keyboard.code(XK_space)), spaceFirst);
        keyboard.release(XK_Menu);  // handled after the paste's keys, which the server sent first
        settle();
        EXPECT_EQ(log, (QStringList{u"press"_s, u"release"_s}));
    }

    log.clear();
    keyboard.press(XK_Menu);
    keyboard.tap(XK_Control_L);
    keyboard.release(XK_Menu);
    settle();
    EXPECT_EQ(log, (QStringList{u"press"_s, u"chord"_s, u"release"_s}));
}

TEST_F(X11KeyEventTapTest, RecordingTakesTheWholeKeyboard)
{
    std::optional<Shortcut> recorded;
    bool completed = false;
    monitor->record([&](std::optional<Shortcut> shortcut) {
        recorded = shortcut;
        completed = true;
    });
    keyboard.press(XK_Super_L);
    keyboard.tap(XK_k);
    keyboard.release(XK_Super_L);
    // The keyboard is ours until the shortcut is complete, so even the sentinel would not reach the
    // window before that.
    ASSERT_TRUE(waitFor([&] { return completed; }));
    settle();
    EXPECT_EQ(recorded, (Shortcut{{ModifierKey::LeftCommand}, 40}));
    EXPECT_FALSE(window.received(KeyPress, keyboard.code(XK_k)));

    window.keys.clear();
    keyboard.tap(XK_k);  // recording is over: keys reach the window again
    settle();
    EXPECT_TRUE(window.received(KeyPress, keyboard.code(XK_k)));
    EXPECT_TRUE(log.isEmpty());
}

TEST(X11KeyEventTap, StartsOnlyWithAReachableDisplay)
{
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty())
        GTEST_SKIP() << "needs the X server that scripts/test starts";
    X11KeyEventTap tap(Clock::system());
    qputenv("DISPLAY", ":4999");  // no server there
    EXPECT_FALSE(tap.start());
    EXPECT_FALSE(tap.isRunning());
    qputenv("DISPLAY", display);
    EXPECT_TRUE(tap.start());
    EXPECT_TRUE(tap.start());
    EXPECT_TRUE(tap.isRunning());
}

}  // namespace
}  // namespace corvane
