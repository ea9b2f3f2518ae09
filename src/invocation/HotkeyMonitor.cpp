/*
 * Turns the key events of the tap into calls of the owner's callbacks. handle() passes an event to
 * one of three handlers by its type, and these compare key code and held modifiers with the
 * shortcuts. The held flags they share make a combination fire once until it is let go. While a
 * recorder is armed the handlers feed it instead and fire no shortcut. Changes of shortcuts, held
 * state or recorder are followed by updateTap(), which works out afresh which keys the tap
 * withholds.
 */
#include "invocation/HotkeyMonitor.h"

#include "platform/KeyEventTap.h"

#include <QStringList>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

constexpr std::int64_t escapeKey = 53;
constexpr std::int64_t fnKey = 63;

// std::includes needs both sets in the same sorted order. Extra held modifiers still pass, and an
// empty required set counts as held whatever is down.
bool allHeld(const ModifierKeys& held, const ModifierKeys& required)
{
    return std::includes(held.begin(), held.end(), required.begin(), required.end());
}

// An empty shortcut never stands as a choice, so it must not fire on "nothing held".
bool isModifierOnly(const Shortcut& shortcut)
{
    return !shortcut.keyCode && !shortcut.modifiers.empty();
}

// The modifiers must match exactly, so one extra modifier is no match. A shortcut without a key
// code never equals a real key, which leaves modifier-only shortcuts to handleFlagsChanged().
bool matchesKey(const Shortcut& shortcut, std::int64_t keyCode, const ModifierKeys& held)
{
    return shortcut.keyCode == keyCode && shortcut.modifiers == held;
}

bool usesFn(const Shortcut& shortcut)
{
    return shortcut.modifiers.contains(ModifierKey::Fn);
}

}  // namespace

HotkeyMonitor::HotkeyMonitor(std::unique_ptr<KeyEventTap> tap, QObject* parent)
    : QObject(parent),
      m_tap(std::move(tap)),
      m_pushToTalk(defaultShortcut(ShortcutAction::PushToTalk)),
      m_handsFree(defaultShortcut(ShortcutAction::HandsFree))
{
    if (m_tap)
        m_tap->setHandler([this](const TapEvent& event) { return handle(event); });
    // Hands the tap the default chords before start() can run it.
    updateTap();
}

HotkeyMonitor::~HotkeyMonitor()
{
    // The tap calls back into this object; stop that before the members go.
    if (m_tap)
        m_tap->setHandler({});
}

bool HotkeyMonitor::start()
{
    return m_tap && m_tap->start();
}

bool HotkeyMonitor::isRunning() const
{
    return m_tap && m_tap->isRunning();
}

void HotkeyMonitor::record(Completion completion)
{
    // An armed recorder swallows the key-ups, so a flag left set here would stay set and block the
    // shortcut's next press. No release callback runs for a key dropped this way.
    m_pushHeld = false;
    m_toggleHeld = false;
    m_actionsHeld.clear();
    m_recorder = Recorder{{}, std::move(completion)};
    updateTap();
}

void HotkeyMonitor::cancelRecording()
{
    if (m_recorder)
        finishRecording(std::nullopt);
}

void HotkeyMonitor::setPushToTalk(Shortcut shortcut)
{
    m_pushToTalk = std::move(shortcut);
    m_pushHeld = false;
    updateTap();
}

void HotkeyMonitor::setHandsFree(Shortcut shortcut)
{
    m_handsFree = std::move(shortcut);
    m_toggleHeld = false;
    updateTap();
}

void HotkeyMonitor::setActions(std::map<ShortcutAction, Shortcut> actions)
{
    actions.erase(ShortcutAction::PushToTalk);
    actions.erase(ShortcutAction::HandsFree);
    m_actions = std::move(actions);
    m_actionsHeld.clear();
    updateTap();
}

void HotkeyMonitor::setAction(ShortcutAction action, Shortcut shortcut)
{
    if (action == ShortcutAction::PushToTalk || action == ShortcutAction::HandsFree)
        return;
    m_actions[action] = std::move(shortcut);
    m_actionsHeld.clear();
    updateTap();
}

void HotkeyMonitor::setWantsEscape(std::function<bool()> callback)
{
    m_wantsEscape = std::move(callback);
    // This asks the new callback at once, so it must be ready to answer when it is set.
    updateTap();
}

void HotkeyMonitor::wantsEscapeChanged()
{
    updateTap();
}

