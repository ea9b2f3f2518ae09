/*
 * Lands each received recording as an item in the database, then has worker threads measure it
 * and, if it is a WebM, rewrite it as MP4 and add that to the item. A job row in `store` carries
 * the work from arrive() to land(): while it is there, something is left to do, and its `arrived`
 * mark tells that the item exists. A try runs load(), make() and land() in turn; the MP4 is stored
 * before the item names it, and the job goes in the same transaction that changes the item. A stop
 * at any of these points therefore leaves a job that start() takes up again.
 */
#include "share/RecordingQueue.h"

#include "data/Database.h"
#include "data/Statement.h"
#include "data/Timestamp.h"
#include "share/ReceivedRecording.h"
#include "storage/ObjectStore.h"

#include "foundation/FileWrites.h"
#include "foundation/ItemVersions.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

#include <sys/statvfs.h>
#include <unistd.h>

namespace corvane::localbackend {

namespace {

const QString keptStore = QStringLiteral("media");
// What a try that ran out of room waits for beyond what it needs: a look at the disk is not exact
// (the store's files and the database change it too).
constexpr qint64 roomSlack = qint64(1) << 20;

// What failed, and the system's reason where it gave one.
std::string failureOf(const char* what, int error)
{
    return error == 0 ? std::string(what) : std::string(what) + ": " + std::generic_category().message(error);
}

// Workspace `w1` and id `r1` give `w1/recording/r1/`; the slash at the end lets callers add a file
// name directly.
QString receivedFolderOf(const QString& workspace, const QString& id)
{
    return QStringList{workspace, QStringLiteral("recording"), id}.join(u'/') + u'/';
}

// Text that is not a JSON array gives an empty array, not an error.
QJsonArray itemFiles(const QString& text)
{
    return QJsonDocument::fromJson(text.toUtf8()).array();
}

QString compactArray(const QJsonArray& array)
{
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

// UTC in whole seconds, so the text ends in Z and has no fraction.
QString versionDateNow()
{
    QDateTime now = QDateTime::currentDateTimeUtc();
    now.setTime(QTime(now.time().hour(), now.time().minute(), now.time().second()));
    return now.toString(Qt::ISODate);
}

}  // namespace

// Opens no transaction of its own: arrive() calls it inside the one that also moves the file, so
// neither is kept without the other.
void insertReceivedItem(Database& database, CommitClock& clock, const ReceivedItem& item)
{
    Statement row = database.prepare(
        QStringLiteral("INSERT INTO items (workspace_id, kind, id, data, files, r2_files, deleted, owner_id, "
                       "synced_at) VALUES (?, ?, ?, ?, ?, ?, 0, ?, ?)"));
    const QString files = compactArray(QJsonArray{item.file});
    row.bind(1, item.workspace).bind(2, item.kind).bind(3, item.id);
    row.bind(4, QString::fromUtf8(QJsonDocument(item.data).toJson(QJsonDocument::Compact)));
    row.bind(5, files);
    // The same list as `files` for an item whose file is in the media store, otherwise NULL.
    row.bind(6, item.mediaStore ? SqlValue(files) : SqlValue());
    row.bind(7, item.owner).bind(8, qint64(clock.next()));
    row.run();
}

RecordingQueue::RecordingQueue(Database& database, ObjectStore& objects, CommitClock& clock, QString blobFolder,
                               bool keepAsSent)
    : m_database(database), m_objects(objects), m_clock(clock), m_blobFolder(std::move(blobFolder)),
      m_keepAsSent(keepAsSent),
      m_workers([this](const ReceivedSchedule::Taken& taken, WorkTurn& turn) { return rewrite(taken, turn); },
                [this] { return freeSpace(); })
{
}

// The workers' functions use this object's members, so the threads must have ended before those
// are destroyed.
RecordingQueue::~RecordingQueue()
{
    stop();
}

// Makes the metadata that arrive(), start() and load() read back by the same keys. The version is
// chosen here, before any rewrite, so that each later try stores its MP4 under the same name and
// can find what an earlier one made.
QJsonObject RecordingQueue::describe(const ReceivedItem& item, const QString& slug, const QString& extension)
{
    return QJsonObject{{QStringLiteral("workspace"), item.workspace},
                       {QStringLiteral("owner"), item.owner},
                       {QStringLiteral("slug"), slug},
                       {QStringLiteral("extension"), extension},
                       {QStringLiteral("version"), QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()},
                       {QStringLiteral("data"), item.data}};
}

// Takes no lock itself; start() and load() call it with the database's lock held. It can be
// repeated: with no object, or one already marked as arrived, it changes nothing.
void RecordingQueue::arrive(const QString& id)
{
    const std::optional<StoredObject> sent = m_objects.find(store, id);
    if (!sent || sent->userMetadata.value(QLatin1String("arrived")).toBool())
        return;
    QJsonObject job = sent->userMetadata;
    ReceivedItem item;
    item.workspace = job.value(QLatin1String("workspace")).toString();
    item.owner = job.value(QLatin1String("owner")).toString();
    item.kind = QStringLiteral("recording");
    item.id = id;
    item.file = QStringLiteral("file.") + job.value(QLatin1String("extension")).toString();
    item.mediaStore = true;
    // Taken out, not just read: the job put back below goes on without the item's data.
    item.data = job.take(QStringLiteral("data")).toObject();
    Database::Transaction transaction(m_database);
    Statement landed =
        m_database.prepare(QStringLiteral("SELECT 1 FROM items WHERE workspace_id = ? AND kind = ? AND id = ?"));
    landed.bindAll({item.workspace, item.kind, id});
    if (landed.step()) {
        // Only a run of an earlier version could leave this: its item was committed apart from this.
        m_objects.discard(store, id);
    } else {
        // The move frees the name `id` in `store`, under which the job is then put back with no
        // bytes, only its description.
        m_objects.move(store, id, keptStore, receivedFolderOf(item.workspace, id) + item.file);
        insertReceivedItem(m_database, m_clock, item);
        // A recording kept as sent needs no further work, so no job is left behind for it.
        if (!m_keepAsSent) {
            job.insert(QStringLiteral("arrived"), true);
            m_objects.insertSmall(store, id, ObjectStore::Metadata{item.owner, QString(), QString(), job}, {});
        }
    }
    transaction.commit();
}

void RecordingQueue::start()
{
    std::vector<ReceivedSchedule::Recording> left;
    {
        const auto lock = m_database.lock();
        QStringList names;
        {
            // The names are read to the end and the statement closed before the loop, which
            // changes the same table through arrive() and dropUndone().
            Statement waiting =
                m_database.prepare(QStringLiteral("SELECT name FROM objects WHERE store = ? ORDER BY created_at"));
            waiting.bind(1, store);
            while (waiting.step())
                names.append(waiting.text(0));
        }
        for (const QString& id : names) {
            // A size of -1 stands for unknown. The sender stays empty, as the job's description is
            // not asked for one here.
            ReceivedSchedule::Recording recording{id, -1, {}, {}};
            try {
                // Stored by a run that ended before its sender was answered: it is kept all the same.
                arrive(id);
                // No job is left when arrive() found the item already there, or when recordings
                // are kept as sent.
                const std::optional<StoredObject> job = m_objects.find(store, id);
                if (!job)
                    continue;
                const QJsonObject described = job->userMetadata;
                // Jobs left by a run that did rewrite are dropped, not scheduled.
                if (m_keepAsSent) {
                    dropUndone(id, described);
                    continue;
                }
                const std::optional<StoredObject> sent = m_objects.find(
                    keptStore, receivedFolderOf(described.value(QLatin1String("workspace")).toString(), id)
                                   + QStringLiteral("file.") + described.value(QLatin1String("extension")).toString());
                recording.bytes = sent ? sent->size : -1;
                recording.link = described.value(QLatin1String("slug")).toString();
            } catch (const DatabaseError& error) {
                // Its first try lands it, and is made again until the database lets it.
                std::fprintf(stderr, "local-backend: a received recording could not be taken up yet (%s); "
                                     "it is tried again soon\n", error.what());
            }
            // Reached after a DatabaseError too, with whatever was filled in by then, so one
            // failing recording neither stops the others nor is forgotten.
            left.push_back(recording);
        }
    }
    // Files of recordings kept before a stop that came before they were removed.
    try {
        m_objects.purgeDiscarded();
    } catch (const DatabaseError& error) {
        std::fprintf(stderr, "local-backend: files of received recordings kept before could not be removed yet: %s\n",
                     error.what());
    }
    // All are added before the threads start, so the first take already chooses among all of them.
    for (const ReceivedSchedule::Recording& recording : left)
        m_workers.add(recording);
    m_workers.start();
}

// Drops the job and any MP4 a try has stored for it, but not the sent file. The name must be built
// as load() builds `rewrittenName`: version `AB-1` gives `v-ab-1.mp4`.
void RecordingQueue::dropUndone(const QString& id, const QJsonObject& described)
{
    Database::Transaction transaction(m_database);
    m_objects.discard(store, id);
    m_objects.discard(keptStore, receivedFolderOf(described.value(QLatin1String("workspace")).toString(), id)
                                     + QStringLiteral("v-")
                                     + described.value(QLatin1String("version")).toString().toLower()
                                     + QStringLiteral(".mp4"));
    transaction.commit();
}

void RecordingQueue::add(const QString& id, qint64 bytes, const QString& link, const QString& sender)
{
    if (!m_keepAsSent)
        m_workers.add({id, bytes, link, sender});
}

void RecordingQueue::halt()
{
    // The programs are halted first. make() looks at halted() after each of its program steps, so
    // a try cut short comes back as Ended and is not mistaken for a file that cannot be measured
    // or rewritten.
    m_programs.halt();
    m_workers.halt();
}

void RecordingQueue::stop()
{
    halt();
    m_workers.stop();
}

std::vector<RecordingQueue::Retry> RecordingQueue::retries()
{
    return m_workers.retries();
}

void RecordingQueue::setStepHook(StepHook hook)
{
    const std::lock_guard lock(m_hookMutex);
    m_stepHook = std::move(hook);
}

void RecordingQueue::setClock(WorkClock& clock)
{
    m_workers.setClock(clock);
}

// With no hook the answer is true. A false from the hook makes the caller end as a stop at that
// point would. The hook is copied and called with the lock let go, so it may take its time or set
// another hook.
bool RecordingQueue::reached(Step step)
{
    StepHook hook;
    {
        const std::lock_guard lock(m_hookMutex);
        hook = m_stepHook;
    }
    return !hook || hook(step);
}

// Counts the blocks open to ordinary users, not those reserved for root: 1000 blocks of 4096 bytes
// give 4096000. If the disk cannot be asked the answer is 0, so nothing waiting for room is tried
// on the strength of it.
qint64 RecordingQueue::freeSpace() const
{
    struct statvfs space {};
    if (::statvfs(QFile::encodeName(m_blobFolder).constData(), &space) != 0)
        return 0;
    return qint64(space.f_bavail) * qint64(space.f_frsize);
}

// Makes one try and tells the workers what it came to. A DatabaseError from any of its steps
// becomes RetryLater, so it does not leave the worker's thread as an exception.
RecordingQueue::Tried RecordingQueue::rewrite(const ReceivedSchedule::Taken& taken, WorkTurn& turn)
{
    const MediaPrograms::InTurn inTurn(turn);
    try {
        // No job means the work is finished or was dropped; the empty result counts as Done.
        const std::optional<Job> job = load(taken.recording.id);
        if (!job)
            return {};
        // Made inside the blob folder, so freeSpace() looks at the same disk the work is written
        // to. The folder and its files are removed at every return from here.
        QTemporaryDir work(m_blobFolder + QStringLiteral("/received-XXXXXX"));
        if (!work.isValid()) {
            // Read before anything else is called, since a later call may change errno.
            const bool full = isOutOfRoom(errno);
            const std::string reason = "no work folder could be made: " + work.errorString().toStdString();
            if (full)
                return {Outcome::NoRoom, reason, freeSpace() + roomSlack};
            return {Outcome::RetryLater, reason};
        }
        // Starts as Done. make() gives no Kept either with a reason set here or, when the sent
        // file is gone, with Done: then nothing is left to land.
        Tried notNow;
        const std::optional<Kept> kept = make(*job, work, &notNow);
        if (!kept)
            return notNow;
        // The MP4 is already stored at this point and the job still waits, so the next try finds
        // it through earlierRewrite() and does not rewrite again.
        if (m_programs.halted() || !reached(Step::Rewritten))
            return {Outcome::Ended, {}};
        return land(*job, *kept);
    } catch (const DatabaseError& error) {
        return {Outcome::RetryLater, error.what()};
    }
}

std::optional<RecordingQueue::Job> RecordingQueue::load(const QString& id)
{
    const auto lock = m_database.lock();
    // Lands a recording that start() could not take up because of a DatabaseError; for one already
    // landed it does nothing.
    arrive(id);
    const std::optional<StoredObject> waiting = m_objects.find(store, id);
    if (!waiting)
        return std::nullopt;
    const QJsonObject described = waiting->userMetadata;
    if (m_keepAsSent) {
        // One a start could not take up: landed now, it stays as it was sent.
        dropUndone(id, described);
        return std::nullopt;
    }
    Job job;
    job.id = id;
    job.workspace = described.value(QLatin1String("workspace")).toString();
    job.owner = described.value(QLatin1String("owner")).toString();
    job.extension = described.value(QLatin1String("extension")).toString();
    job.folder = receivedFolderOf(job.workspace, id);
    job.sentName = job.folder + QStringLiteral("file.") + job.extension;
    job.version = described.value(QLatin1String("version")).toString();
    // A job described without a version gets one for this try, as the MP4's name is built from it.
    if (job.version.isEmpty())
        job.version = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    job.rewrittenName = job.folder + QStringLiteral("v-") + job.version.toLower() + QStringLiteral(".mp4");
    job.sent = m_objects.find(keptStore, job.sentName);
    // An object with its bytes in the row has no file to look for. For any other, a row whose file
    // is missing counts as no sent file, which make() treats as gone.
    if (job.sent && !job.sent->content && !QFileInfo::exists(m_objects.pathOf(*job.sent)))
        job.sent.reset();
    return job;
}

// For an object with a file this is the store's own path, not a copy, so callers must only read
// from it. With no path returned, `notNow` holds the reason.
std::optional<QString> RecordingQueue::readablePath(const StoredObject& object, QTemporaryDir& work,
                                                    const QString& name, Tried* notNow)
{
    if (!object.content)
        return m_objects.pathOf(object);
    // A small object is kept in its row: written out for the programs.
    const QString path = work.filePath(name);
    const Result<Done> written = writeNewFile(path, *object.content);
    if (!written) {
        const std::string reason = failureOf("its bytes could not be written out for the programs", written.error().status);
        // A full disk is waited out, not tried on a timer: room for these bytes, and a little more.
        if (isOutOfRoom(written.error().status))
            *notNow = {Outcome::NoRoom, reason, freeSpace() + object.content->size() + roomSlack};
        else
            *notNow = {Outcome::RetryLater, reason};
        return std::nullopt;
    }
    return path;
}

// Looks for an MP4 stored by a try that ended before land() committed. No result with `notNow`
// still Done means there is none to use and make() goes on to rewrite; any other outcome ends the
// try.
std::optional<RecordingQueue::Kept> RecordingQueue::earlierRewrite(const Job& job, QTemporaryDir& work, Tried* notNow)
{
    std::optional<StoredObject> made;
    {
        const auto lock = m_database.lock();
        made = m_objects.find(keptStore, job.rewrittenName);
    }
    if (!made)
        return std::nullopt;
    const std::optional<QString> path = readablePath(*made, work, QStringLiteral("made.mp4"), notNow);
    if (!path)
        return std::nullopt;
    // Measured anew, because the first try's figures were not stored with the MP4 and land() needs
    // them for the item.
    const std::optional<ReceivedRecording::Measured> again =
        ReceivedRecording::measure(m_programs, *path, QStringLiteral("mp4"));
    if (m_programs.halted()) {
        *notNow = {Outcome::Ended, {}};
        return std::nullopt;
    }
    // An MP4 without a readable length is not used; the new rewrite goes over it under the same
    // name.
    if (again && again->seconds)
        return Kept{true, again};
    return std::nullopt;
}

// Settles what the item will get: an MP4 with its measures, the measures alone for a format that
// is not rewritten, or nothing new for a WebM that has to stay as sent. It changes no item; that
// is left to land().
std::optional<RecordingQueue::Kept> RecordingQueue::make(const Job& job, QTemporaryDir& work, Tried* notNow)
{
    const auto ended = [notNow] {
        *notNow = {Outcome::Ended, {}};
        return std::nullopt;
    };
    const bool rewritable = job.extension == QLatin1String("webm");
    if (rewritable) {
        // Comes before the look at the sent file, so an MP4 already made is used even if that file
        // is gone.
        if (std::optional<Kept> earlier = earlierRewrite(job, work, notNow))
            return earlier;
        if (notNow->outcome != Outcome::Done)
            return std::nullopt;
    }
    if (!job.sent) {
        // Its owner took it away (the item and its file are gone), or a run of before lost it.
        std::fprintf(stderr, "local-backend: the file of a received recording is gone; nothing is added to it\n");
        discard(job);
        *notNow = {};
        return std::nullopt;
    }
    const std::optional<QString> source =
        readablePath(*job.sent, work, QStringLiteral("sent.") + job.extension, notNow);
    if (!source)
        return std::nullopt;
    const std::optional<ReceivedRecording::Measured> measured =
        ReceivedRecording::measure(m_programs, *source, job.extension);
    // Must come before `measured` is judged: a stopped program may give no measure either, and the
    // WebM would then be kept as sent for good.
    if (m_programs.halted())
        return ended();
    if (!rewritable)
        return Kept{false, measured};
    if (!measured)
        return Kept{};
    if (measured->pictureTooLarge()) {
        std::fprintf(stderr, "local-backend: a received WebM says its picture is %dx%d; it is kept as sent\n",
                     measured->width, measured->height);
        return Kept{};
    }
    const QString made = work.filePath(QStringLiteral("kept.mp4"));
    // Taken before the rewrite, which itself uses up the space.
    const qint64 freeBefore = freeSpace();
    std::optional<ReceivedRecording::Measured> result;
    qint64 mp4Bytes = -1;
    switch (ReceivedRecording::toMp4(m_programs, *source, *measured, made, &mp4Bytes)) {
    case ReceivedRecording::Rewrite::Made:
        result = ReceivedRecording::measure(m_programs, made, QStringLiteral("mp4"));
        break;
    // With 300 MiB free before and an MP4 reckoned at 450 MiB it waits for 451 MiB; with no
    // reckoning (-1) it waits for 301 MiB.
    case ReceivedRecording::Rewrite::NoRoom:
        // It used up what the disk had: tried again once there is more than that, and room for the
        // whole MP4 as far as the part it wrote tells. Never more: what the disk can give once cleared
        // is enough for an MP4 that fits.
        *notNow = {Outcome::NoRoom, "the disk had no room for its rewrite: " + std::generic_category().message(ENOSPC),
                   std::max(freeBefore, mp4Bytes) + roomSlack};
        return std::nullopt;
    case ReceivedRecording::Rewrite::Stopped:
        return ended();
    // Leaves `result` empty, so the check below keeps the recording as sent and does not try it
    // again.
    case ReceivedRecording::Rewrite::Refused:
        break;
    }
    // Covers the measuring of the new MP4: without this a stop there would look like a failed
    // rewrite.
    if (m_programs.halted())
        return ended();
    if (!result || !result->seconds) {
        std::fprintf(stderr, "local-backend: a received WebM could not be rewritten as MP4; it is kept as sent\n");
        return Kept{};
    }
    // Stored before Kept is returned, so land() never names an MP4 in the item that the store does
    // not have.
    if (!keep(job, made, notNow))
        return std::nullopt;
    return Kept{true, result};
}

bool RecordingQueue::keep(const Job& job, const QString& path, Tried* notNow)
{
    const std::unique_ptr<ObjectStore::Upload> upload = m_objects.adopt(path);
    if (!upload) {
        *notNow = {Outcome::RetryLater, failureOf("its rewrite could not be read", errno)};
        return false;
    }
    // Overwriting is allowed because an earlier try may have left an unusable MP4 under this name.
    const auto committed = m_objects.commit(*upload, keptStore, job.rewrittenName,
                                            ObjectStore::Metadata{job.owner, QString(), QString(), {}},
                                            ObjectStore::Overwrite::Allowed);
    if (committed.object)
        return true;
    const std::string reason = failureOf("its rewrite could not be stored", committed.systemError);
    // Asks for more than is free now: with 5 MiB free it waits for 6 MiB, so the try is not
    // repeated at once on the same full disk.
    if (isOutOfRoom(committed.systemError))
        *notNow = {Outcome::NoRoom, reason, freeSpace() + roomSlack};
    else
        *notNow = {Outcome::RetryLater, reason};
    return false;
}

RecordingQueue::Tried RecordingQueue::land(const Job& job, const Kept& kept)
{
    {
        // Any DatabaseError rolls all of this back: the job waits as it was, and is tried again.
        const auto lock = m_database.lock();
        Database::Transaction transaction(m_database);
        // The item is read again under the lock, as its owner may have changed or deleted it while
        // the programs ran.
        Statement row = m_database.prepare(QStringLiteral(
            "SELECT data, files FROM items WHERE workspace_id = ? AND kind = 'recording' AND id = ? AND deleted = 0"));
        row.bindAll({job.workspace, job.id});
        if (row.step()) {
            QJsonObject data = QJsonDocument::fromJson(row.text(0).toUtf8()).object();
            QJsonArray files = itemFiles(row.text(1));
            // Read before anything is added to `data`, so it tells what was current until now.
            const QJsonObject was = ItemVersions::currentOf(data, job.id);
            const bool measured = kept.measured && kept.measured->seconds;
            bool changed = false;
            if (kept.rewritten) {
                ItemVersions::Rewrite rewrite{job.version, versionDateNow(), std::nullopt, std::nullopt};
                if (measured) {
                    rewrite.seconds = *kept.measured->seconds;
                    rewrite.hasAudio = kept.measured->hasAudio;
                }
                const QJsonObject added = ItemVersions::addRewrite(data, job.id, rewrite);
                // The file is listed once, even if the item already names it.
                if (!files.contains(added.value(QLatin1String("file"))))
                    files.append(added.value(QLatin1String("file")));
                changed = true;
            } else if (measured && ItemVersions::isSent(was, job.id) && !data.contains(QLatin1String("versions"))) {
                // The measures go on the item itself only while the sent file is its current one
                // and it has no list of versions; otherwise they could describe another file.
                data.insert(QStringLiteral("seconds"), *kept.measured->seconds);
                data.insert(QStringLiteral("hasAudio"), kept.measured->hasAudio);
                changed = true;
            }
            // An item with nothing new keeps its `synced_at`, while its job is still removed
            // below.
            if (changed) {
                Statement update = m_database.prepare(QStringLiteral(
                    "UPDATE items SET data = ?, files = ?, r2_files = ?, synced_at = ? "
                    "WHERE workspace_id = ? AND kind = 'recording' AND id = ?"));
                update.bindAll({QString::fromUtf8(QJsonDocument(data).toJson(QJsonDocument::Compact)), compactArray(files),
                                compactArray(files), qint64(m_clock.next()), job.workspace, job.id});
                update.run();
            }
            // In the same transaction as the item's change: the job cannot vanish without the item
            // being updated, nor stay once it is.
            m_objects.discard(store, job.id);
            // No MP4 is named in the item in this case, so one left by an earlier try has no use.
            if (!kept.rewritten)
                m_objects.discard(keptStore, job.rewrittenName);
        } else {
            // Its owner deleted it meanwhile: what was made for it goes too.
            m_objects.discard(store, job.id);
            m_objects.discard(keptStore, job.rewrittenName);
        }
        // Returning before the commit undoes the changes above, and the job waits as it was.
        if (!reached(Step::ItemWritten))
            return {Outcome::Ended, {}};
        transaction.commit();
    }
    // Ending here leaves the discarded files in place; the next start() removes them.
    if (!reached(Step::Committed))
        return {Outcome::Ended, {}};
    // Only after the commit, since a rollback would still need the files. If this fails with a
    // DatabaseError the try is made again, finds no job and ends as Done.
    m_objects.purgeDiscarded();
    return {};
}

// For a job whose sent file is gone: make() calls it without holding the database's lock, which it
// takes itself. The item, if there still is one, is not touched.
void RecordingQueue::discard(const Job& job)
{
    {
        const auto lock = m_database.lock();
        Database::Transaction transaction(m_database);
        m_objects.discard(store, job.id);
        m_objects.discard(keptStore, job.rewrittenName);
        transaction.commit();
    }
    m_objects.purgeDiscarded();
}

}  // namespace corvane::localbackend
