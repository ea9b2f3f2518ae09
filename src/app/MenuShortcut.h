#pragma once

#include <QKeySequence>

#include <cstdint>
#include <optional>

namespace corvane {

class KeyboardLayout;
struct Shortcut;

// The menu key equivalent of a shortcut: its modifiers (left and right alike: control is Ctrl, option
// Alt, command Super) with its key. None for a shortcut of modifiers alone, one that needs fn (a menu
// cannot carry the Menu key), or a key with no single character.
[[nodiscard]] std::optional<QKeySequence> menuShortcut(const Shortcut& shortcut, const KeyboardLayout& layout);

// The key of a Mac virtual key code in a menu: the named keys, else the layout's one character.
[[nodiscard]] std::optional<Qt::Key> keyEquivalent(std::int64_t keyCode, const KeyboardLayout& layout);

}  // namespace corvane