void HotkeyMonitor::setInterceptsEscape(bool intercepts)
{
    m_interceptsEscape = intercepts;
    updateTap();
}

bool HotkeyMonitor::swallowsFn() const
{
    return usesFn(m_pushToTalk) || usesFn(m_handsFree)
        || std::any_of(m_actions.begin(), m_actions.end(), [](const auto& entry) { return usesFn(entry.second); });
}

bool HotkeyMonitor::handle(const TapEvent& event)
{
    bool consumed = false;
    switch (event.type) {
    case TapEvent::Type::FlagsChanged: consumed = handleFlagsChanged(event); break;
    case TapEvent::Type::KeyDown: consumed = handleKeyDown(event); break;
    case TapEvent::Type::KeyUp: consumed = handleKeyUp(event); break;
    }
    // Runs after the callbacks because held flags and shortcuts may have changed: pressing
    // push-to-talk, for one, adds Escape to the withheld keys, and releasing it takes Escape out
    // again.
    updateTap();
    return consumed;
}

bool HotkeyMonitor::handleFlagsChanged(const TapEvent& event)
{
    const ModifierKeys held = heldModifierKeys(event.flags);
    if (m_recorder) {
        // The peak is the union of all modifiers seen, so they need not be lifted together: A
        // down, B down, A up, B up records A+B. Modifiers already down when the recorder was armed
        // and then let go leave the peak empty, and recording goes on.
        m_recorder->peakModifiers.insert(held.begin(), held.end());
        if (held.empty() && !m_recorder->peakModifiers.empty())
            finishRecording(Shortcut{m_recorder->peakModifiers, std::nullopt});
        return true;
    }

    // Callbacks may replace the shortcuts; work on copies.
    const Shortcut handsFree = m_handsFree;
    bool toggled = false;
    if (isModifierOnly(handsFree)) {
        // Firing needs an exact match, letting go needs a required modifier to be missing. With
        // A+B as the shortcut, adding C and lifting it again does not fire twice; lifting B and
        // pressing it again does.
        if (m_toggleHeld && !allHeld(held, handsFree.modifiers))
            m_toggleHeld = false;
        if (!m_toggleHeld && held == handsFree.modifiers) {
            m_toggleHeld = true;
            recordTrigger(event);
            toggled = true;
            if (m_onToggle)
                m_onToggle(event.timestamp);
        }
    }

    const std::map<ShortcutAction, Shortcut> actions = m_actions;
    for (const auto& [action, shortcut] : actions) {
        if (!isModifierOnly(shortcut))
            continue;
        const bool wasHeld = m_actionsHeld.contains(action);
        if (wasHeld && !allHeld(held, shortcut.modifiers))
            m_actionsHeld.erase(action);
        if (!wasHeld && held == shortcut.modifiers) {
            m_actionsHeld.insert(action);
            if (m_onAction)
                m_onAction(action);
        }
    }

    const Shortcut push = m_pushToTalk;
    if (isModifierOnly(push)) {
        if (!m_pushHeld && held == push.modifiers) {
            m_pushHeld = true;
            recordTrigger(event);
            if (m_onPress)
                m_onPress(event.timestamp);
        } else if (m_pushHeld && allHeld(held, push.modifiers) && held.size() > push.modifiers.size()) {
            // If hands-free is push-to-talk plus one more modifier, that modifier has just fired
            // the toggle and must not count as a stray chord too.
            if (!toggled && m_onChord)
                m_onChord();
        }
    }
    // Covers shortcuts with a key as well: lifting one of their modifiers ends the hold even while
    // the key stays down. A key without modifiers is never released here.
    if ((push.keyCode || isModifierOnly(push)) && m_pushHeld && !allHeld(held, push.modifiers)) {
        m_pushHeld = false;
        if (m_onRelease)
            m_onRelease(event.timestamp);
    }

    // Outside recording only the event of fn itself is consumed; the other modifiers still reach
    // the application.
    return event.keyCode == fnKey && swallowsFn();
}

