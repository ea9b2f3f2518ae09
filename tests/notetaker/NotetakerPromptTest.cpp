/*
 * Drives a notetaker controller through a test harness and checks what it does with detected calls
 * and stored preferences. The prompt tests feed it call starts and ends, then compare the offered
 * call, the note's state and the window calls and log lines the harness recorded. The preference
 * tests write values to the harness's stored defaults and check what the controller reads at
 * start, on reload and when a note ends, and what its setters write back. Those recordings pile up
 * over a harness's life, so tests clear them just before the step whose output they compare in
 * full.
 */
#include "NotetakerHarness.h"

#include "support/FakeAudioSystem.h"
#include "support/FakeBrowserTabs.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace corvane {
namespace {

using test::NotetakerHarness;
using Meeting = MeetingDetector::Meeting;
using State = NotetakerController::State;

// A third call, distinct from the harness's Zoom and Meet ones, for the row where one offer
// replaces another. Its time is a fixed UTC moment, so it does not depend on when or where the
// test runs.
Meeting teamsCall()
{
    return {u"Microsoft Teams"_s, u"teams"_s, QDateTime(QDate(2026, 1, 1), QTime(9, 5), Qt::UTC), std::nullopt};
}

// The prompt's whole life on a manual clock: when a call is offered, when an offer is withdrawn, and
// what a call's end does to the note it belongs to. Each row starts from a fresh controller, runs its
// steps, and ends with the prompt's window calls, the offered call and the note's state.
TEST(NotetakerPrompt, WhenCallsAreOfferedAndWithdrawn)
{
    // The rows' lambdas capture these by reference, so they are declared before the table and
    // outlive it.
    const Meeting zoom = NotetakerHarness::zoomCall();
    const Meeting meet = NotetakerHarness::meetCall();
    const struct {
        const char* name;
        std::function<void(NotetakerHarness&)> steps;
        // The complete list in order, not a subset: one extra present or hide fails the row.
        QStringList promptCalls;
        // No value means that no call may be on offer when the steps are done.
        std::optional<QString> offered;  // the service of `detected`
        State state;
    } rows[] = {
        {"a call while idle is offered", [&](auto& h) { h.controller->meetingStarted(zoom); },
         {u"prompt.present"_s}, u"Zoom"_s, State::Idle},
        {"a call while recording is ignored",
         [&](auto& h) {
             // The note belongs to Meet and the starting call is Zoom, so even a different call is
             // not offered while a note records.
             h.controller->begin(meet);
             h.controller->meetingStarted(zoom);
         },
         {}, std::nullopt, State::Recording},
        {"the paused note's own call coming back is not offered",
         [&](auto& h) {
             h.controller->begin(zoom);
             h.controller->pause(u"Pause"_s);
             // The start matches the paused note's own call, so it raises callIsBack() instead of
             // the prompt.
             h.controller->meetingStarted(zoom);
             EXPECT_TRUE(h.controller->callIsBack());
         },
         {}, std::nullopt, State::Paused},
        {"the same application for another service while paused is offered",
         [&](auto& h) {
             h.controller->begin(zoom);
             h.controller->pause(u"Pause"_s);
             // Only the service differs. That is enough to make it a new call here, whereas the
             // end of a call is matched by application alone, as a later test checks.
             Meeting webinar = zoom;
             webinar.service = u"Zoom Webinar"_s;
             h.controller->meetingStarted(webinar);
             EXPECT_FALSE(h.controller->callIsBack());
         },
         {u"prompt.present"_s}, u"Zoom Webinar"_s, State::Paused},
        {"snoozed: a call 119 s later gets nothing",
         [&](auto& h) {
             h.controller->meetingStarted(zoom);
             h.controller->snooze();
             // One second short of the 120 s snooze, so Meet is dropped: the single present is
             // Zoom's and the hide comes from the snooze.
             h.clock.advance(119s);
             h.controller->meetingStarted(meet);
         },
         {u"prompt.present"_s, u"prompt.hide"_s}, std::nullopt, State::Idle},
        {"snoozed: a call 120 s later is offered",
         [&](auto& h) {
             h.controller->meetingStarted(zoom);
             h.controller->snooze();
             // The limit itself counts as over: at exactly 120 s the next call is offered, which
             // gives the second present.
             h.clock.advance(120s);
             h.controller->meetingStarted(meet);
         },
         {u"prompt.present"_s, u"prompt.hide"_s, u"prompt.present"_s}, u"Google Meet"_s, State::Idle},
        {"snoozed: time asleep counts",
         [&](auto& h) {
             h.controller->meetingStarted(zoom);
             h.controller->snooze();
             // The clock is suspended rather than advanced, and the result must equal the row
             // above. A snooze timed by a clock that stops during sleep would still be running
             // here.
             h.clock.suspend(120s);
             h.controller->meetingStarted(meet);
         },
         {u"prompt.present"_s, u"prompt.hide"_s, u"prompt.present"_s}, u"Google Meet"_s, State::Idle},
        {"turning detection off withdraws the offer, turning it on offers nothing",
         [&](auto& h) {
             h.controller->meetingStarted(zoom);
             h.controller->setAutoDetectsMeetings(false);
             // Meet starts while detection is off and is not kept for later: turning detection
             // back on adds no second present.
             h.controller->meetingStarted(meet);
             h.controller->setAutoDetectsMeetings(true);
         },
         {u"prompt.present"_s, u"prompt.hide"_s}, std::nullopt, State::Idle},
        {"the offered call ending withdraws it",
         [&](auto& h) {
             h.controller->meetingStarted(zoom);
             h.controller->meetingEnded(zoom);
         },
         {u"prompt.present"_s, u"prompt.hide"_s}, std::nullopt, State::Idle},
        {"a second call replaces the first, whose end leaves it shown",
         [&](auto& h) {
             h.controller->meetingStarted(zoom);
             h.controller->meetingStarted(teamsCall());
             // Zoom is no longer the offered call, so its end matches nothing. The replacement
             // itself shows as two presents with no hide between them.
             h.controller->meetingEnded(zoom);
         },
         {u"prompt.present"_s, u"prompt.present"_s}, u"Microsoft Teams"_s, State::Idle},
        {"dismissing withdraws it",
         [&](auto& h) {
             h.controller->meetingStarted(zoom);
             h.controller->dismissPrompt();
         },
         {u"prompt.present"_s, u"prompt.hide"_s}, std::nullopt, State::Idle},
        {"a note started by hand hides it and keeps nothing of it",
         [&](auto& h) {
             h.controller->meetingStarted(zoom);
             h.controller->startOrShow();
             // The note has no meeting although a call was on offer. The window is hidden, yet
             // detected() still holds Zoom, so hiding the prompt and dropping the offer are
             // separate effects.
             EXPECT_FALSE(h.controller->meeting());
         },
         {u"prompt.present"_s, u"prompt.hide"_s}, u"Zoom"_s, State::Recording},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new harness for each row keeps a snooze, a stored setting or a running note from
        // leaking into the next one.
        NotetakerHarness h;
        row.steps(h);
        // The list also records calls for other windows, such as the panel's, so it is narrowed to
        // the prompt's before the exact comparison.
        EXPECT_EQ(h.windowCalls.filter(u"prompt."_s), row.promptCalls);
        EXPECT_EQ(h.controller->detected() ? std::optional(h.controller->detected()->service) : std::nullopt,
                  row.offered);
        EXPECT_EQ(h.controller->state(), row.state);
    }
}

TEST(NotetakerPrompt, AcceptingWhilePausedEndsTheOldNoteAndBeginsOneForTheCall)
{
    NotetakerHarness h;
    h.controller->begin(NotetakerHarness::zoomCall());
    // Taken before accepting, because afterwards the current note is the new one and the old one
    // can only be found by this id.
    const QString old = h.currentId();
    h.controller->pause(u"Pause"_s);
    h.controller->meetingStarted(NotetakerHarness::meetCall());
    EXPECT_EQ(h.controller->promptTitle(), u"Google Meet · Chromium"_s);
    // With the earlier lines gone, the first entry must be the old note's end and the last the new
    // note's start, which fixes the order of the two.
    h.logs.clear();
    h.controller->acceptPrompt();
    EXPECT_FALSE(h.controller->detected());
    EXPECT_EQ(h.controller->promptTitle(), u"Meeting detected"_s);
    EXPECT_EQ(h.controller->state(), State::Recording);
    EXPECT_EQ(h.controller->meeting(), NotetakerHarness::meetCall());
    EXPECT_TRUE(h.store->record(old)->endedAt);
    EXPECT_EQ(h.notetakerLogs().first(), u"notetaker encerrou (nota nova): "_s + old);
    EXPECT_EQ(h.notetakerLogs().last(),
              u"notetaker começou: Google Meet no Chromium, mic ligado, áudio do sistema todo"_s);
    EXPECT_EQ(h.windowCalls.filter(u"prompt."_s).last(), u"prompt.hide"_s);
}

TEST(NotetakerPrompt, TheEndOfTheNotesCallPausesOrEndsItByTheSetting)
{
    const Meeting zoom = NotetakerHarness::zoomCall();
    Meeting sameApplication = zoom;
    sameApplication.service = u"Zoom Webinar"_s;  // matched by application alone
    // All four combinations of the setting and the note's state. A note that is already paused
    // logs no second pause: the last row goes straight from the call's end to the note's end.
    const struct {
        bool stopsWhenCallEnds;
        bool paused;
        State after;
        QStringList logs;
    } rows[] = {
        {false, false, State::Paused, {u"notetaker pausou (a call soltou o mic): mic 0.0s, sistema 0.0s"_s}},
        {false, true, State::Paused, {}},
        {true, false, State::Idle,
         {u"notetaker: a call acabou, encerrando"_s, u"notetaker pausou (encerrada): mic 0.0s, sistema 0.0s"_s,
          u"notetaker encerrou (encerrada): {id}"_s}},
        {true, true, State::Idle, {u"notetaker: a call acabou, encerrando"_s, u"notetaker encerrou (encerrada): {id}"_s}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.stopsWhenCallEnds ? "stops" : "pauses") + (row.paused ? ", paused" : ", recording"));
        NotetakerHarness h;
        // Set before the note begins, so the choice is in place when the call ends.
        h.controller->setStopsWhenCallEnds(row.stopsWhenCallEnds);
        h.controller->begin(zoom);
        const QString id = h.currentId();
        if (row.paused)
            h.controller->pause(u"Pause"_s);
        h.controller->meetingStarted(zoom);  // back: a paused note's call is marked
        h.logs.clear();
        // Only what meetingEnded() causes may remain, since the logs are compared whole and the
        // panel call is searched for below.
        h.windowCalls.clear();
        h.controller->meetingEnded(sameApplication);
        EXPECT_EQ(h.controller->state(), row.after);
        // In the paused rows the start above had marked the call as back, so this checks that its
        // end takes the mark away again.
        EXPECT_FALSE(h.controller->callIsBack());
        QStringList expected = row.logs;
        // The id is known only once the note exists, so the table holds a placeholder that is
        // filled in here.
        expected.replaceInStrings(u"{id}"_s, id);
        EXPECT_EQ(h.notetakerLogs(), expected);
        // The panel leaves the screen only when the note ends. A note that is merely paused keeps
        // it.
        EXPECT_EQ(h.windowCalls.contains(u"panel.orderOut"_s), row.stopsWhenCallEnds);
    }
    // A note begun by hand has no call to end.
    NotetakerHarness h;
    // The stricter setting is chosen on purpose: if any call's end could reach this note, it would
    // finish instead of still recording.
    h.controller->setStopsWhenCallEnds(true);
    h.controller->begin(std::nullopt);
    h.controller->meetingEnded(zoom);
    EXPECT_EQ(h.controller->state(), State::Recording);
}

