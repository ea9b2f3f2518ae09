#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace corvane {

// The keyboard layout that names keys in shortcut labels.
class KeyboardLayout {
public:
    virtual ~KeyboardLayout() = default;

    // The character the layout puts on the key with the given Mac virtual key code, with no modifier
    // held; nullopt for a key that types nothing printable (or no layout at all).
    [[nodiscard]] virtual std::optional<QString> character(std::int64_t keyCode) const = 0;

    // The user's current layout; follows layout changes. Main thread only.
    [[nodiscard]] static const KeyboardLayout& current();
};

}  // namespace corvane
