/*
 * Drives a started coordinator through shortcut and microphone changes, then checks that what it
 * reports, what the defaults hold and what the hotkey monitor or the mic received agree. Two
 * table-driven suites cover the single-choice cases; the separate tests cover sequences such as
 * recording, cancelling or unplugging a device. Defaults, audio inputs and the probe belong to the
 * fixture, so a test that needs a special starting state sets them before it calls started(). Key
 * events go in through the fake tap, and their effect is read back from the coordinator.
 */
#include "invocation/CoordinatorFixture.h"
#include "invocation/ShortcutStore.h"

namespace corvane::test {
namespace {

using Key = ModifierKey;
using Action = ShortcutAction;

constexpr std::int64_t spaceCode = 49;
constexpr std::int64_t fourCode = 21;

// One offered shortcut and its verdict. An empty conflict means the offer must be accepted;
// otherwise it names the action that already has an equal shortcut.
struct ConflictCase {
    const char* name;
    std::vector<std::pair<Action, Shortcut>> before;  // accepted changes made first
    Action action;
    Shortcut offered;
    std::optional<Action> conflict;
};

// The cases lean on the defaults: push-to-talk is Fn alone, hands-free is Fn with 49, and the area
// capture is left Option, left Shift and 21. Equality covers the modifier side and the whole set,
// so right Option with 21 is free, and Fn, left Shift and 49 is accepted although it contains the
// hands-free chord. In the reset case the area capture moves away and Idea takes its old chord, so
// going back to the default is refused in Idea's favour.
const std::vector<ConflictCase> conflictCases{
    {"FnAloneForHandsFree", {}, Action::HandsFree, Shortcut{{Key::Fn}, std::nullopt}, Action::PushToTalk},
    {"FnSpaceForPushToTalk", {}, Action::PushToTalk, Shortcut{{Key::Fn}, spaceCode}, Action::HandsFree},
    {"CaptureAreaKeysForIdea", {}, Action::Idea, Shortcut{{Key::LeftOption, Key::LeftShift}, fourCode},
     Action::CaptureArea},
    {"RightOptionIsAnotherKey", {}, Action::Idea, Shortcut{{Key::RightOption, Key::LeftShift}, fourCode},
     std::nullopt},
    {"ResetRefusedWhenAnotherHasTheDefault",
     {{Action::CaptureArea, Shortcut{{Key::RightControl}, 0}},
      {Action::Idea, Shortcut{{Key::LeftOption, Key::LeftShift}, fourCode}}},
     Action::CaptureArea,
     defaultShortcut(Action::CaptureArea),
     Action::Idea},
    {"ContainingAnotherIsAccepted", {}, Action::Notetaker, Shortcut{{Key::Fn, Key::LeftShift}, spaceCode},
     std::nullopt},
    {"KeyWithoutModifiersIsAccepted", {}, Action::Task, Shortcut{{}, 40}, std::nullopt},
    {"OwnShortcutAgainIsAccepted", {}, Action::PushToTalk, defaultShortcut(Action::PushToTalk), std::nullopt},
};

class ShortcutConflicts : public CoordinatorFixture, public ::testing::WithParamInterface<ConflictCase> {};

TEST_P(ShortcutConflicts, RefusesOnlyEqualShortcuts)
{
    const ConflictCase& testCase = GetParam();
    InvocationCoordinator& subject = started();
    // Order matters here: the area capture has to give up its chord before Idea can take it. The
    // assertion stops the test if a preparing change is itself refused.
    for (const auto& [action, shortcut] : testCase.before) {
        subject.setShortcut(shortcut, action);
        ASSERT_FALSE(subject.shortcutConflict());
    }
    // Taken after the preparing changes, so the comparison below sees just the effect of the
    // offered shortcut.
    const std::map<Action, Shortcut> before = subject.shortcuts();
    const QByteArray storedBefore = defaults.data(ShortcutStore::key(testCase.action));

    subject.setShortcut(testCase.offered, testCase.action);

    EXPECT_EQ(subject.shortcutConflict(), testCase.conflict);
    // A refusal must leave both the shortcuts in memory and the stored bytes as they were.
    if (testCase.conflict) {
        EXPECT_EQ(subject.shortcuts(), before);
        EXPECT_EQ(defaults.data(ShortcutStore::key(testCase.action)), storedBefore);
    } else {
        EXPECT_EQ(subject.shortcuts().at(testCase.action), testCase.offered);
        EXPECT_EQ(ShortcutStore::read(testCase.action, defaults), testCase.offered);
        // An accepted shortcut gets an entry of its own even when it equals the default, as in
        // OwnShortcutAgainIsAccepted.
        EXPECT_TRUE(defaults.contains(ShortcutStore::key(testCase.action)));
        // The monitor keeps push-to-talk and hands-free apart from the map of the other actions,
        // so a new action falls under the default branch.
        switch (testCase.action) {
        case Action::PushToTalk: EXPECT_EQ(subject.hotkey().pushToTalk(), testCase.offered); break;
        case Action::HandsFree: EXPECT_EQ(subject.hotkey().handsFree(), testCase.offered); break;
        default: EXPECT_EQ(subject.hotkey().actions().at(testCase.action), testCase.offered); break;
        }
    }
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ShortcutConflicts, ::testing::ValuesIn(conflictCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CoordinatorFixture, AnAcceptedShortcutClearsTheConflict)
{
    InvocationCoordinator& subject = started();
    // Fn alone is push-to-talk's default, so this is refused and sets the conflict that the next
    // change has to clear.
    subject.setShortcut(Shortcut{{Key::Fn}, std::nullopt}, Action::Task);
    ASSERT_EQ(subject.shortcutConflict(), Action::PushToTalk);
    subject.setShortcut(Shortcut{{Key::RightShift}, 1}, Action::Task);
    EXPECT_FALSE(subject.shortcutConflict());
}

// One microphone choice. An empty uid stands for the system default, and name_ is the device name
// expected to be remembered beside the uid, while name labels the test.
struct MicrophoneCase {
    const char* name;
    std::optional<QString> uid;
    std::optional<QString> name_;
    bool missing;
    QString label;
};

class MicrophoneChoice : public CoordinatorFixture, public ::testing::WithParamInterface<MicrophoneCase> {};

// The label follows the remembered name and not whether the device is missing: a connected Desk
// Mic still yields "Desk Mic (disconnected)", and without a name the text falls back to "Selected
// mic". The Connected case needs the fixture's inputs to list that uid.
const std::vector<MicrophoneCase> microphoneCases{
    {"SystemDefault", std::nullopt, std::nullopt, false, u"Selected mic (disconnected)"_s},
    {"Connected", u"alsa_input.desk"_s, u"Desk Mic"_s, false, u"Desk Mic (disconnected)"_s},
    {"Unknown", u"gone"_s, std::nullopt, true, u"Selected mic (disconnected)"_s},
};

TEST_P(MicrophoneChoice, StoresTheChoice)
{
    const MicrophoneCase& testCase = GetParam();
    // Old values are planted so that leftovers show up. The system default must remove both
    // entries, and an unknown uid must drop the old name, or the label would still speak of "Old
    // Mic".
    ASSERT_TRUE(defaults.set(u"microphone"_s, u"old"_s));
    ASSERT_TRUE(defaults.set(u"microphoneName"_s, u"Old Mic"_s));
    InvocationCoordinator& subject = started();
    subject.setMicrophone(testCase.uid);
    EXPECT_EQ(subject.microphoneUID(), testCase.uid);
    EXPECT_EQ(subject.microphoneName(), testCase.name_);
    EXPECT_EQ(subject.mic().preferredDeviceUID(), testCase.uid);
    EXPECT_EQ(subject.selectedMicrophoneIsMissing(), testCase.missing);
    EXPECT_EQ(subject.missingMicrophoneLabel(), testCase.label);
    EXPECT_EQ(defaults.contains(u"microphone"_s), testCase.uid.has_value());
    EXPECT_EQ(defaults.contains(u"microphoneName"_s), testCase.name_.has_value());
    // Guarded because dereferencing an empty optional is undefined.
    if (testCase.uid) {
        EXPECT_EQ(defaults.string(u"microphone"_s), *testCase.uid);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, MicrophoneChoice, ::testing::ValuesIn(microphoneCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CoordinatorFixture, AnUnpluggedMicrophoneKeepsItsName)
{
    const AudioInputDevice usb{9, u"usb"_s, u"USB Mic"_s};
    // The device has to be listed when it is chosen, since an unlisted uid gets no name, as the
    // Unknown case above shows.
    audio.setInputs({deskMic, usb}, deskMic.uid);
    InvocationCoordinator& subject = started();
    subject.setMicrophone(usb.uid);
    audio.setInputs({deskMic}, deskMic.uid);
    // Lets pending events run, so a device change handled through the event loop has arrived
    // before the checks.
    QCoreApplication::processEvents();
    EXPECT_TRUE(subject.selectedMicrophoneIsMissing());
    // The device is no longer listed, so its name can come only from what was remembered when it
    // was chosen.
    EXPECT_EQ(subject.missingMicrophoneLabel(), u"USB Mic (disconnected)"_s);
    audio.setInputs({deskMic, usb}, deskMic.uid);
    QCoreApplication::processEvents();
    EXPECT_FALSE(subject.selectedMicrophoneIsMissing());
}

TEST_F(CoordinatorFixture, RecordShortcutNeedsTheListener)
{
    // Set before started(), so the coordinator comes up without the permission. Neither the
    // coordinator nor the monitor may then claim to be recording.
    probe.trusted = false;
    InvocationCoordinator& subject = started();
    subject.recordShortcut(Action::Idea);
    EXPECT_FALSE(subject.recordingAction());
    EXPECT_FALSE(subject.hotkey().isRecording());
}

TEST_F(CoordinatorFixture, RecordShortcutAbortsTheInvocationAndStoresTheKeys)
{
    InvocationCoordinator& subject = started();
    // Starts an invocation, so that recordShortcut below has something to abort besides the old
    // conflict it has to clear.
    subject.handsFreeToggled(now());
    subject.setShortcut(Shortcut{{Key::Fn}, std::nullopt}, Action::Task);  // leaves a conflict behind
    subject.recordShortcut(Action::Idea);
    EXPECT_FALSE(subject.isListening());
    // An assertion, since the next line indexes the first trace line.
    ASSERT_EQ(traceLines().size(), 1u);
    EXPECT_EQ(traceLines()[0].value(u"abortReason"_s).toString(), u"userCancelled"_s);
    EXPECT_FALSE(subject.shortcutConflict());
    EXPECT_EQ(subject.recordingAction(), Action::Idea);

    // A second recording replaces the first, whose completion never runs.
    subject.recordShortcut(Action::Task);
    EXPECT_EQ(subject.recordingAction(), Action::Task);
    // The modifier arrives as a flags change and the recorder keeps waiting; key 17 then completes
    // the chord as right Option with 17.
    tap->send({TapEvent::Type::FlagsChanged, 61, eventFlags({Key::RightOption}), now()});
    tap->send({TapEvent::Type::KeyDown, 17, eventFlags({Key::RightOption}), now()});
    EXPECT_FALSE(subject.recordingAction());
    EXPECT_EQ(subject.shortcuts().at(Action::Task), (Shortcut{{Key::RightOption}, 17}));
    // Idea's recording was replaced before a key came, so it keeps its default.
    EXPECT_EQ(subject.shortcuts().at(Action::Idea), defaultShortcut(Action::Idea));
}

TEST_F(CoordinatorFixture, EscapeOrCancelWhileRecordingChangesNothing)
{
    InvocationCoordinator& subject = started();
    const std::map<Action, Shortcut> before = subject.shortcuts();
    subject.recordShortcut(Action::Notetaker);
    // Ends the recording through a key event; the second round below ends it by a direct call.
    // Both must reset the coordinator's recording action as well as the monitor.
    tap->send({TapEvent::Type::KeyDown, escapeKeyCode, 0, now()});
    EXPECT_FALSE(subject.recordingAction());
    EXPECT_FALSE(subject.hotkey().isRecording());
    subject.recordShortcut(Action::Notetaker);
    subject.hotkey().cancelRecording();
    EXPECT_FALSE(subject.recordingAction());
    // Compared once after both rounds, so neither way of ending may have stored a chord.
    EXPECT_EQ(subject.shortcuts(), before);
    EXPECT_FALSE(subject.shortcutConflict());
}

TEST_F(CoordinatorFixture, ShortcutLabelShowsPushToTalk)
{
    InvocationCoordinator& subject = started();
    // The expected text is built from keyLabels() rather than spelled out, so the test checks
    // which shortcut is shown and not how keys are named.
    EXPECT_EQ(subject.shortcutLabel(), defaultShortcut(Action::PushToTalk).keyLabels().join(u' '));
    subject.setShortcut(Shortcut{{Key::RightOption, Key::LeftShift}, spaceCode}, Action::PushToTalk);
    EXPECT_EQ(subject.shortcutLabel(),
              Shortcut({{Key::RightOption, Key::LeftShift}, spaceCode}).keyLabels().join(u' '));
    subject.setShortcut(Shortcut{{Key::LeftShift}, 40}, Action::Idea);  // another action's change shows nothing
    EXPECT_EQ(subject.shortcutLabel(),
              Shortcut({{Key::RightOption, Key::LeftShift}, spaceCode}).keyLabels().join(u' '));
}

}  // namespace
}  // namespace corvane::test
