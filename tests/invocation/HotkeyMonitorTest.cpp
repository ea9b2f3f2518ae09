/*
 * Feeds made-up key events to a hotkey monitor and checks two results for each: which callbacks
 * run, and whether the event is consumed or passes on to other applications. The table of
 * sequences drives the monitor through the fixture's run(), with every callback writing into one
 * log so that their order counts too. The single tests after it look at state that lasts between
 * events: the trigger text, what is held, and the set of keys the tap is told it may withhold. A
 * monitor keeps a shortcut held from its press to its release, and setting a shortcut clears that
 * state.
 */
#include "MonitorFixture.h"

#include <functional>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

using Key = ModifierKey;
const ModifierKeys fn{Key::Fn};
const ModifierKeys none{};
// The modifiers of the seven default action shortcuts. Left and right keys are distinct, so right
// option with left shift does not match them.
const ModifierKeys optionShift{Key::LeftOption, Key::LeftShift};

struct SequenceCase {
    const char* name;
    // Runs on the fixture's monitor before the first event. Null leaves the default shortcuts in
    // place.
    std::function<void(HotkeyMonitor&)> setup;
    // Each step pairs an event with whether the monitor must consume it: true keeps it from other
    // applications, false lets it pass.
    std::vector<Step> steps;
    // The whole log in order. A number after @ is the time of the event that caused the entry, so
    // release@15 means the event stamped 15 and not a later one.
    QStringList callbacks;
};

// googletest finds this by its name and argument and shows the row's name on a failure; without it
// the struct would be printed as raw bytes.
void PrintTo(const SequenceCase& sequence, std::ostream* out)
{
    *out << sequence.name;
}

class HotkeyMonitorSequence : public MonitorFixture, public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(HotkeyMonitorSequence, GivesTheCallbacksAndDispositions)
{
    const SequenceCase& sequence = GetParam();
    // Calling an empty std::function throws, and most rows have no setup.
    if (sequence.setup)
        sequence.setup(*monitor);
    run(sequence.steps);
    EXPECT_EQ(log, sequence.callbacks);
}

