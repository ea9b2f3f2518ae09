#pragma once

#include "platform/KeyEventTap.h"

#include <QHash>
#include <QSet>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

typedef struct _XDisplay Display;

namespace corvane {

class Clock;

// The key tap on X11. XInput2 raw key events on the root window show every key of every keyboard and
// keep the left/right modifier state; they can be watched but not withheld. The keys that may be
// consumed are grabbed passively in synchronous mode (in every Caps Lock and Num Lock variant): the
// server then holds each such press back until the tap answers, replaying it to the focused window or
// dropping it and giving the keyboard back at once, so keys typed while a shortcut is held still reach
// the application. While a shortcut is recorded the whole keyboard is grabbed.
// The X connection and every grab live on a thread of their own, which answers held presses from the
// consumable chords without waiting for the main thread: a busy main thread never freezes the desktop's
// keyboard. Events reach the handler on the main thread, in order, after the tap has answered them. A
// chord that needs a modifier the server does not know as one (fn, the Menu key) is grabbed only while
// that key is down, so the plain key (Space) is never held back otherwise. The keys this process sends
// itself through XTest (the paste shortcut) never reach the handler. A change of the consumable keys
// returns once the server has it (after at most a short bound), so a key typed next finds it in place.
// The tap is "trusted" when a display is reachable with XInput 2.1 or later and XTest; a lost
// connection stops it, and start() may connect again.
class X11KeyEventTap final : public KeyEventTap {
    Q_OBJECT

public:
    explicit X11KeyEventTap(Clock& clock, QObject* parent = nullptr);
    ~X11KeyEventTap() override;

    [[nodiscard]] bool start() override;
    [[nodiscard]] bool isRunning() const override { return m_running; }
    void setConsumableKeys(const QList<KeyChord>& chords) override;
    void setCapturesKeyboard(bool captures) override;

private:
    struct Grab {
        int keyCode;
        unsigned int modifiers;
        friend bool operator==(const Grab&, const Grab&) = default;
    };
    // A press the tap has answered, waiting for its twin (raw and grabbed events of one press arrive
    // separately, in either order).
    struct Answer {
        int keyCode;
        unsigned long time;
        bool consumed;
    };

    // Main thread.
    void stopListening();
    void listenerEnded();
    void wake();
    void waitUntilApplied(std::uint64_t generation);

    // The listener thread.
    void listen();
    void takeSettings();
    void readEvents();
    void handleRawEvent(int type, int keyCode, unsigned long time, int sourceDevice);
    void handleGrabbedPress(int keyCode, unsigned long time);
    bool reportKey(int xKeyCode, bool pressed, unsigned long time, bool& reported);
    [[nodiscard]] bool consumes(const TapEvent& event) const;
    void postReported();
    void applyGrabs();
    void applyCapture();
    void removeGrabs();
    void closeDisplay();
    void findTestDevices();
    [[nodiscard]] std::uint64_t currentFlags() const;
    [[nodiscard]] unsigned int coreModifierMask(std::uint64_t flags) const;
    [[nodiscard]] bool heldOutsideCoreModifiers(std::uint64_t flags) const;
    void readModifierMapping();
    static std::optional<bool> takeAnswer(std::deque<Answer>& answers, int keyCode, unsigned long time);

    Clock& m_clock;
    bool m_running = false;  // main thread
    std::thread m_listener;
    int m_wakeFd = -1;

    // Handed from the main thread to the listener.
    std::mutex m_settingsMutex;
    QList<KeyChord> m_wantedChords;
    bool m_wantsCapture = false;
    bool m_quit = false;
    std::uint64_t m_settingsGeneration = 0;
    std::uint64_t m_appliedGeneration = 0;  // the settings the server has by now
    std::condition_variable m_settingsApplied;

    // The listener thread's own, once it runs.
    Display* m_display = nullptr;
    int m_xinputOpcode = 0;
    unsigned long m_root = 0;
    bool m_connectionLost = false;
    QSet<int> m_testDevices;  // XInput ids of the XTest keyboards

    std::uint64_t m_takenGeneration = 0;
    QList<KeyChord> m_chords;
    bool m_capture = false;
    QList<Grab> m_grabs;
    QSet<int> m_grabbedKeys;
    bool m_captured = false;

    QSet<int> m_modifierKeysDown;  // X key codes of the modifier keys that are down
    QHash<int, bool> m_modifierPressAnswers;  // whether the last press of each modifier key was consumed
    unsigned int m_modifierMasks[256] = {};  // core modifier mask of each X key code
    unsigned int m_numLockMask = 0;

    std::deque<Answer> m_rawAnswers;   // answered from raw events, for the grabbed press
    std::deque<Answer> m_grabAnswers;  // answered from grabbed presses, so the raw twin is skipped
    std::vector<TapEvent> m_outbox;    // reported, not yet handed to the main thread
};

}  // namespace corvane
