/*
 * Runs the backend's database, object store and recording queue inside the test process, over one
 * temporary folder that outlives each run, so a test can end a run and see what the next makes of
 * its leftovers. A recording goes into the queue's own store, is given an item, and is rewritten
 * once the queue is started. The checks then read the tables and the blob folder directly and
 * compare the two, taking the database lock because the queue's workers may be busy meanwhile. A
 * small disk has to be mounted before a run starts, and a run started before anything is sent.
 */
#include "local-backend/ReceivedQueueFixture.h"

#include "local-backend/HostileMedia.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QThread>

#include <sodium.h>
#include <sys/statvfs.h>

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace corvane::localbackend {

const QString ReceivedQueueFixture::workspace = u"6a1c0de2-0b6e-4d2e-9a3e-7f0c5d1e2b3a"_s;
const QString ReceivedQueueFixture::owner = u"0f1e2d3c-4b5a-4697-8877-665544332211"_s;
const QString ReceivedQueueFixture::slug = u"never-lost-link"_s;

// The condition is tested before the deadline, so it is called at least once even with a wait of 0
// ms. It runs on the calling thread and may be called many times, so it should only look.
bool eventually(const std::function<bool()>& done, int milliseconds)
{
    const QDeadlineTimer deadline(milliseconds);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

// Each part is built on references to the ones before it, and the members are declared in that
// order, so the queue is destroyed first and the database last. When the database does not open,
// the objects and the queue stay null; startRun() asserts on the database for that reason.
QueueRun::QueueRun(const QString& folder, bool keepAsSent, test::DrivenWorkClock* driven)
{
    QString error;
    database = Database::open(QDir(folder).filePath(u"backend.sqlite3"_s), &error);
    EXPECT_TRUE(database) << error.toStdString();
    if (!database)
        return;
    objects = std::make_unique<ObjectStore>(*database, QDir(folder).filePath(u"blobs"_s));
    // As the backend's start does, before anything is served.
    removedAtStart = objects->removeUnnamedFiles();
    queue = std::make_unique<RecordingQueue>(*database, *objects, clock, QDir(folder).filePath(u"blobs"_s),
                                             keepAsSent);
    if (driven)
        queue->setClock(*driven);
}

void ReceivedQueueFixture::SetUp()
{
    // sodium_init() gives 1 when the library was already set up, as it is from the second test on
    // in one process; only a negative result is a failure.
    ASSERT_GE(sodium_init(), 0);
    ASSERT_TRUE(root.isValid());
    folder = root.filePath(u"data"_s);
    ASSERT_TRUE(QDir().mkpath(folder));
    // At a rate that makes it a file of its own.
    webm = test::madeByFfmpeg(root.path(), u"sent.webm"_s,
                              {u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc2=size=640x360:rate=30"_s, u"-f"_s, u"lavfi"_s,
                               u"-i"_s, u"sine=frequency=440"_s},
                              {u"-t"_s, u"2"_s, u"-c:v"_s, u"libvpx-vp9"_s, u"-deadline"_s, u"realtime"_s, u"-b:v"_s,
                               u"2M"_s, u"-c:a"_s, u"libopus"_s, u"-f"_s, u"webm"_s, u"-live"_s, u"1"_s});
    // 2 Mbit/s for 2 s aims at about 500,000 bytes. Content kept inside its row would leave no
    // file in the blob folder for the tests to look for.
    ASSERT_GT(webm.size(), size_t(ObjectStore::inlineLimit)) << "the recording is a file of its own";
}

void ReceivedQueueFixture::TearDown()
{
    // The run goes before the disk, so that its database and blobs are closed before the file
    // system under them is taken away.
    run.reset();
    disk.reset();
}

void ReceivedQueueFixture::startRun(bool keepAsSent, bool drivenClock)
{
    // The old run ends before the new one opens the same folder, so two queues never work on it at
    // once. The test's clock belongs to the fixture and keeps its time from one run to the next.
    run.reset();
    ASSERT_TRUE(QDir().mkpath(QDir(folder).filePath(u"blobs"_s)));
    run = std::make_unique<QueueRun>(folder, keepAsSent, drivenClock ? &clock : nullptr);
    ASSERT_TRUE(run->database);
}

QString ReceivedQueueFixture::sendRecording(const std::string& bytes, const QString& id)
{
    // An empty id means the store did not take the file, as when a commit hook ends the commit; no
    // item is written then.
    if (storeRecording(bytes, id).isEmpty())
        return QString();
    const auto lock = run->database->lock();
    run->queue->arrive(id);
    return id;
}

QString ReceivedQueueFixture::storeRecording(const std::string& bytes, const QString& id)
{
    {
        const auto lock = run->database->lock();
        // Recordings sent in one test share this link, so a later send finds the row there and
        // leaves it.
        run->database->prepare(u"INSERT OR IGNORE INTO requests (slug, workspace_id, created_at) VALUES (?, ?, 0)"_s)
            .bindAll({slug, workspace})
            .run();
    }
    ReceivedItem item;
    item.workspace = workspace;
    item.owner = owner;
    item.kind = u"recording"_s;
    item.id = id;
    item.data = QJsonObject{{u"id"_s, item.id}, {u"path"_s, u"Screen recording.webm"_s}, {u"request"_s, slug}};
    const auto upload = run->objects->beginUpload();
    EXPECT_TRUE(upload->write(bytes.data(), bytes.size()));
    const auto committed = run->objects->commit(
        *upload, RecordingQueue::store, item.id,
        ObjectStore::Metadata{owner, {}, {}, RecordingQueue::describe(item, slug, u"webm"_s)},
        ObjectStore::Overwrite::Refused);
    // The item does not exist yet at this point: what is needed to write it went in with the
    // object's metadata.
    return committed.object ? item.id : QString();
}

std::vector<ReceivedQueueFixture::Object> ReceivedQueueFixture::objects()
{
    std::vector<Object> all;
    const auto lock = run->database->lock();
    Statement query = run->database->prepare(u"SELECT store, name, blob, content IS NOT NULL FROM objects"_s);
    while (query.step()) {
        StoredObject stored;
        stored.blob = query.text(2);
        // A row with content of its own counts as present without a look at the disk; for the
        // others the path is worked out from the blob name alone.
        all.push_back(
            {query.text(0), query.text(1), query.integer(3) != 0 || QFileInfo::exists(run->objects->pathOf(stored))});
    }
    return all;
}

std::optional<ReceivedQueueFixture::Object> ReceivedQueueFixture::object(const QString& store, const QString& name)
{
    for (const Object& object : objects()) {
        if (object.store == store && object.name == name)
            return object;
    }
    return std::nullopt;
}

// The first name in the files column stands unless a version's id matches currentVersion. With
// files ["file.webm"] and no versions the result is file.webm; with currentVersion "b" and a
// version "b" whose file is x.mp4, it is x.mp4. Deleted items are passed over.
std::vector<ReceivedQueueFixture::Item> ReceivedQueueFixture::items(const QString& id)
{
    std::vector<Item> found;
    const auto lock = run->database->lock();
    Statement query = run->database->prepare(u"SELECT files, data FROM items WHERE id = ? AND deleted = 0"_s);
    query.bind(1, id);
    while (query.step()) {
        const QJsonObject data = QJsonDocument::fromJson(query.text(1).toUtf8()).object();
        QString file = QJsonDocument::fromJson(query.text(0).toUtf8()).array().at(0).toString();
        for (const QJsonValue version : data[u"versions"_s].toArray()) {
            if (version[u"id"_s].toString() == data[u"currentVersion"_s].toString())
                file = version[u"file"_s].toString();
        }
        found.push_back({file, data});
    }
    return found;
}

// A waiting job is a row in the queue's store, and a try under way has a received-* folder among
// the blobs, so both places are looked at.
bool ReceivedQueueFixture::settled()
{
    for (const Object& object : objects()) {
        if (object.store == RecordingQueue::store || object.store == ObjectStore::discardedStore)
            return false;
    }
    return QDir(QDir(folder).filePath(u"blobs"_s)).entryList({u"received-*"_s}, QDir::Dirs).isEmpty();
}

QStringList ReceivedQueueFixture::strayFiles()
{
    QSet<QString> named;
    {
        const auto lock = run->database->lock();
        Statement query = run->database->prepare(u"SELECT blob FROM objects WHERE content IS NULL"_s);
        while (query.step())
            named.insert(query.text(0));
    }
    QStringList stray;
    // The small disk's filler and its own folder are not the store's.
    for (const QString& name :
         QDir(QDir(folder).filePath(u"blobs"_s)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        if (!named.contains(name) && name != u".filler"_s && name != u"lost+found"_s)
            stray.append(name);
    }
    return stray;
}

void ReceivedQueueFixture::expectWaitingOrLanded(const QString& id, const std::string& when)
{
    SCOPED_TRACE(when);
    const std::vector<Item> landed = items(id);
    ASSERT_EQ(landed.size(), 1u) << "one item, from its arrival on";
    const QString prefix = QStringList{workspace, u"recording"_s, id}.join(u'/') + u'/';
    const std::optional<Object> kept = object(u"media"_s, prefix + landed[0].file);
    ASSERT_TRUE(kept) << "the item's file is stored: " << landed[0].file.toStdString();
    EXPECT_TRUE(kept->fileExists) << "the item's file is there";
    // The name it was sent under is allowed even when the item lists no versions yet.
    QSet<QString> named{prefix + u"file.webm"_s};
    for (const QJsonValue version : landed[0].data[u"versions"_s].toArray())
        named.insert(prefix + version[u"file"_s].toString());
    for (const Object& object : objects()) {
        // What a try stored for the job still waiting is the job's.
        EXPECT_FALSE(object.store == u"media"_s && object.name.startsWith(prefix) && !named.contains(object.name)
                     && !waits(id))
            << "stored with no version naming it: " << object.name.toStdString();
    }
    EXPECT_EQ(strayFiles(), QStringList()) << "every file left is named by a row";
}

bool ReceivedQueueFixture::mountSmallDisk(const QString& where)
{
    // Mounting over a folder hides what it held, so this comes before any blob is written there.
    disk = std::make_unique<test::SmallDisk>(QDir(folder).filePath(where), 16 * 1024 * 1024);
    return disk->isOwnFileSystem();
}

void ReceivedQueueFixture::fillDisk(qint64 room)
{
    if (room <= 0) {
        disk->fill();
        return;
    }
    struct statvfs space {};
    ASSERT_EQ(::statvfs(QFile::encodeName(disk->folder()).constData(), &space), 0);
    // f_bavail counts blocks of f_frsize bytes: 1,000 blocks of 4,096 are 4,096,000 bytes free.
    const qint64 free = qint64(space.f_bavail) * qint64(space.f_frsize);
    ASSERT_GT(free, room);
    // Where SmallDisk keeps its own filler, so that makeRoom() takes this one away too.
    const int filler = ::open(QFile::encodeName(disk->folder() + u"/.filler"_s).constData(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(filler, 0);
    const std::vector<char> block(64 * 1024, 'f');
    for (qint64 left = free - room; left > 0;) {
        // The last block is cut to fit: with 100,000 bytes left, 65,536 are written and then
        // 34,464. A short write only takes off what was really written.
        const ssize_t written = ::write(filler, block.data(), size_t(std::min<qint64>(left, qint64(block.size()))));
        ASSERT_GT(written, 0);
        left -= written;
    }
    ::close(filler);
}

// The recording is sent before the disk is filled, since storing it needs room as well, and the
// queue starts only afterwards, so its first try already meets the full disk.
void ReceivedQueueFixture::landsOnceRoomIsMade(qint64 room, std::string* reason)
{
    startRun();
    const QString id = sendRecording(webm);
    ASSERT_FALSE(id.isEmpty());
    fillDisk(room);
    run->queue->start();
    ASSERT_TRUE(eventually([&] { return settled() || !run->queue->retries().empty(); }));
    ASSERT_EQ(run->queue->retries().size(), 1u) << "to be tried again, not left as "
                                                << (items(id).empty() ? "?" : items(id)[0].file.toStdString());
    // A copy, because the queue's list changes once the retry is taken up, while its roomNeeded
    // and due time are still needed below.
    const RecordingQueue::Retry retry = run->queue->retries()[0];
    *reason = retry.reason;
    ASSERT_EQ(items(id).size(), 1u) << "the item is there as it was sent";
    EXPECT_EQ(items(id)[0].file, u"file.webm"_s);
    expectWaitingOrLanded(id, "while the disk is full");
    if (retry.roomNeeded) {
        // While the disk stays short the disk is looked at, and the rewrite is not tried again.
        for (int look = 0; look < 5; ++look) {
            // The test's clock jumps a whole look ahead, but the workers run in real time and need
            // the short sleep to act on it.
            advance(ReceivedWorkers::roomLook);
            QThread::msleep(100);
        }
        ASSERT_EQ(run->queue->retries().size(), 1u);
        EXPECT_EQ(run->queue->retries()[0].tries, 1) << "one try while the disk stays short";
    }
    makeRoom();
    // The disk is looked at once a second; a retry for the database is due after its wait.
    advance(retry.roomNeeded ? std::chrono::duration_cast<RecordingQueue::Clock::duration>(ReceivedWorkers::roomLook)
                             : dueIn(retry));
    ASSERT_TRUE(eventually([&] { return settled(); }));
    run->queue->stop();
    expectWaitingOrLanded(id, "once room was made");
    ASSERT_EQ(items(id).size(), 1u);
    EXPECT_TRUE(items(id)[0].file.endsWith(u".mp4"_s)) << items(id)[0].file.toStdString();
    // The source was cut at 2 s, so a length from 1.8 to 2.2 passes.
    EXPECT_NEAR(items(id)[0].data[u"seconds"_s].toDouble(), 2.0, 0.2);
}

}  // namespace corvane::localbackend