TEST(NotetakerPrompt, SettingsHideThePromptBeforeTheShellOpensThem)
{
    NotetakerHarness h;
    int opened = 0;
    // The checks run inside the callback, so they see the state at the moment the shell is asked
    // to open its settings. The counter proves that the callback ran at all, since otherwise its
    // checks would be skipped unnoticed.
    h.controller->setOpenSettings([&] {
        ++opened;
        EXPECT_FALSE(h.controller->detected());
        EXPECT_EQ(h.windowCalls.last(), u"prompt.hide"_s);
    });
    h.controller->meetingStarted(NotetakerHarness::zoomCall());
    h.controller->openSettings();
    EXPECT_EQ(opened, 1);
}

TEST(NotetakerPrompt, TheDetectorsCallsReachTheController)
{
    test::FakeAudioSystem audio;
    // Declared before the harness, which is given a pointer to it, so the detector is destroyed
    // after the harness and its controller.
    MeetingDetector detector(audio, std::make_shared<test::FakeBrowserTabs>());
    NotetakerHarness h({.detector = &detector});
    detector.onStarted(NotetakerHarness::zoomCall());
    EXPECT_EQ(h.controller->detected(), NotetakerHarness::zoomCall());
    detector.onEnded(NotetakerHarness::zoomCall());
    EXPECT_FALSE(h.controller->detected());
    h.controller.reset();
    detector.onStarted(NotetakerHarness::zoomCall());  // held weakly: nothing happens
}

