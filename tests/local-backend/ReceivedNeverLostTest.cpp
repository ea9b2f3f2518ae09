// A recording a sender was told was sent is never lost by the queue that rewrites it: stopped at any
// point of its last step, or failing there on the database, it either still waits with its file or
// its item names a file that exists, once the queue has started again over the same data folder; and
// one that met a full disk lands in the same run once room is made, with no restart.

#include "local-backend/HostileMedia.h"

#include "data/Database.h"
#include "data/Timestamp.h"
#include "share/RecordingQueue.h"
#include "storage/ObjectStore.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sodium.h>
#include <sys/mount.h>

#include <atomic>
#include <cerrno>
#include <cstring>

using namespace Qt::StringLiterals;

namespace corvane::localbackend {
namespace {

using Step = RecordingQueue::Step;

const QString queueWorkspace = u"6a1c0de2-0b6e-4d2e-9a3e-7f0c5d1e2b3a"_s;
const QString queueOwner = u"0f1e2d3c-4b5a-4697-8877-665544332211"_s;
const QString queueSlug = u"never-lost-link"_s;

// Polls `done` until it holds or a generous deadline passes: the queue runs the real ffmpeg.
template <typename Predicate>
bool eventually(Predicate done)
{
    const QDeadlineTimer deadline(120'000);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

// One run of the backend's store and queue over a data folder: the database, the objects, the queue.
struct QueueRun {
    QueueRun(const QString& folder, bool keepAsSent)
    {
        QString error;
        database = Database::open(QDir(folder).filePath(u"backend.sqlite3"_s), &error);
        EXPECT_TRUE(database) << error.toStdString();
        objects = std::make_unique<ObjectStore>(*database, QDir(folder).filePath(u"blobs"_s));
        queue = std::make_unique<RecordingQueue>(*database, *objects, clock, QDir(folder).filePath(u"blobs"_s),
                                                 keepAsSent);
    }

    std::unique_ptr<Database> database;
    CommitClock clock;
    std::unique_ptr<ObjectStore> objects;
    std::unique_ptr<RecordingQueue> queue;
};

class ReceivedNeverLost : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_GE(sodium_init(), 0);
        ASSERT_TRUE(root.isValid());
        folder = root.filePath(u"data"_s);
        // Two seconds of picture and sound as a browser records them, at a rate that makes it a file of its own.
        webm = test::madeByFfmpeg(root.path(), u"sent.webm"_s,
                                  {u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc2=size=640x360:rate=30"_s, u"-f"_s,
                                   u"lavfi"_s, u"-i"_s, u"sine=frequency=440"_s},
                                  {u"-t"_s, u"2"_s, u"-c:v"_s, u"libvpx-vp9"_s, u"-deadline"_s, u"realtime"_s,
                                   u"-b:v"_s, u"2M"_s, u"-c:a"_s, u"libopus"_s, u"-f"_s, u"webm"_s, u"-live"_s, u"1"_s});
        ASSERT_GT(webm.size(), size_t(ObjectStore::inlineLimit)) << "the recording is a file of its own";
    }

    void TearDown() override
    {
        run.reset();
        if (!mountPoint.isEmpty())
            ::umount2(QFile::encodeName(mountPoint).constData(), MNT_DETACH);
    }

    void startRun(bool keepAsSent = false)
    {
        run.reset();
        ASSERT_TRUE(QDir().mkpath(QDir(folder).filePath(u"blobs"_s)));
        run = std::make_unique<QueueRun>(folder, keepAsSent);
        ASSERT_TRUE(run->database);
        run->queue->setClock([this] { return RecordingQueue::Clock::time_point(std::chrono::nanoseconds(now.load())); });
    }

    void advance(RecordingQueue::Clock::duration by)
    {
        now += std::chrono::duration_cast<std::chrono::nanoseconds>(by).count();
        run->queue->wake();
    }

    // What the request page does with a recording before it answers "Sent": the link's row, and the
    // file waiting in the queue's store with the item it is to become.
    QString sendRecording()
    {
        {
            const auto lock = run->database->lock();
            run->database->prepare(u"INSERT OR IGNORE INTO requests (slug, workspace_id, created_at) VALUES (?, ?, 0)"_s)
                .bindAll({queueSlug, queueWorkspace})
                .run();
        }
        ReceivedItem item;
        item.workspace = queueWorkspace;
        item.owner = queueOwner;
        item.kind = u"recording"_s;
        item.id = u"A6F0C4E2-5D1B-4C3A-9E8F-0123456789AB"_s;
        item.data = QJsonObject{{u"id"_s, item.id}, {u"path"_s, u"Screen recording.webm"_s}, {u"request"_s, queueSlug}};
        const auto upload = run->objects->beginUpload();
        EXPECT_TRUE(upload->write(webm.data(), webm.size()));
        const auto committed = run->objects->commit(
            *upload, RecordingQueue::store, item.id,
            ObjectStore::Metadata{queueOwner, {}, {}, RecordingQueue::describe(item, queueSlug, u"webm"_s)},
            ObjectStore::Overwrite::Refused);
        EXPECT_TRUE(committed.object);
        return item.id;
    }

    struct Object {
        QString store;
        QString name;
        bool fileExists = false;
    };
    // The rows of the objects table, each with whether its file is there.
    std::vector<Object> objects()
    {
        std::vector<Object> all;
        const auto lock = run->database->lock();
        Statement query = run->database->prepare(u"SELECT store, name, blob, content IS NOT NULL FROM objects"_s);
        while (query.step()) {
            StoredObject stored;
            stored.blob = query.text(2);
            all.push_back({query.text(0), query.text(1),
                           query.integer(3) != 0 || QFileInfo::exists(run->objects->pathOf(stored))});
        }
        return all;
    }
    std::optional<Object> object(const QString& store, const QString& name)
    {
        for (const Object& object : objects()) {
            if (object.store == store && object.name == name)
                return object;
        }
        return std::nullopt;
    }

    struct Item {
        QString file;
        QJsonObject data;
    };
    std::vector<Item> items(const QString& id)
    {
        std::vector<Item> found;
        const auto lock = run->database->lock();
        Statement query = run->database->prepare(u"SELECT files, data FROM items WHERE id = ?"_s);
        query.bind(1, id);
        while (query.step())
            found.push_back({QJsonDocument::fromJson(query.text(0).toUtf8()).array().at(0).toString(),
                             QJsonDocument::fromJson(query.text(1).toUtf8()).object()});
        return found;
    }

    // Nothing waits, nothing is left to remove, and no try is under way.
    bool settled()
    {
        for (const Object& object : objects()) {
            if (object.store == RecordingQueue::store || object.store == ObjectStore::discardedStore)
                return false;
        }
        return QDir(QDir(folder).filePath(u"blobs"_s)).entryList({u"received-*"_s}, QDir::Dirs).isEmpty();
    }

    // Files of the blob folder that no row names: what the queue would have leaked.
    QStringList strayFiles()
    {
        QSet<QString> named;
        {
            const auto lock = run->database->lock();
            Statement query = run->database->prepare(u"SELECT blob FROM objects WHERE content IS NULL"_s);
            while (query.step())
                named.insert(query.text(0));
        }
        QStringList stray;
        for (const QString& name : QDir(QDir(folder).filePath(u"blobs"_s)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
            if (!named.contains(name))
                stray.append(name);
        }
        return stray;
    }

    // Either the recording waits with its file and has no item, or it has one item whose file exists;
    // and nothing of it is stored that no item or waiting entry names.
    void expectWaitingOrLanded(const QString& id, const std::string& when)
    {
        SCOPED_TRACE(when);
        const std::vector<Item> landed = items(id);
        const std::optional<Object> waiting = object(RecordingQueue::store, id);
        ASSERT_LE(landed.size(), 1u) << "one item at most";
        ASSERT_NE(landed.empty(), !waiting) << "waiting, or landed, and not both";
        if (waiting) {
            EXPECT_TRUE(waiting->fileExists) << "what waits has its file";
            return;
        }
        const QString prefix = QStringList{queueWorkspace, u"recording"_s, id}.join(u'/') + u'/';
        const std::optional<Object> kept = object(u"media"_s, prefix + landed[0].file);
        ASSERT_TRUE(kept) << "the item's file is stored: " << landed[0].file.toStdString();
        EXPECT_TRUE(kept->fileExists) << "the item's file is there";
        for (const Object& object : objects()) {
            EXPECT_FALSE(object.store == u"media"_s && object.name.startsWith(prefix) && object.name != kept->name)
                << "stored with no item naming it: " << object.name.toStdString();
        }
        EXPECT_EQ(strayFiles(), QStringList()) << "every file left is named by a row";
    }

    QTemporaryDir root;
    QString folder;
    std::string webm;
    std::unique_ptr<QueueRun> run;
    std::atomic<qint64> now{0};
    QString mountPoint;  // of a small file system the test mounted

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

class EndedMidway : public ReceivedNeverLost, public ::testing::WithParamInterface<Ending> {};

TEST_P(EndedMidway, TheNextStartLandsTheRecordingOnceWithItsFile)
{
    const Ending ending = GetParam();
    startRun();
    const QString id = sendRecording();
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

    const QString rewritten = QStringList{queueWorkspace, u"recording"_s, id, u"file.mp4"_s}.join(u'/');
    // As the process left it: what was sent is still there, whether its item was committed or not.
    const std::optional<Object> sent = object(RecordingQueue::store, id);
    if (ending.step == Step::Committed) {
        ASSERT_EQ(items(id).size(), 1u);
        EXPECT_FALSE(sent) << "taken out of the queue with the item's commit";
    } else {
        EXPECT_TRUE(items(id).empty()) << "the item's transaction was not committed";
        ASSERT_TRUE(sent && sent->fileExists) << "the file as sent is removed only after its item is committed";
    }
    ASSERT_TRUE(object(u"media"_s, rewritten)) << "the rewrite is stored before the item is written";
    if (ending.sentFileLostBefore) {
        StoredObject stored;
        {
            const auto lock = run->database->lock();
            stored = *run->objects->find(RecordingQueue::store, id);
        }
        ASSERT_TRUE(QFile::remove(run->objects->pathOf(stored)));
    }

    // A new start over the same folder.
    startRun(ending.keptAsSentAfter);
    run->queue->start();
    ASSERT_TRUE(eventually([&] { return settled(); })) << "the recording was taken up again";
    run->queue->stop();
    expectWaitingOrLanded(id, "after the new start");
    const std::vector<Item> landed = items(id);
    ASSERT_EQ(landed.size(), 1u) << "it landed, once";
    if (ending.keptAsSentAfter) {
        EXPECT_EQ(landed[0].file, u"file.webm"_s);
        EXPECT_FALSE(object(u"media"_s, rewritten)) << "the earlier try's rewrite went with the item's commit";
    } else {
        EXPECT_EQ(landed[0].file, u"file.mp4"_s);
        EXPECT_EQ(landed[0].data[u"path"_s].toString(), u"Screen recording.mp4"_s);
        EXPECT_NEAR(landed[0].data[u"seconds"_s].toDouble(), 2.0, 0.2);
        EXPECT_TRUE(landed[0].data[u"hasAudio"_s].toBool());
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

// A waiting entry whose item was committed already (left by a run of before, which took the entry out
// apart from the item's commit): the next start removes the entry and writes no second item.
TEST_F(ReceivedNeverLost, AWaitingEntryWhoseItemWasCommittedIsRemovedWithoutASecondItem)
{
    startRun();
    const QString id = sendRecording();
    run->queue->start();
    ASSERT_TRUE(eventually([&] { return settled(); }));
    run->queue->stop();
    ASSERT_EQ(items(id).size(), 1u);
    const QString landedFile = items(id)[0].file;
    EXPECT_EQ(sendRecording(), id) << "the same recording waits again beside its item";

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
    const QString id = sendRecording();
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
        ASSERT_TRUE(items(id).empty());
        const RecordingQueue::Retry retry = run->queue->retries()[0];
        const auto wait = retry.due - RecordingQueue::Clock::time_point(std::chrono::nanoseconds(now.load()));
        EXPECT_GE(wait, waited) << "tries spread out";
        EXPECT_LE(wait, std::chrono::minutes(1));
        waited = wait;
        if (tries < 8)
            advance(wait);
    }
    EXPECT_EQ(waited, RecordingQueue::retryCap) << "the waits grow to their cap and stay there";

    // Room is made: the try due next, within a minute, lands it.
    full = false;
    advance(waited);
    ASSERT_TRUE(eventually([&] { return settled(); }));
    run->queue->stop();
    expectWaitingOrLanded(id, "once room was made");
    ASSERT_EQ(items(id).size(), 1u);
    EXPECT_EQ(items(id)[0].file, u"file.mp4"_s);
    EXPECT_TRUE(run->queue->retries().empty());
}

// A real full disk: a small file system of its own mounted at `where` (under the data folder), filled
// once the recording was stored. It is tried again, neither lost nor kept as a WebM with no length for
// lack of room, and lands once room is made.
void ReceivedNeverLost::landsOnceRoomIsMadeOn(const QString& where)
{
    mountPoint = QDir(folder).filePath(where);
    ASSERT_TRUE(QDir().mkpath(mountPoint));
    if (::mount("tmpfs", QFile::encodeName(mountPoint).constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16m,mode=0700")
        != 0)
        GTEST_SKIP() << "a small file system cannot be mounted here: " << std::strerror(errno);
    startRun();
    const QString id = sendRecording();
    // Every block left is taken.
    const QString filler = QDir(mountPoint).filePath(u"filler"_s);
    {
        QFile file(filler);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        const QByteArray block(64 * 1024, 'f');
        while (file.write(block) == block.size() && file.flush()) {
        }
        file.close();
    }
    run->queue->start();
    ASSERT_TRUE(eventually([&] { return run->queue->retries().size() == 1; })) << "to be tried again";
    EXPECT_TRUE(items(id).empty()) << "not kept as sent for lack of room";
    expectWaitingOrLanded(id, "while the disk is full");

    ASSERT_TRUE(QFile::remove(filler));
    const auto due = run->queue->retries()[0].due - RecordingQueue::Clock::time_point(std::chrono::nanoseconds(now.load()));
    EXPECT_LE(due, std::chrono::minutes(1));
    advance(due);
    ASSERT_TRUE(eventually([&] { return settled(); }));
    run->queue->stop();
    expectWaitingOrLanded(id, "once room was made");
    ASSERT_EQ(items(id).size(), 1u);
    EXPECT_EQ(items(id)[0].file, u"file.mp4"_s);
    EXPECT_NEAR(items(id)[0].data[u"seconds"_s].toDouble(), 2.0, 0.2);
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
