/*
 * Drives the coordinator with simulated keys, pill buttons and a test clock, and checks how an
 * invocation starts, ends, is cancelled, resumed and traced. A table of short scripts covers the
 * rules for ending, with pairs of cases on either side of a time limit. Separate tests follow what
 * unfolds over time: the pill's delay, the toasts, the undo window and muting. Because time is
 * moved on by advance(), limits can be checked to the millisecond. A last test mixes all signals
 * at random and checks that the number of trace lines still equals the number of invocations.
 */
#include "invocation/CoordinatorFixture.h"

#include <random>

namespace corvane::test {
namespace {

using Fixture = CoordinatorFixture;

// One scripted run: what the user and the microphone do, then how the invocation must have ended.
struct LifecycleCase {
    const char* name;
    // Plain code run against the fixture and the coordinator. A fatal assertion in it ends the
    // script but not the test, which therefore looks for failures afterwards.
    std::function<void(Fixture&, InvocationCoordinator&)> script;
    bool listeningAfter;
    std::optional<QString> outcome;      // of the one trace line; nullopt: no line yet
    std::optional<QString> abortReason;  // "abortReason" of that line
    QString toast;                       // the pill's message afterwards ("" = none)
    // Compared only where a row sets it, and only together with an expected outcome.
    std::optional<QString> mode = std::nullopt;
};

// The scripts are lambdas outside the class and cannot call protected members, hence the static
// wrappers. Their downcasts are valid because the fixture handed to a script is the running
// Lifecycle test itself.
class Lifecycle : public Fixture, public ::testing::WithParamInterface<LifecycleCase> {
public:
    // Exposes the fixture's protected helpers to the case scripts.
    static void press(Fixture& f) { static_cast<Lifecycle&>(f).pressFn(); }
    static void release(Fixture& f) { static_cast<Lifecycle&>(f).releaseFn(); }
    static void chord(Fixture& f) { static_cast<Lifecycle&>(f).chordKey(); }
    static void speakNow(Fixture& f) { static_cast<Lifecycle&>(f).speak(); }
    static void wait(Fixture& f, std::chrono::nanoseconds delta) { static_cast<Lifecycle&>(f).advance(delta); }
    static void escape(Fixture& f) { static_cast<Lifecycle&>(f).pressEscape(); }
    // Space, the hands-free key, pressed and released while fn is held.
    static void space(Fixture& f)
    {
        auto& fixture = static_cast<Lifecycle&>(f);
        // Both events carry the fn flag, which is what makes them a chord and not a plain Space.
        const std::uint64_t fn = eventFlags({ModifierKey::Fn});
        fixture.tap->send({TapEvent::Type::KeyDown, spaceKeyCode, fn, fixture.now()});
        fixture.tap->send({TapEvent::Type::KeyUp, spaceKeyCode, fn, fixture.now()});
    }
    // The time to pass to handsFreeToggled, which takes the moment of the key press as its
    // argument.
    static std::uint64_t at(Fixture& f) { return static_cast<Lifecycle&>(f).now(); }
};

// Shown when push-to-talk ends without audio before 3000 ms. From 3000 ms on the silence message
// below takes its place.
const QString stillStarting = u"Microphone was still starting. Hold a little longer."_s;
const QString silentDesk = u"Can't hear anything from Desk Mic"_s;

// Two limits shape the first rows: a push-to-talk held for less than 150 ms is too short, and 3000
// ms without audio count as silence. The toast column also depends on time, because "Using Desk
// Mic" appears with the pill after 120 ms and lives 2 s.
const std::vector<LifecycleCase> lifecycleCases{
    {"Held149msIsTooShort",
     [](Fixture& f, InvocationCoordinator&) {
         Lifecycle::press(f);
         Lifecycle::speakNow(f);
         Lifecycle::wait(f, 149ms);
         Lifecycle::release(f);
     },
     false, u"aborted"_s, u"tooShort"_s, u"Using Desk Mic"_s},
    {"Held150msGoesOn",
     [](Fixture& f, InvocationCoordinator&) {
         Lifecycle::press(f);
         Lifecycle::speakNow(f);
         Lifecycle::wait(f, 150ms);
         Lifecycle::release(f);
     },
     false, u"completed"_s, std::nullopt, u"Using Desk Mic"_s},
    {"Held100msWithoutAudioIsStillTooShort",
     [](Fixture& f, InvocationCoordinator&) {
         Lifecycle::press(f);
         // Being too short outweighs the missing audio, so the reason is "tooShort" and not
         // "noAudio". The release also comes before the pill would appear at 120 ms, so there is
         // no device toast.
         Lifecycle::wait(f, 100ms);
         Lifecycle::release(f);
     },
     false, u"aborted"_s, u"tooShort"_s, QString()},
    {"NoAudioAt2999msStillStarting",
     [](Fixture& f, InvocationCoordinator&) {
         Lifecycle::press(f);
         // One millisecond below the silence limit, so the microphone is taken to be still
         // starting. The next row waits that one millisecond longer and gets the other message.
         Lifecycle::wait(f, 2999ms);
         Lifecycle::release(f);
     },
     false, u"aborted"_s, u"noAudio"_s, stillStarting},
    {"NoAudioAt3000msIsSilence",
     [](Fixture& f, InvocationCoordinator&) {
         Lifecycle::press(f);
         Lifecycle::wait(f, 3000ms);
         Lifecycle::release(f);
     },
     false, u"aborted"_s, u"noAudio"_s, silentDesk},
    {"SilenceToastWhileListening",
     [](Fixture& f, InvocationCoordinator&) {
         Lifecycle::press(f);
         // The silence message comes while the key is still held. It ends nothing: the invocation
         // goes on and has no trace line yet.
         Lifecycle::wait(f, 3001ms);
     },
     true, std::nullopt, std::nullopt, silentDesk},
    {"HandsFreeIsNeverTooShort",
     [](Fixture& f, InvocationCoordinator& c) {
         // The same call starts and ends a hands-free invocation. The 10 ms between the two calls
         // would be too short for push-to-talk.
         c.handsFreeToggled(Lifecycle::at(f));
         Lifecycle::speakNow(f);
         Lifecycle::wait(f, 10ms);
         c.handsFreeToggled(Lifecycle::at(f));
     },
     false, u"completed"_s, std::nullopt, QString(), u"handsFree"_s},
    {"ChordAbortsPushToTalk",
     [](Fixture& f, InvocationCoordinator&) {
         Lifecycle::press(f);
         Lifecycle::speakNow(f);
         Lifecycle::wait(f, 500ms);
         // Another key pressed while fn is held means the user wanted a shortcut, so push-to-talk
         // is dropped. The next row shows that hands-free carries on.
         Lifecycle::chord(f);
     },
     false, u"aborted"_s, u"chord"_s, u"Using Desk Mic"_s},
    {"ChordIgnoredHandsFree",
     [](Fixture& f, InvocationCoordinator& c) {
         Lifecycle::press(f);
         Lifecycle::speakNow(f);
         c.handsFreeToggled(Lifecycle::at(f));  // fn held, then the hands-free shortcut
         Lifecycle::wait(f, 500ms);
         Lifecycle::chord(f);
     },
     true, std::nullopt, std::nullopt, u"Using Desk Mic"_s},
    {"SwitchToHandsFreeSwallowsTheRelease",
     [](Fixture& f, InvocationCoordinator& c) {
         Lifecycle::press(f);
         Lifecycle::speakNow(f);
         Lifecycle::wait(f, 300ms);
         c.handsFreeToggled(Lifecycle::at(f));
         // After the switch the release no longer ends anything. Five seconds later it still
         // listens, the device toast has gone, and since speech was heard no silence message has
         // come.
         Lifecycle::release(f);
         Lifecycle::wait(f, 5s);
     },
     true, std::nullopt, std::nullopt, QString()},
    {"PushDuringHandsFreeEndsItAndSwallowsItsRelease",
     [](Fixture& f, InvocationCoordinator& c) {
         c.handsFreeToggled(Lifecycle::at(f));
         Lifecycle::speakNow(f);
         Lifecycle::wait(f, 1s);
         // A press during hands-free ends it and does not begin a push-to-talk of its own.
         Lifecycle::press(f);
         ASSERT_FALSE(c.isListening());
         Lifecycle::release(f);  // swallowed: it starts and ends nothing
     },
     false, u"completed"_s, std::nullopt, u"Using Desk Mic"_s, u"handsFree"_s},
    // fn then Space, the hands-free chord, starts it and ends it: fn's press ends the invocation, and
    // the Space that follows while fn is still held starts nothing behind the user.
    {"TheChordThatEndsHandsFreeStartsNothing",
     [](Fixture& f, InvocationCoordinator& c) {
         // The press begins a push-to-talk, Space turns it into hands-free, and the release is
         // then swallowed. The one trace line must say "handsFree".
         Lifecycle::press(f);
         Lifecycle::space(f);
         Lifecycle::release(f);
         ASSERT_TRUE(c.isListening());
         Lifecycle::speakNow(f);
         Lifecycle::wait(f, 1s);
         Lifecycle::press(f);
         Lifecycle::space(f);
         ASSERT_FALSE(c.isListening());
         Lifecycle::release(f);
         Lifecycle::wait(f, 5s);
     },
     false, u"completed"_s, std::nullopt, QString(), u"handsFree"_s},
    {"IdeaShortcutStartsAndSends",
     [](Fixture& f, InvocationCoordinator& c) {
         c.runCapture(ShortcutAction::Idea);
         Lifecycle::speakNow(f);
         Lifecycle::wait(f, 50ms);
         c.runCapture(ShortcutAction::Task);  // another purpose: nothing
         ASSERT_TRUE(c.isListening());
         c.runCapture(ShortcutAction::Idea);
     },
     false, u"completed"_s, std::nullopt, u"Idea saved: hello world"_s, u"handsFree"_s},
    {"TaskShortcutDoesNothingDuringPushToTalk",
     [](Fixture& f, InvocationCoordinator& c) {
         Lifecycle::press(f);
         // While a push-to-talk runs, both ways of starting a saved capture are ignored, and the
         // purpose stays Dictation.
         c.runCapture(ShortcutAction::Task);
         c.toggleSaved(InvocationCoordinator::Purpose::Idea);
         ASSERT_EQ(c.purpose(), InvocationCoordinator::Purpose::Dictation);
     },
     true, std::nullopt, std::nullopt, QString()},
    {"EscapeCancelsPushToTalkWithUndo",
     [](Fixture& f, InvocationCoordinator&) {
         Lifecycle::press(f);
         // A cancel opens the undo window, so there is a toast but no trace line yet.
         Lifecycle::escape(f);
     },
     false, std::nullopt, std::nullopt, u"Dictation cancelled"_s},
    {"PillDoneSends",
     [](Fixture& f, InvocationCoordinator& c) {
         c.toggleDictation();
         Lifecycle::speakNow(f);
         // The pill's confirm button: onConfirm() returns the callback, and the second parentheses
         // run it.
         c.listeningModel().onConfirm()();
     },
     false, u"completed"_s, std::nullopt, QString()},
};

TEST_P(Lifecycle, EndsAsTheRulesSay)
{
    const LifecycleCase& testCase = GetParam();
    InvocationCoordinator& subject = started();
    testCase.script(*this, subject);
    // A fatal assertion inside a script returns from the lambda alone, so without this check the
    // test would go on with a half-run script.
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(subject.isListening(), testCase.listeningAfter);
    // The coordinator holds a current trace exactly while it listens.
    EXPECT_EQ(subject.current().has_value(), subject.isListening());
    const std::vector<QJsonObject> lines = traceLines();
    if (!testCase.outcome) {
        // No line yet is the expected state of an invocation that still listens, or that was
        // cancelled and can be undone.
        EXPECT_TRUE(lines.empty());
    } else {
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].value(u"outcome"_s).toString(), *testCase.outcome);
        EXPECT_EQ(lines[0].value(u"abortReason"_s).toString(), testCase.abortReason.value_or(QString()));
        if (testCase.mode) {
            EXPECT_EQ(lines[0].value(u"mode"_s).toString(), *testCase.mode);
        }
    }
    EXPECT_EQ(toastText(), testCase.toast);
}

