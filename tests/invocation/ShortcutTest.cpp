/*
 * Pins the shortcut tables, the stored JSON form and the settings store to literal values, so a
 * change that would make saved shortcuts unreadable fails here. The tests build up in layers:
 * actions and modifier keys with their raw names, then Shortcut::storedForm and fromStoredForm,
 * which write and read those names, then ShortcutStore, which keeps the resulting bytes under one
 * Defaults key per action. The plain tests share no state, while the store tests get a Defaults on
 * a file under a root of their own.
 */
#include "foundation/Defaults.h"
#include "foundation/ShortcutAction.h"
#include "invocation/Shortcut.h"
#include "invocation/ShortcutStore.h"
#include "support/TemporaryRoot.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

using Key = ModifierKey;

// Ties each action to its raw name and default shortcut in both directions. The rows are matched
// to allShortcutActions by index, so a new action needs its row at the same position, not just
// anywhere in the table.
TEST(ShortcutAction, DefaultsAreTheDesignedChords)
{
    const struct {
        ShortcutAction action;
        QString raw;
        Shortcut shortcut;
    } rows[] = {
        {ShortcutAction::PushToTalk, u"pushToTalk"_s, {{Key::Fn}, std::nullopt}},
        {ShortcutAction::HandsFree, u"handsFree"_s, {{Key::Fn}, 49}},
        {ShortcutAction::CaptureArea, u"captureArea"_s, {{Key::LeftOption, Key::LeftShift}, 21}},
        {ShortcutAction::CaptureScreen, u"captureScreen"_s, {{Key::LeftOption, Key::LeftShift}, 20}},
        {ShortcutAction::CaptureWindow, u"captureWindow"_s, {{Key::LeftOption, Key::LeftShift}, 22}},
        {ShortcutAction::RecordScreen, u"recordScreen"_s, {{Key::LeftOption, Key::LeftShift}, 23}},
        {ShortcutAction::Notetaker, u"notetaker"_s, {{Key::LeftOption, Key::LeftShift}, 45}},
        {ShortcutAction::Idea, u"idea"_s, {{Key::LeftOption, Key::LeftShift}, 19}},
        {ShortcutAction::Task, u"task"_s, {{Key::LeftOption, Key::LeftShift}, 17}},
    };
    // Asserted rather than expected because the loop indexes allShortcutActions with the row
    // number: with more rows than actions it would read past the end.
    ASSERT_EQ(std::size(rows), allShortcutActions.size());
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].raw.toStdString());
        EXPECT_EQ(allShortcutActions[i], rows[i].action);  // declaration order drives every loop
        EXPECT_EQ(rawValue(rows[i].action), rows[i].raw);
        EXPECT_EQ(shortcutActionFromRawValue(rows[i].raw), rows[i].action);
        EXPECT_EQ(defaultShortcut(rows[i].action), rows[i].shortcut);
    }
    // Raw names are matched with their exact case: "pushToTalk" finds its action, "PushToTalk"
    // finds none.
    EXPECT_EQ(shortcutActionFromRawValue(u"PushToTalk"_s), std::nullopt);
}

