#pragma once

#include "platform/KeyEventTap.h"

#include <QHash>
#include <QSet>

#include <cstdint>
#include <deque>
#include <memory>

class QSocketNotifier;
typedef struct _XDisplay Display;
typedef union _XEvent XEvent;

namespace corvane {

class Clock;

// The key tap on X11. XInput2 raw key events on the root window show every key of every keyboard and
// keep the left/right modifier state; they can be watched but not withheld. The keys that may be
// consumed are grabbed passively in synchronous mode (in every Caps Lock and Num Lock variant): the
// server then holds each such press back until the handler answers, replaying it to the focused window
// when the handler lets it pass, or dropping it and giving the keyboard back at once when it is
// consumed, so keys typed while a shortcut is held still reach the application. While a shortcut is
// recorded the whole keyboard is grabbed.
// The tap has its own X connection, served on the main thread through a socket notifier. It is
// "trusted" when a display is reachable with XInput 2.1 or later and XTest; a lost connection stops it,
// and start() may connect again.
class X11KeyEventTap final : public KeyEventTap {
    Q_OBJECT

public:
    explicit X11KeyEventTap(Clock& clock, QObject* parent = nullptr);
    ~X11KeyEventTap() override;

    [[nodiscard]] bool start() override;
    [[nodiscard]] bool isRunning() const override { return m_display != nullptr; }
    void setConsumableKeys(const QList<KeyChord>& chords) override;
    void setCapturesKeyboard(bool captures) override;

private:
    struct Grab {
        int keyCode;
        unsigned int modifiers;
        friend bool operator==(const Grab&, const Grab&) = default;
    };
    // A press the handler has answered, waiting for its grabbed twin (raw and core events of one press
    // arrive separately, in either order).
    struct Answer {
        int keyCode;
        unsigned long time;
        bool consumed;
    };

    void readEvents();
    void handleRawEvent(int type, int keyCode, unsigned long time);
    void handleGrabbedPress(int keyCode, unsigned long time);
    bool deliverKey(int xKeyCode, bool pressed, unsigned long time, bool& delivered);
    void applyGrabs();
    void applyCapture();
    void removeGrabs();
    void disconnect();
    void drainLater();
    [[nodiscard]] std::uint64_t currentFlags() const;
    [[nodiscard]] unsigned int coreModifierMask(std::uint64_t flags) const;
    void readModifierMapping();
    static std::optional<bool> takeAnswer(std::deque<Answer>& answers, int keyCode, unsigned long time);

    Clock& m_clock;
    Display* m_display = nullptr;
    int m_xinputOpcode = 0;
    unsigned long m_root = 0;
    QSocketNotifier* m_notifier = nullptr;
    bool m_connectionLost = false;
    int m_delivering = 0;

    QList<KeyChord> m_chords;
    QList<Grab> m_grabs;
    QSet<int> m_grabbedKeys;
    bool m_wantsCapture = false;
    bool m_captured = false;

    QSet<int> m_modifierKeysDown;  // X key codes of the modifier keys that are down
    QHash<int, bool> m_modifierPressAnswers;  // whether the last press of each modifier key was consumed
    unsigned int m_modifierMasks[256] = {};  // core modifier mask of each X key code
    unsigned int m_numLockMask = 0;

    std::deque<Answer> m_rawAnswers;   // answered from raw events, for the grabbed press
    std::deque<Answer> m_grabAnswers;  // answered from grabbed presses, so the raw twin is skipped
};

}  // namespace corvane
