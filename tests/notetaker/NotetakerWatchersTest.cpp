/*
 * Drives a NotetakerController through the harness, whose clock moves only when told to, to pin
 * what its periodic passes do during a note: warn of a silent microphone, follow the application's
 * microphone, and warn near the maximum length and end the note there. Silence and microphone
 * passes come every 2 s, length passes every 5 s, so the tests stop just before a pass and then on
 * it. Silence is measured by the clock since the last sound, but length by the audio written to a
 * track. Length tests therefore feed the track first and then advance the clock to let a pass see
 * it.
 */
#include "NotetakerHarness.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <limits>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace corvane {
namespace {

using test::NotetakerHarness;
using State = NotetakerController::State;

const QString silenceLine = u"notetaker: 1 min sem som no mic (USB Mic)"_s;

TEST(NotetakerWatchers, SilenceIsRaisedAtTheFirstPassAfterAMinuteAndClearedByAnySound)
{
    NotetakerHarness h;
    h.controller->begin(std::nullopt);
    // Attached after begin(), so it counts only the changes the passes and levels cause from here
    // on.
    QSignalSpy silent(h.controller.get(), &NotetakerController::micSeemsSilentChanged);
    h.clock.advance(60s);  // the pass at 60 s: not more than a minute yet
    EXPECT_FALSE(h.controller->micSeemsSilent());
    h.clock.advance(2s);
    EXPECT_TRUE(h.controller->micSeemsSilent());
    EXPECT_EQ(h.notetakerLogs().filter(u"sem som"_s), QStringList{silenceLine});
    h.clock.advance(10s);
    // The passes from 64 s to 72 s find the same silence and must not signal it again.
    EXPECT_EQ(silent.count(), 1);
    EXPECT_EQ(h.notetakerLogs().filter(u"sem som"_s).size(), 1);  // said once

    Q_EMIT h.capture.microphoneLevel(0.02f);  // near-silence is no sound
    EXPECT_TRUE(h.controller->micSeemsSilent());
    Q_EMIT h.capture.microphoneLevel(0.021f);
    EXPECT_FALSE(h.controller->micSeemsSilent());  // at once, not at the next pass
    EXPECT_FLOAT_EQ(h.controller->micLevel(), 0.021f);
    // The sound came at 72 s and restarted the minute: the pass at 132 s sees exactly 60 s, the
    // one at 134 s sees more.
    h.clock.advance(60s);
    EXPECT_FALSE(h.controller->micSeemsSilent());
    h.clock.advance(2s);
    EXPECT_TRUE(h.controller->micSeemsSilent());

    // Turning away from recording clears it and stops the watch.
    h.controller->pause(u"Pause"_s);
    EXPECT_FALSE(h.controller->micSeemsSilent());
    EXPECT_FLOAT_EQ(h.controller->micLevel(), 0.0f);
    h.clock.advance(120s);
    EXPECT_FALSE(h.controller->micSeemsSilent());
}

TEST(NotetakerWatchers, ADismissedWarningStaysOffUntilTheNotesMicrophoneChanges)
{
    NotetakerHarness h;
    h.controller->begin(std::nullopt);
    h.clock.advance(62s);
    ASSERT_TRUE(h.controller->micSeemsSilent());
    h.controller->dismissSilenceWarning();
    EXPECT_FALSE(h.controller->micSeemsSilent());
    // The dismissal belongs to the note, not to one stretch of recording, so a pause and resume
    // must not bring the warning back.
    h.controller->pause(u"Pause"_s);
    h.controller->resume();
    h.clock.advance(300s);
    EXPECT_FALSE(h.controller->micSeemsSilent());

    // A new device allows the warning again and also restarts the silent minute. With the old
    // count kept, 362 s by now, the very next pass would warn about a microphone just chosen.
    h.controller->setNoteMicrophone(u"headset"_s);
    EXPECT_EQ(h.capture.calls.last(), u"mic.follow:headset"_s);
    EXPECT_EQ(h.notetakerLogs().last(), u"notetaker: mic da nota trocado pra headset"_s);
    h.clock.advance(60s);
    EXPECT_FALSE(h.controller->micSeemsSilent());
    h.clock.advance(2s);
    EXPECT_TRUE(h.controller->micSeemsSilent());

    // The next note starts with the warning allowed again, and following the application's microphone.
    h.controller->dismissSilenceWarning();
    h.controller->finishNote(u"encerrada"_s);
    h.controller->begin(std::nullopt);
    EXPECT_FALSE(h.controller->noteMicrophone());
    h.clock.advance(62s);
    EXPECT_TRUE(h.controller->micSeemsSilent());
}

TEST(NotetakerWatchers, TheApplicationsMicrophoneReachesANoteWithoutAChoiceOfItsOwn)
{
    NotetakerHarness h;
    std::optional<QString> applicationMicrophone = u"desk-mic"_s;
    // The controller gets a function, not a value, and nothing tells it of a change: a pass has to
    // ask again, which is why the new device shows after 2 s and not after 1 s.
    h.controller->setPreferredMicrophone([&] { return applicationMicrophone; });
    h.controller->begin(std::nullopt);
    EXPECT_EQ(h.capture.calls.filter(u"mic."_s), QStringList{u"mic.start:desk-mic"_s});

    applicationMicrophone = u"usb-mic"_s;
    h.clock.advance(1s);
    EXPECT_EQ(h.capture.preferredDeviceUID(), u"desk-mic"_s);
    h.clock.advance(1s);
    EXPECT_EQ(h.capture.preferredDeviceUID(), u"usb-mic"_s);
    applicationMicrophone = std::nullopt;  // the system default
    h.clock.advance(2s);
    EXPECT_EQ(h.capture.calls.last(), u"mic.follow:default"_s);

    // The note's own choice (the system default here) holds against the application's.
    h.controller->setNoteMicrophone(std::nullopt);
    // Two levels of optional: an engaged choice with nothing inside is the system default chosen
    // for this note, while an empty choice means the note follows the application.
    EXPECT_EQ(h.controller->noteMicrophone(), NotetakerController::MicrophoneChoice(std::in_place));
    applicationMicrophone = u"desk-mic"_s;
    // Cleared so that five passes can be seen to ask for nothing, and so that the earlier follow
    // calls do not count in the check made while paused.
    h.capture.calls.clear();
    h.clock.advance(10s);
    EXPECT_TRUE(h.capture.calls.isEmpty());
    EXPECT_EQ(h.capture.preferredDeviceUID(), std::nullopt);

    // Chosen while paused, it is only kept until the microphone starts again.
    h.controller->pause(u"Pause"_s);
    h.controller->setNoteMicrophone(u"headset"_s);
    EXPECT_TRUE(h.capture.calls.filter(u"mic.follow"_s).isEmpty());
    h.controller->resume();
    EXPECT_EQ(h.capture.calls.filter(u"mic.start"_s).last(), u"mic.start:headset"_s);
}

TEST(NotetakerWatchers, TheMicrophoneLabelNamesTheCallsOwnInput)
{
    NotetakerHarness h;
    // A copy, because the harness's device is reset at the end of the test.
    const AudioInputDevice captured = *h.capture.device;
    const struct {
        const char* name;
        std::optional<AudioInputDevice> callInput;
        std::optional<QString> source;
    } rows[] = {
        {"the same device", captured, u"USB Mic · same mic as the call"_s},
        {"another device", AudioInputDevice{9, u"hw-mic"_s, u"Laptop Mic"_s}, u"USB Mic · call uses Laptop Mic"_s},
        {"the call records nothing", std::nullopt, u"USB Mic"_s},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The last row needs the map empty, or the call would still be found on the previous row's
        // microphone.
        h.capture.inputsByProcess.clear();
        if (row.callInput)
            h.capture.inputsByProcess.insert(4242, *row.callInput);
        h.controller->begin(NotetakerHarness::zoomCall());
        EXPECT_EQ(h.controller->micSource(), row.source);
        EXPECT_EQ(h.controller->micName(), u"USB Mic"_s);
        h.controller->finishNote(u"x"_s);
    }
    // No input device at all.
    h.capture.device.reset();
    h.controller->begin(std::nullopt);
    EXPECT_FALSE(h.controller->micSource());
    EXPECT_TRUE(h.notetakerLogs().contains(u"notetaker: mic nenhum"_s));
    // The silence watch runs without a device too, with a dash in place of its name.
    h.clock.advance(62s);
    EXPECT_EQ(h.notetakerLogs().last(), u"notetaker: 1 min sem som no mic (-)"_s);
}

// Two hours of recorded time, made of silence a track writer fills in without keeping it.
class LengthWatch : public ::testing::Test {
protected:
    LengthWatch() { h.controller->begin(NotetakerHarness::zoomCall()); h.markNoteStart(); }

