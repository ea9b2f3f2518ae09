#pragma once

#include "foundation/ShortcutAction.h"
#include "invocation/ModifierKey.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace corvane {

class KeyboardLayout;

// One keyboard shortcut: the exact set of modifier keys that must be down and, unless it fires on the
// modifiers alone, the Mac virtual key code of one other key. Key codes stay Mac codes on Linux too,
// because shortcuts travel with the account to the user's other computers.
struct Shortcut {
    ModifierKeys modifiers;
    std::optional<std::int64_t> keyCode;

    // No modifiers and no key: never stands as a user's choice.
    [[nodiscard]] bool isEmpty() const { return modifiers.empty() && !keyCode; }

    // One label per key cap, modifiers first (Menu, Ctrl, Alt, Shift, Super), then the key.
    [[nodiscard]] QStringList keyLabels() const;
    [[nodiscard]] QStringList keyLabels(const KeyboardLayout& layout) const;

    // The display name of a key: a special name, else the character the layout puts on it upper-cased,
    // else "key " and the code. Never fails, whatever the code.
    [[nodiscard]] static QString name(std::int64_t keyCode);
    [[nodiscard]] static QString name(std::int64_t keyCode, const KeyboardLayout& layout);
    [[nodiscard]] static const QHash<std::int64_t, QString>& specialKeyNames();

    // The JSON bytes other clients of the account read: {"modifiers":[...],"keyCode":N}, the key code
    // only when present.
    [[nodiscard]] QByteArray storedForm() const;
    // Needs "modifiers" with known names only (repeats collapse); "keyCode" may be missing.
    // nullopt for anything else. An empty shortcut decodes: the reader decides what it means.
    [[nodiscard]] static std::optional<Shortcut> fromStoredForm(const QByteArray& bytes);

    friend bool operator==(const Shortcut&, const Shortcut&) = default;
};

// The shortcut an action has until the user records another.
[[nodiscard]] Shortcut defaultShortcut(ShortcutAction action);

}  // namespace corvane
