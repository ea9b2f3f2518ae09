/*
 * Feeds made-up tap events to a monitor that is recording and checks which shortcut its completion
 * receives, whether the events are consumed and that ordinary shortcuts stay silent. A table
 * covers single recordings; the tests after it cover what happens around them: replacing,
 * re-arming, cancelling and returning to normal matching. The fixture's log collects the callbacks
 * of fired shortcuts with their event times, so an entry such as press@4 shows which event fired.
 */
#include "MonitorFixture.h"

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

using Key = ModifierKey;

struct RecorderCase {
    const char* name;
    std::vector<TapEvent> events;  // every one of them is consumed while recording
    // An outer value that holds an empty inner one means cancelled: the completion ran, but
    // without a shortcut.
    std::optional<std::optional<Shortcut>> recorded;  // outer empty: still recording at the end
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RecorderCase; failures then print the case name instead of raw bytes.
void PrintTo(const RecorderCase& recording, std::ostream* out)
{
    *out << recording.name;
}

class ShortcutRecorder : public MonitorFixture, public ::testing::WithParamInterface<RecorderCase> {};

TEST_P(ShortcutRecorder, RecordsTheTypedShortcut)
{
    const RecorderCase& recording = GetParam();
    // A list rather than a single value, so a completion that runs twice or not at all is noticed.
    std::vector<std::optional<Shortcut>> completions;
    monitor->record([&completions](std::optional<Shortcut> shortcut) { completions.push_back(shortcut); });
    std::vector<Step> steps;
    for (const TapEvent& event : recording.events)
        steps.push_back({event, true});
    run(steps);

    EXPECT_TRUE(log.isEmpty()) << log.join(u", "_s).toStdString();  // no shortcut fires while recording
    if (recording.recorded) {
        // Asserted first, because front() on an empty vector is undefined.
        ASSERT_EQ(completions.size(), 1u);
        EXPECT_EQ(completions.front(), *recording.recorded);
        EXPECT_FALSE(monitor->isRecording());
    } else {
        EXPECT_TRUE(completions.empty());
        EXPECT_TRUE(monitor->isRecording());
    }
}

// Modifiers alone complete when the last one is released, with the largest set held: Option,
// Option and Shift, Option, none gives Option and Shift. A key completes at once with the
// modifiers down at that moment, so a Shift already released is left out. An empty
// std::optional<Shortcut> here is a cancel, while std::nullopt leaves the outer optional empty and
// means still recording. Caps Lock reports an empty set, which must not pass for a release of
// everything.
const RecorderCase recordings[] = {
    {"ModifierOnlyTakesThePeakSet",
     {flagsEvent(leftOptionKey, {Key::LeftOption}), flagsEvent(leftShiftKey, {Key::LeftOption, Key::LeftShift}),
      flagsEvent(leftShiftKey, {Key::LeftOption}), flagsEvent(leftOptionKey, {})},
     std::optional<Shortcut>{Shortcut{{Key::LeftOption, Key::LeftShift}, std::nullopt}}},
    {"KeyTakesTheModifiersOfItsMomentNotThePeak",
     {flagsEvent(leftCommandKey, {Key::LeftCommand}), flagsEvent(leftShiftKey, {Key::LeftCommand, Key::LeftShift}),
      flagsEvent(leftShiftKey, {Key::LeftCommand}), keyDown(kKey, {Key::LeftCommand})},
     std::optional<Shortcut>{Shortcut{{Key::LeftCommand}, kKey}}},
    {"KeyAloneHasNoModifiers", {keyDown(kKey)}, std::optional<Shortcut>{Shortcut{{}, kKey}}},
    {"EscapeAloneCancels", {keyDown(escapeKey)}, std::optional<Shortcut>{}},
    {"SuperAndEscapeIsAShortcut",
     {flagsEvent(leftCommandKey, {Key::LeftCommand}), keyDown(escapeKey, {Key::LeftCommand})},
     std::optional<Shortcut>{Shortcut{{Key::LeftCommand}, escapeKey}}},
    {"RightKeysStayRight",
     {flagsEvent(rightOptionKey, {Key::RightOption}), keyDown(fourKey, {Key::RightOption})},
     std::optional<Shortcut>{Shortcut{{Key::RightOption}, fourKey}}},
    {"CapsLockNeitherCountsNorCompletes", {flagsEvent(capsLockKey, {}), flagsEvent(capsLockKey, {})}, std::nullopt},
    {"CapsLockThenAKey", {flagsEvent(capsLockKey, {}), keyDown(kKey)}, std::optional<Shortcut>{Shortcut{{}, kKey}}},
    {"ModifierKeyDownsKeepRecording",
     {keyDown(leftShiftKey, {Key::LeftShift}), keyDown(fnKey, {Key::Fn}), keyUp(aKey)},
     std::nullopt},
    {"FnAloneIsPushToTalkAgain",
     {flagsEvent(fnKey, {Key::Fn}), flagsEvent(fnKey, {})},
     std::optional<Shortcut>{Shortcut{{Key::Fn}, std::nullopt}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, ShortcutRecorder, ::testing::ValuesIn(recordings),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MonitorFixture, ASecondRecordDropsTheFirstCompletion)
{
    int firstCalls = 0;
    std::optional<Shortcut> second;
    monitor->record([&firstCalls](std::optional<Shortcut>) { ++firstCalls; });
    monitor->record([&second](std::optional<Shortcut> shortcut) { second = shortcut; });
    // One key press is enough to complete a recording, so this single event shows which of the two
    // completions is still armed.
    EXPECT_TRUE(tap->send(keyDown(kKey)));
    EXPECT_EQ(firstCalls, 0);
    EXPECT_EQ(second, (Shortcut{{}, kKey}));
}

TEST_F(MonitorFixture, RecordingClearsHeldShortcutsAndNormalRulesResumeAfter)
{
    // The last argument is the event time, which comes back in the log as press@1.
    tap->send(flagsEvent(fnKey, {Key::Fn}, 1));
    ASSERT_TRUE(monitor->pushHeld());
    std::optional<Shortcut> recorded;
    monitor->record([&recorded](std::optional<Shortcut> shortcut) { recorded = shortcut; });
    // Arming the recorder drops the held state at once, without waiting for Fn to be released.
    EXPECT_FALSE(monitor->pushHeld());
    EXPECT_TRUE(tap->send(flagsEvent(fnKey, {}, 2)));  // released while recording: no release callback
    // Consumed although no press of this key was seen, and it does not end the recording.
    EXPECT_TRUE(tap->send(keyUp(spaceKey)));
    EXPECT_TRUE(tap->send(keyDown(kKey, {}, 3)));
    EXPECT_EQ(recorded, (Shortcut{{}, kKey}));

    EXPECT_FALSE(tap->send(keyUp(kKey)));  // the release of the recorded key passes again
    EXPECT_TRUE(tap->send(flagsEvent(fnKey, {Key::Fn}, 4)));
    // The exact list also proves that no release was logged between the two presses.
    EXPECT_EQ(log, (QStringList{u"press@1"_s, u"press@4"_s}));
}

TEST_F(MonitorFixture, ACompletionMayRecordAgain)
{
    std::vector<std::optional<Shortcut>> recorded;
    // The completion arms a new recorder while the monitor is still calling it. The monitor must
    // have finished with the first recording by then; clearing its state afterwards would wipe out
    // the second.
    monitor->record([&](std::optional<Shortcut> first) {
        recorded.push_back(first);
        monitor->record([&](std::optional<Shortcut> second) { recorded.push_back(second); });
    });
    // Escape ends the first recording with an empty value, and K then goes to the second one,
    // which does not arm another.
    tap->send(keyDown(escapeKey));
    EXPECT_TRUE(monitor->isRecording());
    tap->send(keyDown(kKey));
    EXPECT_EQ(recorded, (std::vector<std::optional<Shortcut>>{std::nullopt, Shortcut{{}, kKey}}));
    EXPECT_FALSE(monitor->isRecording());
}


TEST_F(MonitorFixture, CancelRecordingEndsTheRecorderAsEscapeDoes)
{
    std::vector<std::optional<Shortcut>> completions;
    monitor->cancelRecording();  // nothing armed: nothing to end
    monitor->record([&](std::optional<Shortcut> shortcut) { completions.push_back(shortcut); });
    // Recording makes the tap capture the keyboard; cancelling has to give it back, as checked
    // below.
    ASSERT_TRUE(tap->capturesKeyboard);
    monitor->cancelRecording();
    EXPECT_EQ(completions, (std::vector<std::optional<Shortcut>>{std::nullopt}));
    EXPECT_FALSE(monitor->isRecording());
    EXPECT_FALSE(tap->capturesKeyboard);
    // With the recorder already ended, another cancel must not run the completion a second time.
    monitor->cancelRecording();
    EXPECT_EQ(completions.size(), 1u);
    // The shortcuts fire again afterwards.
    EXPECT_TRUE(tap->send(flagsEvent(fnKey, {Key::Fn}, 7)));
    EXPECT_EQ(log, (QStringList{u"press@7"_s}));
}

}  // namespace
}  // namespace corvane::test