// How each preference is read from what is stored: Booleans strictly (anything else is the default),
// "notetaker.stopWhenCallEnds" as the platform reads a Boolean, the length as an integer only.
TEST(NotetakerPreferences, StoredValuesAreReadAsThePlatformWould)
{
    // Each row pairs a stored value with a getter, wrapped in QVariant so that Booleans and
    // integers share one table. A value of the wrong type gives the default: the string "90" and
    // the double 90.0 both read as 120 minutes, and only the integer 90 reads as 90.
    const struct {
        const char* key;
        QVariant stored;  // invalid: absent
        std::function<QVariant(const NotetakerController&)> read;
        QVariant expected;
    } rows[] = {
        {"notetaker.autoDetect", u"no"_s, [](auto& c) { return QVariant(c.autoDetectsMeetings()); }, true},
        {"notetaker.autoDetect", false, [](auto& c) { return QVariant(c.autoDetectsMeetings()); }, false},
        {"notetaker.autoDetect", 0, [](auto& c) { return QVariant(c.autoDetectsMeetings()); }, true},
        {"notetaker.microphone", u"off"_s, [](auto& c) { return QVariant(c.recordsMicrophone()); }, true},
        {"notetaker.systemAudio", false, [](auto& c) { return QVariant(c.recordsSystemAudio()); }, false},
        {"notetaker.transcribeLive", 0.0, [](auto& c) { return QVariant(c.transcribesLive()); }, true},
        {"notetaker.maxLength", u"90"_s, [](auto& c) { return QVariant(c.maxLengthMinutes()); }, qint64(120)},
        {"notetaker.maxLength", 90.0, [](auto& c) { return QVariant(c.maxLengthMinutes()); }, qint64(120)},
        {"notetaker.maxLength", qint64(90), [](auto& c) { return QVariant(c.maxLengthMinutes()); }, qint64(90)},
        {"notetaker.maxLength", QVariant(), [](auto& c) { return QVariant(c.maxLengthMinutes()); }, qint64(120)},
        {"notetaker.stopWhenCallEnds", QVariant(), [](auto& c) { return QVariant(c.stopsWhenCallEnds()); }, false},
        {"notetaker.stopWhenCallEnds", 1, [](auto& c) { return QVariant(c.stopsWhenCallEnds()); }, true},
        {"notetaker.stopWhenCallEnds", true, [](auto& c) { return QVariant(c.stopsWhenCallEnds()); }, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.key) + " = " + row.stored.toString().toStdString());
        NotetakerHarness atStart({}, [&](Defaults& defaults) {
            if (row.stored.isValid()) {
                // An ASSERT inside a lambda returns from the lambda alone, so a failed write is
                // reported but the row carries on.
                ASSERT_TRUE(defaults.set(QString::fromLatin1(row.key), row.stored));
            }
        });
        EXPECT_EQ(row.read(*atStart.controller), row.expected);
        // A reload reads the same way.
        NotetakerHarness reloaded;
        if (row.stored.isValid()) {
            // Stored after the controller has started, so the expected value has to come from the
            // reload below and not from the read at start.
            ASSERT_TRUE(reloaded.defaults.set(QString::fromLatin1(row.key), row.stored));
        }
        reloaded.controller->reloadPreferences();
        EXPECT_EQ(row.read(*reloaded.controller), row.expected);
    }
}

