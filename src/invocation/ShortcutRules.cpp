/*
 * Decides which shortcut each action ends up with, in one pass over allShortcutActions. resolve
 * checks each wanted chord with isRecordable, then against the chords already installed in the
 * same pass, so an earlier action wins a conflict and a refused one leaves a Refusal beside its
 * replacement.
 */
#include "invocation/ShortcutRules.h"

namespace corvane::ShortcutRules {

bool isRecordable(const Shortcut& shortcut)
{
    constexpr std::int64_t escapeKeyCode = 53;
    if (shortcut.isEmpty())
        return false;
    if (!shortcut.keyCode)
        return true;
    const std::int64_t code = *shortcut.keyCode;
    if (code < 0 || code > 0xFFFF || isModifierKeyCode(code))
        return false;
    // Escape still passes with a modifier, such as Fn and Escape; only the bare key is refused.
    return !(code == escapeKeyCode && shortcut.modifiers.empty());
}

Resolved resolve(const std::map<ShortcutAction, Shortcut>& stored)
{
    Resolved resolved;
    const auto taken = [&resolved](const Shortcut& shortcut) {
        for (const auto& [action, installed] : resolved.shortcuts) {
            if (!installed.isEmpty() && installed == shortcut)
                return std::optional(action);
        }
        return std::optional<ShortcutAction>();
    };
    for (const ShortcutAction action : allShortcutActions) {
        const auto found = stored.find(action);
        const Shortcut wanted = found == stored.end() ? defaultShortcut(action) : found->second;
        std::optional<Refusal> refusal;
        if (!isRecordable(wanted))
            refusal = Refusal{Refusal::Reason::NotRecordable, wanted, std::nullopt, false};
        else if (const std::optional<ShortcutAction> user = taken(wanted))
            refusal = Refusal{Refusal::Reason::Conflict, wanted, user, false};
        if (!refusal) {
            resolved.shortcuts[action] = wanted;
            continue;
        }
        const Shortcut fallback = defaultShortcut(action);
        // Only earlier actions count here: if a later action has this default stored, that one is
        // refused when its turn comes.
        refusal->defaultTaken = taken(fallback).has_value();
        resolved.shortcuts[action] = refusal->defaultTaken ? Shortcut{} : fallback;
        resolved.refusals[action] = *refusal;
    }
    return resolved;
}

}  // namespace corvane::ShortcutRules
