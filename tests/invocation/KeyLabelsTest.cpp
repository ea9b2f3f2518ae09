/*
 * Checks how a shortcut is turned into the labels shown for it. Modifiers come first in a fixed
 * order, then the key, whose name is sought in the special names, then in the keyboard layout, and
 * finally falls back to "key" and its code. A small table layout tests those rules and records
 * which codes were looked up, while real xkb layouts test the characters themselves.
 */
#include "foundation/ShortcutAction.h"
#include "invocation/Shortcut.h"
#include "platform/linux/XkbKeyboardLayout.h"

#include <QHash>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

using Key = ModifierKey;

// A layout that knows a few keys, for the rules that do not depend on xkb.
class TableLayout final : public KeyboardLayout {
public:
    QHash<std::int64_t, QString> characters;
    // Mutable because character is const. The log lets a test prove that a lookup never took
    // place, not just that its result was ignored.
    mutable QList<std::int64_t> asked;

    std::optional<QString> character(std::int64_t keyCode) const override
    {
        asked.append(keyCode);
        const auto found = characters.constFind(keyCode);
        return found == characters.constEnd() ? std::nullopt : std::optional<QString>(*found);
    }
};

TEST(ShortcutLabels, ModifiersComeInRankOrderThenTheKey)
{
    TableLayout layout;
    layout.characters = {{1, u"s"_s}, {40, u"k"_s}};
    // The modifiers are listed out of order, and the labels must come out as Fn, Control, Option,
    // Shift, Command, left before right within a pair. Only right-hand keys say which side they
    // are on. The layout answers "s", which the label turns into "S".
    const struct {
        const char* name;
        Shortcut shortcut;
        QStringList labels;
    } cases[] = {
        {"every left key", {{Key::LeftCommand, Key::LeftShift, Key::LeftOption, Key::LeftControl, Key::Fn}, std::nullopt},
         {u"Menu"_s, u"Ctrl"_s, u"Alt"_s, u"Shift"_s, u"Super"_s}},
        {"right super and S", {{Key::RightCommand}, 1}, {u"right Super"_s, u"S"_s}},
        {"pairs put left first", {{Key::RightShift, Key::LeftShift, Key::RightControl}, 40},
         {u"right Ctrl"_s, u"Shift"_s, u"right Shift"_s, u"K"_s}},
        {"modifier only", {{Key::RightOption}, std::nullopt}, {u"right Alt"_s}},
        {"key alone", {{}, 49}, {u"Space"_s}},
        {"empty", {}, {}},
    };
    for (const auto& [name, shortcut, labels] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(shortcut.keyLabels(layout), labels);
    }
}

TEST(ShortcutLabels, SpecialNamesWinOverTheLayout)
{
    TableLayout layout;
    const QHash<std::int64_t, QString> expected{
        {49, u"Space"_s}, {36, u"Return"_s}, {48, u"Tab"_s},      {51, u"Delete"_s},    {53, u"Esc"_s},
        {117, u"⌦"_s},    {123, u"←"_s},     {124, u"→"_s},       {125, u"↓"_s},        {126, u"↑"_s},
        {115, u"Home"_s}, {119, u"End"_s},   {116, u"Page Up"_s}, {121, u"Page Down"_s}, {122, u"F1"_s},
        {120, u"F2"_s},   {99, u"F3"_s},     {118, u"F4"_s},      {96, u"F5"_s},        {97, u"F6"_s},
        {98, u"F7"_s},    {100, u"F8"_s},    {101, u"F9"_s},      {109, u"F10"_s},      {103, u"F11"_s},
        {111, u"F12"_s},
    };
    // The whole table is compared, so a special name added or changed there has to be changed here
    // too.
    EXPECT_EQ(Shortcut::specialKeyNames(), expected);
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        layout.characters.insert(it.key(), u"x"_s);  // the layout would name it otherwise
        EXPECT_EQ(Shortcut::name(it.key(), layout), it.value());
    }
    // Special names are resolved first, so the layout is not consulted even though it now has an
    // answer for each code.
    EXPECT_TRUE(layout.asked.isEmpty());
}

