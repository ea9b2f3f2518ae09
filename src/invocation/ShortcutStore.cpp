/*
 * Maps each action to one key in the user defaults and moves its shortcut through storedForm when
 * saving and fromStoredForm when reading, so HandsFree lives under "shortcut.handsFree".
 */
#include "invocation/ShortcutStore.h"

#include "foundation/Defaults.h"

using namespace Qt::StringLiterals;

namespace corvane {

QString ShortcutStore::key(ShortcutAction action)
{
    if (action == ShortcutAction::PushToTalk)
        return u"shortcut"_s;
    return u"shortcut."_s + rawValue(action);
}

void ShortcutStore::save(const Shortcut& shortcut, ShortcutAction action, Defaults& defaults)
{
    defaults.set(key(action), shortcut.storedForm());
}

Shortcut ShortcutStore::read(ShortcutAction action, const Defaults& defaults)
{
    const QString name = key(action);
    // Covers a missing value and one of another type, so data() is asked only for bytes.
    if (defaults.kind(name) != Defaults::Kind::Data)
        return defaultShortcut(action);
    const std::optional<Shortcut> stored = Shortcut::fromStoredForm(defaults.data(name));
    if (!stored || stored->isEmpty())
        return defaultShortcut(action);
    return *stored;
}

}  // namespace corvane
