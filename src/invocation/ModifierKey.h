#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <set>

namespace corvane {

// The modifier keys of a shortcut, left and right told apart. The raw values travel with the account
// (the stored shortcut form), so they never change.
enum class ModifierKey {
    Fn,
    LeftControl,
    RightControl,
    LeftOption,
    RightOption,
    LeftShift,
    RightShift,
    LeftCommand,
    RightCommand,
};

// A set iterates in declaration order, which also fixes the order of the stored form.
using ModifierKeys = std::set<ModifierKey>;

inline constexpr std::array<ModifierKey, 9> allModifierKeys{
    ModifierKey::Fn,         ModifierKey::LeftControl, ModifierKey::RightControl,
    ModifierKey::LeftOption, ModifierKey::RightOption, ModifierKey::LeftShift,
    ModifierKey::RightShift, ModifierKey::LeftCommand, ModifierKey::RightCommand,
};

[[nodiscard]] QString rawValue(ModifierKey key);
[[nodiscard]] std::optional<ModifierKey> modifierKeyFromRawValue(const QString& raw);

// The device-dependent event flag bit of the key; left and right keys have different bits.
[[nodiscard]] std::uint64_t eventFlag(ModifierKey key);
// The Mac virtual key code of the physical key.
[[nodiscard]] std::int64_t keyCode(ModifierKey key);
[[nodiscard]] QString label(ModifierKey key);
// Labels sort by rank: fn, control, option, shift, command.
[[nodiscard]] int labelRank(ModifierKey key);

// The modifier keys whose device-dependent bit is set. The device-independent masks are never read,
// so a left key and a right key are never confused and Caps Lock never counts as held.
[[nodiscard]] ModifierKeys heldModifierKeys(std::uint64_t flags);
// The flags that hold exactly these keys.
[[nodiscard]] std::uint64_t eventFlags(const ModifierKeys& keys);
[[nodiscard]] bool isModifierKeyCode(std::int64_t keyCode);

}  // namespace corvane