// Holding is what tells a repeat from a new press. In AutoRepeatOfAChordGivesOneAction the first
// key-down fires captureArea, the next two are consumed in silence, the key-up clears the held
// state, and the fifth event fires again: five events, two actions. A keyed push-to-talk ends with
// whichever part goes first: pressed at 10 with left control and space, it releases at 15 when
// control goes up, and the key-up of space at 30 then passes.
const SequenceCase sequences[] = {
    {"FnHoldPressAndRelease",
     nullptr,
     {{flagsEvent(fnKey, fn, 100), true}, {flagsEvent(fnKey, none, 250), true}},
     {u"press@100"_s, u"release@250"_s}},
    {"SpaceDuringFnTogglesWithoutChord",
     nullptr,
     {{flagsEvent(fnKey, fn, 100), true},
      {keyDown(spaceKey, fn, 150), true},
      {keyUp(spaceKey, fn, 170), true},
      {flagsEvent(fnKey, none, 300), true}},
     {u"press@100"_s, u"toggle@150"_s, u"release@300"_s}},
    {"LetterDuringFnIsAChordThatPasses",
     nullptr,
     {{flagsEvent(fnKey, fn, 100), true},
      {keyDown(aKey, fn, 120), false},
      {keyUp(aKey, fn, 130), false},
      {flagsEvent(fnKey, none, 200), true}},
     {u"press@100"_s, u"chord"_s, u"release@200"_s}},
    {"ShiftJoiningFnIsAChordAndLeavingItIsNothing",
     nullptr,
     {{flagsEvent(fnKey, fn, 100), true},
      {flagsEvent(leftShiftKey, {Key::Fn, Key::LeftShift}, 110), false},
      {flagsEvent(leftShiftKey, fn, 120), false},
      {flagsEvent(fnKey, none, 130), true}},
     {u"press@100"_s, u"chord"_s, u"release@130"_s}},
    {"EscapeWhileHeldIsConsumedNeverAChord",
     nullptr,
     {{flagsEvent(fnKey, fn, 100), true},
      {keyDown(escapeKey, fn, 110), true},
      {keyUp(escapeKey, fn, 120), false},
      {flagsEvent(fnKey, none, 130), true}},
     {u"press@100"_s, u"escape"_s, u"release@130"_s}},
    {"EscapeWithNothingGoingOnPasses", nullptr, {{keyDown(escapeKey), false}, {keyUp(escapeKey), false}}, {}},
    {"EscapeWhenCaptureDoesNotWantItPasses",
     [](HotkeyMonitor& m) { m.setWantsEscape([] { return false; }); },
     {{keyDown(escapeKey), false}},
     {}},
    {"EscapeWhenCaptureWantsItIsConsumed",
     [](HotkeyMonitor& m) { m.setWantsEscape([] { return true; }); },
     {{keyDown(escapeKey), true}},
     {u"escape"_s}},
    {"EscapeWhileHandsFreeListensIsConsumed",
     [](HotkeyMonitor& m) { m.setInterceptsEscape(true); },
     {{keyDown(escapeKey, {Key::LeftControl}), true}},
     {u"escape"_s}},
    {"EscapeIsConsumedEvenWithoutItsCallback",
     [](HotkeyMonitor& m) {
         // The fixture has set an escape callback, so it is taken away here. The key must still be
         // consumed, and the empty log shows that nothing ran.
         m.setOnEscape(nullptr);
         m.setInterceptsEscape(true);
     },
     {{keyDown(escapeKey), true}},
     {}},
    {"AutoRepeatOfAChordGivesOneAction",
     nullptr,
     {{keyDown(fourKey, optionShift), true},
      {keyDown(fourKey, optionShift), true},
      {keyDown(fourKey, optionShift), true},
      {keyUp(fourKey, optionShift), true},
      {keyDown(fourKey, optionShift), true}},
     {u"action:captureArea"_s, u"action:captureArea"_s}},
    {"AutoRepeatOfHandsFreeGivesOneToggle",
     nullptr,
     {{flagsEvent(fnKey, fn, 10), true},
      {keyDown(spaceKey, fn, 20), true},
      {keyDown(spaceKey, fn, 30), true},
      {keyUp(spaceKey, fn, 40), true}},
     {u"press@10"_s, u"toggle@20"_s}},
    {"RightOptionDoesNotMatchLeftOption",
     nullptr,
     {{keyDown(fourKey, {Key::RightOption, Key::LeftShift}), false},
      {keyUp(fourKey, {Key::RightOption, Key::LeftShift}), false}},
     {}},
    {"ExtraModifierDoesNotMatchAChord",
     nullptr,
     {{keyDown(fourKey, {Key::LeftOption, Key::LeftShift, Key::LeftControl}), false}},
     {}},
    {"KeyReleasedAfterItsModifiersStillClearsTheHeldState",
     nullptr,
     {{flagsEvent(leftOptionKey, {Key::LeftOption}), false},
      {flagsEvent(leftShiftKey, optionShift), false},
      {keyDown(fourKey, optionShift), true},
      {flagsEvent(leftOptionKey, {Key::LeftShift}), false},
      {flagsEvent(leftShiftKey, none), false},
      {keyUp(fourKey, none), true},
      {keyDown(fourKey, optionShift), true}},
     {u"action:captureArea"_s, u"action:captureArea"_s}},
    {"FnPassesWhenNoShortcutUsesIt",
     [](HotkeyMonitor& m) {
         // Both default users of fn have to move, push-to-talk and hands-free, as one of them left
         // behind would still make the monitor swallow the fn key.
         m.setPushToTalk({{Key::RightControl}, std::nullopt});
         m.setHandsFree({{Key::RightControl}, spaceKey});
     },
     {{flagsEvent(fnKey, fn, 5), false}, {flagsEvent(fnKey, none, 6), false}},
     {}},
    {"FnIsSwallowedWhenOnlyAnActionUsesIt",
     [](HotkeyMonitor& m) {
         m.setPushToTalk({{Key::RightControl}, std::nullopt});
         m.setHandsFree({{Key::RightControl}, spaceKey});
         // This is now the only shortcut with fn. The fn key itself is swallowed at 5 and 6
         // although it fires nothing alone; only K in between gives an action.
         m.setAction(ShortcutAction::Idea, {{Key::Fn}, kKey});
     },
     {{flagsEvent(fnKey, fn, 5), true}, {keyDown(kKey, fn), true}, {flagsEvent(fnKey, none, 6), true}},
     {u"action:idea"_s}},
    {"ModifierOnlyPushToTalkReleasesOnAnyOfItsKeys",
     [](HotkeyMonitor& m) { m.setPushToTalk({{Key::LeftControl, Key::LeftOption}, std::nullopt}); },
     {{flagsEvent(leftControlKey, {Key::LeftControl}, 1), false},
      {flagsEvent(leftOptionKey, {Key::LeftControl, Key::LeftOption}, 2), false},
      {flagsEvent(leftControlKey, {Key::LeftOption}, 3), false},
      {flagsEvent(leftOptionKey, none, 4), false}},
     {u"press@2"_s, u"release@3"_s}},
    {"ModifierOnlyHandsFreeTogglesOncePerHold",
     [](HotkeyMonitor& m) { m.setHandsFree({{Key::RightCommand}, std::nullopt}); },
     {{flagsEvent(rightCommandKey, {Key::RightCommand}, 7), false},
      {flagsEvent(leftShiftKey, {Key::RightCommand, Key::LeftShift}, 8), false},
      {flagsEvent(leftShiftKey, {Key::RightCommand}, 9), false},
      {flagsEvent(rightCommandKey, none, 10), false},
      {flagsEvent(rightCommandKey, {Key::RightCommand}, 11), false}},
     {u"toggle@7"_s, u"toggle@11"_s}},
    {"HandsFreeJoiningPushToTalkOnOneFlagsEventIsNoChord",
     [](HotkeyMonitor& m) { m.setHandsFree({{Key::Fn, Key::LeftShift}, std::nullopt}); },
     {{flagsEvent(fnKey, fn, 1), true},
      {flagsEvent(leftShiftKey, {Key::Fn, Key::LeftShift}, 2), false},
      {flagsEvent(leftShiftKey, fn, 3), false},
      {flagsEvent(fnKey, none, 4), true}},
     {u"press@1"_s, u"toggle@2"_s, u"release@4"_s}},
    {"KeyedPushToTalkPressesOnceAndReleasesOnItsKey",
     [](HotkeyMonitor& m) { m.setPushToTalk({{Key::LeftControl}, spaceKey}); },
     {{flagsEvent(leftControlKey, {Key::LeftControl}), false},
      {keyDown(spaceKey, {Key::LeftControl}, 10), true},
      {keyDown(spaceKey, {Key::LeftControl}, 20), true},
      {keyUp(spaceKey, {Key::LeftControl}, 30), true},
      {flagsEvent(leftControlKey, none), false}},
     {u"press@10"_s, u"release@30"_s}},
    {"KeyedPushToTalkReleasesWhenItsModifierGoesFirst",
     [](HotkeyMonitor& m) { m.setPushToTalk({{Key::LeftControl}, spaceKey}); },
     {{keyDown(spaceKey, {Key::LeftControl}, 10), true},
      {flagsEvent(leftControlKey, none, 15), false},
      {keyUp(spaceKey, none, 30), false}},
     {u"press@10"_s, u"release@15"_s}},
    {"TwoModifierOnlyActionsWithOneSetBothFire",
     [](HotkeyMonitor& m) {
         // Actions made of modifiers alone all fire when their set matches, idea before task on
         // both presses. Actions with a key differ: there the first match ends the search, as the
         // next row shows.
         m.setAction(ShortcutAction::Idea, {{Key::RightShift}, std::nullopt});
         m.setAction(ShortcutAction::Task, {{Key::RightShift}, std::nullopt});
     },
     {{flagsEvent(rightShiftKey, {Key::RightShift}), false},
      {flagsEvent(rightShiftKey, none), false},
      {flagsEvent(rightShiftKey, {Key::RightShift}), false}},
     {u"action:idea"_s, u"action:task"_s, u"action:idea"_s, u"action:task"_s}},
    {"TheFirstMatchingActionWins",
     [](HotkeyMonitor& m) { m.setAction(ShortcutAction::Task, defaultShortcut(ShortcutAction::CaptureArea)); },
     {{keyDown(fourKey, optionShift), true}},
     {u"action:captureArea"_s}},
    {"EmptyShortcutsNeverFire",
     [](HotkeyMonitor& m) {
         // A shortcut with neither modifiers nor key would equal the empty held set, which is just
         // what the release of left shift leaves. The second event checks that this does not count
         // as a match.
         m.setPushToTalk({});
         m.setHandsFree({});
         m.setActions({});
     },
     {{flagsEvent(leftShiftKey, {Key::LeftShift}), false},
      {flagsEvent(leftShiftKey, none), false},
      {keyDown(aKey), false}},
     {}},
    {"UnmatchedKeysPass", nullptr, {{keyDown(aKey), false}, {keyUp(aKey), false}, {keyUp(fourKey), false}}, {}},
};