// Settings from the account during a note: three apply at once; the note's sources and live
// transcription keep what the note began with, and the stored values apply once it ends.
TEST(NotetakerPreferences, AReloadDuringANoteDefersOnlyTheSources)
{
    NotetakerHarness h;
    h.controller->meetingStarted(NotetakerHarness::zoomCall());
    h.controller->acceptPrompt();
    // Each value is the opposite of, or differs from, the one in force, for example 60 against 120
    // minutes, so a value that was applied can be told from one that was held back.
    for (const auto& [key, value] : {std::pair{"notetaker.microphone", QVariant(false)},
                                     std::pair{"notetaker.transcribeLive", QVariant(false)},
                                     std::pair{"notetaker.stopWhenCallEnds", QVariant(true)},
                                     std::pair{"notetaker.maxLength", QVariant(qint64(60))},
                                     std::pair{"notetaker.autoDetect", QVariant(false)}})
        ASSERT_TRUE(h.defaults.set(QString::fromLatin1(key), value));
    // Watches from before the reload to after the note's end: the count must stay 0 while the note
    // lives and reach 1 once the stored choice takes effect.
    QSignalSpy sourcesChanged(h.controller.get(), &NotetakerController::recordsMicrophoneChanged);
    h.controller->reloadPreferences();
    EXPECT_TRUE(h.controller->stopsWhenCallEnds());
    EXPECT_EQ(h.controller->maxLengthMinutes(), 60);
    EXPECT_FALSE(h.controller->autoDetectsMeetings());
    EXPECT_TRUE(h.controller->recordsMicrophone());
    EXPECT_TRUE(h.controller->transcribesLive());
    h.controller->pause(u"Pause"_s);
    h.controller->resume();
    EXPECT_TRUE(h.capture.calls.contains(u"mic.start:default"_s));
    EXPECT_EQ(sourcesChanged.count(), 0);

    // Ending the note is what applies the held-back values. No second reload is needed.
    h.controller->finishNote(u"encerrada"_s);
    EXPECT_FALSE(h.controller->recordsMicrophone());
    EXPECT_FALSE(h.controller->transcribesLive());
    EXPECT_EQ(sourcesChanged.count(), 1);
    // The next note records without them.
    h.capture.calls.clear();
    // The capture calls were cleared first, so the empty filters speak for this note alone. System
    // audio was never switched off, which leaves the note one source to record.
    h.controller->begin(std::nullopt);
    EXPECT_TRUE(h.capture.calls.filter(u"mic.start"_s).isEmpty());
    EXPECT_TRUE(h.capture.calls.filter(u"transcribers.start"_s).isEmpty());
    EXPECT_EQ(h.notetakerLogs().last(), u"notetaker começou: sem reunião, mic desligado, áudio do sistema todo"_s);
}