INSTANTIATE_TEST_SUITE_P(Cases, Lifecycle, ::testing::ValuesIn(lifecycleCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CoordinatorFixture, BeginFillsTheTraceAndShowsThePillAfterTheDelay)
{
    InvocationCoordinator& subject = started();
    // Read before the press, since the KeyDown mark must equal this very moment.
    const std::uint64_t pressedAt = now();
    pressFn();
    ASSERT_TRUE(subject.current());
    const InvocationTrace& trace = *subject.current();
    EXPECT_EQ(trace.marks.at(InvocationTrace::Stage::KeyDown), pressedAt);
    EXPECT_EQ(trace.purpose, u"dictation"_s);
    EXPECT_EQ(trace.inputDevice, u"Desk Mic"_s);
    EXPECT_TRUE(trace.trigger.has_value());
    EXPECT_EQ(subject.listeningModel().state(), PillState::idle());
    // Escape is left to other programs as long as the pill is not on screen.
    EXPECT_FALSE(subject.hotkey().interceptsEscape());

    // 119 ms show nothing and one more shows the pill, which puts the delay at exactly 120 ms. The
    // device toast comes in the same step.
    advance(119ms);
    EXPECT_EQ(subject.listeningModel().state(), PillState::idle());
    advance(1ms);
    EXPECT_EQ(subject.listeningModel().state(), PillState::listening(false));
    EXPECT_TRUE(subject.panelPresented());
    EXPECT_EQ(toastText(), u"Using Desk Mic"_s);
    advance(2s);
    EXPECT_EQ(toastText(), QString());  // the device toast lives 2 s

    // Until now no audio had arrived. At 2120 ms this is still inside the 3 s after which silence
    // would be reported.
    speak();
    EXPECT_TRUE(subject.current()->marks.contains(InvocationTrace::Stage::MicStarted));
    EXPECT_TRUE(subject.current()->marks.contains(InvocationTrace::Stage::MicFirstAudio));
    EXPECT_TRUE(subject.listeningModel().micActive());
}

// The first invocation names the microphone. The second one uses the same device and must stay
// silent, although it too lasts beyond the pill's 120 ms.
TEST_F(CoordinatorFixture, DeviceToastOnlyForANewDevice)
{
    InvocationCoordinator& subject = started();
    for (int round = 0; round < 2; ++round) {
        pressFn();
        speak();
        advance(200ms);
        EXPECT_EQ(toastText(), round == 0 ? u"Using Desk Mic"_s : QString()) << round;
        releaseFn();
        // Longer than the 2 s a device toast lives, so nothing of the first round can be seen in
        // the second.
        advance(3s);
    }
    EXPECT_FALSE(subject.isListening());
}

TEST_F(CoordinatorFixture, IdeaHintNamesItsKeysAndGivesWayToTheDeviceToast)
{
    InvocationCoordinator& subject = started();
    subject.toggleSaved(InvocationCoordinator::Purpose::Idea);
    // Built from the default shortcut and not written out, so a change of that default does not
    // break the test.
    const QString keys = defaultShortcut(ShortcutAction::Idea).keyLabels().join(u'+');
    EXPECT_EQ(toastText(), u"New idea. Press "_s + keys + u" again to save"_s);
    EXPECT_EQ(subject.listeningModel().startedAt(), clock.now());
    // Moves no time but runs what is already due. The hint was visible until here, and the device
    // toast then replaces it.
    advance(0ms);  // no pill delay for ideas: the pill and the device toast come at once
    EXPECT_EQ(subject.listeningModel().state(), PillState::listening(true));
    EXPECT_EQ(toastText(), u"Using Desk Mic"_s);
    EXPECT_TRUE(subject.hotkey().interceptsEscape());
}

TEST_F(CoordinatorFixture, NoInputDeviceMeansNoDeviceInTheTrace)
{
    // Leaves no microphone and no default one. The silence message must then speak of "your
    // microphone", and the trace must leave the device out instead of writing an empty name.
    audio.setInputs({}, std::nullopt);
    InvocationCoordinator& subject = started();
    pressFn();
    advance(3s);
    EXPECT_EQ(toastText(), u"Can't hear anything from your microphone"_s);
    releaseFn();
    ASSERT_EQ(traceLines().size(), 1u);
    EXPECT_FALSE(traceLines()[0].contains(u"inputDevice"_s));
    EXPECT_FALSE(subject.isListening());
}

TEST_F(CoordinatorFixture, SilenceNoticeGoesOnceSoundArrivesAndStaysGoneAfterTheEnd)
{
    InvocationCoordinator& subject = started();
    subject.handsFreeToggled(now());
    // The silence message is due at 3 s and still stands at 7 s, so it does not vanish after 2 s
    // as the device toast does.
    advance(7s);
    ASSERT_EQ(toastText(), u"Can't hear anything from Desk Mic"_s);
    speak();
    EXPECT_EQ(toastText(), QString());
    subject.handsFreeToggled(now());
    ASSERT_FALSE(subject.isListening());
    // A long wait, so that a timer left over from the ended invocation would have fired and shown
    // its message.
    advance(97s);
    EXPECT_EQ(toastText(), QString());
    EXPECT_FALSE(subject.panelPresented());
}

// A chord must take the silence message away together with the pill, as there is no longer an
// invocation it could speak of.
TEST_F(CoordinatorFixture, SilenceNoticeGoesWithAPushToTalkEndedByAChord)
{
    InvocationCoordinator& subject = started();
    pressFn();
    advance(3s);
    ASSERT_EQ(toastText(), u"Can't hear anything from Desk Mic"_s);
    chordKey();
    ASSERT_FALSE(subject.isListening());
    EXPECT_EQ(toastText(), QString());
    EXPECT_FALSE(subject.panelPresented());
}

TEST_F(CoordinatorFixture, UndoWindowCommitsOnceAndClearsTheToast)
{
    InvocationCoordinator& subject = started();
    pressFn();
    speak();
    // The pill's cancel button. The invocation stops now, but its trace is held back until the
    // undo window closes.
    subject.listeningModel().onCancel()();
    ASSERT_TRUE(subject.pendingCancel());
    const std::optional<PillToast> toast = subject.listeningModel().toast();
    ASSERT_TRUE(toast);
    EXPECT_EQ(toast->actionTitle, u"Undo"_s);
    EXPECT_EQ(toast->countdown, 4.0);
    EXPECT_TRUE(traceLines().empty());

    // The window is 4 s, the same as the toast's countdown: nothing is written at 3999 ms, and the
    // line appears 1 ms later.
    advance(3999ms);
    EXPECT_TRUE(traceLines().empty());
    advance(1ms);
    ASSERT_EQ(traceLines().size(), 1u);
    EXPECT_EQ(traceLines()[0].value(u"abortReason"_s), u"userCancelled"_s);
    EXPECT_EQ(toastText(), QString());
    EXPECT_FALSE(subject.panelPresented());
    EXPECT_EQ(speech.sessions.at(0)->realtimeCancels, 1);
    // More time must not commit the same cancel again.
    advance(10s);
    EXPECT_EQ(traceLines().size(), 1u);
}

TEST_F(CoordinatorFixture, ANewInvocationCommitsThePendingCancel)
{
    InvocationCoordinator& subject = started();
    subject.handsFreeToggled(now());
    subject.listeningModel().onCancel()();
    advance(1s);
    // Only 1 s of the 4 s has passed, but a new invocation closes the undo window early: the first
    // trace is written and its session cancelled.
    pressFn();
    ASSERT_EQ(traceLines().size(), 1u);
    EXPECT_EQ(speech.sessions.at(0)->realtimeCancels, 1);
    EXPECT_FALSE(subject.pendingCancel());
    EXPECT_EQ(toastText(), QString());  // the capture start cleared the cancel toast
    // Had the undo still worked, the cancelled invocation would have come back as hands-free. The
    // mode shows that the new push-to-talk is untouched.
    subject.listeningModel().onToastAction()();  // too late: nothing to undo
    EXPECT_EQ(subject.mode(), InvocationMode::PushToTalk);
}

TEST_F(CoordinatorFixture, ASecondCancelCommitsTheFirst)
{
    InvocationCoordinator& subject = started();
    subject.handsFreeToggled(now());
    subject.listeningModel().onCancel()();
    // Undo puts the cancelled invocation back, so no line is written, and the trace counts one
    // resume.
    subject.listeningModel().onToastAction()();  // undo: the same trace goes on
    ASSERT_TRUE(subject.isListening());
    EXPECT_TRUE(traceLines().empty());
    subject.listeningModel().onCancel()();
    subject.toggleSaved(InvocationCoordinator::Purpose::Task);
    subject.listeningModel().onCancel()();
    // This line belongs to the dictation, as its resume count shows. The task was cancelled later
    // and still has its own 4 s, so its line comes after the advance below.
    ASSERT_EQ(traceLines().size(), 1u);
    EXPECT_EQ(traceLines()[0].value(u"resumes"_s).toInt(), 1);
    EXPECT_EQ(toastText(), u"Task cancelled"_s);
    advance(4s);
    EXPECT_EQ(traceLines().size(), 2u);
}

TEST_F(CoordinatorFixture, UndoResumesHandsFreeWithTheSameTrace)
{
    InvocationCoordinator& subject = started();
    pressFn();
    speak();
    const QString id = subject.current()->id;
    advance(500ms);
    subject.listeningModel().onCancel()();
    // The key goes up while the cancel is pending. This must neither commit the cancel nor spoil
    // the undo.
    releaseFn();
    // Halfway through the 4 s in which the cancel can be undone.
    advance(2s);
    subject.listeningModel().onToastAction()();

    ASSERT_TRUE(subject.isListening());
    EXPECT_EQ(subject.current()->id, id);
    EXPECT_EQ(subject.current()->resumes, 1);
    // It began as push-to-talk, but the key is no longer held, so it goes on hands-free and needs
    // another action to end it.
    EXPECT_EQ(subject.current()->mode, InvocationMode::HandsFree);
    EXPECT_FALSE(subject.current()->abortReason);
    EXPECT_EQ(subject.mode(), InvocationMode::HandsFree);
    EXPECT_TRUE(subject.hotkey().interceptsEscape());
    // The old speech session goes on and no second one is opened, so what was said before the
    // cancel is not lost.
    EXPECT_EQ(speech.sessions.size(), 1u);
    advance(5s);
    EXPECT_EQ(toastText(), QString());  // audio was heard before the cancel: no silence toast

    subject.handsFreeToggled(now());
    ASSERT_EQ(traceLines().size(), 1u);
    EXPECT_EQ(traceLines()[0].value(u"id"_s).toString(), id);
    EXPECT_EQ(traceLines()[0].value(u"outcome"_s).toString(), u"completed"_s);
    // Undo also removes the mark left by the cancel, so the finished trace reads as a plain
    // completion.
    EXPECT_FALSE(traceLines()[0].value(u"marks"_s).toObject().contains(u"aborted"_s));
}

TEST_F(CoordinatorFixture, EscapeWithNothingRunningDoesNothing)
{
    InvocationCoordinator& subject = started();
    // Without screen engines nothing asks for Escape: it is withheld only while an invocation could use it.
    const auto escapeWithheld = [this] {
        return tap->consumableKeys.contains(KeyChord{escapeKeyCode, std::nullopt});
    };
    EXPECT_FALSE(escapeWithheld());
    subject.handsFreeToggled(now());
    EXPECT_TRUE(escapeWithheld());
    subject.listeningModel().onCancel()();
    // Escape is given back as soon as the cancel is made, even though the undo window is still
    // open.
    EXPECT_FALSE(escapeWithheld());
    advance(5s);
    ASSERT_EQ(traceLines().size(), 1u);
    EXPECT_FALSE(pressEscape());
    EXPECT_FALSE(subject.pendingCancel());
    EXPECT_EQ(traceLines().size(), 1u);
}

TEST_F(CoordinatorFixture, MutesOnlyWhenAskedAndUnmutesOnEveryStop)
{
    ASSERT_TRUE(defaults.set(u"dictation.media"_s, u"mute"_s));
    audio.setDefaultOutput(AudioSystem::OutputDevice{3, u"speakers"_s, false});
    InvocationCoordinator& subject = started();
    bool noteRecording = false;
    // The callback reads the variable by reference, so changing it further down takes effect
    // without registering it again.
    subject.setNoteIsRecording([&noteRecording] { return noteRecording; });

    // Every way of stopping unmutes.
    const std::vector<std::pair<const char*, std::function<void()>>> stops{
        {"release", [&] { speak(); releaseFn(); }},
        {"chord", [&] { chordKey(); }},
        {"cancel", [&] { subject.listeningModel().onCancel()(); }},
        {"quit", [&] { subject.prepareForQuit(); }},
    };
    for (const auto& [name, stop] : stops) {
        SCOPED_TRACE(name);
        pressFn();
        // Muting comes with the pill, at 120 ms and not at the press.
        advance(119ms);
        EXPECT_FALSE(audio.isOutputMuted(3));
        advance(1ms);
        EXPECT_TRUE(audio.isOutputMuted(3));
        stop();
        // Runs the events still queued before the sound is looked at.
        QCoreApplication::processEvents();
        EXPECT_FALSE(audio.isOutputMuted(3));
        EXPECT_FALSE(subject.isListening());
        // Brings the key up again after the stops that leave it down, so that the next round can
        // press it.
        releaseFn();
        // Longer than the 4 s undo window, so the cancelled round has written its trace before the
        // next one begins.
        advance(5s);
    }
    // Quitting while listening also writes the trace, and the pending cancel's.
    EXPECT_EQ(traceLines().size(), 4u);

    // While a note is being recorded the output stays on, although the setting still asks for
    // muting.
    noteRecording = true;
    pressFn();
    advance(200ms);
    EXPECT_FALSE(audio.isOutputMuted(3));
}

TEST_F(CoordinatorFixture, QuitCommitsAPendingCancel)
{
    InvocationCoordinator& subject = started();
    subject.handsFreeToggled(now());
    subject.listeningModel().onCancel()();
    // Quitting does not wait for the undo window: the pending cancel is written immediately.
    subject.prepareForQuit();
    EXPECT_EQ(traceLines().size(), 1u);
    EXPECT_FALSE(subject.pendingCancel());
}

// Seeded random sequences of every signal: each invocation begun leaves exactly one trace line.
TEST_F(CoordinatorFixture, ExactlyOneTracePerInvocationUnderRandomSequences)
{
    speech.outcome.reset();  // completions wait, so they overlap new invocations
    InvocationCoordinator& subject = started();
    // A fixed seed, so a failing run can be repeated with the same standard library. The step
    // number in the messages below tells where it broke.
    std::mt19937 random(20261214);
    // Keeps the key events possible: no second press without a release, no release without a
    // press, and a chord only while fn is held.
    bool fnDown = false;
    for (int step = 0; step < 3000; ++step) {
        // The range includes both ends, so each of the cases 0 to 13 can be drawn.
        switch (std::uniform_int_distribution<int>(0, 13)(random)) {
        case 0:
            if (!fnDown) {
                pressFn();
                fnDown = true;
            }
            break;
        case 1:
            if (fnDown) {
                releaseFn();
                fnDown = false;
            }
            break;
        case 2: subject.handsFreeToggled(now()); break;
        case 3:
            if (fnDown)
                chordKey();
            break;
        case 4: pressEscape(); break;
        case 5: subject.listeningModel().onCancel()(); break;
        case 6: subject.listeningModel().onConfirm()(); break;
        case 7: subject.listeningModel().onToastAction()(); break;
        case 8: subject.runCapture(ShortcutAction::Idea); break;
        case 9: subject.runCapture(ShortcutAction::Task); break;
        case 10: speak(); break;
        // From 1 ms to 5 s, which lands on both sides of the limits for the pill, the short hold,
        // silence and undo.
        case 11: advance(std::chrono::milliseconds(std::uniform_int_distribution<int>(1, 5000)(random))); break;
        case 12:
            for (FakeSession* session : speech.sessions) {
                // Picks the first session that has been asked to complete and still waits, and
                // then leaves the loop, so one step finishes at most one completion.
                if (session->completed && !session->gate.isSet()) {
                    session->gate.set(text(u"one two three"_s));
                    break;
                }
            }
            break;
        case 13: subject.toggleDictation(); break;
        }
        ASSERT_EQ(subject.current().has_value(), subject.isListening()) << "step " << step;
        // A cancelled invocation that can be undone and a running one must not exist together,
        // since starting a new one commits the cancel.
        ASSERT_FALSE(subject.pendingCancel() && subject.current()) << "step " << step;
    }
    if (fnDown)
        releaseFn();
    // Ends whatever still listens and commits a pending cancel. After this only completions
    // waiting on their gates lack a trace line.
    subject.prepareForQuit();
    advance(10s);
    // Lets the remaining completions finish, since each writes its line only when its result
    // arrives.
    for (FakeSession* session : speech.sessions) {
        if (session->completed && !session->gate.isSet())
            session->gate.set(text(u"late"_s));
    }
    advance(10s);

    const std::vector<QJsonObject> lines = traceLines();
    // Guards against a sequence that hardly starts anything, for which the counts below would
    // match without proving much.
    ASSERT_GT(speech.sessions.size(), 20u);
    // Each invocation opens one speech session, and an undo opens none, so the sessions count the
    // invocations.
    EXPECT_EQ(lines.size(), speech.sessions.size());
    QSet<QString> ids;
    for (const QJsonObject& line : lines)
        ids.insert(line.value(u"id"_s).toString());
    // A set drops duplicates, so equal sizes mean that no two lines share an id. With the count
    // above, no invocation is written twice while another is missing.
    EXPECT_EQ(static_cast<std::size_t>(ids.size()), lines.size());
    EXPECT_EQ(subject.completionsInFlight(), 0);
    EXPECT_EQ(subject.listeningModel().state(), PillState::idle());
}

}  // namespace
}  // namespace corvane::test
