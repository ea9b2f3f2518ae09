#pragma once

#include <cstdint>
#include <optional>

namespace corvane {

// The two-way table between Mac virtual key codes, which the stored shortcuts keep so that they travel
// with the account, and Linux evdev key codes (an X11 key code is the evdev code + 8). It maps physical
// positions: the ANSI letters, digits and punctuation, the modifiers, the function, navigation and
// keypad keys. fn is the Menu key; a keyboard that reports a real Fn key maps there too.
// A Linux key without a Mac counterpart gets a code of its own above the Mac range, so it can still end
// a chord or be recorded.
class MacKeyCodes {
public:
    MacKeyCodes() = delete;

    [[nodiscard]] static std::optional<int> evdevCode(std::int64_t macKeyCode);
    [[nodiscard]] static std::optional<std::int64_t> macKeyCode(int evdevCode);

    [[nodiscard]] static std::optional<int> xKeyCode(std::int64_t macKeyCode);
    [[nodiscard]] static std::optional<std::int64_t> macKeyCodeFromX(int xKeyCode);

    // The device-dependent event flag bit of a modifier key (fn, control, option, shift, command, left
    // and right apart); nullopt for every other key, Caps Lock included.
    [[nodiscard]] static std::optional<std::uint64_t> modifierFlag(std::int64_t macKeyCode);

    // Where the codes of Linux-only keys start (above every Mac virtual key code).
    static constexpr std::int64_t linuxOnlyBase = 0x4000;
    static constexpr int largestEvdevCode = 0x2ff;
    static constexpr int evdevToX = 8;
};

}  // namespace corvane
