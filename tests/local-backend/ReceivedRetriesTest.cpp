// A try of the received-recordings queue is made again only for what the disk or the database
// reported, on time, and what a process ended in the middle of storing a file leaves is gone after
// the next start: the real queue, ffmpeg and SQLite in this process, on small file systems of their own.

#include "BackendHttp.h"
#include "local-backend/HostileMedia.h"
#include "local-backend/ReceivedQueueFixture.h"

#include <QDir>
#include <QFile>
#include <QHash>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace corvane::localbackend {
namespace {

class RetriesOnlyForRoom : public ReceivedQueueFixture {};

// A WebM of costly frames (one 4096x4096 key frame, then still frames) uses up its rewrite's processor
// time and fails for its own reason, on a disk with less room than twice its size (and far less than
// twice its size and 4 MiB, which the queue once reserved before it blamed the disk): it stays as
// sent after that one try, never tried again as the disk's fault.
TEST_F(RetriesOnlyForRoom, ARewriteThatFailsForItsOwnReasonOnANearlyFullDiskStaysAsSentAfterOneTry)
{
    if (!mountSmallDisk(u"blobs"_s))
        GTEST_SKIP() << "a small file system cannot be mounted here";
    const std::string costly = test::stillFramesOfLargestPicture(root.path(), 1'000'000);
    ASSERT_GT(costly.size(), 900'000u);
    startRun();
    const QString id = sendRecording(costly);
    ASSERT_FALSE(id.isEmpty());
    fillDisk(qint64(costly.size()) * 3 / 2);
    run->queue->start();

    ASSERT_TRUE(eventually([&] { return settled() || !run->queue->retries().empty(); }));
    ASSERT_TRUE(run->queue->retries().empty()) << "tried again for " << run->queue->retries().at(0).reason;
    ASSERT_TRUE(eventually([&] { return settled(); }));
    run->queue->stop();
    expectWaitingOrLanded(id, "after its one try");
    ASSERT_EQ(items(id).size(), 1u);
    EXPECT_EQ(items(id)[0].file, u"file.webm"_s) << "kept as it was sent";
    EXPECT_FALSE(items(id)[0].data.contains(u"seconds"_s));
}

// The ordinary recording on a disk with room for less than its rewrite: ffmpeg runs out of room
// (and says so, whatever its exit status), so it waits for the disk, tried once while it stays short,
// and gets its MP4 with its length once room is made, in the same run.
TEST_F(RetriesOnlyForRoom, ARewriteThatRunsOutOfRoomIsTriedAgainForTheDiskOnceRoomIsMade)
{
    if (!mountSmallDisk(u"blobs"_s))
        GTEST_SKIP() << "a small file system cannot be mounted here";
    std::string reason;
    ASSERT_NO_FATAL_FAILURE(landsOnceRoomIsMade(qint64(webm.size()) / 5, &reason));
    EXPECT_EQ(reason, "the disk had no room for its rewrite: No space left on device");
}

class RetryOnTime : public ReceivedQueueFixture {};

// On the system's clock: the other worker is held on a costly 17 MB rewrite (190 s of processor time)
// while the ordinary recording's first try fails on the database; it is tried again a second later
// and lands, while the costly one still waits for its end.
TEST_F(RetryOnTime, ARetryLandsWhileTheOtherWorkerIsHeldOnALongRewrite)
{
    const std::string costly = test::stillFramesOfLargestPicture(root.path(), 17'000'000);
    ASSERT_GT(costly.size(), 16'000'000u);
    startRun(false, false);
    const QString held = sendRecording(costly, u"0B1C2D3E-4F50-4617-8293-A4B5C6D7E8F9"_s);
    ASSERT_FALSE(held.isEmpty());
    std::atomic<int> tries = 0;
    run->queue->setStepHook([&](RecordingQueue::Step step) {
        if (step == RecordingQueue::Step::ItemWritten && ++tries == 1)
            throw DatabaseError(SQLITE_BUSY, "database is locked");
        return true;
    });
    run->queue->start();
    // The costly one's rewrite has started, in the lane that takes large uploads.
    ASSERT_TRUE(eventually([&] {
        return !QDir(QDir(folder).filePath(u"blobs"_s)).entryList({u"received-*"_s}, QDir::Dirs).isEmpty();
    }));
    const QString id = sendRecording(webm);
    queueIt(id, qint64(webm.size()));
    const auto sentAt = std::chrono::steady_clock::now();

    ASSERT_EQ(items(id).size(), 1u) << "there as sent at once";
    // Four minutes is only where the test gives up: its MP4 comes a second or two after its failed try.
    ASSERT_TRUE(eventually([&] { return items(id)[0].file.endsWith(u".mp4"_s); }));
    RecordProperty("landed_after_ms", int(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now() - sentAt)
                                              .count()));
    EXPECT_EQ(tries.load(), 2) << "one failed try, then the one that landed it";
    EXPECT_TRUE(object(RecordingQueue::store, held)) << "the costly rewrite is still at work";
    run->queue->stop();
}

class NoOrphanBlobs : public ReceivedQueueFixture {};

// The process ends between the rename of a stored file and the commit of its row, once at the
// queue's MP4 (moved into the store) and once at a sender's own upload: the file left is
// removed at the next start, and the recording still lands once.
TEST_F(NoOrphanBlobs, AStopBetweenAFilesRenameAndItsCommitLeavesNothingAfterTheNextStart)
{
    for (const bool atTheRewrite : {true, false}) {
        SCOPED_TRACE(atTheRewrite ? "at the rewrite's commit" : "at the upload's commit");
        ASSERT_TRUE(QDir(folder).removeRecursively());
        startRun();
        std::atomic<bool> ended = false;
        const auto endOnce = [&] { return ended.exchange(true); };
        QString id;
        if (atTheRewrite) {
            id = sendRecording(webm);
            ASSERT_FALSE(id.isEmpty());
            run->objects->setCommitHook(endOnce);
            run->queue->start();
            ASSERT_TRUE(eventually([&] { return ended.load(); })) << "the rewrite was being stored";
            run->queue->stop();
        } else {
            run->objects->setCommitHook(endOnce);
            EXPECT_TRUE(sendRecording(webm).isEmpty()) << "the sender was never answered";
        }
        ASSERT_EQ(strayFiles().size(), 1) << "the file the process left";

        startRun();
        EXPECT_EQ(run->removedAtStart, 1);
        EXPECT_EQ(strayFiles(), QStringList());
        run->queue->start();
        ASSERT_TRUE(eventually([&] { return settled(); }));
        run->queue->stop();
        if (atTheRewrite) {
            expectWaitingOrLanded(id, "after the next start");
            ASSERT_EQ(items(id).size(), 1u);
            EXPECT_TRUE(items(id)[0].file.endsWith(u".mp4"_s));
        } else {
            EXPECT_TRUE(objects().empty()) << "nothing was stored";
        }
        EXPECT_EQ(strayFiles(), QStringList());
        run.reset();
    }
}

// What a stop in the middle of storing a file leaves (a file under a name the store gives, that no
// object names) is removed at the next start; the files objects name, and anything else in the
// folder, are left as they were.
TEST_F(NoOrphanBlobs, AtAStartAFileNoObjectNamesIsRemovedAndNoOtherIsTouched)
{
    test::LocalBackend backend;
    ASSERT_TRUE(backend.isRunning()) << backend.errorString().toStdString();
    {
        test::BackendHttp http(backend);
        const std::string link = slug.toStdString();
        ASSERT_TRUE(test::makeRequestLink(http, http.signUp(u"swept@example.org"_s), link));
        const std::string picture = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(200'000, 'p');
        ASSERT_EQ(test::sendThrough(backend.port(), link, "shot.png", picture), 201);
        ASSERT_EQ(test::sendThrough(backend.port(), link, "ordinary.webm", webm), 201);
        ASSERT_TRUE(backend.waitForReceivedRecordings());
    }
    ASSERT_TRUE(backend.stop());
    const QDir blobs(backend.dataDir() + u"/blobs"_s);
    struct File {
        QByteArray bytes;
        qint64 inode = 0;
        qint64 modified = 0;
    };
    const auto filesOf = [&blobs] {
        QHash<QString, File> files;
        for (const QString& name : blobs.entryList(QDir::Files)) {
            QFile file(blobs.filePath(name));
            struct stat info {};
            if (file.open(QIODevice::ReadOnly) && ::stat(QFile::encodeName(file.fileName()).constData(), &info) == 0)
                files.insert(name, {file.readAll(), qint64(info.st_ino),
                                    qint64(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec});
        }
        return files;
    };
    const QHash<QString, File> named = filesOf();
    ASSERT_EQ(named.size(), 3) << "the screenshot's file and the recording's two: as sent, and its MP4";
    const QString orphan = u"5f0c6b7e-2a41-4d8e-9c3b-0d1e2f3a4b5c"_s;
    for (const QString& name : {orphan, u"notes.txt"_s}) {
        QFile file(blobs.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(300'000, 'o'));
    }

    ASSERT_TRUE(backend.start()) << backend.errorString().toStdString();
    const QHash<QString, File> after = filesOf();
    EXPECT_FALSE(after.contains(orphan)) << "the file no object names is gone";
    EXPECT_TRUE(after.contains(u"notes.txt"_s)) << "a file the store never names is not the store's to judge";
    for (auto it = named.cbegin(); it != named.cend(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        ASSERT_TRUE(after.contains(it.key()));
        EXPECT_EQ(after.value(it.key()).bytes, it.value().bytes);
        EXPECT_EQ(after.value(it.key()).inode, it.value().inode);
        EXPECT_EQ(after.value(it.key()).modified, it.value().modified);
    }
    test::BackendHttp http(backend);
    EXPECT_EQ(test::itemsByPath(http, http.signIn(u"swept@example.org"_s)).size(), 2);
}

}  // namespace
}  // namespace corvane::localbackend
