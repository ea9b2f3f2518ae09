// A recording a sender was told was sent is never lost by the queue that rewrites it: stopped at any
// point of its rewrite's last step, or failing there on the database, its item names a file that
// exists, and its rewrite is done once the queue has started again over the same data folder; one
// that met a full disk gets its MP4 in the same run once room is made, with no restart.

#include "local-backend/ReceivedQueueFixture.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>

using namespace Qt::StringLiterals;

namespace corvane::localbackend {
namespace {

using Step = RecordingQueue::Step;

class ReceivedNeverLost : public ReceivedQueueFixture {
protected:
    void landsOnceRoomIsMadeOn(const QString& where);
};

// Where the process ends in the recording's last step, and how the next start finds it.
struct Ending {
    const char* name;
    Step step;
    bool keptAsSentAfter;  // the next run keeps files as sent, so the earlier rewrite is not what is kept
    bool sentFileLostBefore;  // as a run before this change left it: the file as sent gone before its item
};

void PrintTo(const Ending& ending, std::ostream* out)
{
    *out << ending.name;
}

class EndedMidway : public ReceivedQueueFixture, public ::testing::WithParamInterface<Ending> {};

TEST_P(EndedMidway, TheNextStartLandsTheRecordingOnceWithItsFile)
{
    const Ending ending = GetParam();
    startRun();
    const QString id = sendRecording(webm);
    std::atomic<bool> ended = false;
    run->queue->setStepHook([&](Step step) {
        if (step != ending.step)
            return true;
        ended = true;
        return false;
    });
    run->queue->start();
    ASSERT_TRUE(eventually([&] { return ended.load(); })) << "the last step was reached";
    run->queue->stop();
    const QString prefix = QStringList{workspace, u"recording"_s, id}.join(u'/') + u'/';
    QString rewritten;
    for (const Object& stored : objects()) {
        if (stored.store == u"media"_s && stored.name.startsWith(prefix) && stored.name.endsWith(u".mp4"_s))
            rewritten = stored.name;
    }
    // As the process left it: the item as sent is there all along, and the job waits until the
    // change it makes is committed.
    ASSERT_EQ(items(id).size(), 1u);
    if (ending.step == Step::Committed) {
        EXPECT_TRUE(items(id)[0].file.endsWith(u".mp4"_s)) << "the new version was committed";
        EXPECT_FALSE(waits(id)) << "taken out of the queue with the item's commit";
    } else {
        EXPECT_EQ(items(id)[0].file, u"file.webm"_s) << "the item's transaction was not committed";
        EXPECT_TRUE(waits(id)) << "the job goes only with the change it makes";
    }
    ASSERT_FALSE(rewritten.isEmpty()) << "the rewrite is stored before the item names it";
    if (ending.sentFileLostBefore) {
        StoredObject stored;
        {
            const auto lock = run->database->lock();
            stored = *run->objects->find(u"media"_s, prefix + u"file.webm"_s);
        }
        ASSERT_TRUE(QFile::remove(run->objects->pathOf(stored)));
    }

    // A new start over the same folder.
    startRun(ending.keptAsSentAfter);
    run->queue->start();
    ASSERT_TRUE(eventually([&] { return settled(); })) << "the recording was taken up again";
    run->queue->stop();
    if (!ending.sentFileLostBefore)
        expectWaitingOrLanded(id, "after the new start");
    const std::vector<Item> landed = items(id);
    ASSERT_EQ(landed.size(), 1u) << "one item, always";
    if (ending.keptAsSentAfter) {
        EXPECT_EQ(landed[0].file, u"file.webm"_s);
        EXPECT_FALSE(object(u"media"_s, rewritten)) << "the earlier try's rewrite went with its job";
    } else {
        EXPECT_EQ(prefix + landed[0].file, rewritten) << "the stored rewrite is the new version's file";
        EXPECT_EQ(landed[0].data[u"path"_s].toString(), u"Screen recording.mp4"_s);
        EXPECT_NEAR(landed[0].data[u"seconds"_s].toDouble(), 2.0, 0.2);
        EXPECT_TRUE(landed[0].data[u"hasAudio"_s].toBool());
        EXPECT_EQ(landed[0].data[u"versions"_s].toArray().size(), 2) << "as sent, and as MP4";
    }
}

INSTANTIATE_TEST_SUITE_P(
    ReceivedNeverLost, EndedMidway,
    ::testing::Values(Ending{"AfterTheRewriteWasStored", Step::Rewritten, false, false},
                      Ending{"BeforeTheItemsCommit", Step::ItemWritten, false, false},
                      Ending{"AfterTheItemsCommit", Step::Committed, false, false},
                      Ending{"BeforeTheCommitThenKeptAsSent", Step::ItemWritten, true, false},
                      Ending{"BeforeTheCommitWithTheSentFileLostAsBefore", Step::ItemWritten, false, true}),
    [](const ::testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

// An upload waiting beside an item of its id (left by a run of an earlier version, which took the
// entry out apart from the item's commit): it is removed and no second item is written.
TEST_F(ReceivedNeverLost, AWaitingEntryWhoseItemWasCommittedIsRemovedWithoutASecondItem)
{
    startRun();
    const QString id = sendRecording(webm);
    run->queue->start();
    ASSERT_TRUE(eventually([&] { return settled(); }));
    run->queue->stop();
    ASSERT_EQ(items(id).size(), 1u);
    const QString landedFile = items(id)[0].file;
    EXPECT_EQ(sendRecording(webm), id) << "the same recording waits again beside its item";

    startRun();
    run->queue->start();
    ASSERT_TRUE(eventually([&] { return settled(); }));
    run->queue->stop();
    expectWaitingOrLanded(id, "after the new start");
    ASSERT_EQ(items(id).size(), 1u);
    EXPECT_EQ(items(id)[0].file, landedFile);
}

// The database fails while the item is written ("database or disk is full", as a full disk makes it):
// nothing sent is removed, and the recording is tried again in the same run, within a minute once the
// disk has room, without a restart.
TEST_F(ReceivedNeverLost, ADatabaseFullOnTheItemKeepsTheRecordingWaitingAndItLandsOnceThereIsRoom)
{
    startRun();
    const QString id = sendRecording(webm);
    std::atomic<bool> full = true;
    run->queue->setStepHook([&](Step step) {
        if (step == Step::ItemWritten && full)
            throw DatabaseError(SQLITE_FULL, "database or disk is full");
        return true;
    });
    run->queue->start();

    // Tried while the disk stays full: each time it waits again, longer, never given up.
    RecordingQueue::Clock::duration waited{};
    for (int tries = 1; tries <= 8; ++tries) {
        ASSERT_TRUE(eventually([&] {
            const auto retries = run->queue->retries();
            return retries.size() == 1 && retries[0].tries == tries;
        })) << "try " << tries << " failed and is to be tried again";
        expectWaitingOrLanded(id, "while the disk is full");
        ASSERT_EQ(items(id)[0].file, u"file.webm"_s) << "the item stays as it was sent";
        const RecordingQueue::Retry retry = run->queue->retries()[0];
        const auto wait = dueIn(retry);
        EXPECT_GE(wait, waited) << "tries spread out";
        EXPECT_LE(wait, std::chrono::minutes(1));
        waited = wait;
        if (tries < 8)
            advance(wait);
    }
    EXPECT_EQ(waited, ReceivedSchedule::retryCap) << "the waits grow to their cap and stay there";
    EXPECT_EQ(run->queue->retries()[0].reason, "database or disk is full") << "the reason the database gave";

    // Room is made: the try due next, within a minute, lands it.
    full = false;
    advance(waited);
    ASSERT_TRUE(eventually([&] { return settled(); }));
    run->queue->stop();
    expectWaitingOrLanded(id, "once room was made");
    ASSERT_EQ(items(id).size(), 1u);
    EXPECT_TRUE(items(id)[0].file.endsWith(u".mp4"_s));
    EXPECT_TRUE(run->queue->retries().empty());
}

// A real full disk: a small file system of its own mounted at `where` (under the data folder), filled
// once the recording was stored. It is tried again, neither lost nor kept as a WebM with no length for
// lack of room, and lands once room is made.
void ReceivedNeverLost::landsOnceRoomIsMadeOn(const QString& where)
{
    if (!mountSmallDisk(where))
        GTEST_SKIP() << "a small file system cannot be mounted here";
    std::string reason;
    ASSERT_NO_FATAL_FAILURE(landsOnceRoomIsMade(0, &reason));
    EXPECT_TRUE(reason.find("No space left on device") != std::string::npos
                || reason.find("database or disk is full") != std::string::npos)
        << reason;
}

// The files' disk is full while the database's has room: the rewrite is what runs out of it.
TEST_F(ReceivedNeverLost, ARewriteThatRanOutOfRoomIsTriedAgainAndLandsOnceThereIsRoom)
{
    landsOnceRoomIsMadeOn(u"blobs"_s);
}

// One disk for all, full: the database says "database or disk is full" too.
TEST_F(ReceivedNeverLost, ARecordingThatMetAFullDiskLandsOnceThereIsRoomWithNoRestart)
{
    landsOnceRoomIsMadeOn(u"."_s);
}

}  // namespace
}  // namespace corvane::localbackend
