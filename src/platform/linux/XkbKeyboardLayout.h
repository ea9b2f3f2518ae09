#pragma once

#include "platform/KeyboardLayout.h"

#include <cstdint>
#include <memory>

struct xkb_keymap;

namespace corvane {

// Key labels from one xkb keymap: the keysym of a key's first level in the active group.
class XkbKeyboardLayout final : public KeyboardLayout {
public:
    // Takes the keymap's reference.
    explicit XkbKeyboardLayout(xkb_keymap* keymap, std::uint32_t group = 0);
    ~XkbKeyboardLayout() override;
    XkbKeyboardLayout(const XkbKeyboardLayout&) = delete;
    XkbKeyboardLayout& operator=(const XkbKeyboardLayout&) = delete;

    // A keymap compiled from the installed xkb data ("us", "de"; rules evdev, model pc105);
    // nullptr when it does not compile. Reads no environment, so the result is the same everywhere.
    [[nodiscard]] static std::unique_ptr<XkbKeyboardLayout> fromNames(const char* layout,
                                                                      const char* variant = "");

    [[nodiscard]] std::optional<QString> character(std::int64_t keyCode) const override;

    // The group (one layout of a multi-layout keymap) that names the keys.
    void setGroup(std::uint32_t group) { m_group = group; }
    [[nodiscard]] std::uint32_t group() const { return m_group; }

private:
    xkb_keymap* m_keymap;
    std::uint32_t m_group;
};

}  // namespace corvane
