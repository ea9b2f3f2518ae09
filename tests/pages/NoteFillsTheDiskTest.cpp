// A note recorded onto a disk that fills up: the panel says so at once, the recording stops where the
// tracks ended, no transcript line is kept past the audio, and the note file that could not be written
// is written once room is made. The disk is a small file system of the test's own where it may mount
// one (a file size limit of nothing elsewhere, which fails writes the same way).
#include "notetaker/NotetakerHarness.h"
#include "notetaker/WavTrack.h"

#include "notetaker/panels/LiveNotices.h"
#include "notetaker/panels/NoteSources.h"
#include "notetaker/panels/NotesPanel.h"
#include "notetaker/panels/NotesView.h"
#include "notetaker/panels/NotesViewParts.h"
#include "notetaker/panels/TranscriptView.h"
#include "pages/MeetingDetailView.h"
#include "support/SmallDisk.h"
#include "ui/Motion.h"
#include "ui/PillControls.h"
#include "ui/SelectionControls.h"

#include <QCoreApplication>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace corvane {
namespace {

constexpr auto notePaused = NotetakerController::State::Paused;

class NoteFillsTheDisk : public ::testing::Test {
protected:
    NoteFillsTheDisk()
    {
        Motion::setEnabled(false);
        h.controller->setNotesPanelFactory(NotesPanel::factory(h.defaults));
    }
    ~NoteFillsTheDisk() override
    {
        disk.makeRoom();
        Motion::setEnabled(true);
    }

    [[nodiscard]] NotesView& view() const
    {
        return *static_cast<NotesPanel*>(h.controller->existingNotesPanel())->view();
    }
    // `seconds` of sound into both tracks from `at`, as the capture threads hand it over, then what the
    // writers' threads posted to this one.
    void record(double at, double seconds)
    {
        for (TrackWriter* track : {h.capture.micTrack.get(), h.capture.systemTrack.get()})
            sound(*track, at, seconds);
        h.clock.advance(std::chrono::milliseconds(qint64(seconds * 1000)));
        QCoreApplication::sendPostedEvents();
    }
    // A steady sound, so that the silence of a gap shows in the file.
    void sound(TrackWriter& track, double at, double seconds)
    {
        const std::vector<std::int16_t> samples(std::size_t(seconds * 16000), 1000);
        track.append(AudioBuffer::copy(samples.data(), std::int64_t(samples.size()), AudioBuffer::SampleFormat::Int16,
                                       1, 16000, 0),
                     h.noteOrigin + std::uint64_t(at * 1e9));
        track.flush();
    }
    void say(double start, const QString& text, const QString& id)
    {
        Q_EMIT h.capture.segmentReceived(TranscriptSegment::make(Speaker::You, start, text), id);
    }
    [[nodiscard]] static QStringList texts(const QList<TranscriptSegment>& segments)
    {
        QStringList shown;
        for (const TranscriptSegment& segment : segments)
            shown << segment.text;
        return shown;
    }
    static void click(QWidget* button) { QTest::mouseClick(button, Qt::LeftButton); }
    [[nodiscard]] double trackSeconds(const QString& id, const QString& file) const
    {
        const test::WavTrack track(h.store->folder(id) + u'/' + file);
        return track.complete ? track.seconds() : -1;
    }