// The raw name is what the stored form contains, while the label is separate text: leftCommand is
// stored under that name but labelled "Super". Changing a label therefore leaves saved shortcuts
// readable, and changing a raw name does not.
TEST(ModifierKey, TableOfBitsCodesAndNames)
{
    const struct {
        ModifierKey key;
        QString raw;
        std::uint64_t flag;
        std::int64_t code;
        QString label;
    } rows[] = {
        {Key::Fn, u"fn"_s, 0x800000, 63, u"Menu"_s},
        {Key::LeftControl, u"leftControl"_s, 0x1, 59, u"Ctrl"_s},
        {Key::RightControl, u"rightControl"_s, 0x2000, 62, u"right Ctrl"_s},
        {Key::LeftOption, u"leftOption"_s, 0x20, 58, u"Alt"_s},
        {Key::RightOption, u"rightOption"_s, 0x40, 61, u"right Alt"_s},
        {Key::LeftShift, u"leftShift"_s, 0x2, 56, u"Shift"_s},
        {Key::RightShift, u"rightShift"_s, 0x4, 60, u"right Shift"_s},
        {Key::LeftCommand, u"leftCommand"_s, 0x8, 55, u"Super"_s},
        {Key::RightCommand, u"rightCommand"_s, 0x10, 54, u"right Super"_s},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const auto& row = rows[i];
        SCOPED_TRACE(row.raw.toStdString());
        EXPECT_EQ(allModifierKeys[i], row.key);
        EXPECT_EQ(rawValue(row.key), row.raw);
        EXPECT_EQ(modifierKeyFromRawValue(row.raw), row.key);
        EXPECT_EQ(eventFlag(row.key), row.flag);
        EXPECT_EQ(keyCode(row.key), row.code);
        EXPECT_TRUE(isModifierKeyCode(row.code));
        EXPECT_EQ(label(row.key), row.label);
        // Each flag alone must give back exactly its own key, for example 0x20 gives {LeftOption}.
        // Two keys sharing a bit would make this set too large.
        EXPECT_EQ(heldModifierKeys(row.flag), ModifierKeys{row.key});
    }
    EXPECT_FALSE(isModifierKeyCode(57));  // Caps Lock is no modifier of a shortcut
    EXPECT_FALSE(isModifierKeyCode(53));
}

// The left and right keys of a pair have separate bits, and only those bits count as held. The
// general shift mask 0x20000 doesn't tell the side, so alone it yields no key; 0x20000 | 0x2
// yields LeftShift because of the 0x2.
TEST(ModifierKey, HeldReadsOnlyDeviceBits)
{
    const struct {
        const char* name;
        std::uint64_t flags;
        ModifierKeys held;
    } cases[] = {
        {"nothing", 0, {}},
        {"both shift bits", 0x2 | 0x4, {Key::LeftShift, Key::RightShift}},
        {"device-independent shift alone", 0x20000, {}},
        {"device-independent masks and caps lock", 0x10000 | 0x20000 | 0x40000 | 0x80000 | 0x100000, {}},
        {"shift mask with the left bit", 0x20000 | 0x2, {Key::LeftShift}},
        {"all nine", 0x800000 | 0x1 | 0x2000 | 0x20 | 0x40 | 0x2 | 0x4 | 0x8 | 0x10,
         {allModifierKeys.begin(), allModifierKeys.end()}},
    };
    for (const auto& [name, flags, held] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(heldModifierKeys(flags), held);
        // The way back compares key sets and not flags, since masks that name no key are dropped
        // on reading: 0x20002 becomes {LeftShift}, and the flags made from that set need only read
        // as {LeftShift} again.
        EXPECT_EQ(heldModifierKeys(eventFlags(held)), held);
    }
}

// The comparison is byte for byte, so spacing and member order are part of the contract. Modifiers
// come out in table order whatever order they were given in: {RightCommand, Fn, LeftControl} is
// written as fn, leftControl, rightCommand. Key code 0 is a real key and is written; only an
// absent code leaves the member out.
TEST(ShortcutStoredForm, WritesTheBytesOtherClientsRead)
{
    const struct {
        Shortcut shortcut;
        QByteArray bytes;
    } cases[] = {
        {defaultShortcut(ShortcutAction::PushToTalk), R"({"modifiers":["fn"]})"},
        {defaultShortcut(ShortcutAction::CaptureArea), R"({"modifiers":["leftOption","leftShift"],"keyCode":21})"},
        {defaultShortcut(ShortcutAction::HandsFree), R"({"modifiers":["fn"],"keyCode":49})"},
        {Shortcut{ModifierKeys{}, 49}, R"({"modifiers":[],"keyCode":49})"},
        {Shortcut{ModifierKeys{Key::RightCommand, Key::Fn, Key::LeftControl}, 0},
         R"({"modifiers":["fn","leftControl","rightCommand"],"keyCode":0})"},
        {Shortcut{}, R"({"modifiers":[]})"},
    };
    for (const auto& [shortcut, bytes] : cases) {
        SCOPED_TRACE(bytes.toStdString());
        EXPECT_EQ(shortcut.storedForm(), bytes);
        // Reading the same bytes must restore an equal shortcut, including the difference between
        // key code 0 and no key code.
        EXPECT_EQ(Shortcut::fromStoredForm(bytes), shortcut);
    }
}

