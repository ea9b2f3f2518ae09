// A received recording's rewrite waits only for room the disk can give: one whose MP4 fits the disk
// once it is cleared gets it then; one small enough to live in its row, whose bytes cannot be written
// out on a full disk, waits for room and not on a timer; and an upload stored but not yet made an
// item, met by a locked or full database at the start, lands in that same run once the cause goes.
// The real backend and the real queue in this process, with the real ffmpeg, on small file systems.

#include "BackendHttp.h"
#include "local-backend/HostileMedia.h"
#include "local-backend/ReceivedQueueFixture.h"
#include "support/SmallDisk.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

const QString waitsForRoom = u"a received recording stays as it was sent until the disk has"_s;
const QString triedOnATimer = u"a received recording could not be rewritten yet"_s;

qint64 freeBytes(const QString& folder)
{
    struct statvfs space {};
    if (::statvfs(QFile::encodeName(folder).constData(), &space) != 0)
        return -1;
    return qint64(space.f_bavail) * qint64(space.f_frsize);
}

// A file of `bytes` at `path`; false when it could not be written whole.
bool writeFiller(const QString& path, qint64 bytes)
{
    const int out = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0)
        return false;
    const std::vector<char> block(64 * 1024, 'f');
    for (qint64 left = bytes; left > 0;) {
        const ssize_t written = ::write(out, block.data(), size_t(std::min<qint64>(left, qint64(block.size()))));
        if (written <= 0) {
            ::close(out);
            return false;
        }
        left -= written;
    }
    return ::close(out) == 0;
}

QList<QJsonObject> waitForMp4(test::BackendHttp& http, const test::Session& owner, const QString& name)
{
    QList<QJsonObject> found;
    for (int round = 0; round < 240 * 10 && found.isEmpty(); ++round) {
        found = test::itemsByPath(http, owner).value(name);
        if (found.isEmpty())
            QThread::msleep(100);
    }
    return found;
}

// A 16 MiB disk for the blobs holds a 6 MB recording and 5 MB more, not its MP4 of about 6 MB; the
// rest is a filler smaller than the recording. The rewrite runs out of room and waits for what its MP4
// needs, no more than the disk can give once the filler goes (the recording itself stays); once it
// goes, the MP4 comes.
TEST(RoomTheDiskCanGive, AnMp4ThatFitsTheClearedDiskComesOnceThereIsRoom)
{
    QTemporaryDir data;
    ASSERT_TRUE(QDir().mkpath(data.filePath(u"blobs"_s)));
    test::SmallDisk disk(data.filePath(u"blobs"_s), 16 * 1024 * 1024);
    if (!disk.isOwnFileSystem())
        GTEST_SKIP() << "a small file system cannot be mounted here";
    test::LocalBackend backend(test::LocalBackend::Options{false, {}, true}, data.path());
    ASSERT_TRUE(backend.isRunning()) << backend.errorString().toStdString();
    test::BackendHttp http(backend);
    const test::Session owner = http.signUp(u"cleared@example.org"_s);
    ASSERT_TRUE(makeRequestLink(http, owner, "cleared"));
    QTemporaryDir folder;
    const std::string recording = test::browserRecordingOf(folder.path(), 6'000'000);
    const qint64 sent = qint64(recording.size());
    ASSERT_GT(sent, 5'500'000);

    const qint64 empty = freeBytes(disk.folder());
    const qint64 filler = empty - sent - 5'000'000;
    ASSERT_GT(filler, 0);
    ASSERT_LT(filler, sent) << "what clearing the disk gives back is less than the recording's size";
    const QString fillerPath = disk.folder() + u"/.filler"_s;
    ASSERT_TRUE(writeFiller(fillerPath, filler));

    ASSERT_EQ(test::sendThrough(backend.port(), "cleared", "cleared.webm", recording), 201);
    ASSERT_TRUE(backend.waitForLog(waitsForRoom)) << "its rewrite ran out of room\n" << backend.log().join(u'\n').toStdString();
    const QString said = backend.log().filter(waitsForRoom).first();
    const QRegularExpressionMatch needed = QRegularExpression(u"has (\\d+) MB free"_s).match(said);
    ASSERT_TRUE(needed.hasMatch()) << said.toStdString();
    const qint64 clearedMegabytes = (empty - sent) / (1024 * 1024);
    EXPECT_LE(needed.captured(1).toLongLong(), clearedMegabytes) << "it waits for no more than the cleared disk gives";
    EXPECT_EQ(itemsByPath(http, owner).value(u"cleared.webm"_s).size(), 1) << "there as it was sent meanwhile";

    ASSERT_TRUE(QFile::remove(fillerPath));
    const QList<QJsonObject> rewritten = waitForMp4(http, owner, u"cleared.mp4"_s);
    ASSERT_EQ(rewritten.size(), 1) << "its MP4 came once there was room\n" << backend.log().join(u'\n').toStdString();
    EXPECT_GT(rewritten.first()[u"seconds"_s].toDouble(), 2.0);
}

