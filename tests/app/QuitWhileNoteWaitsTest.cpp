// Quit while an ended note's file waits for room on a real small disk: the window comes up and asks,
// offering to wait; waiting keeps the application, "Quit Anyway" quits. Without such a note Quit quits at
// once. The question is rendered in both appearances for a person to look at.
#include "app/QuitWhileNoteWaits.h"

#include "../ui/KitFixture.h"
#include "backend/SyncEngine.h"
#include "foundation/Clock.h"
#include "foundation/Defaults.h"
#include "notetaker/MeetingStore.h"
#include "support/FakeSyncEngine.h"
#include "support/SmallDisk.h"
#include "ui/Confirmation.h"
#include "ui/CorvaneButton.h"
#include "ui/ModalActions.h"
#include "ui/Motion.h"

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace corvane {
namespace {

class NoteWaitingForRoomSurvivesQuitPrompt : public ::testing::Test {
protected:
    NoteWaitingForRoomSurvivesQuitPrompt() { Motion::setEnabled(false); }
    ~NoteWaitingForRoomSurvivesQuitPrompt() override
    {
        disk.makeRoom();
        Motion::setEnabled(true);
    }

    // A note ended while the disk is full: its file waits for room.
    QString endANoteOnAFullDisk(const QString& title)
    {
        MeetingStore::Record note = store.newRecord(title, std::nullopt, std::nullopt);
        store.save(note);
        disk.fill();
        note.duration = 42;
        note.endedAt = clock.now();
        store.save(note);
        return note.id;
    }

    static void settle()
    {
        for (int round = 0; round < 4; ++round)
            QCoreApplication::processEvents();
    }

    QTemporaryDir folder;
    ManualClock clock;
    test::FakeSyncEngine sync;
    Defaults defaults{folder.filePath(u"defaults.json"_s)};
    QString root = folder.filePath(u"Meetings"_s);
    test::SmallDisk disk{root, 1 << 20};
    MeetingStore store{MeetingStore::Services{sync, defaults, &clock, nullptr, {}, {}, {}}, root};
};

TEST_F(NoteWaitingForRoomSurvivesQuitPrompt, QuitAsksAndOffersToWait)
{
    const QString id = endANoteOnAFullDisk(u"Weekly planning"_s);
    ASSERT_EQ(store.fileState(id), MeetingStore::FileState::WaitsForRoom);

    QWidget window;
    window.resize(900, 600);
    int quits = 0;
    int shown = 0;
    askBeforeQuit(&window, store, [&] { ++shown; window.show(); }, [&] { ++quits; });
    settle();
    QWidget* question = Confirmation::pending(&window);
    ASSERT_NE(question, nullptr) << "asked, not quit";
    EXPECT_EQ(quits, 0);
    EXPECT_EQ(shown, 1) << "the window comes up to ask";
    EXPECT_EQ(question->findChild<QLabel*>(u"title"_s)->text(), u"A note is waiting for room on the disk"_s);
    const QString message = question->findChild<QLabel*>(u"message"_s)->text();
    EXPECT_TRUE(message.startsWith(u"\u201CWeekly planning\u201D isn't saved yet: there's no room left on the disk."_s))
        << message.toStdString();
    const auto* actions = question->findChild<ModalActions*>();
    ASSERT_NE(actions, nullptr);
    EXPECT_EQ(actions->cancelButton()->text(), u"Wait"_s);
    EXPECT_EQ(actions->confirmButton()->text(), u"Quit Anyway"_s);

    Confirmation::answer(question, false);  // Wait
    settle();
    EXPECT_EQ(quits, 0) << "waiting keeps the application";
    EXPECT_EQ(Confirmation::pending(&window), nullptr);

    askBeforeQuit(&window, store, [&] { window.show(); }, [&] { ++quits; });
    Confirmation::answer(Confirmation::pending(&window), true);  // Quit Anyway
    EXPECT_EQ(quits, 1);

    // The question as it looks, each appearance on a window of its own.
    const QDir renders(QStringLiteral(CORVANE_APP_RENDER_DIR));
    ASSERT_TRUE(renders.mkpath(u"."_s));
    for (const auto& [appearance, suffix, fill] :
         {std::tuple{Appearance::Light, u"light"_s, QColor(246, 246, 248)},
          std::tuple{Appearance::Dark, u"dark"_s, QColor(30, 30, 32)}}) {
        test::Backdrop looks(appearance, fill);
        looks.resize(900, 600);
        askBeforeQuit(&looks, store, [&] { looks.show(); }, [&] { ++quits; });
        settle();
        ASSERT_NE(Confirmation::pending(&looks), nullptr);
        EXPECT_TRUE(looks.grab().toImage().save(renders.filePath(u"quit-note-waits-"_s + suffix + u".png"_s)));
        Confirmation::answer(Confirmation::pending(&looks), false);
    }
    EXPECT_EQ(quits, 1);

    // Room made and the note written: Quit quits at once.
    disk.makeRoom();
    clock.advance(31s);
    ASSERT_EQ(store.fileState(id), MeetingStore::FileState::Written);
    askBeforeQuit(&window, store, [&] { window.show(); }, [&] { ++quits; });
    EXPECT_EQ(quits, 2);
    EXPECT_EQ(Confirmation::pending(&window), nullptr);
}

// A note that a quit loses nothing of (one the notetaker keeps nothing of) is not asked about; the
// others still are, and counted without it.
TEST_F(NoteWaitingForRoomSurvivesQuitPrompt, ANoteThatLosesNothingIsNotAskedAbout)
{
    const QString nothing = endANoteOnAFullDisk(u"New note"_s);
    QWidget window;
    window.resize(900, 600);
    int quits = 0;
    const auto losesNothing = [&](const QString& id) { return id == nothing; };
    askBeforeQuit(&window, store, [&] { window.show(); }, [&] { ++quits; }, losesNothing);
    EXPECT_EQ(quits, 1) << "quit at once";
    EXPECT_EQ(Confirmation::pending(&window), nullptr);

    clock.advance(1s);  // another second, another note
    endANoteOnAFullDisk(u"Weekly planning"_s);
    askBeforeQuit(&window, store, [&] { window.show(); }, [&] { ++quits; }, losesNothing);
    settle();
    QWidget* question = Confirmation::pending(&window);
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(question->findChild<QLabel*>(u"title"_s)->text(), quitWhileNoteWaitsTitle(1));
    EXPECT_TRUE(question->findChild<QLabel*>(u"message"_s)->text().startsWith(u"\u201CWeekly planning\u201D"_s));
    Confirmation::answer(question, false);
}

TEST_F(NoteWaitingForRoomSurvivesQuitPrompt, SeveralNotesAreCountedAndNamed)
{
    EXPECT_EQ(quitWhileNoteWaitsTitle(3), u"3 notes are waiting for room on the disk"_s);
    EXPECT_TRUE(quitWhileNoteWaitsMessage(u"Standup"_s, 3)
                    .startsWith(u"\u201CStandup\u201D and 2 more aren't saved yet: there's no room left on the disk."_s));
}

}  // namespace
}  // namespace corvane
