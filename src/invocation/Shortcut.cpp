/*
 * Turns a key chord, a set of modifiers with an optional key code, into label text and into stored
 * JSON, and reads that JSON back. Labels are looked up in a fixed table first, then in a keyboard
 * layout, and fall back to the bare number; the overloads without a layout pass on the current
 * one. Reading is all or nothing: one member that does not decode rejects the whole chord. The
 * default chord of each action uses the same key codes as the table and the stored form.
 */
#include "invocation/Shortcut.h"

#include "platform/KeyboardLayout.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

// The layout is asked only for codes a key can have; anything else comes from edited or synced data.
constexpr std::int64_t largestKeyCode = 65535;

// Whole numbers pass, while 49.5 or the text "49" give nullopt. The upper bound is excluded
// because it is 2 to the 63rd, one more than the largest signed value; the lower bound itself
// still fits.
std::optional<std::int64_t> integerKeyCode(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // A 64-bit signed integer: a fraction or a value out of range does not decode on the other side.
    if (number != std::floor(number) || number < -9.223372036854775808e18 || number >= 9.223372036854775808e18)
        return std::nullopt;
    // Asks the JSON value again instead of returning the double, which cannot hold every integer
    // above 2 to the 53rd. The cast is only the fallback, and the range check above keeps it
    // defined.
    return value.toInteger(static_cast<qint64>(number));
}

// Mac virtual key codes of the keys of the default chords (Space, 4, 3, 6, 5, N, 2, T).
constexpr std::int64_t spaceKey = 49;

Shortcut optionShift(std::int64_t keyCode)
{
    // The left keys on purpose: the right-hand option and shift keys do not match the defaults.
    return Shortcut{{ModifierKey::LeftOption, ModifierKey::LeftShift}, keyCode};
}

}  // namespace

// Keys whose label must not come from the layout, where Space, for one, would give a blank. Built
// on first use and shared by reference from then on.
const QHash<std::int64_t, QString>& Shortcut::specialKeyNames()
{
    static const QHash<std::int64_t, QString> names{
        {49, u"Space"_s}, {36, u"Return"_s}, {48, u"Tab"_s},     {51, u"Delete"_s},   {53, u"Esc"_s},
        {117, u"⌦"_s},    {123, u"←"_s},     {124, u"→"_s},      {125, u"↓"_s},       {126, u"↑"_s},
        {115, u"Home"_s}, {119, u"End"_s},   {116, u"Page Up"_s}, {121, u"Page Down"_s}, {122, u"F1"_s},
        {120, u"F2"_s},   {99, u"F3"_s},     {118, u"F4"_s},     {96, u"F5"_s},       {97, u"F6"_s},
        {98, u"F7"_s},    {100, u"F8"_s},    {101, u"F9"_s},     {109, u"F10"_s},     {103, u"F11"_s},
        {111, u"F12"_s},
    };
    return names;
}

QString Shortcut::name(std::int64_t keyCode)
{
    return name(keyCode, KeyboardLayout::current());
}

QString Shortcut::name(std::int64_t keyCode, const KeyboardLayout& layout)
{
    const auto& special = specialKeyNames();
    if (const auto found = special.constFind(keyCode); found != special.constEnd())
        return *found;
    // A code outside the range, such as 70000, skips the layout and becomes "key 70000", as does
    // one the layout has no character for.
    if (keyCode >= 0 && keyCode <= largestKeyCode) {
        if (const std::optional<QString> character = layout.character(keyCode))
            return character->toUpper();
    }
    return u"key "_s + QString::number(keyCode);
}

QStringList Shortcut::keyLabels() const
{
    return keyLabels(KeyboardLayout::current());
}

QStringList Shortcut::keyLabels(const KeyboardLayout& layout) const
{
    // Sorted in a copy, so labels follow labelRank() while the chord keeps its own order, the one
    // storedForm() writes.
    std::vector<ModifierKey> ordered(modifiers.begin(), modifiers.end());
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](ModifierKey a, ModifierKey b) { return labelRank(a) < labelRank(b); });
    QStringList labels;
    for (const ModifierKey key : ordered)
        labels.append(label(key));
    // The key comes after the modifiers; a chord of modifiers alone simply ends without it.
    if (keyCode)
        labels.append(name(*keyCode, layout));
    return labels;
}

// With key code 49 the text ends in "keyCode":49 and a closing brace. Without a key the member is
// left out, which fromStoredForm() reads back as no key.
QByteArray Shortcut::storedForm() const
{
    // Written by hand so the members keep the order the other clients write ("modifiers" first);
    // the names are fixed identifiers, so nothing needs escaping.
    QByteArray bytes = "{\"modifiers\":[";
    bool first = true;
    for (const ModifierKey key : modifiers) {
        if (!first)
            bytes += ',';
        first = false;
        bytes += '"' + rawValue(key).toLatin1() + '"';
    }
    bytes += ']';
    if (keyCode)
        bytes += ",\"keyCode\":" + QByteArray::number(static_cast<qlonglong>(*keyCode));
    bytes += '}';
    return bytes;
}

std::optional<Shortcut> Shortcut::fromStoredForm(const QByteArray& bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    // A missing member gives an undefined value and fails the array test, so the list is required,
    // but an empty one is accepted.
    const QJsonValue names = object.value(u"modifiers"_s);
    if (!names.isArray())
        return std::nullopt;
    Shortcut shortcut;
    for (const QJsonValue& name : names.toArray()) {
        const std::optional<ModifierKey> key = name.isString() ? modifierKeyFromRawValue(name.toString())
                                                               : std::nullopt;
        // Skipping an unknown name would leave a chord with fewer modifiers than were stored, a
        // different shortcut, so the whole is refused.
        if (!key)
            return std::nullopt;
        shortcut.modifiers.insert(*key);
    }
    const QJsonValue code = object.value(u"keyCode"_s);
    // Absent and null both mean no key. Any other value must decode, or a damaged key would pass
    // for a chord of modifiers alone.
    if (!code.isUndefined() && !code.isNull()) {
        shortcut.keyCode = integerKeyCode(code);
        // Tests whether a code is present, not its value, so key code 0 is kept.
        if (!shortcut.keyCode)
            return std::nullopt;
    }
    return shortcut;
}

// The number-row codes do not run in the digits' order: 21, 20, 22 and 23 are the keys 4, 3, 6 and
// 5.
Shortcut defaultShortcut(ShortcutAction action)
{
    switch (action) {
    case ShortcutAction::PushToTalk: return Shortcut{{ModifierKey::Fn}, std::nullopt};
    // Contains the whole push-to-talk chord, so Fn alone does not yet tell the two apart.
    case ShortcutAction::HandsFree: return Shortcut{{ModifierKey::Fn}, spaceKey};
    case ShortcutAction::CaptureArea: return optionShift(21);
    case ShortcutAction::CaptureScreen: return optionShift(20);
    case ShortcutAction::CaptureWindow: return optionShift(22);
    case ShortcutAction::RecordScreen: return optionShift(23);
    case ShortcutAction::Notetaker: return optionShift(45);
    case ShortcutAction::Idea: return optionShift(19);
    case ShortcutAction::Task: return optionShift(17);
    }
    // Reached only by a value outside the enumerators above; it yields a chord with no key code.
    return Shortcut{};
}

}  // namespace corvane
