#pragma once

#include "foundation/ShortcutAction.h"
#include "invocation/Shortcut.h"

#include <QString>

namespace corvane {

class Defaults;

// Where the user's shortcuts live: one data value of stored-form bytes per action in the user
// defaults. The keys travel with the account, so they never change. Holds no state.
class ShortcutStore {
public:
    ShortcutStore() = delete;

    // "shortcut" for push-to-talk, "shortcut.<raw value>" for every other action.
    [[nodiscard]] static QString key(ShortcutAction action);

    // Replaces what was stored for the action; checks nothing (conflicts are the caller's business).
    static void save(const Shortcut& shortcut, ShortcutAction action, Defaults& defaults);

    // The action's shortcut as its owner reads it: the default when nothing is stored, the bytes do not
    // decode or they decode to an empty shortcut. Writes nothing back: unreadable data stays.
    [[nodiscard]] static Shortcut read(ShortcutAction action, const Defaults& defaults);
};

}  // namespace corvane