// Reading is more lenient than writing, within limits. "modifiers" must be present and be an array
// of known names, and one bad name rejects the whole value instead of being skipped. "keyCode" may
// be missing or null, both meaning no key, but otherwise must be a whole number that fits: 4.5,
// 1e30 and "49" fail, while 70000 and -1 pass because no keyboard range is checked. Repeated names
// collapse into one, and unknown members are ignored.
TEST(ShortcutStoredForm, DecodesWhatOtherClientsWrite)
{
    const struct {
        QByteArray bytes;
        std::optional<Shortcut> decoded;
    } cases[] = {
        // Member order, name order and whitespace carry no meaning.
        {R"({"keyCode":21,"modifiers":["leftShift","leftOption"]})", Shortcut{{Key::LeftOption, Key::LeftShift}, 21}},
        {"{ \"modifiers\" : [ \"fn\" ] }\n", Shortcut{{Key::Fn}, std::nullopt}},
        {R"({"modifiers":["fn","fn","leftShift","fn"]})", Shortcut{{Key::Fn, Key::LeftShift}, std::nullopt}},
        {R"({"modifiers":[],"keyCode":49})", Shortcut{{}, 49}},
        {R"({"modifiers":[]})", Shortcut{}},
        {R"({"modifiers":["fn"],"keyCode":null})", Shortcut{{Key::Fn}, std::nullopt}},
        {R"({"modifiers":["fn"],"keyCode":49,"extra":true})", Shortcut{{Key::Fn}, 49}},
        {R"({"modifiers":[],"keyCode":70000})", Shortcut{{}, 70000}},
        {R"({"modifiers":[],"keyCode":-1})", Shortcut{{}, -1}},
        // Unreadable: the whole value is rejected.
        {R"({"modifiers":["fn","hyper"]})", std::nullopt},
        {R"({"modifiers":["Fn"]})", std::nullopt},
        {R"({"modifiers":[7]})", std::nullopt},
        {R"({"modifiers":"fn"})", std::nullopt},
        {R"({"keyCode":49})", std::nullopt},
        {R"({"modifiers":[],"keyCode":"49"})", std::nullopt},
        {R"({"modifiers":[],"keyCode":4.5})", std::nullopt},
        {R"({"modifiers":[],"keyCode":1e30})", std::nullopt},
        {R"(["fn"])", std::nullopt},
        {"", std::nullopt},
        {"{\"modifiers\":[", std::nullopt},
    };
    for (const auto& [bytes, decoded] : cases) {
        SCOPED_TRACE(bytes.toStdString());
        EXPECT_EQ(Shortcut::fromStoredForm(bytes), decoded);
    }
}

class ShortcutStoreTest : public ::testing::Test {
protected:
    // Must be declared before defaults, whose initializer calls root.path(). Destruction runs in
    // reverse, so defaults is gone before the root is.
    test::TemporaryRoot root;
    Defaults defaults{root.path() + u"/defaults.json"_s};
};