// Each row appears as a test of its own under this name, which has to be unique and free of spaces
// and punctuation.
INSTANTIATE_TEST_SUITE_P(EdgeCases, HotkeyMonitorSequence, ::testing::ValuesIn(sequences),
                         [](const auto& info) { return std::string(info.param.name); });

// The trigger text is written when push-to-talk or hands-free is pressed, and stays until the next
// such press.
TEST_F(MonitorFixture, TriggerDescribesThePressingEvent)
{
    tap->send(keyDown(spaceKey, fn));
    EXPECT_EQ(monitor->lastTrigger(), u"keyDown key=49 held=fn flags=0x800000"_s);
    // Lets go of hands-free, so that the events below start with nothing held.
    tap->send(keyUp(spaceKey, fn));

    tap->send(flagsEvent(fnKey, {Key::Fn, Key::LeftShift}));  // not push-to-talk: the held set is larger
    EXPECT_EQ(monitor->lastTrigger(), u"keyDown key=49 held=fn flags=0x800000"_s);
    // The order in which modifiers are listed does not matter: this set matches the event below,
    // and the text names the held keys in an order of its own.
    monitor->setPushToTalk({{Key::LeftShift, Key::Fn, Key::RightCommand}, std::nullopt});
    tap->send(flagsEvent(rightCommandKey, {Key::Fn, Key::LeftShift, Key::RightCommand}));
    // The flags are the sum of one bit for each held key: 0x800000 for fn, 0x10 for right command
    // and 0x02 for left shift give 0x800012.
    EXPECT_EQ(monitor->lastTrigger(), u"flagsChanged key=54 held=fn+leftShift+rightCommand flags=0x800012"_s);

    // Actions leave the trigger alone.
    tap->send(keyDown(fourKey, optionShift));
    EXPECT_EQ(monitor->lastTrigger(), u"flagsChanged key=54 held=fn+leftShift+rightCommand flags=0x800012"_s);
}

