#pragma once

#include "foundation/ShortcutAction.h"
#include "invocation/Shortcut.h"

#include <map>
#include <optional>

namespace corvane {

// What the shortcut screen applies to a new shortcut, applied to the stored ones too: those arrive from
// the account as well, where nothing checked them.
namespace ShortcutRules {

// A stored shortcut that is not the one in use, and why.
struct Refusal {
    enum class Reason {
        NotRecordable,  // a chord the recorder cannot make (a bare Escape, a modifier key as the key)
        Conflict,       // the chord of an action earlier in the declaration order
    };
    Reason reason = Reason::NotRecordable;
    Shortcut stored;
    std::optional<ShortcutAction> usedBy;  // for a conflict
    // The action's default was taken as well, so it has no shortcut.
    bool defaultTaken = false;

    friend bool operator==(const Refusal&, const Refusal&) = default;
};

struct Resolved {
    std::map<ShortcutAction, Shortcut> shortcuts;  // every action; an empty one fires nothing
    std::map<ShortcutAction, Refusal> refusals;
};

// Whether the recorder can make this chord: not empty, not Escape without modifiers (which cancels the
// recorder), no modifier key as its key, and a key code the keyboard can send.
[[nodiscard]] bool isRecordable(const Shortcut& shortcut);

// The shortcuts to install for what is stored (each action's, or its default when nothing readable is
// stored). Actions are taken in declaration order: one whose chord an earlier action already has, or
// that the recorder could not have made, keeps its default instead, or none when that is taken too.
[[nodiscard]] Resolved resolve(const std::map<ShortcutAction, Shortcut>& stored);

}  // namespace ShortcutRules

}  // namespace corvane