// PushToTalk is the exception: it uses the bare key "shortcut", while the other actions append
// their raw name, as in "shortcut.idea". Making the keys uniform would lose a saved push-to-talk
// shortcut.
TEST_F(ShortcutStoreTest, KeysAreFixed)
{
    const struct {
        ShortcutAction action;
        QString key;
    } rows[] = {
        {ShortcutAction::PushToTalk, u"shortcut"_s},
        {ShortcutAction::HandsFree, u"shortcut.handsFree"_s},
        {ShortcutAction::CaptureArea, u"shortcut.captureArea"_s},
        {ShortcutAction::CaptureScreen, u"shortcut.captureScreen"_s},
        {ShortcutAction::CaptureWindow, u"shortcut.captureWindow"_s},
        {ShortcutAction::RecordScreen, u"shortcut.recordScreen"_s},
        {ShortcutAction::Notetaker, u"shortcut.notetaker"_s},
        {ShortcutAction::Idea, u"shortcut.idea"_s},
        {ShortcutAction::Task, u"shortcut.task"_s},
    };
    for (const auto& [action, key] : rows)
        EXPECT_EQ(ShortcutStore::key(action), key);
}

TEST_F(ShortcutStoreTest, SavesDataBytesThatReadBack)
{
    const Shortcut chosen{{Key::RightCommand}, 1};
    ShortcutStore::save(chosen, ShortcutAction::PushToTalk, defaults);
    // The kind matters as much as the content, because read ignores the same JSON when it is
    // stored as a string.
    EXPECT_EQ(defaults.kind(u"shortcut"_s), Defaults::Kind::Data);
    EXPECT_EQ(defaults.data(u"shortcut"_s), QByteArray(R"({"modifiers":["rightCommand"],"keyCode":1})"));
    // Saving must not also leave a copy under the key that the naming pattern of the other actions
    // would suggest.
    EXPECT_FALSE(defaults.contains(u"shortcut.pushToTalk"_s));
    EXPECT_EQ(ShortcutStore::read(ShortcutAction::PushToTalk, defaults), chosen);

    // The file keeps it: a new reader of the same file sees the same shortcut.
    Defaults reopened(root.path() + u"/defaults.json"_s);
    // The first Defaults is still alive here, so save must have brought the value to the file
    // without waiting for its destruction.
    EXPECT_EQ(ShortcutStore::read(ShortcutAction::PushToTalk, reopened), chosen);
}

// A stored value is used only if it is data, decodes, and holds at least a key or a modifier. The
// empty shortcut decodes without error as Shortcut{}, yet read still answers with the default,
// here LeftOption and LeftShift with key code 19.
TEST_F(ShortcutStoreTest, ReadFallsBackToTheDefault)
{
    const struct {
        const char* name;
        QVariant stored;  // invalid: nothing stored
        Shortcut read;
    } cases[] = {
        {"nothing stored", QVariant(), defaultShortcut(ShortcutAction::Idea)},
        {"empty shortcut", QByteArray(R"({"modifiers":[]})"), defaultShortcut(ShortcutAction::Idea)},
        {"unknown name", QByteArray(R"({"modifiers":["leftHyper"],"keyCode":3})"), defaultShortcut(ShortcutAction::Idea)},
        {"not JSON", QByteArray("garbage"), defaultShortcut(ShortcutAction::Idea)},
        {"a string, not data", QString::fromLatin1(R"({"modifiers":["fn"]})"), defaultShortcut(ShortcutAction::Idea)},
        {"key alone", QByteArray(R"({"modifiers":[],"keyCode":49})"), Shortcut{{}, 49}},
        {"modifiers alone", QByteArray(R"({"modifiers":["rightShift"]})"), Shortcut{{Key::RightShift}, std::nullopt}},
    };
    for (const auto& [name, stored, read] : cases) {
        SCOPED_TRACE(name);
        // The rows share one Defaults and one key, so each set replaces what the row before it
        // left.
        defaults.set(ShortcutStore::key(ShortcutAction::Idea), stored);
        EXPECT_EQ(ShortcutStore::read(ShortcutAction::Idea, defaults), read);
        if (stored.isValid()) {  // nothing is written back: the unreadable value stays
            EXPECT_EQ(defaults.value(ShortcutStore::key(ShortcutAction::Idea)), stored);
        }
    }
}

}  // namespace
}  // namespace corvane