bool HotkeyMonitor::handleKeyDown(const TapEvent& event)
{
    const ModifierKeys held = heldModifierKeys(event.flags);
    if (m_recorder) {
        // Only a bare Escape cancels; with a modifier it is recorded like another key. Modifier
        // key codes are passed over.
        if (event.keyCode == escapeKey && held.empty())
            finishRecording(std::nullopt);
        else if (!isModifierKeyCode(event.keyCode))
            finishRecording(Shortcut{held, event.keyCode});  // the modifiers of this moment, not the peak
        return true;
    }

    // The first match wins: hands-free, then the actions, then push-to-talk, and Escape only after
    // those.
    if (matchesKey(m_handsFree, event.keyCode, held)) {
        if (m_toggleHeld)
            return true;  // auto-repeat
        m_toggleHeld = true;
        recordTrigger(event);
        if (m_onToggle)
            m_onToggle(event.timestamp);
        return true;
    }

    for (const auto& [action, shortcut] : m_actions) {
        if (!matchesKey(shortcut, event.keyCode, held))
            continue;
        if (m_actionsHeld.contains(action))
            return true;
        m_actionsHeld.insert(action);
        const ShortcutAction fired = action;  // the callback may replace the map under this loop
        if (m_onAction)
            m_onAction(fired);
        return true;
    }

    if (matchesKey(m_pushToTalk, event.keyCode, held)) {
        if (m_pushHeld)
            return true;
        m_pushHeld = true;
        recordTrigger(event);
        if (m_onPress)
            m_onPress(event.timestamp);
        return true;
    }

    if (event.keyCode == escapeKey
        && (m_pushHeld || m_interceptsEscape || (m_wantsEscape && m_wantsEscape()))) {
        if (m_onEscape)
            m_onEscape();
        return true;
    }

    // Another key during the hold is reported as a chord but still goes to the application.
    if (m_pushHeld && m_onChord)
        m_onChord();
    return false;
}

bool HotkeyMonitor::handleKeyUp(const TapEvent& event)
{
    if (m_recorder)
        return true;
    // Compares the key code alone, since the modifiers may have been lifted before the key.
    if (m_handsFree.keyCode == event.keyCode && m_toggleHeld) {
        m_toggleHeld = false;
        return true;
    }
    if (m_pushToTalk.keyCode == event.keyCode && m_pushHeld) {
        m_pushHeld = false;
        if (m_onRelease)
            m_onRelease(event.timestamp);
        return true;
    }
    for (const auto& [action, shortcut] : m_actions) {
        if (shortcut.keyCode == event.keyCode && m_actionsHeld.contains(action)) {
            m_actionsHeld.erase(action);
            return true;
        }
    }
    return false;
}

// Needs an armed recorder; the callers check. The tap stops capturing the keyboard before the
// completion runs.
void HotkeyMonitor::finishRecording(std::optional<Shortcut> shortcut)
{
    // The completion may arm a new recorder; this one is gone before it runs.
    const Completion completion = std::move(m_recorder->completion);
    m_recorder.reset();
    updateTap();
    if (completion)
        completion(std::move(shortcut));
}

// Called before the callbacks, so they can already read lastTrigger(). Names are sorted as text
// for a stable order, and flags are written in hex: 256 becomes 0x100.
void HotkeyMonitor::recordTrigger(const TapEvent& event)
{
    QStringList names;
    for (const ModifierKey key : heldModifierKeys(event.flags))
        names.append(rawValue(key));
    names.sort();
    m_lastTrigger = (event.type == TapEvent::Type::FlagsChanged ? u"flagsChanged"_s : u"keyDown"_s)
                  + u" key="_s + QString::number(event.keyCode) + u" held="_s + names.join(u'+')
                  + u" flags=0x"_s + QString::number(event.flags, 16);
}

void HotkeyMonitor::updateTap()
{
    if (!m_tap)
        return;
    QList<KeyChord> chords;
    // Modifier-only shortcuts add no chord.
    const auto addKeyed = [&chords](const Shortcut& shortcut) {
        if (shortcut.keyCode)
            chords.append(KeyChord{*shortcut.keyCode, eventFlags(shortcut.modifiers)});
    };
    addKeyed(m_pushToTalk);
    addKeyed(m_handsFree);
    for (const auto& [action, shortcut] : m_actions)
        addKeyed(shortcut);
    if (swallowsFn())
        chords.append(KeyChord{fnKey, std::nullopt});
    // Escape is held back from every application while it is grabbed: only while something wants it.
    if (m_pushHeld || m_interceptsEscape || (m_wantsEscape && m_wantsEscape()))
        chords.append(KeyChord{escapeKey, std::nullopt});
    // std::unique drops only neighbouring duplicates, so the list is sorted first.
    std::sort(chords.begin(), chords.end());
    chords.erase(std::unique(chords.begin(), chords.end()), chords.end());
    m_tap->setConsumableKeys(chords);
    m_tap->setCapturesKeyboard(m_recorder.has_value());
}

}  // namespace corvane
