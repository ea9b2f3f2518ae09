// An ended note whose file waits for room on a real small disk: its row and its page say it isn't saved
// yet, and why, until it is written; and when the application quits before there is room, the next start
// finds the note with its length, from its file or rebuilt from its tracks.
#include "notetaker/NotetakerHarness.h"
#include "notetaker/WavTrack.h"

#include "../ui/KitFixture.h"
#include "pages/MeetingDetailView.h"
#include "pages/MeetingRow.h"
#include "pages/NotetakerView.h"
#include "notetaker/FakeLiveNote.h"
#include "support/SmallDisk.h"
#include "ui/BasicViews.h"
#include "ui/DetailPage.h"
#include "ui/Motion.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>

#include <gtest/gtest.h>

#include <functional>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace corvane {
namespace {

class NoteWaitingForRoomSurvivesQuit : public ::testing::Test {
protected:
    NoteWaitingForRoomSurvivesQuit() { Motion::setEnabled(false); }
    ~NoteWaitingForRoomSurvivesQuit() override
    {
        disk.makeRoom();
        Motion::setEnabled(true);
    }

    void record(double at, double seconds) { h.recordSound(at, seconds); }

    // A note of 2 s recorded, the disk filled under it, then ended: its file waits for room.
    QString endANoteOnAFullDisk()
    {
        h.controller->startOrShow();
        h.markNoteStart();
        const QString id = h.currentId();
        record(0, 2.0);
        h.controller->setNotes(u"Typed during the call"_s);
        disk.fill();
        record(2.0, 1.0);  // no room for it
        h.controller->endNote();
        return id;
    }

    [[nodiscard]] std::unique_ptr<MeetingStore> reopen()
    {
        return std::make_unique<MeetingStore>(MeetingStore::Services{h.sync, h.defaults, &h.clock, &h.titler, {}, {}, {}},
                                              root);
    }

    void quitThenStartAgain(bool noteFileLost);

    static QString meta(const MeetingRow& row) { return row.text()->metaLabel()->text(); }

    static void settle()
    {
        for (int round = 0; round < 4; ++round)
            QCoreApplication::processEvents();
    }

    // Made anew for each appearance, as a page is shown.
    void render(const QString& name, const std::function<QWidget*()>& make)
    {
        const QDir folder(QStringLiteral(CORVANE_PAGES_RENDER_DIR));
        ASSERT_TRUE(folder.mkpath(u"."_s));
        for (const auto& [appearance, suffix, background] :
             {std::tuple{Appearance::Light, u"light"_s, QColor(246, 246, 248)},
              std::tuple{Appearance::Dark, u"dark"_s, QColor(30, 30, 32)}}) {
            test::Backdrop backdrop(appearance, background);
            backdrop.column()->setContentsMargins(24, 24, 24, 24);
            backdrop.column()->addWidget(make());
            backdrop.column()->addStretch(1);
            backdrop.setFixedSize(1000, 320);
            backdrop.show();
            settle();
            EXPECT_TRUE(backdrop.grab().toImage().save(folder.filePath(name + u'-' + suffix + u".png"_s)));
        }
    }