TEST(ShortcutLabels, UnknownKeysFallBackToTheirCode)
{
    TableLayout layout;
    // The layout would name -1 and 70000, so getting "key -1" and "key 70000" shows that the range
    // is tested before the lookup. Code 105 is in range but absent here, so it is asked for and
    // then falls back.
    layout.characters = {{-1, u"x"_s}, {70000, u"x"_s}};
    const struct {
        std::int64_t code;
        QString name;
    } cases[] = {
        {105, u"key 105"_s},
        {-1, u"key -1"_s},
        {70000, u"key 70000"_s},
        {std::numeric_limits<std::int64_t>::min(), u"key -9223372036854775808"_s},
    };
    for (const auto& [code, name] : cases)
        EXPECT_EQ(Shortcut::name(code, layout), name);
    // Codes no key can have are never looked up.
    EXPECT_EQ(layout.asked, QList<std::int64_t>{105});
}

// One physical key with the label expected on each layout, in UTF-8.
struct LayoutCase {
    std::int64_t code;
    const char* us;
    const char* de;
};

TEST(ShortcutLabels, FollowTheXkbLayout)
{
    // The results are tested before use because they are empty when the keymap cannot be built.
    const auto us = XkbKeyboardLayout::fromNames("us");
    const auto de = XkbKeyboardLayout::fromNames("de");
    ASSERT_TRUE(us && de) << "the xkb data (package xkb-data) is missing";
    // Codes stand for positions, so 16 reads Y on the US layout and Z on the German one. Code 27
    // types ß in German, whose upper case is the two letters SS, so a label can be longer than the
    // character typed.
    const LayoutCase cases[] = {
        {0, "A", "A"},   {1, "S", "S"},   {16, "Y", "Z"},  {6, "Z", "Y"},  {17, "T", "T"},   {45, "N", "N"},
        {21, "4", "4"},  {19, "2", "2"},  {41, ";", "Ö"},  {39, "'", "Ä"}, {33, "[", "Ü"},   {44, "/", "-"},
        {27, "-", "SS"}, {24, "=", "key 24"},  {43, ",", ","},  {10, "<", "<"},
        // Dead keys put no character on the cap, nor do keys that type a control character.
        {50, "`", "key 50"}, {76, "key 76", "key 76"},
        // Not a key at all on these layouts.
        {0x4000 + 0x1d0, "key 16848", "key 16848"},
        {49, "Space", "Space"},
    };
    for (const auto& [code, usName, deName] : cases) {
        SCOPED_TRACE(code);
        EXPECT_EQ(Shortcut::name(code, *us), QString::fromUtf8(usName));
        EXPECT_EQ(Shortcut::name(code, *de), QString::fromUtf8(deName));
    }
    EXPECT_EQ(defaultShortcut(ShortcutAction::CaptureArea).keyLabels(*de), (QStringList{u"Alt"_s, u"Shift"_s, u"4"_s}));
    EXPECT_EQ(defaultShortcut(ShortcutAction::HandsFree).keyLabels(*de), (QStringList{u"Menu"_s, u"Space"_s}));
}

TEST(ShortcutLabels, AMultiLayoutKeymapFollowsItsActiveGroup)
{
    const auto both = XkbKeyboardLayout::fromNames("us,de");
    ASSERT_TRUE(both);
    EXPECT_EQ(Shortcut::name(16, *both), u"Y"_s);
    // Groups count from zero in the order of the names: 0 is "us", active at the start, and 1 is
    // "de".
    both->setGroup(1);
    EXPECT_EQ(Shortcut::name(16, *both), u"Z"_s);
    // With two groups, 7 wraps to 7 mod 2 = 1, the German one.
    both->setGroup(7);  // past the last group wraps around, as the server does
    EXPECT_EQ(Shortcut::name(16, *both), u"Z"_s);
}

TEST(ShortcutLabels, NoDisplayNamesNoLayoutKey)
{
    // The unit run has no display: the current layout names nothing, special names still work.
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "a display is present";
    // Called without a layout, name uses the current one. Code 0, which reads A on the US layout,
    // falls back to its number, while Menu and Space need no layout at all.
    EXPECT_EQ(Shortcut::name(0), u"key 0"_s);
    EXPECT_EQ(defaultShortcut(ShortcutAction::HandsFree).keyLabels(), (QStringList{u"Menu"_s, u"Space"_s}));
}

}  // namespace
}  // namespace corvane