    test::NotetakerHarness h;
    // Over the notes root, so the tracks and the note files share it, as in the data folder.
    test::SmallDisk disk{h.store->root(), 8 << 20};
};

TEST_F(NoteFillsTheDisk, ThePanelSaysSoAtOnceAndTheNoteKeepsOnlyWhatWasRecorded)
{
    h.controller->startOrShow();
    h.markNoteStart();
    const QString id = h.currentId();
    ASSERT_TRUE(h.capture.micTrack && h.capture.systemTrack);
    record(0, 2.0);
    say(0.5, u"Before the disk filled"_s, id);
    h.controller->setNotes(u"Kept"_s);
    h.controller->setPanelExpanded(false);  // a notice must show even with the panel folded away
    EXPECT_EQ(view().notice(), nullptr);

    disk.fill();
    h.logs.clear();
    sound(*h.capture.micTrack, 2.0, 1.0);  // no room for it
    // A line of the time between the fill and the stop arrives before the stop does.
    say(2.4, u"Said as the disk filled"_s, id);
    h.clock.advance(1s);
    QCoreApplication::sendPostedEvents();

    EXPECT_EQ(h.controller->state(), notePaused) << "the recording stops where the disk filled";
    ASSERT_EQ(h.controller->diskFullAt(), std::optional(2.0));
    EXPECT_TRUE(h.controller->panelExpanded());
    ASSERT_NE(view().notice(), nullptr) << "said at once, on the note's panel";
    EXPECT_EQ(view().notice()->findChild<QLabel*>(u"noticeTitle"_s)->text(), u"The disk is full"_s);
    EXPECT_TRUE(view().notice()->findChild<QLabel*>(u"noticeMessage"_s)->text().startsWith(u"Recording stopped at 0:02"_s));
    EXPECT_EQ(view().timer()->text(), u"0:02"_s) << "the clock stops with the tracks";
    EXPECT_FALSE(view().timer()->isLive());
    EXPECT_FALSE(view().status()->isVisibleTo(&view())) << "no clock counts on in the footer";
    EXPECT_EQ(texts(h.controller->transcript()), QStringList{u"Before the disk filled"_s});
    EXPECT_TRUE(h.logs.contains(u"notetaker: o disco encheu; a gravação parou em 0:02"_s)) << h.logs.join(u'\n').toStdString();

    // What the transcriber still delivers past the end is dropped, before and after the end of the note.
    say(2.6, u"After the disk filled"_s, id);
    say(1.5, u"A late line within the audio"_s, id);
    h.controller->endNote();
    say(2.8, u"Late, past the audio"_s, id);
    say(1.8, u"Late, within the audio"_s, id);

    const std::optional<MeetingStore::Record> kept = h.store->record(id);
    ASSERT_TRUE(kept && kept->endedAt);
    EXPECT_EQ(kept->notes, u"Kept"_s);
    EXPECT_DOUBLE_EQ(kept->duration, 2.0);
    EXPECT_DOUBLE_EQ(trackSeconds(id, u"mic.wav"_s), 2.0) << "the note's length is its audio's";
    EXPECT_DOUBLE_EQ(trackSeconds(id, u"system.wav"_s), 2.0);
    const QStringList within{u"Before the disk filled"_s, u"A late line within the audio"_s,
                             u"Late, within the audio"_s};
    EXPECT_EQ(texts(kept->transcript.value_or(QList<TranscriptSegment>{})), within);

    // The ended note could not be written: it waits in memory and is written once there is room.
    std::optional<QJsonObject> onDisk = h.savedNote(id);
    EXPECT_FALSE(onDisk && onDisk->contains(u"endedAt"_s)) << "nothing claims a write that failed";
    h.clock.advance(10s);
    disk.makeRoom();
    h.clock.advance(31s);
    onDisk = h.savedNote(id);
    ASSERT_TRUE(onDisk && onDisk->contains(u"endedAt"_s)) << "written once room was made";
    EXPECT_EQ(onDisk->value(u"duration"_s).toDouble(), 2.0);
    EXPECT_EQ(onDisk->value(u"transcript"_s).toArray().size(), within.size());

    // The note's page shows the lines within the audio, and none past it.
    MeetingDetailView page(*h.store, id, {id}, {}, {h.clock, [](const QString&) {}, [](const QUrl&) {}},
                           [](const QString&) {}, [] {});
    page.setTab(NotesTab::Transcript);
    ASSERT_NE(page.transcript(), nullptr);
    QStringList shown;
    for (const TranscriptView::Row& row : page.transcript()->rows())
        shown << row.text;
    EXPECT_EQ(shown, within);
}

// Resume after a full disk tries again: on a disk still full it stops and says so again; once room is
// made it records on from where the tracks ended, the time in between silent.
TEST_F(NoteFillsTheDisk, ResumeRecordsAgainOnceThereIsRoom)
{
    h.controller->startOrShow();
    h.markNoteStart();
    const QString id = h.currentId();
    record(0, 1.0);
    disk.fill();
    record(1.0, 1.0);
    ASSERT_EQ(h.controller->diskFullAt(), std::optional(1.0));

    h.controller->resume();
    EXPECT_EQ(h.controller->diskFullAt(), std::nullopt);
    EXPECT_EQ(view().notice(), nullptr);
    record(2.0, 1.0);
    EXPECT_EQ(h.controller->state(), notePaused) << "still no room";
    EXPECT_EQ(h.controller->diskFullAt(), std::optional(1.0));
    ASSERT_NE(view().notice(), nullptr);

    disk.makeRoom();
    h.controller->resume();
    record(3.0, 1.0);
    EXPECT_EQ(h.controller->state(), NotetakerController::State::Recording);
    EXPECT_EQ(view().notice(), nullptr);
    say(3.5, u"After room was made"_s, id);
    EXPECT_EQ(texts(h.controller->transcript()), QStringList{u"After room was made"_s});
    h.controller->endNote();
    EXPECT_DOUBLE_EQ(trackSeconds(id, u"mic.wav"_s), 4.0);
    const test::WavTrack mic(h.store->folder(id) + u"/mic.wav"_s);
    EXPECT_GT(mic.rms(0, 1.0), 0.01);
    EXPECT_EQ(mic.rms(1.0, 3.0), 0) << "the time the disk was full is silence";
    EXPECT_GT(mic.rms(3.0, 4.0), 0.01);
}

// The End card says the note is saved only while its file holds it: once the disk fills it says the
// note waits for room, and once room is made and the file is written it says saved again.
TEST_F(NoteFillsTheDisk, TheEndCardSaysSavedOnlyOnceTheNoteIsWritten)
{
    const QString saved = u"Recording stops and the note is saved to your meetings."_s;
    const auto message = [this] {
        const ConfirmationCard* card = view().card();
        return card ? card->message() : u"<no card>"_s;
    };
    h.controller->startOrShow();
    h.markNoteStart();
    const QString id = h.currentId();
    record(0, 1.0);
    h.controller->setConfirmingEnd(true);
    EXPECT_EQ(message(), saved) << "the ordinary note";

    disk.fill();
    record(1.0, 1.0);  // the tracks meet the full disk, and so does the note file saved as it stops
    ASSERT_EQ(h.controller->diskFullAt(), std::optional(1.0));
    ASSERT_EQ(h.store->fileState(id), MeetingStore::FileState::WaitsForRoom);
    EXPECT_TRUE(message().contains(u"isn't saved yet: there's no room left on the disk"_s)) << message().toStdString();
    h.controller->setConfirmingEnd(false);
    h.controller->setConfirmingEnd(true);
    EXPECT_TRUE(message().contains(u"isn't saved yet"_s)) << "opened anew while it waits";

    disk.makeRoom();
    h.clock.advance(31s);  // the store's own next try
    EXPECT_EQ(h.store->fileState(id), MeetingStore::FileState::Written);
    EXPECT_EQ(message(), saved) << "said once the file is written, with the card open";
    click(view().card()->confirmButton());
    EXPECT_EQ(h.controller->state(), NotetakerController::State::Idle);
    const std::optional<QJsonObject> onDisk = h.savedNote(id);
    EXPECT_TRUE(onDisk && onDisk->contains(u"endedAt"_s));
}

// The ordinary note beside it: nothing said, nothing dropped, its file written at once.
TEST_F(NoteFillsTheDisk, AnOrdinaryNoteIsUnchanged)
{
    h.controller->startOrShow();
    h.markNoteStart();
    const QString id = h.currentId();
    record(0, 2.0);
    say(0.5, u"One"_s, id);
    h.clock.advance(1s);
    h.controller->pause(u"Pause"_s);
    EXPECT_EQ(view().notice(), nullptr);
    EXPECT_EQ(h.controller->diskFullAt(), std::nullopt);
    say(2.6, u"Two"_s, id);  // closed by the pause: its audio is there
    h.controller->endNote();
    say(2.8, u"Three"_s, id);
    const std::optional<QJsonObject> onDisk = h.savedNote(id);
    ASSERT_TRUE(onDisk && onDisk->contains(u"endedAt"_s));
    EXPECT_DOUBLE_EQ(onDisk->value(u"duration"_s).toDouble(), 3.0);
    EXPECT_EQ(onDisk->value(u"transcript"_s).toArray().size(), 3);
    EXPECT_DOUBLE_EQ(trackSeconds(id, u"mic.wav"_s), 3.0);
}

}  // namespace
}  // namespace corvane