    test::NotetakerHarness h;
    QString root = h.store->root();
    test::SmallDisk disk{root, 8 << 20};
};

TEST_F(NoteWaitingForRoomSurvivesQuit, TheRowAndThePageSayItIsNotSavedYetUntilItIs)
{
    const QString id = endANoteOnAFullDisk();
    h.clock.advance(10s);  // its summary comes while the disk is still full: nothing else changes the note
    ASSERT_EQ(h.store->fileState(id), MeetingStore::FileState::WaitsForRoom);
    const MeetingStore::Record note = *h.store->record(id);

    MeetingRow row(*h.store, h.clock, note, MeetingRow::Setup{});
    EXPECT_TRUE(meta(row).endsWith(u" · not saved yet: no room left on the disk"_s)) << meta(row).toStdString();
    EXPECT_TRUE(row.unsavedMark()->isVisibleTo(&row));
    EXPECT_TRUE(row.unsavedMark()->toolTip().contains(u"keep Corvane open"_s));
    MeetingDetailView page(*h.store, id, {id}, {}, {h.clock, [](const QString&) {}, [](const QUrl&) {}},
                           [](const QString&) {}, [] {});
    const QLabel* subtitle = page.findChild<DetailPage*>()->subtitleLabel();
    EXPECT_TRUE(subtitle->text().endsWith(u" · not saved yet: no room left on the disk"_s)) << subtitle->text().toStdString();
    render(u"note-unsaved-row"_s, [&] { return new MeetingRow(*h.store, h.clock, note, MeetingRow::Setup{}); });
    render(u"note-unsaved-page"_s, [&] {
        return new MeetingDetailView(*h.store, id, {id}, {}, {h.clock, [](const QString&) {}, [](const QUrl&) {}},
                                     [](const QString&) {}, [] {});
    });

    // The Notetaker page, its note open.
    test::FakeLiveNote control;
    NotetakerView notes(*h.store, control, {h.clock, [](const QString&) {}, [](const QUrl&) {}});
    notes.resize(1000, 700);
    notes.show();
    settle();
    notes.open(id);
    ASSERT_NE(notes.detail(), nullptr);
    const QLabel* shownSubtitle = notes.detail()->findChild<DetailPage*>()->subtitleLabel();
    EXPECT_TRUE(shownSubtitle->text().contains(u"not saved yet"_s));

    // Room made: the store's own next try writes it, and they say no more, each on its own.
    disk.makeRoom();
    h.clock.advance(31s);
    ASSERT_EQ(h.store->fileState(id), MeetingStore::FileState::Written);
    EXPECT_FALSE(meta(row).contains(u"not saved"_s)) << meta(row).toStdString();
    EXPECT_FALSE(row.unsavedMark()->isVisibleTo(&row));
    EXPECT_FALSE(shownSubtitle->text().contains(u"not saved"_s)) << shownSubtitle->text().toStdString();
    page.refresh({id});
    EXPECT_FALSE(subtitle->text().contains(u"not saved"_s));
    const std::optional<QJsonObject> onDisk = h.savedNote(id);
    ASSERT_TRUE(onDisk && onDisk->contains(u"endedAt"_s));
}

// The application quits with the disk still full: the store goes with the note unwritten. Room is made
// and the application starts again: the note is there, with its length, and its file holds it. Its folder
// holds its file as written at its start, or, when even that write found no room, only its tracks.
void NoteWaitingForRoomSurvivesQuit::quitThenStartAgain(bool noteFileLost)
{
    const QString id = endANoteOnAFullDisk();
    ASSERT_EQ(h.store->fileState(id), MeetingStore::FileState::WaitsForRoom);
    const QDateTime began = h.store->record(id)->startedAt;
    const double length = test::WavTrack(h.store->folder(id) + u"/mic.wav"_s).seconds();
    ASSERT_DOUBLE_EQ(length, 2.0);
    h.logs.clear();
    h.controller.reset();
    h.store.reset();  // Quit, the disk still full
    EXPECT_TRUE(h.logs.contains(u"meetings: %1 não foi salva no disco"_s.arg(id))) << h.logs.join(u'\n').toStdString();
    disk.makeRoom();
    if (noteFileLost)
        ASSERT_TRUE(QFile::remove(root + u'/' + id + u"/note.json"_s));

    const auto store = reopen();
    const std::optional<MeetingStore::Record> found = store->record(id);
    ASSERT_TRUE(found) << "the note is there";
    EXPECT_DOUBLE_EQ(found->duration, length) << "with its length";
    EXPECT_EQ(found->startedAt, began);
    EXPECT_FALSE(found->endedAt) << "listed as a note cut short";
    EXPECT_EQ(store->fileState(id), MeetingStore::FileState::Written);
    const Result<QByteArray> file = readFile(root + u'/' + id + u"/note.json"_s);
    ASSERT_TRUE(file.ok()) << "its file holds it";
    EXPECT_DOUBLE_EQ(MeetingStore::Record::decode(file.value())->duration, length);
    EXPECT_TRUE(QFileInfo::exists(store->folder(id) + u"/mic.wav"_s)) << "its tracks stay";
}

TEST_F(NoteWaitingForRoomSurvivesQuit, ALaterStartFindsTheNoteWithItsLengthFromItsFile)
{
    quitThenStartAgain(false);
}

TEST_F(NoteWaitingForRoomSurvivesQuit, ALaterStartRebuildsTheNoteFromItsTracks)
{
    quitThenStartAgain(true);
}

}  // namespace
}  // namespace corvane
