/*
 * Drives a recording controller through its states with a scripted recorder and an advanced clock,
 * then compares the state, the feedback texts, the panel log and the counts of saves and of closes
 * without saving. One table checks single transitions, each row on a rig of its own, and the tests
 * after it follow longer sequences such as the countdown, queued recorder calls and quitting.
 * Setting `script.hold` leaves recorder calls pending until releaseOne or releaseAll, so a test
 * can look at the controller between a request and its end. Order matters within a test: settings
 * and script flags go in before the step that has to meet them.
 */
#include "recording/RecordingFixture.h"

#include "platform/ScreenSharePrivacy.h"

#include <QTimer>

namespace corvane::test {
namespace {

using Kind = RecordingState::Kind;

// One transition: bring a fresh controller to its state, send the event, then compare.
struct Transition {
    // Goes into the trace, so a failed comparison names its row.
    const char* name;
    // Runs before the feedback is cleared and the closes are counted, so texts and closes it
    // causes itself are not compared.
    std::function<void(ControllerRig&)> from;
    std::function<void(ControllerRig&)> event;
    Kind to;
    // The exact feedback of the event alone, in order; an empty list means that the event must say
    // nothing.
    QStringList texts;
    // How many closes the event adds, not the rig's total.
    int closedWithoutSaving;
};

void toRecording(ControllerRig& rig)
{
    rig.recording();
}

// The mode is stored first, so it is in place by the time configuring() opens the toolbar.
void toNoScreen(ControllerRig& rig)
{
    rig.defaults.set(u"recording.mode"_s, u"noScreen"_s);
    rig.configuring();
}

// The hold is set before recording() so that the recorder's start stays pending. A row using this
// must call releaseAll in its event, or the start never ends.
void holdStart(ControllerRig& rig)
{
    rig.script.hold = true;
    rig.recording();
}

TEST(RecordingStateMachine, EveryTransitionWithItsTextsAndItsClosedCall)
{
    const Transition table[] = {
        {"idle, toggle opens the toolbar", [](ControllerRig&) {}, [](ControllerRig& r) { r.controller().toggle(); },
         Kind::Configuring, {}, 0},
        {"configuring, toggle closes", [](ControllerRig& r) { r.configuring(); },
         [](ControllerRig& r) { r.controller().toggle(); }, Kind::Idle, {}, 1},
        {"configuring, close", [](ControllerRig& r) { r.configuring(); }, [](ControllerRig& r) { r.controller().close(); },
         Kind::Idle, {}, 1},
        {"configuring, Escape with nothing open closes",
         [](ControllerRig& r) { r.configuring(); }, [](ControllerRig& r) { r.controller().escape(); }, Kind::Idle, {}, 1},
        {"voice-only with every source off",
         [](ControllerRig& r) {
             // With no screen to record, switching off both sound sources leaves nothing to
             // capture. The row therefore expects record() to stay on the toolbar with a hint
             // instead of counting down as the next row does.
             toNoScreen(r);
             r.controller().setMicrophone(false);
             r.controller().setSystemAudio(false);
         },
         [](ControllerRig& r) { r.controller().record(); }, Kind::Configuring,
         {u"Turn on the mic, system audio or camera to record"_s}, 0},
        {"voice-only record counts down", toNoScreen, [](ControllerRig& r) { r.controller().record(); },
         Kind::Countdown, {}, 0},
        {"screen record without access to the screen",
         [](ControllerRig& r) {
             r.screen.available = false;
             r.configuring();
         },
         [](ControllerRig& r) { r.controller().record(); }, Kind::Configuring,
         {u"Allow Screen Recording in Settings to record"_s}, 0},
        {"screen record with a target counts down", [](ControllerRig& r) { r.configuring(); },
         [](ControllerRig& r) { r.controller().record(); }, Kind::Countdown, {}, 0},
        {"screen record without a target picks first",
         [](ControllerRig& r) {
             // A second display leaves the controller without a target, so record() has to ask for
             // one first. The row above adds no display and goes straight to the countdown.
             r.screen.displayList.append({2, u"Side"_s, QRect(0, 900, 1920, 1080), 1.0, false});
             r.configuring();
         },
         [](ControllerRig& r) { r.controller().record(); }, Kind::Selecting, {}, 0},
        {"selecting, Escape ends the pick",
         [](ControllerRig& r) {
             r.screen.displayList.append({2, u"Side"_s, QRect(0, 900, 1920, 1080), 1.0, false});
             // record() belongs to the setup here: the pick is already open when the event
             // arrives, and Escape must lead back to the toolbar, not close it.
             r.configuring().record();
         },
         [](ControllerRig& r) { r.controller().escape(); }, Kind::Configuring, {}, 0},
        {"selecting, close",
         [](ControllerRig& r) {
             r.screen.displayList.append({2, u"Side"_s, QRect(0, 900, 1920, 1080), 1.0, false});
             r.configuring().record();
         },
         [](ControllerRig& r) { r.controller().close(); }, Kind::Idle, {}, 1},
        {"selecting, toggle does nothing",
         [](ControllerRig& r) {
             r.screen.displayList.append({2, u"Side"_s, QRect(0, 900, 1920, 1080), 1.0, false});
             r.configuring().record();
         },
         [](ControllerRig& r) { r.controller().toggle(); }, Kind::Selecting, {}, 0},
        {"countdown, a second", [](ControllerRig& r) { r.configuring().record(); },
         [](ControllerRig& r) { r.advance(1s); }, Kind::Countdown, {}, 0},
        {"countdown, the last second starts the recorder", [](ControllerRig& r) { r.configuring().record(); },
         [](ControllerRig& r) { r.advance(3s); }, Kind::Recording, {}, 0},
        {"countdown, toggle returns to the toolbar", [](ControllerRig& r) { r.configuring().record(); },
         [](ControllerRig& r) { r.controller().toggle(); }, Kind::Configuring, {}, 0},
        {"countdown, Escape returns to the toolbar", [](ControllerRig& r) { r.configuring().record(); },
         [](ControllerRig& r) { r.controller().escape(); }, Kind::Configuring, {}, 0},
        {"starting, toggle discards once started", holdStart,
         [](ControllerRig& r) {
             // The toggle arrives while the start is still pending. The discard is complete only
             // once the start has ended, so releaseAll has to follow the toggle before the state
             // is compared.
             r.controller().toggle();
             r.script.releaseAll();
         },
         Kind::Idle, {u"Recording discarded"_s}, 1},
        {"starting, the start fails",
         [](ControllerRig& r) {
             // The failure is armed before the start is held, so it surfaces only when the event
             // releases the start, after the feedback has been cleared.
             r.script.failStart = true;
             holdStart(r);
         },
         [](ControllerRig& r) { r.script.releaseAll(); }, Kind::Idle, {u"Couldn't start recording"_s}, 1},
        {"starting, system audio refused",
         [](ControllerRig& r) {
             r.permissions.status = SystemAudioPermission::Denied;
             // Without a countdown record() reaches the recorder's start within the event itself,
             // so the refusal shows without moving the clock. It ends in Idle and counts as a
             // close, unlike a hint given on the toolbar.
             r.defaults.set(u"recording.countdown"_s, QVariant::fromValue<qint64>(0));
             toNoScreen(r);
         },
         [](ControllerRig& r) { r.controller().record(); }, Kind::Idle,
         {u"Allow system audio recording in Settings, or turn it off"_s}, 1},
        {"recording, pause", toRecording, [](ControllerRig& r) { r.controller().pause(); }, Kind::Paused, {}, 0},
        {"paused, resume",
         [](ControllerRig& r) {
             r.recording().pause();
         },
         [](ControllerRig& r) { r.controller().resume(); }, Kind::Recording, {}, 0},
        {"recording, a failing pause saves",
         [](ControllerRig& r) {
             // A recorder that can't pause is stopped and what it has is kept: the row ends in
             // Idle with the saved text and no close counted.
             r.script.failPause = true;
             // With copying off a successful save is expected to report only that it was saved.
             r.defaults.set(u"recording.copy"_s, false);
             r.recording();
         },
         [](ControllerRig& r) { r.controller().pause(); }, Kind::Idle, {u"Saved to your account"_s}, 0},
        {"recording, toggle saves",
         [](ControllerRig& r) {
             r.defaults.set(u"recording.copy"_s, false);
             r.recording();
         },
         [](ControllerRig& r) { r.controller().toggle(); }, Kind::Idle, {u"Saved to your account"_s}, 0},
        {"recording, the recorder stops by itself",
         [](ControllerRig& r) {
             r.defaults.set(u"recording.copy"_s, false);
             r.recording();
         },
         [](ControllerRig& r) {
             r.script.unexpectedStop(Error{ErrorCode::Storage, u"disk full"_s});
             // Lets whatever the stop has queued run before the state is compared.
             QCoreApplication::processEvents();
         },
         Kind::Idle,
         {u"Recording stopped: the movie couldn't be written. Free some disk space and record again. "
          u"Saved to your account"_s},
         0},
        {"recording, the recorded window closes while copying links", [](ControllerRig& r) { r.recording(); },
         [](ControllerRig& r) {
             // Copying stays at the rig's setting here, and this reason already says that the
             // recording is saved, so no second sentence follows as it does for the full disk
             // above.
             r.script.unexpectedStop(Error{ErrorCode::NotFound, u"the recorded window closed"_s});
             QCoreApplication::processEvents();
         },
         Kind::Idle, {u"Recording stopped because the recorded window closed. What was recorded is saved"_s}, 0},
        {"recording, the screen is lost and the save fails",
         [](ControllerRig& r) {
             // Both failures share one text, the reason for the stop followed by the failed save.
             // As nothing was kept, the row also expects one close without saving.
             r.script.failStop = true;
             r.recording();
         },
         [](ControllerRig& r) {
             r.script.unexpectedStop(Error{ErrorCode::Network, u"the X connection was lost"_s});
             QCoreApplication::processEvents();
         },
         Kind::Idle,
         {u"Recording stopped: the screen can't be read any more. Start a new recording. "
          u"Couldn't save the recording"_s},
         1},
        {"recording, the save fails",
         [](ControllerRig& r) {
             r.script.failStop = true;
             r.recording();
         },
         [](ControllerRig& r) { r.controller().stop(); }, Kind::Idle, {u"Couldn't save the recording"_s}, 1},
        {"recording, discard", toRecording, [](ControllerRig& r) { r.controller().discard(); }, Kind::Idle,
         {u"Recording discarded"_s}, 1},
        {"paused, restart records again",
         [](ControllerRig& r) {
             // The take given up by a restart is not reported: no text and no close, although
             // discard() on its own gives both.
             r.recording().pause();
         },
         [](ControllerRig& r) { r.controller().restart(); }, Kind::Recording, {}, 0},
        {"recording, the delete question pauses", toRecording,
         [](ControllerRig& r) { r.controller().askDiscard(); }, Kind::Paused, {}, 0},
        {"saving, toggle waits for the save",
         [](ControllerRig& r) {
             r.recording();
             // Held only after the recording runs, so that the stop is what stays pending. Set
             // before recording(), it would hold the start and the controller would never get to
             // Saving.
             r.script.hold = true;
             r.controller().stop();
         },
         [](ControllerRig& r) { r.controller().toggle(); }, Kind::Saving, {}, 0},
        {"idle, close stays idle", [](ControllerRig&) {}, [](ControllerRig& r) { r.controller().close(); }, Kind::Idle,
         {}, 0},
    };
    for (const Transition& row : table) {
        SCOPED_TRACE(row.name);
        ControllerRig rig;
        row.from(rig);
        rig.feedback.clear();
        // The setup may have closed something already, so only the difference from here on is
        // compared.
        const int closedBefore = rig.closedWithoutSaving;
        row.event(rig);
        EXPECT_EQ(rawValue(rig.kind()), rawValue(row.to));
        EXPECT_EQ(rig.feedback, row.texts);
        EXPECT_EQ(rig.closedWithoutSaving - closedBefore, row.closedWithoutSaving);
        // Every change of the wish reached the owner.
        EXPECT_EQ(rig.reportedWish(), rig.controller().wantsEscape());
    }
}

// A finished save is not a close. After it the controller is idle, and neither close() nor
// escape() may add to the count, which would tell the owner that a saved recording was lost.
TEST_F(ControllerFixture, ClosingWhileAlreadyIdleOrAfterASaveNeverReportsAClose)
{
    recording().stop();
    EXPECT_EQ(kind(), Kind::Idle);
    controller().close();
    controller().escape();
    EXPECT_EQ(closedWithoutSaving, 0);
    EXPECT_EQ(saved.size(), 1);
}

// With three seconds set, the changes come at 0 s (3), 1 s (2) and 2 s (1), and the recorder is
// made at 3 s. Advancing by 999 ms and then 1 ms checks both sides of a boundary: nothing happens
// early and nothing comes late.
TEST_F(ControllerFixture, CountdownShowsEachSecondAndStartsOneSecondAfterTheLast)
{
    RecordingController& subject = configuring();
    QList<int> shown;
    QObject::connect(&subject, &RecordingController::stateChanged, [&] {
        if (subject.state().is(Kind::Countdown))
            shown << subject.state().secondsLeft;
    });
    // Drops the entries made by opening the toolbar, so the log starts at record(); the mid(2) at
    // the end relies on this.
    panels.log.clear();
    subject.record();
    EXPECT_EQ(shown, (QList<int>{3}));
    EXPECT_EQ(panels.log, (QStringList{u"-toolbar"_s, u"countdown:1"_s}));
    advance(999ms);
    EXPECT_EQ(shown, (QList<int>{3}));
    advance(1ms);
    advance(1s);
    EXPECT_EQ(shown, (QList<int>{3, 2, 1}));
    EXPECT_EQ(script.made, 0);
    advance(999ms);
    EXPECT_EQ(script.made, 0);
    advance(1ms);
    EXPECT_EQ(script.made, 1);
    EXPECT_EQ(kind(), Kind::Recording);
    // The card showed once, went before the start, and the controls came.
    EXPECT_EQ(panels.log.filter(u"countdown"_s), (QStringList{u"countdown:1"_s, u"-countdown"_s}));
    // Skips the two entries compared right after record(). The card's removal must come before the
    // first controls entry.
    EXPECT_EQ(panels.log.mid(2), (QStringList{u"-countdown"_s, u"controls"_s, u"controls"_s}));
}

TEST_F(ControllerFixture, ACancelInMidSecondStartsNothingAndKeepsTheTarget)
{
    RecordingController& subject = configuring();
    // A copy taken before the countdown, to compare with after the cancel. The assertion below
    // keeps two empty targets from passing as equal.
    const std::optional<RecordingTarget> target = subject.target();
    ASSERT_TRUE(target);
    subject.record();
    // Half a second into the second of three seconds, so a tick is still due when Escape comes.
    advance(1500ms);
    panels.log.clear();
    subject.escape();
    EXPECT_EQ(kind(), Kind::Configuring);
    EXPECT_EQ(subject.target(), target);
    EXPECT_EQ(panels.log, (QStringList{u"-countdown"_s, u"toolbar"_s}));
    // Well past the 1.5 s that were left: a tick surviving the cancel would have made a recorder
    // by now.
    advance(10s);
    EXPECT_EQ(script.made, 0);
    EXPECT_EQ(kind(), Kind::Configuring);
}

TEST_F(ControllerFixture, CountdownOfZeroOrLessIsSkipped)
{
    for (const qint64 seconds : {0, -1}) {
        SCOPED_TRACE(seconds);
        ControllerRig rig;
        rig.defaults.set(u"recording.countdown"_s, QVariant::fromValue(seconds));
        QList<Kind> kinds;
        RecordingController& subject = rig.configuring();
        // Connected after configuring(), so the list holds only what record() causes. Starting
        // must follow at once, with no Countdown between.
        QObject::connect(&subject, &RecordingController::stateChanged, [&] { kinds << subject.state().kind; });
        subject.record();
        EXPECT_EQ(kinds, (QList<Kind>{Kind::Starting, Kind::Recording}));
        EXPECT_TRUE(rig.panels.log.filter(u"countdown:"_s).isEmpty());
    }
}

// In the script's log a plain word is a call that has begun and the same word with a full stop is
// one that has ended. The controller's state runs ahead of the recorder: three requests take it to
// Saving while the recorder is still busy with the pause.
TEST_F(ControllerFixture, PauseResumeAndStopReachTheRecorderInOrderEachAfterThePreviousEnded)
{
    RecordingController& subject = recording();
    script.log.clear();
    // Set once the recorder runs, so its start is not held and the pause is the first pending
    // call.
    script.hold = true;
    subject.pause();
    subject.resume();
    subject.stop();
    EXPECT_EQ(kind(), Kind::Saving);  // the state moved at once
    EXPECT_EQ(script.log, QStringList{u"pause"_s});
    // Ending the pause starts the waiting resume within the same call, which is why both entries
    // appear together.
    script.releaseOne();
    EXPECT_EQ(script.log, (QStringList{u"pause"_s, u"pause."_s, u"resume"_s}));
    script.releaseOne();
    EXPECT_EQ(script.log, (QStringList{u"pause"_s, u"pause."_s, u"resume"_s, u"resume."_s, u"stop"_s}));
    // The state has been Saving since the stop was asked for, but the recording counts as saved
    // only when the recorder's stop has ended.
    EXPECT_TRUE(saved.isEmpty());
    script.releaseOne();
    EXPECT_EQ(script.log.last(), u"stop."_s);
    EXPECT_EQ(saved.size(), 1);
    EXPECT_EQ(kind(), Kind::Idle);
}

// A paused state stores the seconds reached, a running one the uptime at which an unbroken
// recording would have begun. Only uptime counts, so a sleeping computer adds nothing to the
// length.
TEST_F(ControllerFixture, ElapsedTimeGoesOnWhereThePauseLeftItAlsoWhenTheWallClockJumps)
{
    RecordingController& subject = recording();
    advance(10s);
    subject.pause();
    EXPECT_EQ(subject.state(), RecordingState::paused(10.0));
    advance(5s);
    clock.suspend(3600s);  // the wall clock moves an hour; uptime does not
    subject.resume();
    // Ten seconds in nanoseconds before now. The recording really began 15 s of uptime ago, so
    // resuming moves the start forward by the 5 s spent paused.
    EXPECT_EQ(subject.state(), RecordingState::recording(clock.uptimeNanoseconds() - 10'000'000'000ULL));
    EXPECT_DOUBLE_EQ(subject.elapsedSeconds(), 10.0);
    advance(2s);
    clock.suspend(7200s);
    // 10 s before the pause and 2 s after it; the three hours of suspension in total leave no
    // trace.
    EXPECT_DOUBLE_EQ(subject.elapsedSeconds(), 12.0);
    subject.resume();  // while recording: nothing
    subject.pause();
    subject.pause();  // while paused: nothing
    EXPECT_EQ(subject.state(), RecordingState::paused(12.0));
}

TEST_F(ControllerFixture, StartOptionsCarryTheSourcesTheBubbleAndTheStoredOwnWindowsChoice)
{
    defaults.set(u"showCorvaneeInRecordings"_s, true);
    defaults.set(u"recording.quality"_s, u"qhd"_s);
    applicationMicrophone = headset.uid;
    RecordingController& subject = configuring();
    subject.setShowsCorvane(false);  // the start reads the stored key, not the property
    // Written after the setter call, so the stored value is true when record() reads it, whatever
    // the setter left there.
    defaults.set(u"showCorvaneeInRecordings"_s, true);
    subject.setSystemAudio(false);
    // Makes record() reach the recorder within the call, so the start options can be read without
    // moving the clock.
    subject.setCountdown(0);
    subject.record();
    ASSERT_TRUE(script.startOptions);
    const RecordingOptions& options = *script.startOptions;
    EXPECT_EQ(options.source, RecordingSource(DisplaySource{1}));
    EXPECT_FALSE(options.systemAudio);
    EXPECT_TRUE(options.microphone);
    EXPECT_EQ(options.microphoneUID, headset.uid);
    EXPECT_TRUE(options.includesCorvane);
    // The stored quality "qhd" becomes a limit of 1440 on the shorter side.
    EXPECT_EQ(options.maxShortSide, 1440);
    EXPECT_TRUE(options.showsCursor);
    EXPECT_TRUE(ScreenSharePrivacy::isRecordingWithCorvane());
    subject.discard();
    // The flag is asked for without an object, so one left set would outlast this recording and
    // reach later tests in the same process.
    EXPECT_FALSE(ScreenSharePrivacy::isRecordingWithCorvane());
}

TEST_F(ControllerFixture, ABubbleOnScreenIsTheFirstOwnWindowKept)
{
    defaults.set(u"recording.camera"_s, true);
    defaults.set(u"recording.countdown"_s, QVariant::fromValue<qint64>(0));
    RecordingController& subject = configuring();
    // The bubble's window comes up some time after the toolbar. Recording before it has an ID
    // would leave nothing to put into the list of own windows.
    ASSERT_TRUE(waitUntil([this] { return bubble.windowID().has_value(); }));
    subject.record();
    ASSERT_TRUE(script.startOptions);
    ASSERT_FALSE(script.startOptions->includedOwnWindows.isEmpty());
    EXPECT_EQ(script.startOptions->includedOwnWindows.first(), *bubble.windowID());
    EXPECT_FALSE(script.startOptions->microphoneUID);  // none chosen: the default input
}

TEST_F(ControllerFixture, QuitSavesARunningRecordingAndGivesUpAfterItsLimit)
{
    defaults.set(u"recording.copy"_s, false);
    recording().saveBeforeQuit();
    EXPECT_EQ(kind(), Kind::Idle);
    EXPECT_EQ(saved.size(), 1);

    // A second rig, because this half needs a recorder whose stop hangs while the first half needs
    // one that ends.
    ControllerRig hung;
    RecordingController& subject = hung.recording();
    hung.script.hold = true;  // the recorder's stop never ends on its own
    // The clock moves only when told to, so the limit has to pass while saveBeforeQuit is waiting.
    // The timer fires once that wait runs the event loop; without it the wait would not reach its
    // limit.
    QTimer::singleShot(0, [&hung] { hung.clock.advance(RecordingController::quitSaveLimit); });
    subject.saveBeforeQuit();
    // Giving up leaves the save unfinished: the state stays at Saving and nothing is reported as
    // saved.
    EXPECT_EQ(subject.state().kind, Kind::Saving);
    EXPECT_TRUE(hung.saved.isEmpty());
}

}  // namespace
}  // namespace corvane::test