TEST_F(MonitorFixture, ReplacingAShortcutForgetsThatItWasHeld)
{
    tap->send(flagsEvent(fnKey, fn, 1));
    tap->send(keyDown(spaceKey, fn, 2));
    // This key-down carries option and shift without fn, yet push-to-talk stays held: made of
    // modifiers alone, it is released by a flags event and not by a key's flags.
    tap->send(keyDown(fourKey, optionShift));
    ASSERT_TRUE(monitor->pushHeld());
    ASSERT_TRUE(monitor->toggleHeld());
    ASSERT_EQ(monitor->actionsHeld(), std::set<ShortcutAction>{ShortcutAction::CaptureArea});

    // The new value equals the old one and still clears the held state, so a caller that must not
    // interrupt a press has to compare first.
    monitor->setPushToTalk(defaultShortcut(ShortcutAction::PushToTalk));
    EXPECT_FALSE(monitor->pushHeld());
    EXPECT_TRUE(monitor->toggleHeld());
    monitor->setHandsFree(defaultShortcut(ShortcutAction::HandsFree));
    EXPECT_FALSE(monitor->toggleHeld());
    // Setting one action clears the held state of all of them: task is replaced, and captureArea
    // is forgotten too.
    monitor->setAction(ShortcutAction::Task, defaultShortcut(ShortcutAction::Task));
    EXPECT_TRUE(monitor->actionsHeld().empty());
    // Push-to-talk and hands-free never go into the actions.
    monitor->setAction(ShortcutAction::PushToTalk, {{Key::LeftShift}, std::nullopt});
    // The call is ignored for this action, so the map keeps its seven entries.
    EXPECT_FALSE(monitor->actions().contains(ShortcutAction::PushToTalk));
    EXPECT_EQ(monitor->actions().size(), 7u);
}

TEST_F(MonitorFixture, CallbacksMayReplaceShortcutsWhileTheyRun)
{
    // The owner reloads its preferences from inside a callback; the event in flight must not trip on it.
    monitor->setOnAction([this](ShortcutAction action) {
        log.append(rawValue(action));
        std::map<ShortcutAction, Shortcut> replaced;
        // The new idea shortcut uses the very key that is being handled. It must not fire for this
        // event, so the log below holds task alone.
        replaced[ShortcutAction::Idea] = {{Key::RightShift}, std::nullopt};
        monitor->setActions(replaced);
    });
    monitor->setAction(ShortcutAction::Task, {{Key::RightShift}, std::nullopt});
    // The event passes although an action fired, since a shortcut made of modifiers alone does not
    // consume them unless fn is the key.
    EXPECT_FALSE(tap->send(flagsEvent(rightShiftKey, {Key::RightShift})));
    EXPECT_EQ(log, QStringList{u"task"_s});
    // One more event shows that the monitor still works with the replaced map, in which K matches
    // nothing.
    EXPECT_FALSE(tap->send(keyDown(kKey)));
}

