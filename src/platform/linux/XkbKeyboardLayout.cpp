#include "platform/linux/XkbKeyboardLayout.h"

#include "platform/linux/MacKeyCodes.h"

#include <xkbcommon/xkbcommon.h>

namespace corvane {

XkbKeyboardLayout::XkbKeyboardLayout(xkb_keymap* keymap, std::uint32_t group) : m_keymap(keymap), m_group(group) {}

XkbKeyboardLayout::~XkbKeyboardLayout()
{
    xkb_keymap_unref(m_keymap);
}

std::unique_ptr<XkbKeyboardLayout> XkbKeyboardLayout::fromNames(const char* layout, const char* variant)
{
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    if (!context)
        return nullptr;
    const xkb_rule_names names{"evdev", "pc105", layout, variant, ""};
    xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    xkb_context_unref(context);  // the keymap keeps its own reference
    if (!keymap)
        return nullptr;
    return std::make_unique<XkbKeyboardLayout>(keymap);
}

std::optional<QString> XkbKeyboardLayout::character(std::int64_t keyCode) const
{
    const std::optional<int> xkbKey = MacKeyCodes::xKeyCode(keyCode);
    if (!m_keymap || !xkbKey)
        return std::nullopt;
    const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(m_keymap, *xkbKey);
    if (layouts == 0)
        return std::nullopt;
    // A key with fewer groups than the keymap wraps around, as the server does.
    const xkb_layout_index_t group = m_group % layouts;
    const xkb_keysym_t* symbols = nullptr;
    const int count = xkb_keymap_key_get_syms_by_level(m_keymap, *xkbKey, group, 0, &symbols);
    if (count != 1)
        return std::nullopt;
    char text[16] = {};
    const int length = xkb_keysym_to_utf8(symbols[0], text, sizeof text);
    if (length <= 1)  // the count includes the terminating zero; dead keys and the like give nothing
        return std::nullopt;
    const QString character = QString::fromUtf8(text, length - 1);
    for (const QChar c : character) {
        if (c.category() == QChar::Other_Control)
            return std::nullopt;  // Return, Tab, keypad Enter: no printable label
    }
    return character;
}

}  // namespace corvane