// A recording small enough to be kept in its row, on a full blob disk: its bytes cannot be written out
// for ffmpeg, and it waits for room, not for a time; once room is made its MP4 comes, after one try.
TEST(RoomTheDiskCanGive, AnInRowRecordingOnAFullDiskWaitsForRoomNotForATime)
{
    QTemporaryDir data;
    ASSERT_TRUE(QDir().mkpath(data.filePath(u"blobs"_s)));
    test::SmallDisk disk(data.filePath(u"blobs"_s), 16 * 1024 * 1024);
    if (!disk.isOwnFileSystem())
        GTEST_SKIP() << "a small file system cannot be mounted here";
    test::LocalBackend backend(test::LocalBackend::Options{false, {}, true}, data.path());
    ASSERT_TRUE(backend.isRunning()) << backend.errorString().toStdString();
    test::BackendHttp http(backend);
    const test::Session owner = http.signUp(u"in-row@example.org"_s);
    ASSERT_TRUE(makeRequestLink(http, owner, "in-row"));
    QTemporaryDir folder;
    const std::string small = test::twoFramesApart(folder.path(), u"small.webm"_s, 1);
    ASSERT_FALSE(small.empty());
    ASSERT_LT(small.size(), size_t(localbackend::ObjectStore::inlineLimit));
    disk.fill();

    ASSERT_EQ(test::sendThrough(backend.port(), "in-row", "small.webm", small), 201);
    ASSERT_TRUE(backend.waitForLog(u"a received recording"_s)) << "its try ended";
    EXPECT_EQ(backend.log().filter(triedOnATimer), QStringList()) << "not tried again on a timer";
    ASSERT_EQ(backend.log().filter(waitsForRoom).size(), 1) << backend.log().join(u'\n').toStdString();

    disk.makeRoom();
    const QList<QJsonObject> rewritten = waitForMp4(http, owner, u"small.mp4"_s);
    ASSERT_EQ(rewritten.size(), 1) << "its MP4 came once there was room";
    EXPECT_GT(rewritten.first()[u"seconds"_s].toDouble(), 0.9);
    EXPECT_EQ(backend.log().filter(waitsForRoom).size(), 1) << "one try while the disk was full";
    EXPECT_EQ(backend.log().filter(triedOnATimer), QStringList());
}

}  // namespace

