// A note begun on a disk that is already full, a small file system of the test's own (a file size limit
// of nothing where it may not mount one): the panel says so at once, with no clock running, no source
// started and no track file left behind; a Resume on the still full disk changes nothing; once room is
// made a Resume records. A note that never recorded and holds nothing written is not kept, nor reported
// to the account; one with the user's thoughts is.
#include "NotetakerHarness.h"
#include "WavTrack.h"

#include "notetaker/panels/LiveNotices.h"
#include "notetaker/panels/NoteSources.h"
#include "notetaker/panels/NotesPanel.h"
#include "notetaker/panels/NotesView.h"
#include "notetaker/panels/NotesViewParts.h"
#include "support/SmallDisk.h"
#include "ui/Motion.h"
#include "ui/PillControls.h"
#include "ui/SelectionControls.h"

#include <QCoreApplication>
#include <QDir>
#include <QLabel>

#include <gtest/gtest.h>

#include <optional>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace corvane {
namespace {

using State = NotetakerController::State;

class NoteWithNoRoomToStart : public ::testing::Test {
protected:
    NoteWithNoRoomToStart()
    {
        Motion::setEnabled(false);
        h.controller->setNotesPanelFactory(NotesPanel::factory(h.defaults));
    }
    ~NoteWithNoRoomToStart() override
    {
        disk->makeRoom();
        Motion::setEnabled(true);
    }

    [[nodiscard]] NotesView& view() const
    {
        return *static_cast<NotesPanel*>(h.controller->existingNotesPanel())->view();
    }
    [[nodiscard]] QString noticeText(const char* name) const
    {
        const NoticeCard* notice = view().notice();
        const QLabel* label = notice ? notice->findChild<QLabel*>(QString::fromLatin1(name)) : nullptr;
        return label ? label->text() : u"<no notice>"_s;
    }
    [[nodiscard]] QString endCard()
    {
        h.controller->setConfirmingEnd(true);
        const QString said = view().card() ? view().card()->message() : u"<no card>"_s;
        h.controller->setConfirmingEnd(false);
        return said;
    }
    [[nodiscard]] int sourcesStarted() const
    {
        return int(h.capture.calls.filter(u"mic.start"_s).size() + h.capture.calls.filter(u"system.start"_s).size());
    }
    [[nodiscard]] QStringList filesOf(const QString& id) const
    {
        return QDir(h.store->root() + u'/' + id).entryList(QDir::Files | QDir::Hidden);
    }
    void record(double at, double seconds) { h.recordSound(at, seconds); }

