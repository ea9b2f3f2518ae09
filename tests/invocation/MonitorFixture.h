/*
 * Feeds scripted key events through a fake tap into a real HotkeyMonitor and records what comes
 * out. A test builds Step values with the event helpers and passes them to run, which checks for
 * each event whether it was withheld. The callbacks meanwhile write to one shared log, so the test
 * can also compare which callbacks fired and in what order.
 */
#pragma once

#include "invocation/HotkeyMonitor.h"
#include "support/FakeKeyEventTap.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace corvane::test {

// Mac key codes the cases use.
inline constexpr std::int64_t fnKey = 63;
inline constexpr std::int64_t spaceKey = 49;
inline constexpr std::int64_t escapeKey = 53;
inline constexpr std::int64_t capsLockKey = 57;
inline constexpr std::int64_t leftShiftKey = 56;
inline constexpr std::int64_t rightShiftKey = 60;
inline constexpr std::int64_t leftOptionKey = 58;
inline constexpr std::int64_t rightOptionKey = 61;
inline constexpr std::int64_t leftControlKey = 59;
inline constexpr std::int64_t leftCommandKey = 55;
inline constexpr std::int64_t rightCommandKey = 54;
// Zero is a real key here, so a code of 0 must not be taken to mean that no key was given.
inline constexpr std::int64_t aKey = 0;
inline constexpr std::int64_t kKey = 40;
inline constexpr std::int64_t fourKey = 21;

// A modifier key arrives as a change of flags and not as a key down or up, so the key's code and
// the modifiers held are both needed.
inline TapEvent flagsEvent(std::int64_t code, const ModifierKeys& held, std::uint64_t time = 0)
{
    return {TapEvent::Type::FlagsChanged, code, eventFlags(held), time};
}
inline TapEvent keyDown(std::int64_t code, const ModifierKeys& held = {}, std::uint64_t time = 0)
{
    return {TapEvent::Type::KeyDown, code, eventFlags(held), time};
}
inline TapEvent keyUp(std::int64_t code, const ModifierKeys& held = {}, std::uint64_t time = 0)
{
    return {TapEvent::Type::KeyUp, code, eventFlags(held), time};
}

// One event and whether the monitor must withhold it.
struct Step {
    TapEvent event;
    bool consumed;
};

// A monitor with the default shortcuts of every action, on a fake tap, whose callbacks write one line
// each into log: "press@t", "release@t", "toggle@t", "action:<raw>", "chord", "escape".
class MonitorFixture : public ::testing::Test {
protected:
    MonitorFixture()
    {
        auto fake = std::make_unique<FakeKeyEventTap>();
        // Taken before the tap is moved into the monitor. The monitor owns it from then on, so
        // this pointer is good only while the monitor lives.
        tap = fake.get();
        monitor = std::make_unique<HotkeyMonitor>(std::move(fake));
        std::map<ShortcutAction, Shortcut> actions;
        for (const ShortcutAction action : allShortcutActions)
            actions[action] = defaultShortcut(action);
        monitor->setActions(actions);
        monitor->setOnPress([this](std::uint64_t t) { log.append(QStringLiteral("press@") + QString::number(t)); });
        monitor->setOnRelease([this](std::uint64_t t) { log.append(QStringLiteral("release@") + QString::number(t)); });
        monitor->setOnToggle([this](std::uint64_t t) { log.append(QStringLiteral("toggle@") + QString::number(t)); });
        monitor->setOnAction([this](ShortcutAction a) { log.append(QStringLiteral("action:") + rawValue(a)); });
        monitor->setOnChord([this] { log.append(QStringLiteral("chord")); });
        monitor->setOnEscape([this] { log.append(QStringLiteral("escape")); });
    }

    void run(const std::vector<Step>& steps)
    {
        for (std::size_t i = 0; i < steps.size(); ++i) {
            // Counted from 1, so a failure names the step by its place in the test's list.
            SCOPED_TRACE("step " + std::to_string(i + 1));
            // Steps are not independent: the monitor carries its state from one to the next, and
            // after a failed expectation the remaining steps still run.
            EXPECT_EQ(tap->send(steps[i].event), steps[i].consumed);
        }
    }

    FakeKeyEventTap* tap = nullptr;
    std::unique_ptr<HotkeyMonitor> monitor;
    QStringList log;
};

}  // namespace corvane::test
