/*
 * Answers lookups about shortcut modifier keys from one table, with a row per key holding its
 * stored name, flag bit, key code, label and rank. Going from a key, the row is found by index;
 * going from a name, flags or a code, the table is searched.
 */
#include "invocation/ModifierKey.h"

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

struct Row {
    ModifierKey key;
    QStringView raw;
    std::uint64_t flag;
    std::int64_t keyCode;
    QStringView label;
    int rank;
};

// fn is the Menu key on Linux keyboards, control is Ctrl, option is Alt and command is Super.
constexpr Row rows[] = {
    {ModifierKey::Fn, u"fn", 0x800000, 63, u"Menu", 0},
    {ModifierKey::LeftControl, u"leftControl", 0x1, 59, u"Ctrl", 1},
    {ModifierKey::RightControl, u"rightControl", 0x2000, 62, u"right Ctrl", 1},
    {ModifierKey::LeftOption, u"leftOption", 0x20, 58, u"Alt", 2},
    {ModifierKey::RightOption, u"rightOption", 0x40, 61, u"right Alt", 2},
    {ModifierKey::LeftShift, u"leftShift", 0x2, 56, u"Shift", 3},
    {ModifierKey::RightShift, u"rightShift", 0x4, 60, u"right Shift", 3},
    {ModifierKey::LeftCommand, u"leftCommand", 0x8, 55, u"Super", 4},
    {ModifierKey::RightCommand, u"rightCommand", 0x10, 54, u"right Super", 4},
};

const Row& row(ModifierKey key)
{
    // The enum value is the index, so the rows must stay in the declaration order of ModifierKey,
    // one for each key.
    return rows[static_cast<int>(key)];
}

}  // namespace

QString rawValue(ModifierKey key)
{
    return row(key).raw.toString();
}

std::optional<ModifierKey> modifierKeyFromRawValue(const QString& raw)
{
    for (const Row& candidate : rows) {
        if (candidate.raw == raw)
            return candidate.key;
    }
    return std::nullopt;
}

std::uint64_t eventFlag(ModifierKey key)
{
    return row(key).flag;
}

std::int64_t keyCode(ModifierKey key)
{
    return row(key).keyCode;
}

QString label(ModifierKey key)
{
    return row(key).label.toString();
}

int labelRank(ModifierKey key)
{
    return row(key).rank;
}

ModifierKeys heldModifierKeys(std::uint64_t flags)
{
    ModifierKeys held;
    for (const Row& candidate : rows) {
        // Each key has a bit of its own: 0x21 gives LeftControl (0x1) and LeftOption (0x20), and
        // bits outside the table are ignored.
        if ((flags & candidate.flag) != 0)
            held.insert(candidate.key);
    }
    return held;
}

std::uint64_t eventFlags(const ModifierKeys& keys)
{
    // An empty set gives 0, and heldModifierKeys() turns the result back into the same set.
    std::uint64_t flags = 0;
    for (const ModifierKey key : keys)
        flags |= eventFlag(key);
    return flags;
}

bool isModifierKeyCode(std::int64_t code)
{
    for (const Row& candidate : rows) {
        if (candidate.keyCode == code)
            return true;
    }
    return false;
}

}  // namespace corvane