    test::NotetakerHarness h;
    // Over the notes root, so the tracks and the note files share it, as in the data folder.
    std::optional<test::SmallDisk> disk{std::in_place, h.store->root(), 8 << 20};
};

TEST_F(NoteWithNoRoomToStart, ThePanelSaysSoAtOnceAndResumeRecordsOnceThereIsRoom)
{
    disk->fill();
    h.controller->startOrShow();
    const QString id = h.currentId();
    ASSERT_FALSE(id.isEmpty());

    EXPECT_EQ(h.controller->state(), State::Paused) << "nothing can be recorded";
    EXPECT_EQ(h.controller->diskFullAt(), std::optional(0.0));
    EXPECT_EQ(noticeText("noticeTitle"), u"The disk is full"_s) << "said at once, on the note's panel";
    EXPECT_TRUE(noticeText("noticeMessage").startsWith(u"Recording couldn't start: there's no room left on the disk"_s))
        << noticeText("noticeMessage").toStdString();
    EXPECT_EQ(sourcesStarted(), 0) << "no meter moves, nothing is transcribed";
    EXPECT_EQ(h.capture.micTrack, nullptr);
    EXPECT_EQ(filesOf(id), QStringList()) << "no empty track is left to pass for a recording";
    EXPECT_TRUE(h.logs.contains(u"notetaker: não deu pra criar as trilhas (No space left on device)"_s) ||
                h.logs.contains(u"notetaker: não deu pra criar as trilhas (File too large)"_s))
        << h.logs.join(u'\n').toStdString();
    EXPECT_EQ(endCard(), NotesView::endKeepsNothingMessage) << "nothing claims the note is saved";

    h.clock.advance(107s);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(h.controller->recordedTime(), 0) << "no clock runs";
    EXPECT_EQ(view().timer()->text(), u"0:00"_s);
    EXPECT_FALSE(view().timer()->isLive());
    EXPECT_FALSE(view().status()->isVisibleTo(&view()));
    EXPECT_EQ(view().startButton()->text(), u"Resume"_s);

    // Resume on the disk still full: nothing starts, the notice stays.
    view().startButton()->click();
    EXPECT_EQ(h.controller->state(), State::Paused);
    EXPECT_EQ(sourcesStarted(), 0);
    EXPECT_EQ(noticeText("noticeTitle"), u"The disk is full"_s);
    EXPECT_EQ(filesOf(id), QStringList());

    // Room made: the note's file is written on the store's next try, and Resume records.
    disk->makeRoom();
    h.clock.advance(31s);
    ASSERT_EQ(h.store->fileState(id), MeetingStore::FileState::Written);
    view().startButton()->click();
    ASSERT_EQ(h.controller->state(), State::Recording);
    ASSERT_TRUE(h.capture.micTrack && h.capture.systemTrack) << "the sources record onto the new tracks";
    EXPECT_EQ(sourcesStarted(), 2);
    EXPECT_EQ(view().notice(), nullptr);
    EXPECT_TRUE(view().timer()->isLive());
    h.markNoteStart();
    record(0, 2.0);
    EXPECT_EQ(endCard(), u"Recording stops and the note is saved to your meetings."_s);
    h.controller->endNote();

    const std::optional<MeetingStore::Record> kept = h.store->record(id);
    ASSERT_TRUE(kept && kept->endedAt);
    EXPECT_DOUBLE_EQ(kept->duration, 2.0);
    const test::WavTrack mic(h.store->folder(id) + u"/mic.wav"_s);
    ASSERT_TRUE(mic.complete) << mic.header.toStdString();
    EXPECT_DOUBLE_EQ(mic.seconds(), 2.0);
    EXPECT_GT(mic.rms(0, 2.0), 0.01) << "the sound itself, from the note's start";
    EXPECT_EQ(h.sync.reportedIds(SyncKind::Note), QStringList{id}) << "what reaches the account has its audio";
}

// Ended without ever recording: no note of 0 s is kept or reported, however it ends and whether or not
// room came meanwhile; what the user wrote keeps the note.
TEST_F(NoteWithNoRoomToStart, ANoteThatNeverRecordedIsKeptOnlyForWhatTheUserWrote)
{
    const struct {
        const char* name;
        bool roomBeforeTheEnd;
        QString thoughts;
        bool quit;  // the application quits instead of the End card
        bool kept;
    } rows[] = {
        {"no room ever", false, {}, false, false},
        {"room came but no Resume", true, {}, false, false},
        {"quit with no room", false, {}, true, false},
        {"thoughts written", false, u"Ask about the budget"_s, false, true},
        {"thoughts written, then quit", true, u"Ask about the budget"_s, true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        disk->fill();
        h.controller->startOrShow();
        const QString id = h.currentId();
        ASSERT_EQ(h.controller->state(), State::Paused);
        h.controller->setNotes(row.thoughts);
        if (!row.thoughts.isEmpty())
            EXPECT_NE(endCard(), NotesView::endKeepsNothingMessage) << "the card says the note is kept";
        if (row.roomBeforeTheEnd) {
            disk->makeRoom();
            h.clock.advance(31s);
            EXPECT_TRUE(h.savedNote(id).has_value()) << "the begun note's file is written once there is room";
        }
        h.sync.reports.clear();
        if (row.quit)
            h.controller->finishNote(u"app fechou"_s);
        else
            h.controller->endNote();
        EXPECT_EQ(h.controller->state(), State::Idle);
        disk->makeRoom();
        h.clock.advance(31s);

        const std::optional<MeetingStore::Record> note = h.store->record(id);
        EXPECT_EQ(note.has_value(), row.kept);
        // Reported when it ended, and again as its title is made: every report is of the kept note.
        EXPECT_EQ(h.sync.reportedIds(SyncKind::Note).contains(id), row.kept);
        EXPECT_EQ(h.sync.reportedIds(SyncKind::Note).filter(id).size(), h.sync.reportedIds(SyncKind::Note).size());
        EXPECT_EQ(QDir(h.store->root() + u'/' + id).exists(), row.kept);
        if (row.kept) {
            ASSERT_TRUE(note && note->endedAt);
            EXPECT_EQ(note->notes, row.thoughts);
            const std::optional<QJsonObject> onDisk = h.savedNote(id);
            ASSERT_TRUE(onDisk.has_value()) << "written once room was made";
            EXPECT_EQ(onDisk->value(u"notes"_s).toString(), row.thoughts);
            EXPECT_EQ(filesOf(id), QStringList{u"note.json"_s}) << "no track that holds nothing";
        }
        EXPECT_EQ(h.store->waitingForRoom().size(), 0);
    }
}

// On a disk whose file system has no entry left, not even the note's folder can be made, as on a full
// disk of blocks: the note waits the same way, and records in its folder once there is room.
TEST_F(NoteWithNoRoomToStart, WithNoRoomForItsFolderItWaitsTheSameAndRecordsThereOnceThereIsRoom)
{
    disk.reset();
    disk.emplace(h.store->root(), 8 << 20, 64);
    if (!disk->isOwnFileSystem())
        GTEST_SKIP() << "needs a file system of its own (root may mount one)";
    disk->fill();
    h.controller->startOrShow();
    const QString id = h.currentId();
    EXPECT_FALSE(QDir(h.store->folder(id)).exists()) << "no room for the folder";
    EXPECT_EQ(h.controller->state(), State::Paused);
    EXPECT_EQ(h.controller->diskFullAt(), std::optional(0.0));
    EXPECT_EQ(h.store->fileState(id), MeetingStore::FileState::WaitsForRoom) << "the note file, too, waits for room";

    disk->makeRoom();
    h.controller->resume();
    EXPECT_EQ(h.controller->state(), State::Recording);
    EXPECT_TRUE(QFileInfo::exists(h.store->folder(id) + u"/mic.wav"_s));
    EXPECT_TRUE(QFileInfo::exists(h.store->folder(id) + u"/system.wav"_s));
    h.controller->endNote();
    EXPECT_TRUE(h.store->record(id).has_value());
}

}  // namespace
}  // namespace corvane
