/*
 * Turns a recorded shortcut into a key sequence a Qt menu can show. menuShortcut folds the
 * modifiers into Qt flags and gets the key from keyEquivalent; both answer with no value when a
 * menu has no form for the input.
 */
#include "app/MenuShortcut.h"

#include "invocation/Shortcut.h"

namespace corvane {

// Keys in the switch are settled by code alone; the rest depend on the layout. Code 123 gives
// Qt::Key_Left without asking it, while a code the layout names "a" becomes U+0041, which is
// Qt::Key_A.
std::optional<Qt::Key> keyEquivalent(std::int64_t keyCode, const KeyboardLayout& layout)
{
    switch (keyCode) {
    case 36: return Qt::Key_Return;
    case 48: return Qt::Key_Tab;
    case 49: return Qt::Key_Space;
    case 51: return Qt::Key_Backspace;
    case 53: return Qt::Key_Escape;
    case 117: return Qt::Key_Delete;
    case 123: return Qt::Key_Left;
    case 124: return Qt::Key_Right;
    case 125: return Qt::Key_Down;
    case 126: return Qt::Key_Up;
    default: break;
    }
    const QString name = Shortcut::name(keyCode, layout);
    if (name.size() != 1)
        return std::nullopt;  // function keys and unnamed keys go into the title instead
    // Qt names a printable key by its upper-case code point.
    return Qt::Key(name.at(0).toUpper().unicode());
}

std::optional<QKeySequence> menuShortcut(const Shortcut& shortcut, const KeyboardLayout& layout)
{
    // Lets the key code be dereferenced below, and leaves the Fn case in the switch with nothing
    // to add.
    if (!shortcut.keyCode || shortcut.modifiers.contains(ModifierKey::Fn))
        return std::nullopt;
    Qt::KeyboardModifiers modifiers;
    for (const ModifierKey key : shortcut.modifiers) {
        switch (key) {
        case ModifierKey::LeftControl:
        case ModifierKey::RightControl: modifiers |= Qt::ControlModifier; break;
        case ModifierKey::LeftOption:
        case ModifierKey::RightOption: modifiers |= Qt::AltModifier; break;
        case ModifierKey::LeftShift:
        case ModifierKey::RightShift: modifiers |= Qt::ShiftModifier; break;
        case ModifierKey::LeftCommand:
        case ModifierKey::RightCommand: modifiers |= Qt::MetaModifier; break;
        case ModifierKey::Fn: break;
        }
    }
    const std::optional<Qt::Key> key = keyEquivalent(*shortcut.keyCode, layout);
    if (!key)
        return std::nullopt;
    return QKeySequence(QKeyCombination(modifiers, *key));
}

}  // namespace corvane
