#include "platform/linux/MacKeyCodes.h"

#include <linux/input-event-codes.h>

#include <gtest/gtest.h>

#include <set>

namespace corvane {
namespace {

TEST(MacKeyCodes, NamedKeysMapBothWays)
{
    const struct {
        const char* name;
        std::int64_t mac;
        int evdev;
    } rows[] = {
        // Modifiers: command is Super, option is Alt (AltGr on the right), fn the Menu key.
        {"fn", 63, KEY_COMPOSE},          {"left control", 59, KEY_LEFTCTRL},  {"right control", 62, KEY_RIGHTCTRL},
        {"left option", 58, KEY_LEFTALT}, {"right option", 61, KEY_RIGHTALT},  {"left shift", 56, KEY_LEFTSHIFT},
        {"right shift", 60, KEY_RIGHTSHIFT}, {"left command", 55, KEY_LEFTMETA}, {"right command", 54, KEY_RIGHTMETA},
        {"escape", 53, KEY_ESC},          {"caps lock", 57, KEY_CAPSLOCK},
        // Keys of the default shortcuts.
        {"space", 49, KEY_SPACE}, {"4", 21, KEY_4}, {"3", 20, KEY_3}, {"6", 22, KEY_6}, {"5", 23, KEY_5},
        {"N", 45, KEY_N},         {"2", 19, KEY_2}, {"T", 17, KEY_T},
        // Keys with special names.
        {"return", 36, KEY_ENTER}, {"tab", 48, KEY_TAB}, {"delete", 51, KEY_BACKSPACE},
        {"forward delete", 117, KEY_DELETE}, {"left", 123, KEY_LEFT}, {"right", 124, KEY_RIGHT},
        {"down", 125, KEY_DOWN}, {"up", 126, KEY_UP}, {"home", 115, KEY_HOME}, {"end", 119, KEY_END},
        {"page up", 116, KEY_PAGEUP}, {"page down", 121, KEY_PAGEDOWN}, {"F1", 122, KEY_F1}, {"F2", 120, KEY_F2},
        {"F3", 99, KEY_F3}, {"F4", 118, KEY_F4}, {"F5", 96, KEY_F5}, {"F6", 97, KEY_F6}, {"F7", 98, KEY_F7},
        {"F8", 100, KEY_F8}, {"F9", 101, KEY_F9}, {"F10", 109, KEY_F10}, {"F11", 103, KEY_F11}, {"F12", 111, KEY_F12},
        // ANSI positions beyond letters.
        {"A", 0, KEY_A}, {"S", 1, KEY_S}, {"K", 40, KEY_K}, {"Z", 6, KEY_Z}, {"Y", 16, KEY_Y}, {"0", 29, KEY_0},
        {"grave", 50, KEY_GRAVE}, {"minus", 27, KEY_MINUS}, {"equal", 24, KEY_EQUAL},
        {"left bracket", 33, KEY_LEFTBRACE}, {"right bracket", 30, KEY_RIGHTBRACE}, {"backslash", 42, KEY_BACKSLASH},
        {"semicolon", 41, KEY_SEMICOLON}, {"quote", 39, KEY_APOSTROPHE}, {"comma", 43, KEY_COMMA},
        {"period", 47, KEY_DOT}, {"slash", 44, KEY_SLASH}, {"ISO section", 10, KEY_102ND},
    };
    for (const auto& [name, mac, evdev] : rows) {
        SCOPED_TRACE(name);
        EXPECT_EQ(MacKeyCodes::evdevCode(mac), evdev);
        EXPECT_EQ(MacKeyCodes::macKeyCode(evdev), mac);
        EXPECT_EQ(MacKeyCodes::xKeyCode(mac), evdev + 8);
        EXPECT_EQ(MacKeyCodes::macKeyCodeFromX(evdev + 8), mac);
    }
}

TEST(MacKeyCodes, EveryMacCodeHasOneLinuxKeyAndBack)
{
    std::set<int> seen;
    for (std::int64_t mac = 0; mac < 128; ++mac) {
        const auto evdev = MacKeyCodes::evdevCode(mac);
        if (!evdev)
            continue;
        EXPECT_TRUE(seen.insert(*evdev).second) << "two Mac codes on evdev " << *evdev;
        EXPECT_EQ(MacKeyCodes::macKeyCode(*evdev), mac);
    }
    // All 26 letters, 10 digits and 11 punctuation keys of the ANSI block at least.
    EXPECT_GE(seen.size(), 47u + 20u);
}

TEST(MacKeyCodes, LinuxOnlyKeysGetCodesOfTheirOwn)
{
    const std::int64_t print = *MacKeyCodes::macKeyCode(KEY_SYSRQ);
    EXPECT_GE(print, MacKeyCodes::linuxOnlyBase);
    EXPECT_EQ(MacKeyCodes::evdevCode(print), KEY_SYSRQ);
    EXPECT_EQ(MacKeyCodes::xKeyCode(print), KEY_SYSRQ + 8);

    // A real Fn key maps to fn; fn itself maps back to the Menu key, which X can see.
    EXPECT_EQ(MacKeyCodes::macKeyCode(KEY_FN), 63);
    EXPECT_EQ(MacKeyCodes::xKeyCode(63), KEY_COMPOSE + 8);
    // A Linux-only code that aliases a key with a Mac code is no key.
    EXPECT_EQ(MacKeyCodes::evdevCode(MacKeyCodes::linuxOnlyBase + KEY_A), std::nullopt);
    EXPECT_EQ(MacKeyCodes::evdevCode(MacKeyCodes::linuxOnlyBase + KEY_FN), std::nullopt);
    // Beyond X's key code range there is no X key.
    EXPECT_EQ(MacKeyCodes::xKeyCode(MacKeyCodes::linuxOnlyBase + 0x2f0), std::nullopt);

    for (const std::int64_t nonsense : {-1LL, 52LL, 70000LL, 0x4000LL})
        EXPECT_EQ(MacKeyCodes::evdevCode(nonsense), std::nullopt) << nonsense;
    for (const int x : {0, 7, 256, -3})
        EXPECT_EQ(MacKeyCodes::macKeyCodeFromX(x), std::nullopt) << x;
}

TEST(MacKeyCodes, ModifierFlagsTellLeftFromRight)
{
    const struct {
        std::int64_t mac;
        std::optional<std::uint64_t> flag;
    } rows[] = {
        {63, 0x800000}, {59, 0x1}, {62, 0x2000}, {58, 0x20}, {61, 0x40}, {56, 0x2}, {60, 0x4}, {55, 0x8}, {54, 0x10},
        {57, std::nullopt}, {49, std::nullopt}, {53, std::nullopt},
    };
    for (const auto& [mac, flag] : rows)
        EXPECT_EQ(MacKeyCodes::modifierFlag(mac), flag) << mac;
}

}  // namespace
}  // namespace corvane
