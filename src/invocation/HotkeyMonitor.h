#pragma once

#include "foundation/ShortcutAction.h"
#include "invocation/Shortcut.h"
#include "platform/TapEvent.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace corvane {

class KeyEventTap;

// The application's one global keyboard listener. It matches every key event of the desktop against the
// user's shortcuts, reports presses and releases through its callbacks, and tells the tap which events
// to withhold from the focused application. It also records a new shortcut from the keyboard.
// Main thread only; callbacks run synchronously inside the event handling. The tap itself withholds the
// presses of the chords the monitor hands it (so the desktop never waits for this thread); the monitor
// keeps that list to the keys it would consume at that moment. The owner sets the callbacks once and replaces the shortcuts whenever preferences change.
class HotkeyMonitor final : public QObject {
    Q_OBJECT

public:
    using TimeCallback = std::function<void(std::uint64_t uptimeNanoseconds)>;
    using Completion = std::function<void(std::optional<Shortcut>)>;

    // tap may be null (no desktop listener at all): start() then answers false.
    explicit HotkeyMonitor(std::unique_ptr<KeyEventTap> tap, QObject* parent = nullptr);
    ~HotkeyMonitor() override;

    // True when the tap runs (also when it already ran); false while the desktop refuses it.
    [[nodiscard]] bool start();
    [[nodiscard]] bool isRunning() const;

    // Arms the recorder: the next shortcut typed goes to completion (nullopt when cancelled with Escape)
    // and fires nothing. A recorder already armed is dropped without its completion being called.
    void record(Completion completion);
    [[nodiscard]] bool isRecording() const { return m_recorder.has_value(); }
    // Ends an armed recorder as Escape does: its completion gets nullopt. Nothing when none is armed.
    void cancelRecording();

    // Replacing a shortcut also forgets that it was held.
    [[nodiscard]] const Shortcut& pushToTalk() const { return m_pushToTalk; }
    void setPushToTalk(Shortcut shortcut);
    [[nodiscard]] const Shortcut& handsFree() const { return m_handsFree; }
    void setHandsFree(Shortcut shortcut);
    // The seven actions other than push-to-talk and hands-free; entries for those two are ignored.
    [[nodiscard]] const std::map<ShortcutAction, Shortcut>& actions() const { return m_actions; }
    void setActions(std::map<ShortcutAction, Shortcut> actions);
    void setAction(ShortcutAction action, Shortcut shortcut);

    void setOnPress(TimeCallback callback) { m_onPress = std::move(callback); }
    void setOnRelease(TimeCallback callback) { m_onRelease = std::move(callback); }
    void setOnToggle(TimeCallback callback) { m_onToggle = std::move(callback); }
    void setOnAction(std::function<void(ShortcutAction)> callback) { m_onAction = std::move(callback); }
    void setOnChord(std::function<void()> callback) { m_onChord = std::move(callback); }
    void setOnEscape(std::function<void()> callback) { m_onEscape = std::move(callback); }
    // Asked, at the moment Escape goes down, whether capture or recording wants it consumed. Escape is
    // only held back from the applications while the answer is true, so the owner calls
    // wantsEscapeChanged() whenever it may have changed outside a key event (a picker ended by a click).
    void setWantsEscape(std::function<bool()> callback);
    void wantsEscapeChanged();

    // Escape is consumed unconditionally while this is set (a hands-free invocation listens).
    [[nodiscard]] bool interceptsEscape() const { return m_interceptsEscape; }
    void setInterceptsEscape(bool intercepts);

    // Describes the event that last pressed push-to-talk or hands-free, for the invocation trace.
    [[nodiscard]] const QString& lastTrigger() const { return m_lastTrigger; }

    [[nodiscard]] bool pushHeld() const { return m_pushHeld; }
    [[nodiscard]] bool toggleHeld() const { return m_toggleHeld; }
    [[nodiscard]] const std::set<ShortcutAction>& actionsHeld() const { return m_actionsHeld; }
    // fn events are withheld from the application when any shortcut uses fn.
    [[nodiscard]] bool swallowsFn() const;

    // Runs one event through the shortcut rules; true when the event is consumed.
    bool handle(const TapEvent& event);

private:
    struct Recorder {
        ModifierKeys peakModifiers;
        Completion completion;
    };

    bool handleFlagsChanged(const TapEvent& event);
    bool handleKeyDown(const TapEvent& event);
    bool handleKeyUp(const TapEvent& event);
    void finishRecording(std::optional<Shortcut> shortcut);
    void recordTrigger(const TapEvent& event);
    void updateTap();

    std::unique_ptr<KeyEventTap> m_tap;
    Shortcut m_pushToTalk;
    Shortcut m_handsFree;
    std::map<ShortcutAction, Shortcut> m_actions;
    TimeCallback m_onPress;
    TimeCallback m_onRelease;
    TimeCallback m_onToggle;
    std::function<void(ShortcutAction)> m_onAction;
    std::function<void()> m_onChord;
    std::function<void()> m_onEscape;
    std::function<bool()> m_wantsEscape;
    bool m_interceptsEscape = false;
    QString m_lastTrigger;
    bool m_pushHeld = false;
    bool m_toggleHeld = false;
    std::set<ShortcutAction> m_actionsHeld;
    std::optional<Recorder> m_recorder;
};

}  // namespace corvane