TEST_F(MonitorFixture, TellsTheTapWhatItMayWithhold)
{
    // Looks at the tap's set anew on each call, so one check can follow the monitor's updates. A
    // chord without modifier bits stands for the key with any modifiers.
    const auto has = [this](KeyChord chord) { return tap->consumableKeys.contains(chord); };
    // Every keyed shortcut with its exact modifier bits, and fn with any modifiers.
    EXPECT_TRUE(has({spaceKey, 0x800000}));
    // One key code for each of the seven actions. The bits are left option 0x20 plus left shift
    // 0x02, which give 0x22.
    for (const std::int64_t code : {21, 20, 22, 23, 45, 19, 17})
        EXPECT_TRUE(has({code, 0x22})) << code;
    EXPECT_TRUE(has({fnKey, std::nullopt}));
    EXPECT_FALSE(has({escapeKey, std::nullopt}));
    EXPECT_FALSE(tap->capturesKeyboard);

    // Escape only while someone may want it.
    tap->send(flagsEvent(fnKey, fn));
    EXPECT_TRUE(has({escapeKey, std::nullopt}));
    tap->send(flagsEvent(fnKey, none));
    EXPECT_FALSE(has({escapeKey, std::nullopt}));
    monitor->setInterceptsEscape(true);
    EXPECT_TRUE(has({escapeKey, std::nullopt}));
    monitor->setInterceptsEscape(false);
    // Captured by reference, so the test can change the answer later. The monitor does not notice
    // the change by itself: it asks again when told through wantsEscapeChanged() or after an
    // event.
    bool wanted = false;
    monitor->setWantsEscape([&wanted] { return wanted; });
    EXPECT_FALSE(has({escapeKey, std::nullopt}));  // nothing wants it: every application gets it
    wanted = true;
    monitor->wantsEscapeChanged();
    EXPECT_TRUE(has({escapeKey, std::nullopt}));
    wanted = false;
    tap->send(keyDown(aKey));  // also asked again after every event
    EXPECT_FALSE(has({escapeKey, std::nullopt}));

    monitor->setPushToTalk({{Key::RightControl}, std::nullopt});
    monitor->setHandsFree({{Key::RightControl}, spaceKey});
    // With both shortcuts moved to right control, nothing uses fn any more and the tap may no
    // longer hold it back. Space stays in the set, now with the bit 0x2000 of right control.
    EXPECT_FALSE(has({fnKey, std::nullopt}));
    EXPECT_TRUE(has({spaceKey, 0x2000}));

    // Recording takes the whole keyboard, so that a key no shortcut uses can be caught as well.
    // The first key pressed ends it and gives the keyboard back.
    monitor->record([](std::optional<Shortcut>) {});
    EXPECT_TRUE(tap->capturesKeyboard);
    tap->send(keyDown(kKey));
    EXPECT_FALSE(tap->capturesKeyboard);
}

TEST(HotkeyMonitor, StartsThroughItsTap)
{
    auto fake = std::make_unique<FakeKeyEventTap>();
    // The monitor takes ownership of the tap, so the plain pointer is taken before the move and is
    // good only while the monitor lives.
    FakeKeyEventTap* tap = fake.get();
    tap->startAnswer = false;
    HotkeyMonitor monitor(std::move(fake));
    EXPECT_FALSE(monitor.start());
    EXPECT_FALSE(monitor.isRunning());
    tap->startAnswer = true;  // the desktop became reachable
    EXPECT_TRUE(monitor.start());
    // Starting again while running is not an error and answers true.
    EXPECT_TRUE(monitor.start());
    EXPECT_TRUE(monitor.isRunning());

    HotkeyMonitor withoutTap(nullptr);
    // A monitor without a tap can be used but never runs: start() answers false, and an event
    // handed to it directly passes.
    EXPECT_FALSE(withoutTap.start());
    EXPECT_FALSE(withoutTap.handle(keyDown(aKey)));
}

}  // namespace
}  // namespace corvane::test