TEST(NotetakerPreferences, SettersStoreWhatTheyChangeAndNotifyOnlyChanges)
{
    NotetakerHarness h;
    QSignalSpy maxLength(h.controller.get(), &NotetakerController::maxLengthMinutesChanged);
    h.controller->setMaxLengthMinutes(120);
    EXPECT_EQ(maxLength.count(), 0);
    EXPECT_EQ(h.defaults.kind(u"notetaker.maxLength"_s), Defaults::Kind::Integer);  // stored even unchanged
    // A negative length is stored as given, without clamping, and counts as a change from 120.
    h.controller->setMaxLengthMinutes(-5);
    EXPECT_EQ(maxLength.count(), 1);
    EXPECT_EQ(h.defaults.integer(u"notetaker.maxLength"_s), -5);
    h.controller->setStopsWhenCallEnds(true);
    EXPECT_EQ(h.defaults.kind(u"notetaker.stopWhenCallEnds"_s), Defaults::Kind::Bool);
    QSignalSpy autoDetect(h.controller.get(), &NotetakerController::autoDetectsMeetingsChanged);
    // Detection is already on, so nothing is signalled, yet the stored value must read back as
    // true.
    h.controller->setAutoDetectsMeetings(true);
    EXPECT_EQ(autoDetect.count(), 0);
    EXPECT_TRUE(h.defaults.boolValue(u"notetaker.autoDetect"_s));
}

}  // namespace
}  // namespace corvane