namespace localbackend {
namespace {

// The same on the queue's own clock: a minute of looks at a full disk, each one made, and it is
// tried once.
class InRowOnAFullDisk : public ReceivedQueueFixture {};

TEST_F(InRowOnAFullDisk, AMinuteOfAFullDiskIsOneTry)
{
    if (!mountSmallDisk(u"blobs"_s))
        GTEST_SKIP() << "a small file system cannot be mounted here";
    const std::string small = test::twoFramesApart(root.path(), u"small.webm"_s, 1);
    ASSERT_LT(small.size(), size_t(ObjectStore::inlineLimit));
    startRun();
    const QString id = sendRecording(small);
    ASSERT_FALSE(id.isEmpty());
    fillDisk();
    run->queue->start();
    ASSERT_TRUE(eventually([&] { return !run->queue->retries().empty(); })) << "its first try ended";
    const RecordingQueue::Retry retry = run->queue->retries()[0];
    ASSERT_TRUE(retry.roomNeeded) << "waits for room, not for a time: " << retry.reason;
    EXPECT_NE(retry.reason.find("No space left on device"), std::string::npos) << retry.reason;
    for (int look = 0; look < 60; ++look) {
        advance(ReceivedWorkers::roomLook);
        ASSERT_TRUE(eventually([&] { return clock.waiting(true) == 2; })) << "both lanes looked and wait again";
    }
    ASSERT_EQ(run->queue->retries().size(), 1u);
    EXPECT_EQ(run->queue->retries()[0].tries, 1) << "not tried again while the disk stays full";

    makeRoom();
    advance(ReceivedWorkers::roomLook);
    ASSERT_TRUE(eventually([&] { return settled(); }));
    run->queue->stop();
    ASSERT_EQ(items(id).size(), 1u);
    EXPECT_TRUE(items(id)[0].file.endsWith(u".mp4"_s)) << items(id)[0].file.toStdString();
}

// What holds the database at a start: another process's write, or a full disk.
enum class Cause { Locked, Full };

void PrintTo(Cause cause, std::ostream* out)
{
    *out << (cause == Cause::Locked ? "locked" : "full");
}

class StoredNotWritten : public ReceivedQueueFixture, public ::testing::WithParamInterface<Cause> {
protected:
    void TearDown() override
    {
        release();
        ReceivedQueueFixture::TearDown();
    }
    void hold()
    {
        if (GetParam() == Cause::Full) {
            fillDisk();
            return;
        }
        ASSERT_EQ(sqlite3_open(QFile::encodeName(QDir(folder).filePath(u"backend.sqlite3"_s)).constData(), &m_holder),
                  SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(m_holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    void release()
    {
        if (GetParam() == Cause::Full) {
            if (disk)
                makeRoom();
            return;
        }
        if (m_holder) {
            sqlite3_exec(m_holder, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(m_holder);
            m_holder = nullptr;
        }
    }

private:
    sqlite3* m_holder = nullptr;
};

// A stop came after the upload was stored and before its item was written; the next start meets the
// database locked by another writer, or on a full disk. The start cannot make the item, and hands the
// upload to the workers all the same: its try meets the same, and is made again; once the cause goes,
// the try due next lands it as sent, and its MP4 follows, in that same run.
TEST_P(StoredNotWritten, AtAStartThatCannotWriteItItLandsInTheSameRunOnceTheCauseGoes)
{
    if (GetParam() == Cause::Full && !mountSmallDisk(u"."_s))
        GTEST_SKIP() << "a small file system cannot be mounted here";
    startRun();
    const QString id = storeRecording(webm);
    ASSERT_FALSE(id.isEmpty());
    ASSERT_NO_FATAL_FAILURE(hold());
    run->queue->start();

    ASSERT_TRUE(eventually([&] { return !run->queue->retries().empty(); })) << "handed to the workers and tried";
    EXPECT_TRUE(items(id).empty()) << "no item while the database cannot take it";
    EXPECT_TRUE(waits(id)) << "the upload is kept";
    const RecordingQueue::Retry retry = run->queue->retries()[0];
    EXPECT_FALSE(retry.roomNeeded) << "a database error is tried again after a wait: " << retry.reason;

    release();
    advance(dueIn(retry));
    ASSERT_TRUE(eventually([&] { return settled(); })) << "landed once the cause went";
    run->queue->stop();
    expectWaitingOrLanded(id, "once the cause went");
    ASSERT_EQ(items(id).size(), 1u);
    EXPECT_TRUE(items(id)[0].file.endsWith(u".mp4"_s)) << items(id)[0].file.toStdString();
}

INSTANTIATE_TEST_SUITE_P(RoomTheDiskCanGive, StoredNotWritten, ::testing::Values(Cause::Locked, Cause::Full),
                         [](const ::testing::TestParamInfo<Cause>& info) {
                             return info.param == Cause::Locked ? "Locked" : "Full";
                         });

}  // namespace
}  // namespace localbackend
}  // namespace corvane
