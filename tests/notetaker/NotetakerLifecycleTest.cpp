/*
 * Drives a NotetakerController through begin, pause, resume, restart, end and delete, then checks
 * its state, the files on disk, the store's records, the window calls and the log. Each test
 * builds its own NotetakerHarness, so no note, setting or time carries over. Time moves only when
 * a test advances the manual clock, which lets lengths and the 6 s follow-up be checked to the
 * millisecond. Audio goes straight into the capture's track writers and recognised text arrives
 * through the capture's signals, so the order of the calls in a test is the order the controller
 * sees.
 */
#include "NotetakerHarness.h"
#include "notetaker/WavTrack.h"
#include "speech/RecordingTranscriber.h"
#include "speech/ScriptedGateway.h"
#include "support/ScriptedServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSignalSpy>
#include <QtEndian>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace corvane {
namespace {

using test::NotetakerHarness;
using State = NotetakerController::State;

// Where the controller stands before the event under test; bringTo() turns each value into real
// calls.
enum class Start { Idle, Recording, Paused };
// What became of a note's file through one event.
enum class Saved { Untouched, Saved, SavedEnded, Deleted };

// Gets to the state by the ordinary calls, not by setting it, so a Recording or Paused start
// leaves log lines, window calls and a saved note behind. The caller has to clear those before it
// measures an event.
void bringTo(NotetakerHarness& h, Start start)
{
    if (start == Start::Idle)
        return;
    h.controller->begin(NotetakerHarness::zoomCall());
    if (start == Start::Paused)
        h.controller->pause(u"Pause"_s);
}

// Judges a note by what is on disk. It works only if the caller removed note.json before the
// event: a file that is there again was written by the event, and its content tells a plain save
// from an ended one.
Saved fate(const NotetakerHarness& h, const QString& id)
{
    // There was no such note: an idle start has no old id, and an event that begins nothing has no
    // new one.
    if (id.isEmpty())
        return Saved::Untouched;
    // Looks at the note's folder, not at note.json. The test deletes that file itself, so its
    // absence alone must not count as a deletion.
    if (!QFileInfo::exists(h.store->root() + u'/' + id))
        return Saved::Deleted;
    const std::optional<QJsonObject> note = h.savedNote(id);
    // The folder stands but the file did not come back, so the event saved nothing.
    if (!note)
        return Saved::Untouched;
    // The key's presence is what marks an ended note; its value is not looked at.
    return note->contains(u"endedAt"_s) ? Saved::SavedEnded : Saved::Saved;
}

// Every event in every state that matters: the state it leaves, what happened to the running note's
// file and to a new one, how often the old note was reported to the sync engine (an ended save or a
// deletion), the window calls and the notetaker's log lines in order. "{old}" and "{new}" stand for
// the ids.
TEST(NotetakerLifecycle, EveryEventInEveryState)
{
    using Meeting = MeetingDetector::Meeting;
    // Logged whenever the microphone starts, so it is expected on a resume as well as on a new
    // note, and comes before the line that says which of the two it was.
    const QString mic = u"notetaker: mic USB Mic"_s;
    const QString zoomBegan = u"notetaker começou: Zoom no zoom, mic ligado, áudio us.zoom"_s;
    // One row per event and starting state. `old` is the fate of the note that ran before the
    // event, `fresh` that of a note the event began; both are Untouched when there is no such
    // note.
    const struct {
        const char* name;
        Start start;
        // Takes the sleep watcher next to the controller because sleep reaches the controller as a
        // signal, not as a call.
        std::function<void(NotetakerController&, SleepWatcher&)> event;
        State after;
        Saved old;
        Saved fresh;
        // Counted from the event on. A plain end expects 1; restart and deleteNote expect 2, since
        // they end the note and then remove it. A pause saves the note but expects 0.
        int reports;
        QStringList windows;
        QStringList logs;
    } rows[] = {
        {"begin while idle", Start::Idle, [](auto& c, auto&) { c.begin(std::nullopt); }, State::Recording,
         Saved::Untouched, Saved::Saved, 0, {u"panel.refreshSize"_s, u"panel.orderFront"_s},
         {mic, u"notetaker começou: sem reunião, mic ligado, áudio do sistema todo"_s}},
        {"begin while recording makes no second record", Start::Recording,
         [](auto& c, auto&) { c.begin(NotetakerHarness::meetCall()); }, State::Recording, Saved::Untouched,
         Saved::Untouched, 0, {u"panel.refreshSize"_s, u"panel.orderFront"_s}, {}},
        {"begin while paused ends the old note", Start::Paused,
         [](auto& c, auto&) { c.begin(NotetakerHarness::zoomCall()); }, State::Recording, Saved::SavedEnded,
         Saved::Saved, 1, {u"panel.refreshSize"_s, u"panel.orderFront"_s},
         {u"notetaker encerrou (nota nova): {old}"_s, mic, zoomBegan}},
        {"pause while recording", Start::Recording, [](auto& c, auto&) { c.pause(u"Pause"_s); }, State::Paused,
         Saved::Saved, Saved::Untouched, 0, {}, {u"notetaker pausou (Pause): mic 0.0s, sistema 0.0s"_s}},
        {"pause while paused", Start::Paused, [](auto& c, auto&) { c.pause(u"Pause"_s); }, State::Paused,
         Saved::Untouched, Saved::Untouched, 0, {}, {}},
        {"resume while paused", Start::Paused, [](auto& c, auto&) { c.resume(); }, State::Recording,
         Saved::Untouched, Saved::Untouched, 0, {}, {mic, u"notetaker retomou"_s}},
        {"resume while recording", Start::Recording, [](auto& c, auto&) { c.resume(); }, State::Recording,
         Saved::Untouched, Saved::Untouched, 0, {}, {}},
        {"restart within the same second", Start::Recording, [](auto& c, auto&) { c.restart(); },
         State::Recording, Saved::Deleted, Saved::Saved, 2, {u"panel.refreshSize"_s, u"panel.orderFront"_s},
         {u"notetaker pausou (reiniciada): mic 0.0s, sistema 0.0s"_s, u"notetaker encerrou (reiniciada): {old}"_s,
          mic, zoomBegan}},
        {"restart while idle", Start::Idle, [](auto& c, auto&) { c.restart(); }, State::Idle, Saved::Untouched,
         Saved::Untouched, 0, {}, {}},
        {"finishNote while paused", Start::Paused, [](auto& c, auto&) { c.finishNote(u"x"_s); }, State::Idle,
         Saved::SavedEnded, Saved::Untouched, 1, {}, {u"notetaker encerrou (x): {old}"_s}},
        {"finishNote while idle", Start::Idle, [](auto& c, auto&) { c.finishNote(u"x"_s); }, State::Idle,
         Saved::Untouched, Saved::Untouched, 0, {}, {}},
        {"endNote while recording", Start::Recording, [](auto& c, auto&) { c.endNote(); }, State::Idle,
         Saved::SavedEnded, Saved::Untouched, 1, {u"panel.orderOut"_s},
         {u"notetaker pausou (encerrada): mic 0.0s, sistema 0.0s"_s, u"notetaker encerrou (encerrada): {old}"_s}},
        {"deleteNote while paused", Start::Paused, [](auto& c, auto&) { c.deleteNote(); }, State::Idle,
         Saved::Deleted, Saved::Untouched, 2, {u"panel.orderOut"_s}, {u"notetaker encerrou (apagada): {old}"_s}},
        {"deleteNote while idle", Start::Idle, [](auto& c, auto&) { c.deleteNote(); }, State::Idle,
         Saved::Untouched, Saved::Untouched, 0, {}, {}},
        {"sleep while recording", Start::Recording, [](auto&, SleepWatcher& s) { Q_EMIT s.aboutToSleep(); },
         State::Paused, Saved::Saved, Saved::Untouched, 0, {},
         {u"notetaker pausou (o Mac dormiu): mic 0.0s, sistema 0.0s"_s}},
        {"sleep while paused", Start::Paused, [](auto&, SleepWatcher& s) { Q_EMIT s.aboutToSleep(); },
         State::Paused, Saved::Untouched, Saved::Untouched, 0, {}, {}},
        {"the note's call ended while recording", Start::Recording,
         [](auto& c, auto&) { c.meetingEnded(NotetakerHarness::zoomCall()); }, State::Paused, Saved::Saved,
         Saved::Untouched, 0, {}, {u"notetaker pausou (a call soltou o mic): mic 0.0s, sistema 0.0s"_s}},
        {"the note's call is back while paused", Start::Paused,
         [](auto& c, auto&) { c.meetingStarted(NotetakerHarness::zoomCall()); }, State::Paused, Saved::Untouched,
         Saved::Untouched, 0, {u"panel.refreshSize"_s, u"panel.orderFront"_s}, {}},
        {"terminate while recording", Start::Recording, [](auto& c, auto&) { c.finishNote(u"app fechou"_s); },
         State::Idle, Saved::SavedEnded, Saved::Untouched, 1, {},
         {u"notetaker pausou (app fechou): mic 0.0s, sistema 0.0s"_s, u"notetaker encerrou (app fechou): {old}"_s}},
        {"terminate while paused", Start::Paused, [](auto& c, auto&) { c.finishNote(u"app fechou"_s); },
         State::Idle, Saved::SavedEnded, Saved::Untouched, 1, {}, {u"notetaker encerrou (app fechou): {old}"_s}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh harness per row, so ids, reports and logs of one row cannot leak into the next.
        NotetakerHarness h;
        bringTo(h, row.start);
        // Taken before the event, because the controller has no current record once the note has
        // ended.
        const QString oldId = h.currentId();
        const std::optional<Meeting> oldMeeting = h.controller->meeting();
        // Only the file goes and the folder stays, so fate() can still tell an untouched note from
        // a deleted one.
        if (!oldId.isEmpty())
            QFile::remove(h.noteFile(oldId));  // whatever is written from here on is the event's
        // Drops what bringTo() caused: for a Paused start that is the begin's and the pause's
        // lines and the panel calls of the begin.
        h.logs.clear();
        h.windowCalls.clear();
        const std::size_t reportsBefore = h.sync.reports.size();

        row.event(*h.controller, h.sleep);

        EXPECT_EQ(h.controller->state(), row.after);
        // Empty when the same note still runs, when the controller was idle before and after, and
        // when the note ended, as currentId() is then empty itself. What is left is an id the
        // event created.
        const QString newId = h.currentId() == oldId ? QString() : h.currentId();
        EXPECT_EQ(fate(h, oldId), row.old);
        EXPECT_EQ(fate(h, newId), row.fresh);
        if (!newId.isEmpty()) {
            EXPECT_NE(newId, oldId);
        }
        EXPECT_EQ(int(h.sync.reports.size() - reportsBefore), row.reports);
        EXPECT_EQ(h.windowCalls, row.windows);
        // Ids are known only now, so the placeholders are filled in here. The loop takes each line
        // by value because replace() changes the string in place and the table is const.
        QStringList expected;
        for (QString line : row.logs)
            expected << line.replace(u"{old}"_s, oldId).replace(u"{new}"_s, newId);
        EXPECT_EQ(h.notetakerLogs(), expected);
        // Applies to the rows that stay on the same recording note. It matters for the begin with
        // meetCall(): the note was begun with zoomCall() and must not take over the other call.
        if (row.after == State::Recording && row.start == Start::Recording && newId.isEmpty()) {
            EXPECT_EQ(h.controller->meeting(), oldMeeting);  // the running note keeps its call
        }
    }
}

// The manual clock is never advanced here, so all three notes start at the same instant and only
// the suffix can keep their ids apart.
TEST(NotetakerLifecycle, ARestartWithinOneSecondGivesANewIdAndKeepsOnlyTheCall)
{
    NotetakerHarness h;
    h.controller->begin(NotetakerHarness::zoomCall());
    const QString first = h.currentId();
    // Text, title and the open confirmation card all belong to the old note; each is set here so
    // that the checks after the restart can see it dropped.
    h.controller->setNotes(u"draft"_s);
    h.controller->setTitle(u"Standup"_s);
    h.controller->setConfirmingRestart(true);
    h.controller->restart();
    // The suffix is added although the first note's folder is gone by the end of the restart: an
    // id already used is not handed out again.
    EXPECT_EQ(h.currentId(), first + u"-2"_s);
    EXPECT_FALSE(h.controller->confirmingRestart());
    EXPECT_EQ(h.controller->meeting(), NotetakerHarness::zoomCall());
    EXPECT_EQ(h.controller->title(), u"New note"_s);
    EXPECT_TRUE(h.controller->notes().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(h.store->root() + u'/' + first));
    // A restart of the restarted note, still within the second, skips both ids.
    h.controller->restart();
    EXPECT_EQ(h.currentId(), first + u"-3"_s);
}

TEST(NotetakerLifecycle, BeginResetsTheNoteAndEveryWayOutClearsIt)
{
    NotetakerHarness h;
    h.controller->begin(std::nullopt);
    // Every value is moved away from what a new note starts with; otherwise the checks below would
    // pass even if begin() reset nothing.
    h.controller->setSelectedTab(LiveTab::Ask);
    h.controller->setPanelExpanded(false);
    h.controller->setNotes(u"thoughts"_s);
    h.controller->setConfirmingDelete(true);
    // Needed before the second begin(): on a recording note begin() only brings the panel forward
    // and starts no new note.
    h.controller->pause(u"Pause"_s);
    h.controller->begin(NotetakerHarness::zoomCall());
    EXPECT_EQ(h.controller->selectedTab(), LiveTab::Thoughts);
    EXPECT_TRUE(h.controller->panelExpanded());
    EXPECT_TRUE(h.controller->notes().isEmpty());
    EXPECT_FALSE(h.controller->confirmingDelete());
    // Equal to the tick, since the manual clock stands still between begin() and this check.
    EXPECT_EQ(h.controller->startedAt(), h.clock.now());

    // Ends the second note, after which record, call and start are unset and the title falls back
    // to the default.
    h.controller->finishNote(u"x"_s);
    EXPECT_FALSE(h.controller->record());
    EXPECT_FALSE(h.controller->meeting());
    EXPECT_FALSE(h.controller->startedAt());
    EXPECT_EQ(h.controller->title(), u"New note"_s);
    EXPECT_TRUE(h.controller->transcript().isEmpty());
}

TEST(NotetakerLifecycle, SleepPausesARecordingNoteAndSaysSo)
{
    NotetakerHarness h;
    h.controller->begin(std::nullopt);
    Q_EMIT h.sleep.aboutToSleep();
    EXPECT_EQ(h.controller->state(), State::Paused);
    // Kept apart from the state, which is Paused for a pause by hand too; this flag alone tells
    // the two apart.
    EXPECT_TRUE(h.controller->pausedBySleep());
    // Resuming clears the flag, so the later pause by hand starts from false and the next sleep
    // signal is what the last check tests.
    h.controller->resume();
    EXPECT_FALSE(h.controller->pausedBySleep());
    h.controller->pause(u"Pause"_s);
    Q_EMIT h.sleep.aboutToSleep();
    EXPECT_FALSE(h.controller->pausedBySleep());  // a paused note is left as it is
}

// The three confirmation cards: one at a time, and the panel is resized only by a real change.
TEST(NotetakerLifecycle, ConfirmationFlagsAreExclusiveAndResizeOnlyOnChange)
{
    NotetakerHarness h;
    // Watches the combined flag, which is true while any card is open. Swapping one card for
    // another must not make it flicker through false.
    QSignalSpy confirming(h.controller.get(), &NotetakerController::isConfirmingChanged);
    h.controller->setConfirmingEnd(true);
    EXPECT_EQ(h.panelsMade, 1);  // made on first need
    h.controller->setConfirmingDelete(true);
    EXPECT_FALSE(h.controller->confirmingEnd());
    EXPECT_TRUE(h.controller->confirmingDelete());
    EXPECT_EQ(confirming.count(), 1);  // true all along while the card changed
    // Forgets the resizes of the two real changes above, so that the list shows just what the
    // following calls cause.
    h.windowCalls.clear();
    // Both calls set what already holds: the end card was closed when the delete card opened, and
    // the delete card is still open.
    h.controller->setConfirmingEnd(false);
    h.controller->setConfirmingDelete(true);
    EXPECT_TRUE(h.windowCalls.isEmpty());
    h.controller->setConfirmingDelete(false);
    EXPECT_EQ(h.windowCalls, QStringList{u"panel.refreshSize"_s});
    EXPECT_FALSE(h.controller->isConfirming());
}

// What the store holds of a running note, and when.
TEST(NotetakerLifecycle, TitlesSaveAtOnceThoughtsWaitForThePauseTitleOrEnd)
{
    NotetakerHarness h;
    h.controller->begin(std::nullopt);
    const QString id = h.currentId();
    // begin() has already saved the note. With that file gone, savedNote() stays empty until
    // something writes the note again.
    QFile::remove(h.noteFile(id));
    h.controller->setTitle(u"New note"_s);  // the same title
    EXPECT_FALSE(h.savedNote(id));
    // Thoughts stay in the controller for now; typing does not write the file.
    h.controller->setNotes(u"first thought"_s);
    EXPECT_FALSE(h.savedNote(id));
    // A real change of title saves the whole note, so the waiting thoughts go to disk along with
    // it.
    h.controller->setTitle(u"Planning"_s);
    ASSERT_TRUE(h.savedNote(id));
    EXPECT_EQ(h.savedNote(id)->value(u"title"_s).toString(), u"Planning"_s);
    EXPECT_EQ(h.savedNote(id)->value(u"notes"_s).toString(), u"first thought"_s);

    // Not on disk yet: the file still holds the text that the title's save took along, until the
    // pause writes the new one.
    h.controller->setNotes(u"second thought"_s);
    EXPECT_EQ(h.savedNote(id)->value(u"notes"_s).toString(), u"first thought"_s);
    h.controller->pause(u"Pause"_s);
    EXPECT_EQ(h.savedNote(id)->value(u"notes"_s).toString(), u"second thought"_s);
    // Typed while paused, after the pause's own save, so only the save at the end can carry it
    // into the record.
    h.controller->setNotes(u"third thought"_s);
    h.controller->endNote();
    EXPECT_EQ(h.store->record(id)->notes, u"third thought"_s);
    EXPECT_EQ(h.store->record(id)->title, u"Planning"_s);
}

TEST(NotetakerLifecycle, AQuitWhilePausedEndsTheNoteWithTheLongerTrack)
{
    NotetakerHarness h;
    h.controller->begin(NotetakerHarness::zoomCall());
    // Must come before the clock moves: feed() places audio relative to this instant.
    h.markNoteStart();
    ASSERT_TRUE(h.capture.micTrack && h.capture.systemTrack);
    h.feed(*h.capture.micTrack, 0, 2.0);
    h.feed(*h.capture.systemTrack, 0, 3.5);
    // Past the end of both tracks (2.0 s and 3.5 s), so that the pause has silence to add to each.
    h.clock.advance(4s);
    h.controller->pause(u"Pause"_s);
    const QString id = h.currentId();
    // The log line gives the seconds the sources delivered, before the filling; the saved duration
    // and the writers give the length after it.
    EXPECT_EQ(h.notetakerLogs().last(), u"notetaker pausou (Pause): mic 2.0s, sistema 3.5s"_s);
    // Both tracks are filled with silence up to the pause: the note recorded 4 s, whatever the sources
    // delivered.
    EXPECT_DOUBLE_EQ(h.savedNote(id)->value(u"duration"_s).toDouble(), 4.0);
    EXPECT_DOUBLE_EQ(h.capture.micTrack->duration(), 4.0);
    EXPECT_DOUBLE_EQ(h.capture.systemTrack->duration(), 4.0);
    // A pause saves the note as still open; the end time is written by finishNote() below.
    EXPECT_FALSE(h.savedNote(id)->contains(u"endedAt"_s));

    h.clock.advance(60s);
    h.controller->finishNote(u"app fechou"_s);
    const std::optional<MeetingStore::Record> ended = h.store->record(id);
    ASSERT_TRUE(ended);
    // The end is stamped with the time of the quit, 64 s after the start, not with the time of the
    // pause.
    EXPECT_EQ(ended->endedAt, h.clock.now().toUTC());
    EXPECT_DOUBLE_EQ(ended->duration, 4.0) << "the paused minute is not counted";
    EXPECT_EQ(h.store->records().size(), 1);
}

// Ending a note closes both tracks before it is saved as ended: the account and a second
// transcription never read a file whose header is unfinished, and audio that still arrives from a
// capture thread cannot change it.
TEST(NotetakerLifecycle, EndedTracksAreCompleteWavFilesThatLateAudioCannotChange)
{
    NotetakerHarness h;
    h.controller->begin(std::nullopt);
    h.markNoteStart();
    // Own references to the writers keep them alive after the note ends, as a capture thread still
    // in the middle of a delivery would.
    const std::shared_ptr<TrackWriter> mic = h.capture.micTrack;
    const std::shared_ptr<TrackWriter> system = h.capture.systemTrack;
    ASSERT_TRUE(mic && system);
    h.feed(*mic, 0, 1.25);
    h.feed(*system, 0, 0.5);
    // Asked for before the end, while currentId() still names the note.
    const QString folder = h.store->folder(h.currentId());
    h.controller->finishNote(u"encerrada"_s);

    // The clock has not moved, so no silence is owed and each file keeps exactly what it was fed.
    // For the microphone that is 1.25 * 16000 = 20000 samples, or 40000 bytes after the header.
    for (const auto& [name, seconds] : {std::pair{u"mic.wav"_s, 1.25}, std::pair{u"system.wav"_s, 0.5}}) {
        SCOPED_TRACE(name.toStdString());
        QFile file(folder + u'/' + name);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // The header is 44 bytes long. Stopping here on a shorter file keeps the reads below, the
        // last of which covers bytes 40 to 43, inside the buffer.
        ASSERT_GE(bytes.size(), 44);
        const auto le32 = [&](int at) { return qFromLittleEndian<quint32>(bytes.constData() + at); };
        const auto le16 = [&](int at) { return qFromLittleEndian<quint16>(bytes.constData() + at); };
        EXPECT_EQ(bytes.left(4), "RIFF");
        // A RIFF size leaves out the first 8 bytes, the tag and the size field itself: 40036 for
        // the microphone's 40044-byte file.
        EXPECT_EQ(le32(4), quint32(bytes.size() - 8));
        EXPECT_EQ(le16(22), 1);       // mono
        EXPECT_EQ(le32(24), 16000u);  // samples per second
        EXPECT_EQ(le16(34), 16);      // bits per sample
        EXPECT_EQ(le32(40), quint32(bytes.size() - 44));
        // Two bytes per 16-bit mono sample. This ties the header to the audio that was fed, where
        // the check above only ties it to the file's size.
        EXPECT_EQ(qint64(le32(40)), qint64(seconds * 16000) * 2);
    }
    const qint64 before = QFileInfo(folder + u"/mic.wav"_s).size();
    h.feed(*mic, 1.25, 1.0);  // a capture thread still holding the writer
    EXPECT_EQ(QFileInfo(folder + u"/mic.wav"_s).size(), before);
}

// With the microphone off, the microphone's track gets nothing, and stays empty however long the note
// runs: no stretch of silence is kept, and "Retry transcript" sends the recogniser only the call's
// track, which got sound and so still lasts as long as the note.
TEST(NotetakerLifecycle, WithTheMicrophoneOffNoSilentMicrophoneTrackIsKeptOrTranscribed)
{
    // A clock of its own for the server and the gateway, so advancing the note's time does not
    // move theirs. These four objects are declared before the harness and so outlive it, which the
    // lambda needs because it holds the transcriber by reference.
    ManualClock serverClock;
    test::ScriptedServer recogniser(serverClock);
    recogniser.script("/functions/v1/ai/groq/audio/transcriptions",
                      {200, R"({"text":"hello","segments":[{"start":0.5,"text":"hello there"}]})"});
    test::ScriptedGateway gateway(recogniser.url(), serverClock);
    RecordingTranscriber transcriber(gateway);
    NotetakerHarness h({.transcribe = [&transcriber](QString path) { return transcriber.transcribe(std::move(path)); }});
    // Has to be set before begin(), which starts the capture and with it the tracks.
    h.controller->setRecordsMicrophone(false);
    h.controller->begin(NotetakerHarness::zoomCall());
    h.markNoteStart();
    const QString id = h.currentId();
    ASSERT_TRUE(h.capture.systemTrack);
    EXPECT_FALSE(h.capture.micTrack) << "the microphone was started";
    // One second of sound is enough for this track to be filled up to the note's length at each
    // pause and at the end.
    h.feed(*h.capture.systemTrack, 0, 1.0);
    // Recorded time is 120 s before the pause and 30 s after the resume, 150 s in all; the 10 s in
    // between are spent paused and do not count.
    h.clock.advance(2min);
    h.controller->pause(u"Pause"_s);
    h.clock.advance(10s);
    h.controller->resume();
    h.clock.advance(30s);
    h.controller->endNote();

    const QString folder = h.store->folder(id);
    const test::WavTrack mic(folder + u"/mic.wav"_s);
    const test::WavTrack system(folder + u"/system.wav"_s);
    ASSERT_TRUE(mic.complete && system.complete) << mic.header.toStdString() << "; " << system.header.toStdString();
    // The microphone's file is still there and complete, with a header and no samples.
    EXPECT_EQ(mic.samples.size(), 0) << "a silent microphone track was kept";
    EXPECT_DOUBLE_EQ(system.seconds(), 150.0) << "the call's track lasts as long as the note";
    const std::optional<MeetingStore::Record> ended = h.store->record(id);
    ASSERT_TRUE(ended && ended->endedAt);
    EXPECT_DOUBLE_EQ(ended->duration, 150.0);

    h.store->retryTranscript(*ended);
    QElapsedTimer waited;
    waited.start();
    // The request to the local server needs a running event loop. The limit is 30 s of real time,
    // so a reply that never comes fails the assertion below and does not hang the run.
    while (h.store->retranscribing().contains(id) && waited.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    ASSERT_FALSE(h.store->retranscribing().contains(id));
    EXPECT_EQ(recogniser.requests().size(), 1) << "only the call's track goes to the recogniser";
    const std::optional<MeetingStore::Record> retried = h.store->record(id);
    ASSERT_TRUE(retried && retried->transcript);
    ASSERT_EQ(retried->transcript->size(), 1);
    // The speaker follows from the track: what the call's track holds was said by the others.
    EXPECT_EQ(retried->transcript->first().speaker, Speaker::Others);
    // The scripted reply has a different text at its top level and in its segment; the segment's
    // is the one that is kept.
    EXPECT_EQ(retried->transcript->first().text, u"hello there"_s);
}

// An hour's note whose microphone stalled after its first second and whose call's track got nothing:
// ending it leaves the microphone's track as long as the note and the call's empty, and the hour of
// silence that ending owes is a hole in the file, not an hour of writing that the window would wait
// for.
TEST(EndWithoutFreeze, AnHourOfSilenceOwedAtTheEndIsAHoleInTheTrack)
{
    NotetakerHarness h;
    h.controller->begin(std::nullopt);
    h.markNoteStart();
    const QString id = h.currentId();
    ASSERT_TRUE(h.capture.micTrack && h.capture.systemTrack);
    // The single second that makes the microphone's track count as used. The other 3599 s are owed
    // as silence when the note ends.
    h.feed(*h.capture.micTrack, 0, 1.0);
    h.clock.advance(1h);
    h.controller->endNote();
    EXPECT_EQ(h.controller->state(), State::Idle);

    const QString folder = h.store->folder(id);
    QFile mic(folder + u"/mic.wav"_s);
    ASSERT_TRUE(mic.open(QIODevice::ReadOnly));
    const QByteArray header = mic.read(44);
    ASSERT_EQ(header.size(), 44);
    // An hour of 16-bit mono at 16000 samples per second: 115200000 bytes, so the file is
    // 115200044 bytes long with its header.
    const qint64 data = 3600LL * 16000 * 2;
    EXPECT_EQ(mic.size(), 44 + data);
    // 36 is the 44-byte header without the 8 bytes that a RIFF size leaves out.
    EXPECT_EQ(qFromLittleEndian<quint32>(header.constData() + 4), quint32(36 + data));
    EXPECT_EQ(qFromLittleEndian<quint32>(header.constData() + 40), quint32(data));
    // 32000 bytes are one second of samples. A hole reads back as zeros, so a reader cannot tell
    // it from silence that was written.
    ASSERT_TRUE(mic.seek(mic.size() - 32000));
    EXPECT_EQ(mic.read(32000), QByteArray(32000, '\0')) << "the last second is silence";
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(mic.fileName()).constData(), &status), 0);
    // The file's size counts the hole, its blocks do not: st_blocks gives the allocated space in
    // units of 512 bytes. The sound itself needs 32000 bytes, far below the 4 MiB allowed, while a
    // written hour would take about 110 MiB.
    EXPECT_LT(status.st_blocks * 512, 4 * 1024 * 1024) << "the hour of silence was written out";
    EXPECT_EQ(QFileInfo(folder + u"/system.wav"_s).size(), 44) << "the call's track got nothing and stays empty";
    const std::optional<MeetingStore::Record> ended = h.store->record(id);
    ASSERT_TRUE(ended && ended->endedAt);
    // The length of the note comes from the microphone's filled track, although the call's track
    // is empty.
    EXPECT_DOUBLE_EQ(ended->duration, 3600.0);
}

TEST(NotetakerLifecycle, ANoteWhoseTracksCannotBeCreatedKeepsItsThoughtsAndTranscript)
{
    NotetakerHarness h;
    // The notes root turned into a plain file: no folder can be made below it (permissions would not
    // stop a test run as root).
    ASSERT_TRUE(QDir(h.store->root()).removeRecursively());
    {
        // In a scope of its own, so the file is closed before the controller tries to make a
        // folder below it.
        QFile blocker(h.store->root());
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    h.controller->begin(std::nullopt);
    const QString id = h.currentId();
    EXPECT_FALSE(h.capture.micTrack);
    EXPECT_FALSE(h.capture.systemTrack);
    // No value at all, not zero: without a track there is no length to tell.
    EXPECT_FALSE(h.controller->recordedDuration());
    EXPECT_TRUE(h.notetakerLogs().first().startsWith(u"notetaker: não deu pra criar as trilhas ("_s));
    EXPECT_EQ(h.notetakerLogs().filter(u"criar as trilhas"_s).size(), 1);  // "system.wav" is not tried

    h.controller->setNotes(u"still here"_s);
    const TranscriptSegment said = TranscriptSegment::make(Speaker::Others, 1.5, u"hello"_s);
    // Recognised text travels by signal and not through the tracks, so it reaches the note even
    // though no audio can be kept.
    Q_EMIT h.capture.segmentReceived(said, id);
    h.clock.advance(10s);  // the length watch finds no track: no limit
    EXPECT_EQ(h.controller->state(), State::Recording);
    h.controller->endNote();
    // The root is a plain file, so there can be no note.json below it; the record that comes back
    // is the one the store holds itself.
    const std::optional<MeetingStore::Record> note = h.store->record(id);
    ASSERT_TRUE(note);
    EXPECT_EQ(note->notes, u"still here"_s);
    EXPECT_EQ(note->transcript, (QList<TranscriptSegment>{said}));
    // Ten seconds passed on the clock, but no track recorded them.
    EXPECT_EQ(note->duration, 0.0);
}

// The transcribers' results: the running note's are kept in start order, a late one goes into the
// saved note, partials count only for the note that runs.
TEST(NotetakerLifecycle, ResultsReachOnlyTheNoteTheyBelongTo)
{
    NotetakerHarness h;
    h.controller->begin(std::nullopt);
    const QString first = h.currentId();
    const TranscriptSegment late = TranscriptSegment::make(Speaker::You, 2.0, u"second"_s);
    const TranscriptSegment early = TranscriptSegment::make(Speaker::Others, 1.0, u"first"_s);
    const TranscriptSegment tie = TranscriptSegment::make(Speaker::You, 1.0, u"same start"_s);
    // Sent out of order on purpose. Sorted by start time they are 1.0, 1.0, 2.0, and the two equal
    // starts stay in the order they arrived.
    for (const TranscriptSegment& segment : {late, early, tie})
        Q_EMIT h.capture.segmentReceived(segment, first);
    EXPECT_EQ(h.controller->transcript(), (QList<TranscriptSegment>{early, tie, late}));
    Q_EMIT h.capture.partialReceived(Speaker::Others, u"and then"_s, first);
    EXPECT_EQ(h.controller->partials().value(Speaker::Others), u"and then"_s);
    // An empty partial removes the speaker's entry, so the map ends up empty and does not keep a
    // blank text.
    Q_EMIT h.capture.partialReceived(Speaker::Others, QString(), first);
    EXPECT_TRUE(h.controller->partials().isEmpty());

    h.controller->finishNote(u"encerrada"_s);
    h.controller->begin(std::nullopt);
    const TranscriptSegment after = TranscriptSegment::make(Speaker::Others, 3.0, u"after the end"_s);
    // Carries the first note's id while a second one runs: the text has to go to the saved record
    // and leave the running transcript alone. The partial that follows has no running note to
    // belong to and is dropped.
    Q_EMIT h.capture.segmentReceived(after, first);
    Q_EMIT h.capture.partialReceived(Speaker::You, u"old"_s, first);
    EXPECT_TRUE(h.controller->transcript().isEmpty());
    EXPECT_TRUE(h.controller->partials().isEmpty());
    EXPECT_EQ(h.store->record(first)->transcript->last(), after);
}

// The title and summary of an ended note come 6 s after its end, once its transcribers are done.
TEST(NotetakerLifecycle, FollowUpTitlesThenSummarisesOnlyWhenItShould)
{
    // The last column speaks of the summary alone. A title is asked for whenever there are
    // thoughts, even with summaries turned off or one already there.
    const struct {
        const char* name;
        // No value means the setting was never stored. Only a stored boolean false turns summaries
        // off; the string "no" does not.
        std::optional<QVariant> summarizeSetting;
        bool withThoughts;
        bool alreadySummarised;
        bool summarised;
    } rows[] = {
        {"default", std::nullopt, true, false, true},
        {"a stored string still summarises", QVariant(u"no"_s), true, false, true},
        {"turned off", QVariant(false), true, false, false},
        {"nothing to summarise", std::nullopt, false, false, false},
        {"already summarised", std::nullopt, true, true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        NotetakerHarness h;
        // Stored after the controller was made, so the "turned off" row passes only because the
        // setting is read later than that.
        if (row.summarizeSetting)
            h.defaults.set(u"notetaker.summarize"_s, *row.summarizeSetting);
        h.controller->begin(std::nullopt);
        const QString id = h.currentId();
        if (row.withThoughts)
            h.controller->setNotes(u"ship on Friday"_s);
        h.controller->endNote();
        // Puts a summary into the ended note within the 6 s, so the follow-up has to look at the
        // note as it is when it runs, not as it was at the end.
        if (row.alreadySummarised) {
            MeetingStore::Record note = *h.store->record(id);
            note.summary = u"## Before"_s;
            h.store->save(note);
        }
        // One millisecond short of the delay, and the next step completes it; together they pin it
        // to exactly 6 s.
        h.clock.advance(5999ms);
        EXPECT_TRUE(h.titler.requests.empty());
        EXPECT_TRUE(h.summaryInputs.isEmpty());
        h.clock.advance(1ms);
        EXPECT_EQ(h.titler.requests.size(), row.withThoughts ? 1u : 0u);
        // The title request is made while the clock advances, but the summary is checked only
        // after the event loop has had a turn.
        QCoreApplication::processEvents();
        EXPECT_EQ(h.summaryInputs.size(), row.summarised ? 1 : 0);
    }
}

TEST(NotetakerLifecycle, FollowUpWaitsForTheTranscribersAndIgnoresANewNote)
{
    NotetakerHarness h;
    // The capture withholds the news that its transcribers are done until releaseFinishes().
    h.capture.holdFinishes = true;
    h.controller->begin(NotetakerHarness::zoomCall());
    const QString first = h.currentId();
    h.controller->setNotes(u"agenda"_s);
    h.controller->endNote();
    h.clock.advance(10s);
    EXPECT_TRUE(h.titler.requests.empty());  // the last words may still come
    // The 6 s are long over, so the release alone sets off the title, with no further move of the
    // clock.
    h.capture.releaseFinishes();
    ASSERT_EQ(h.titler.requests.size(), 1u);
    // Nothing was transcribed, so the thoughts are all the titler gets.
    EXPECT_EQ(h.titler.requests[0].input, u"agenda"_s);

    // A note restarted, and one deleted, within their follow-up's 6 s: the follow-ups find nothing,
    // and the new note is not touched.
    h.capture.holdFinishes = false;
    h.titler.requests.clear();
    h.summaryInputs.clear();
    h.controller->begin(NotetakerHarness::zoomCall());
    h.controller->setNotes(u"restarted"_s);
    h.controller->restart();
    // The note that the restart began; it is the one deleted below.
    const QString second = h.currentId();
    h.controller->setNotes(u"kept"_s);
    h.controller->deleteNote();
    h.controller->begin(std::nullopt);
    // The clock has stood still since these notes began, so one step reaches the due time of both
    // follow-ups while the third note is recording.
    h.clock.advance(6s);
    QCoreApplication::processEvents();
    EXPECT_TRUE(h.titler.requests.empty());
    EXPECT_TRUE(h.summaryInputs.isEmpty());
    EXPECT_FALSE(h.store->record(second));
    // The running note keeps its default title: a follow-up belongs to the note that ended, not to
    // whichever one is current when it fires.
    EXPECT_EQ(h.controller->title(), u"New note"_s);
    EXPECT_EQ(h.controller->state(), State::Recording);
}

}  // namespace
}  // namespace corvane
