/*
 * Builds an invocation coordinator over the fixture's fakes and checks at which moment it reads or
 * starts what. Construction only reads the stored settings; start() brings in the permission
 * prompts, the key listener and the device list. While the listener cannot run, a poll driven by
 * the fixture's clock tries again, and it ends once the listener runs. Later changes come in
 * through refreshPermissions(), which reads the permission flags again, and reloadPreferences(),
 * which reads the stored shortcuts again. A setting must therefore be stored before the
 * coordinator is built, or be followed by a reload.
 */
#include "invocation/CoordinatorFixture.h"
#include "invocation/ShortcutStore.h"

namespace corvane::test {
namespace {

using Key = ModifierKey;

// What one case stores before the coordinator is built, and what it must read.
struct SettingsCase {
    const char* name;
    std::vector<std::pair<QString, QVariant>> stored;
    std::map<ShortcutAction, Shortcut> expectedShortcuts;  // the others: their defaults
    // The four values from here on start as what the coordinator gives when nothing usable is
    // stored, so a row names them only where it stores a valid choice.
    DictationASR asr = DictationASR::VoxtralRealtime;
    DictationFormatter formatter = DictationFormatter::QwenGroq;
    std::optional<QString> microphone = std::nullopt;
    std::optional<QString> microphoneName = std::nullopt;
};

class CoordinatorSettings : public CoordinatorFixture, public ::testing::WithParamInterface<SettingsCase> {};

// A row without expected shortcuts wants the default for all nine. Stored names must match
// exactly: whisperLarge selects that engine, while WhisperLarge in the last row is unknown and
// gives VoxtralRealtime. A shortcut may lack its modifiers or its key but not both: key code 40
// alone is kept, an empty modifier list alone is not.
const std::vector<SettingsCase> settingsCases{
    {"Empty", {}, {}},
    {"UndecodableFallsBack", {{u"shortcut"_s, QByteArray("{not json")}}, {}},
    {"NoModifiersNoKeyFallsBack", {{u"shortcut.idea"_s, QByteArray(R"({"modifiers":[]})")}}, {}},
    {"UnknownModifierFallsBack", {{u"shortcut.handsFree"_s, QByteArray(R"({"modifiers":["hyper"],"keyCode":49})")}}, {}},
    {"KeyOnlyIsKept",
     {{u"shortcut.task"_s, QByteArray(R"({"modifiers":[],"keyCode":40})")}},
     {{ShortcutAction::Task, Shortcut{{}, 40}}}},
    // One chord for two actions (see ShortcutRulesTest): the later keeps its default.
    {"SameShortcutForTwoActionsTheLaterKeepsItsDefault",
     {{u"shortcut.captureArea"_s, QByteArray(R"({"modifiers":["rightOption"],"keyCode":0})")},
      {u"shortcut.notetaker"_s, QByteArray(R"({"modifiers":["rightOption"],"keyCode":0})")}},
     {{ShortcutAction::CaptureArea, Shortcut{{Key::RightOption}, 0}},
      {ShortcutAction::Notetaker, defaultShortcut(ShortcutAction::Notetaker)}}},
    {"EngineFormatterAndMicrophone",
     {{u"dictation.asr"_s, u"whisperLarge"_s},
      {u"dictation.formatter"_s, u"off"_s},
      {u"microphone"_s, u"usb-mic"_s},
      {u"microphoneName"_s, u"USB Mic"_s}},
     {},
     DictationASR::WhisperLarge,
     DictationFormatter::Off,
     u"usb-mic"_s,
     u"USB Mic"_s},
    {"UnknownEngineAndFormatterFallBack",
     {{u"dictation.asr"_s, u"WhisperLarge"_s}, {u"dictation.formatter"_s, u"gpt"_s}},
     {}},
};

TEST_P(CoordinatorSettings, ReadsTheSettingsAtConstruction)
{
    const SettingsCase& testCase = GetParam();
    for (const auto& [key, value] : testCase.stored)
        ASSERT_TRUE(defaults.set(key, value));
    // The copy is taken before the coordinator exists, so a write during construction shows up as
    // a difference at the end.
    const QVariantMap before = [&] {
        QVariantMap map;
        for (const QString& key : defaults.keys())
            map.insert(key, *defaults.value(key));
        return map;
    }();

    InvocationCoordinator& subject = coordinator();

    // Nine is the seven actions that the hotkey monitor keeps in its map, plus push-to-talk and
    // hands-free. A wrong count ends the case here, before at() below could throw for a missing
    // action.
    ASSERT_EQ(subject.shortcuts().size(), 9u);
    for (const ShortcutAction action : allShortcutActions) {
        SCOPED_TRACE(rawValue(action).toStdString());
        const auto expected = testCase.expectedShortcuts.find(action);
        EXPECT_EQ(subject.shortcuts().at(action),
                  expected == testCase.expectedShortcuts.end() ? defaultShortcut(action) : expected->second);
    }
    EXPECT_EQ(subject.dictationASR(), testCase.asr);
    EXPECT_EQ(subject.dictationFormatter(), testCase.formatter);
    EXPECT_EQ(subject.microphoneUID(), testCase.microphone);
    EXPECT_EQ(subject.microphoneName(), testCase.microphoneName);
    // Nothing is written back: unreadable bytes stay as they were stored.
    for (const QString& key : defaults.keys())
        EXPECT_EQ(*defaults.value(key), before.value(key)) << key.toStdString();
    // The loop above walks the keys that are there now, so a key that was removed would go
    // unnoticed without this count.
    EXPECT_EQ(defaults.keys().size(), before.size());
}

// The row's name ends the test's name, so googletest needs it unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, CoordinatorSettings, ::testing::ValuesIn(settingsCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CoordinatorFixture, ConstructionStartsNothing)
{
    InvocationCoordinator& subject = coordinator();
    EXPECT_EQ(tap->startCalls, 0);
    EXPECT_FALSE(subject.accessibilityGranted());
    EXPECT_FALSE(subject.isListening());
    EXPECT_EQ(subject.inputDevices(), QList<AudioInputDevice>{deskMic});
    EXPECT_EQ(subject.systemDefaultInput(), deskMic);
    // One sum covers four counters: a prompt, a silent check or a request for the microphone or
    // the screen would each make it differ from 0.
    EXPECT_EQ(probe.prompts + probe.silentChecks + probe.microphoneRequests + probe.screenRequests, 0);

    // Before start() key events and device changes reach nothing.
    pressFn();
    advance(1s);
    releaseFn();
    EXPECT_FALSE(subject.isListening());
    EXPECT_TRUE(speech.sessions.empty());
    EXPECT_EQ(audio.openStreamCount(), 0);
    const AudioInputDevice usb{9, u"usb"_s, u"USB Mic"_s};
    audio.setInputs({deskMic, usb}, usb.uid);
    // Notifications waiting in the event queue get their chance to arrive here; otherwise the
    // unchanged list below would prove little.
    QCoreApplication::processEvents();
    EXPECT_EQ(subject.inputDevices(), QList<AudioInputDevice>{deskMic});

    // The sound server's report that came before start() (its first, while the sign-in ran) is read
    // when start() comes, so the tray's microphones are there from the first.
    subject.start();
    // No events are processed after start(), so the list has to be read within the call itself.
    EXPECT_EQ(subject.inputDevices(), (QList<AudioInputDevice>{deskMic, usb}));
    EXPECT_EQ(subject.systemDefaultInput(), usb);
}

TEST_F(CoordinatorFixture, StartWiresTheMonitorAndFollowsDevices)
{
    // It has to be stored before started() builds the coordinator, which reads the shortcuts at
    // construction.
    ASSERT_TRUE(defaults.set(u"shortcut.idea"_s, Shortcut{{ModifierKey::RightOption}, 34}.storedForm()));
    InvocationCoordinator& subject = started();
    EXPECT_TRUE(subject.accessibilityGranted());
    EXPECT_EQ(probe.prompts, 1);
    // Push-to-talk and hands-free are held apart from the actions, which leaves 9 - 2 = 7 in this
    // map.
    EXPECT_EQ(subject.hotkey().actions().size(), 7u);
    EXPECT_EQ(subject.hotkey().actions().at(ShortcutAction::Idea), (Shortcut{{ModifierKey::RightOption}, 34}));
    EXPECT_EQ(subject.hotkey().pushToTalk(), defaultShortcut(ShortcutAction::PushToTalk));
    EXPECT_FALSE(subject.panelPresented());

    const AudioInputDevice usb{9, u"usb"_s, u"USB Mic"_s};
    audio.setInputs({deskMic, usb}, usb.uid);
    QCoreApplication::processEvents();
    EXPECT_EQ(subject.inputDevices(), (QList<AudioInputDevice>{deskMic, usb}));
    EXPECT_EQ(subject.systemDefaultInput(), usb);

    pressFn();
    EXPECT_TRUE(subject.isListening());
}

TEST_F(CoordinatorFixture, PollStartsTheListenerWithinASecondOfTrust)
{
    probe.trusted = false;
    InvocationCoordinator& subject = started();
    EXPECT_FALSE(subject.accessibilityGranted());
    EXPECT_EQ(probe.prompts, 1);

    // Trust arrives at 2.5 s, between two polls, so the flag is still false right after it. The
    // next 500 ms bring the clock to 3 s, and a poll must fall within them.
    advance(2500ms);
    probe.trusted = true;
    EXPECT_FALSE(subject.accessibilityGranted());
    advance(500ms);
    EXPECT_TRUE(subject.accessibilityGranted());
    EXPECT_TRUE(tap->isRunning());
    // The count is taken once the listener runs. Five more seconds would raise it if the poll went
    // on.
    const int checks = probe.silentChecks;
    advance(5s);
    EXPECT_EQ(probe.silentChecks, checks);  // the poll ended
    EXPECT_EQ(probe.prompts, 1);            // only start() asks with the prompt
}

TEST_F(CoordinatorFixture, PollRetriesATapThatCannotStart)
{
    // The coordinator is built first, so that the tap's answer can be set before started() calls
    // start().
    coordinator();
    tap->startAnswer = false;
    InvocationCoordinator& subject = started();
    advance(3s);
    // Permission alone is not enough: the flag stays false until the tap has really started.
    EXPECT_FALSE(subject.accessibilityGranted());
    EXPECT_GE(tap->startCalls, 3);
    tap->startAnswer = true;
    advance(1s);
    EXPECT_TRUE(subject.accessibilityGranted());
}

TEST_F(CoordinatorFixture, TrustedAtStartLeavesNoPoll)
{
    started();
    const int checks = probe.silentChecks;
    advance(10s);
    EXPECT_EQ(probe.silentChecks, checks);
    // An idle coordinator leaves no timer behind, which also rules out a poll that runs without
    // checking trust.
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(CoordinatorFixture, MicrophoneIsAskedOnlyWhileUndetermined)
{
    struct Case {
        PlatformProbe::MicrophoneStatus status;
        int requests;
        bool granted;
    };
    using Status = PlatformProbe::MicrophoneStatus;
    for (const Case& testCase : {Case{Status::NotDetermined, 1, true}, Case{Status::Denied, 0, false},
                                 Case{Status::Authorized, 0, true}}) {
        // The probe outlives each coordinator, so its count goes back to zero for every row. The
        // old coordinator is destroyed because the question belongs to a first start().
        probe.microphone = testCase.status;
        probe.microphoneRequests = 0;
        destroyCoordinator();
        InvocationCoordinator& subject = started();
        // The answer to a request may come through the event loop, so it is served before the flag
        // is read.
        QCoreApplication::processEvents();
        EXPECT_EQ(probe.microphoneRequests, testCase.requests);
        EXPECT_EQ(subject.microphoneGranted(), testCase.granted);
    }
}

TEST_F(CoordinatorFixture, RefreshPermissionsReadsEveryFlag)
{
    probe.trusted = false;
    probe.screen = false;
    InvocationCoordinator& subject = started();
    EXPECT_EQ(probe.screenRequests, 1);
    EXPECT_FALSE(subject.screenRecordingGranted());

    probe.trusted = true;
    probe.screen = true;
    probe.microphone = PlatformProbe::MicrophoneStatus::Denied;
    subject.refreshPermissions();
    EXPECT_TRUE(subject.accessibilityGranted());
    EXPECT_TRUE(subject.screenRecordingGranted());
    EXPECT_FALSE(subject.microphoneGranted());
    // Still the one prompt from start(): a refresh reads the flags without asking the user.
    EXPECT_EQ(probe.prompts, 1);

    // Losing trust later changes the flag only. The flag and the running tap can therefore
    // disagree from here on.
    probe.trusted = false;
    subject.refreshPermissions();
    EXPECT_FALSE(subject.accessibilityGranted());
    EXPECT_TRUE(tap->isRunning());  // a running listener is not removed
}

TEST_F(CoordinatorFixture, ReloadAppliesOnlyChangedShortcuts)
{
    InvocationCoordinator& subject = started();
    pressFn();
    ASSERT_TRUE(subject.hotkey().pushHeld());

    // Settings from the account: the same push-to-talk key, a new idea shortcut.
    const Shortcut idea{{ModifierKey::RightControl}, 34};
    ShortcutStore::save(idea, ShortcutAction::Idea, defaults);
    // Saving the default makes the stored entry new but its value the same. The reload must
    // compare values, because the monitor forgets a held push-to-talk whenever its shortcut is
    // set, even to an equal one, and the release below would then not end the invocation.
    ShortcutStore::save(defaultShortcut(ShortcutAction::PushToTalk), ShortcutAction::PushToTalk, defaults);
    subject.reloadPreferences();
    EXPECT_EQ(subject.shortcuts().at(ShortcutAction::Idea), idea);
    EXPECT_EQ(subject.hotkey().actions().at(ShortcutAction::Idea), idea);
    EXPECT_TRUE(subject.hotkey().pushHeld());

    speak();
    advance(400ms);
    releaseFn();  // the held push-to-talk still ends on release
    EXPECT_FALSE(subject.isListening());
    ASSERT_EQ(traceLines().size(), 1u);
    EXPECT_EQ(traceLines().front().value(u"outcome"_s), u"completed"_s);

    // A changed push-to-talk shortcut replaces the monitor's and forgets that it was held.
    pressFn();
    // A shortcut without a key is pressed by its modifiers alone. It differs from the default, so
    // this time the reload does hand it to the monitor.
    ShortcutStore::save(Shortcut{{ModifierKey::RightCommand}, std::nullopt}, ShortcutAction::PushToTalk, defaults);
    subject.reloadPreferences();
    EXPECT_FALSE(subject.hotkey().pushHeld());
    EXPECT_EQ(subject.hotkey().pushToTalk(), (Shortcut{{ModifierKey::RightCommand}, std::nullopt}));
}

}  // namespace
}  // namespace corvane::test