    // The mic track reaches `seconds` of recording: its last second arrives, the rest is filled in.
    void recordUntil(int seconds)
    {
        ASSERT_TRUE(h.capture.micTrack);
        // One second of audio placed at `seconds - 1` ends exactly at `seconds`: 6900 feeds the
        // second from 6899 to 6900.
        h.feed(*h.capture.micTrack, seconds - 1, 1.0);
    }

    NotetakerHarness h{{.countingTracks = true}};
};

// The starting limit is 120 minutes, 7200 s, so the warning begins at 7200 - 300 = 6900 s. Both
// bounds are inclusive, hence the tries one second below each.
TEST_F(LengthWatch, NearAtTheLastFiveMinutesAndEndedAtTheLimit)
{
    recordUntil(6899);
    h.clock.advance(5s);
    EXPECT_FALSE(h.controller->nearMaxLength());
    recordUntil(6900);
    h.clock.advance(4s);
    EXPECT_FALSE(h.controller->nearMaxLength());  // between passes
    h.clock.advance(1s);
    EXPECT_TRUE(h.controller->nearMaxLength());
    recordUntil(7199);
    h.clock.advance(5s);
    EXPECT_EQ(h.controller->state(), State::Recording);
    recordUntil(7200);
    // Emptied so that the first line left is the one about the limit, ahead of the note's closing
    // line.
    h.logs.clear();
    h.clock.advance(5s);
    EXPECT_EQ(h.controller->state(), State::Idle);
    EXPECT_FALSE(h.controller->nearMaxLength());
    ASSERT_GE(h.notetakerLogs().size(), 2);
    EXPECT_EQ(h.notetakerLogs().first(), u"notetaker: chegou no limite de 120 min"_s);
    EXPECT_TRUE(h.notetakerLogs().last().startsWith(u"notetaker encerrou (encerrada): "_s));
    h.clock.advance(6s);  // the follow-up
    EXPECT_EQ(h.clock.pendingTimers(), 0u);  // nothing keeps running once the note is over
}

TEST_F(LengthWatch, APausedNoteKeepsWatchingButDoesNotGrow)
{
    recordUntil(6000);
    h.controller->pause(u"Pause"_s);
    // If paused time counted, 6000 + 3600 = 9600 s would be past the limit and the note would have
    // ended.
    h.clock.advance(3600s);
    EXPECT_EQ(h.controller->state(), State::Paused);
    EXPECT_FALSE(h.controller->nearMaxLength());
    // Lowered below what is recorded: the note ends at the next pass.
    h.controller->setMaxLengthMinutes(60);
    h.clock.advance(4s);
    EXPECT_EQ(h.controller->state(), State::Paused);
    h.clock.advance(1s);
    EXPECT_EQ(h.controller->state(), State::Idle);
    EXPECT_TRUE(h.notetakerLogs().contains(u"notetaker: chegou no limite de 60 min"_s));
}

TEST_F(LengthWatch, LimitsBelowOneOrBeyondAnyRecordingNeverWarn)
{
    // Already past the starting 7200 s, but the clock has not moved, so no pass sees it before the
    // loop sets its first limit.
    recordUntil(7300);
    // Anything below one means no limit. The two large values do not fit in 64 bits once turned
    // into seconds: the maximum times 60 would wrap to -60, a limit that any recording has passed,
    // and `max / 60 + 1` is the first count of minutes to overflow.
    for (const qint64 minutes : {qint64(0), qint64(-5), std::numeric_limits<qint64>::min(),
                                 std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::max() / 60 + 1}) {
        SCOPED_TRACE(minutes);
        h.controller->setMaxLengthMinutes(minutes);
        h.clock.advance(5s);
        EXPECT_EQ(h.controller->state(), State::Recording);
        EXPECT_FALSE(h.controller->nearMaxLength());
    }
    // Back to a limit already passed.
    h.controller->setMaxLengthMinutes(120);
    h.clock.advance(5s);
    EXPECT_EQ(h.controller->state(), State::Idle);
}

TEST_F(LengthWatch, ANearWarningGoesWhenTheLimitIsRaised)
{
    // Inside the last five minutes, between 6900 and 7200 s, so the note is warned but not ended.
    recordUntil(6950);
    h.clock.advance(5s);
    ASSERT_TRUE(h.controller->nearMaxLength());
    h.controller->setMaxLengthMinutes(0);
    h.clock.advance(5s);
    EXPECT_FALSE(h.controller->nearMaxLength());
}

TEST(NotetakerWatchersIdle, NoTracksMeansNoLimitAndAnIdleControllerRunsNoTimer)
{
    NotetakerHarness h;
    EXPECT_EQ(h.clock.pendingTimers(), 0u);
    ASSERT_TRUE(QDir(h.store->root()).removeRecursively());
    // A plain file now stands where the store's folder was, so nothing can be created beneath it:
    // the note gets no tracks and its own file cannot be written.
    QFile(h.store->root()).open(QIODevice::WriteOnly);
    h.controller->setMaxLengthMinutes(1);
    h.controller->begin(std::nullopt);
    // An hour on the clock against a limit of one minute: without a track there is no recorded
    // length to compare.
    h.clock.advance(3600s);
    EXPECT_EQ(h.controller->state(), State::Recording);
    EXPECT_FALSE(h.controller->nearMaxLength());
    const QString id = h.currentId();
    h.controller->endNote();
    h.clock.advance(10s);  // the follow-up
    // All that is left is the store's next try of the note file it could not write.
    EXPECT_EQ(h.store->fileState(id), MeetingStore::FileState::WaitsForNextSave);
    // With the obstacle gone the store can make its folder again, and its next try falls within
    // the 30 s that follow.
    ASSERT_TRUE(QFile::remove(h.store->root()));
    h.clock.advance(30s);
    EXPECT_EQ(h.store->fileState(id), MeetingStore::FileState::Written);
    EXPECT_EQ(h.clock.pendingTimers(), 0u);
}

}  // namespace
}  // namespace corvane
