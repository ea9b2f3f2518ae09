#include "share/RecordingQueue.h"

#include "data/Database.h"
#include "data/Statement.h"
#include "data/Timestamp.h"
#include "share/ReceivedRecording.h"
#include "storage/ObjectStore.h"

#include "foundation/FileWrites.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace corvane::localbackend {

namespace {

const QString keptStore = QStringLiteral("media");

bool writeWhole(int descriptor, const char* data, size_t length)
{
    while (length > 0) {
        const ssize_t written = ::write(descriptor, data, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        length -= size_t(written);
    }
    return true;
}

// A small object's bytes, kept in its row, as a file the programs can read.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    const Result<int> opened = openForWriting(path, WriteOpening::Exclusive, 0600);
    if (!opened)
        return false;
    const bool written = writeWhole(opened.value(), bytes.constData(), size_t(bytes.size()));
    return ::close(opened.value()) == 0 && written;
}

// The rewritten file as a new upload of the store, read through one small buffer.
std::unique_ptr<ObjectStore::Upload> uploadOf(ObjectStore& objects, const QString& path)
{
    std::unique_ptr<ObjectStore::Upload> upload = objects.beginUpload();
    const int in = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (!upload || in < 0) {
        if (in >= 0)
            ::close(in);
        return nullptr;
    }
    std::vector<char> buffer(256 * 1024);
    bool whole = false;
    for (;;) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            whole = got == 0;
            break;
        }
        if (!upload->write(buffer.data(), size_t(got)))
            break;
    }
    ::close(in);
    return whole ? std::move(upload) : nullptr;
}

// Whether the file system of `folder` has room for `bytes` more, tried by reserving them.
bool roomFor(const QString& folder, qint64 bytes)
{
    const QString path = folder + QStringLiteral("/room");
    const Result<int> opened = openForWriting(path, WriteOpening::Exclusive, 0600);
    if (!opened)
        return false;
    const int reserved = ::posix_fallocate(opened.value(), 0, off_t(bytes));
    ::close(opened.value());
    corvane::removeFile(path);
    return reserved != ENOSPC && reserved != EDQUOT;
}

// Beside twice what was sent, room a rewrite is given before its failure is put down to the file.
constexpr qint64 roomMargin = qint64(4) << 20;

}  // namespace

void insertReceivedItem(Database& database, CommitClock& clock, const ReceivedItem& item)
{
    Statement row = database.prepare(
        QStringLiteral("INSERT INTO items (workspace_id, kind, id, data, files, r2_files, deleted, owner_id, "
                       "synced_at) VALUES (?, ?, ?, ?, ?, ?, 0, ?, ?)"));
    const QString files = QString::fromUtf8(QJsonDocument(QJsonArray{item.file}).toJson(QJsonDocument::Compact));
    row.bind(1, item.workspace).bind(2, item.kind).bind(3, item.id);
    row.bind(4, QString::fromUtf8(QJsonDocument(item.data).toJson(QJsonDocument::Compact)));
    row.bind(5, files);
    row.bind(6, item.mediaStore ? SqlValue(files) : SqlValue());
    row.bind(7, item.owner).bind(8, qint64(clock.next()));
    row.run();
}

RecordingQueue::RecordingQueue(Database& database, ObjectStore& objects, CommitClock& clock, QString blobFolder,
                               bool keepAsSent)
    : m_database(database), m_objects(objects), m_clock(clock), m_blobFolder(std::move(blobFolder)),
      m_keepAsSent(keepAsSent)
{
}

RecordingQueue::~RecordingQueue()
{
    stop();
}

QJsonObject RecordingQueue::describe(const ReceivedItem& item, const QString& slug, const QString& extension)
{
    return QJsonObject{{QStringLiteral("workspace"), item.workspace}, {QStringLiteral("owner"), item.owner},
                       {QStringLiteral("slug"), slug},           {QStringLiteral("extension"), extension},
                       {QStringLiteral("data"), item.data}};
}

void RecordingQueue::start()
{
    std::vector<Waiting> left;
    {
        const auto lock = m_database.lock();
        Statement waiting = m_database.prepare(
            QStringLiteral("SELECT name, size FROM objects WHERE store = ? ORDER BY created_at"));
        waiting.bind(1, store);
        while (waiting.step())
            left.push_back(Waiting{waiting.text(0), waiting.integer(1)});
    }
    // Files of recordings kept before a stop that came before they were removed.
    try {
        m_objects.purgeDiscarded();
    } catch (const DatabaseError& error) {
        std::fprintf(stderr, "local-backend: files of received recordings kept before could not be removed yet: %s\n",
                     error.what());
    }
    {
        const std::lock_guard lock(m_mutex);
        m_waiting.insert(m_waiting.end(), left.begin(), left.end());
    }
    for (int i = 0; i < workers; ++i)
        m_threads.emplace_back([this, quickLane = i == 0] { work(quickLane); });
}

void RecordingQueue::add(const QString& id, qint64 bytes)
{
    {
        const std::lock_guard lock(m_mutex);
        m_waiting.push_back(Waiting{id, bytes});
    }
    // Both: the one woken might be the quick lane's, which may not take it.
    m_wake.notify_all();
}

std::optional<RecordingQueue::Waiting> RecordingQueue::takeNext(bool quickLane)
{
    auto next = m_waiting.end();
    if (!quickLane) {
        next = m_waiting.begin();
    } else {
        for (auto it = m_waiting.begin(); it != m_waiting.end(); ++it) {
            if (it->bytes >= 0 && it->bytes <= quickLaneBytes && (next == m_waiting.end() || it->bytes < next->bytes))
                next = it;
        }
    }
    if (next == m_waiting.end())
        return std::nullopt;
    Waiting taken = *next;
    m_waiting.erase(next);
    return taken;
}

void RecordingQueue::halt()
{
    m_programs.halt();
    {
        const std::lock_guard lock(m_mutex);
        m_halted = true;
    }
    m_wake.notify_all();
}

void RecordingQueue::stop()
{
    halt();
    for (std::thread& thread : m_threads)
        thread.join();
    m_threads.clear();
}

RecordingQueue::Clock::duration RecordingQueue::retryDelay(int tries)
{
    const std::chrono::seconds delay{qint64(1) << std::clamp(tries - 1, 0, 16)};
    return std::min<Clock::duration>(delay, retryCap);
}

std::vector<RecordingQueue::Retry> RecordingQueue::retries()
{
    std::vector<Retry> due;
    {
        const std::lock_guard lock(m_mutex);
        for (const auto& [id, retry] : m_retries)
            due.push_back(retry);
    }
    std::sort(due.begin(), due.end(), [](const Retry& a, const Retry& b) { return a.due < b.due; });
    return due;
}

void RecordingQueue::setStepHook(StepHook hook)
{
    const std::lock_guard lock(m_mutex);
    m_stepHook = std::move(hook);
}

void RecordingQueue::setClock(std::function<Clock::time_point()> now)
{
    const std::lock_guard lock(m_mutex);
    m_now = std::move(now);
}

void RecordingQueue::wake()
{
    // Taken so that a worker between reading the clock and waiting is waiting by the time it is told.
    { const std::lock_guard lock(m_mutex); }
    m_wake.notify_all();
}

bool RecordingQueue::reached(Step step)
{
    StepHook hook;
    {
        const std::lock_guard lock(m_mutex);
        hook = m_stepHook;
    }
    return !hook || hook(step);
}

void RecordingQueue::retryLater(const QString& id, qint64 bytes, const std::string& reason)
{
    Retry& retry = m_retries[id];
    retry.id = id;
    retry.bytes = bytes;
    ++retry.tries;
    retry.due = m_now() + retryDelay(retry.tries);
    std::fprintf(stderr, "local-backend: a received recording could not be kept yet (%s); tried again in %lld s\n",
                 reason.c_str(), qint64(std::chrono::duration_cast<std::chrono::seconds>(retryDelay(retry.tries)).count()));
}

void RecordingQueue::work(bool quickLane)
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_halted)
            return;
        // The retries that are due join the others; the soonest of the rest sets the wait.
        const Clock::time_point now = m_now();
        std::optional<Clock::time_point> next;
        for (const auto& [id, retry] : m_retries) {
            if (retry.due <= now) {
                const auto waiting = std::find_if(m_waiting.begin(), m_waiting.end(),
                                                  [&id = id](const Waiting& w) { return w.id == id; });
                if (waiting == m_waiting.end())
                    m_waiting.push_back(Waiting{id, retry.bytes});
            } else if (retry.due != Clock::time_point::max() && (!next || retry.due < *next)) {
                next = retry.due;
            }
        }
        const std::optional<Waiting> taken = takeNext(quickLane);
        if (!taken) {
            if (next)
                m_wake.wait_for(lock, *next - now);
            else
                m_wake.wait(lock);
            continue;
        }
        const QString id = taken->id;
        const auto retry = m_retries.find(id);
        if (retry != m_retries.end()) {
            if (retry->second.due > now)
                continue;  // taken by the other worker, and put off again
            retry->second.due = Clock::time_point::max();  // taken: not due again until this try ends
        }
        lock.unlock();
        Outcome outcome = Outcome::Later;
        std::string reason = "the disk";
        try {
            outcome = process(id);
        } catch (const DatabaseError& error) {
            reason = error.what();
        }
        lock.lock();
        if (outcome == Outcome::Later && !m_halted)
            retryLater(id, taken->bytes, reason);
        else
            m_retries.erase(id);
    }
}

RecordingQueue::Outcome RecordingQueue::process(const QString& id)
{
    std::optional<StoredObject> sent;
    {
        const auto lock = m_database.lock();
        sent = m_objects.find(store, id);
    }
    if (!sent)
        return Outcome::Done;
    const QJsonObject job = sent->userMetadata;
    const QString extension = job.value(QLatin1String("extension")).toString();
    ReceivedItem item;
    item.workspace = job.value(QLatin1String("workspace")).toString();
    item.owner = job.value(QLatin1String("owner")).toString();
    item.kind = QStringLiteral("recording");
    item.id = id;
    item.mediaStore = true;
    item.data = job.value(QLatin1String("data")).toObject();
    const QString folder = QStringList{item.workspace, item.kind, id}.join(u'/') + u'/';
    // The name its rewrite is kept under, whatever becomes of it.
    const QString rewrittenName = folder + QStringLiteral("file.mp4");
    const bool rewritable = !m_keepAsSent && extension == QLatin1String("webm");

    // Takes what waits out of the queue, with any rewrite stored for it; its files go once that is committed.
    const auto drop = [&] {
        {
            const auto lock = m_database.lock();
            Database::Transaction transaction(m_database);
            m_objects.discard(store, id);
            m_objects.discard(keptStore, rewrittenName);
            transaction.commit();
        }
        m_objects.purgeDiscarded();
        return Outcome::Done;
    };
    bool landedBefore = false;
    {
        const auto lock = m_database.lock();
        Statement landed = m_database.prepare(
            QStringLiteral("SELECT 1 FROM items WHERE workspace_id = ? AND kind = ? AND id = ?"));
        landed.bindAll({item.workspace, item.kind, id});
        landedBefore = landed.step();
    }
    if (landedBefore) {
        // Only a run of before could leave this: its item was committed and what it replaced was not removed.
        {
            const auto lock = m_database.lock();
            Database::Transaction transaction(m_database);
            m_objects.discard(store, id);
            transaction.commit();
        }
        m_objects.purgeDiscarded();
        return Outcome::Done;
    }

    QTemporaryDir work(m_blobFolder + QStringLiteral("/received-XXXXXX"));
    if (!work.isValid())
        return Outcome::Later;

    std::optional<ReceivedRecording::Measured> measured;
    bool rewritten = false;  // the kept file is the object rewrittenName
    if (rewritable) {
        // A try that ended after its rewrite was stored: that MP4 is the recording.
        std::optional<StoredObject> made;
        {
            const auto lock = m_database.lock();
            made = m_objects.find(keptStore, rewrittenName);
        }
        if (made) {
            QString path = m_objects.pathOf(*made);
            if (made->content) {
                path = work.filePath(QStringLiteral("made.mp4"));
                if (!writeFile(path, *made->content))
                    return Outcome::Later;
            }
            std::optional<ReceivedRecording::Measured> again =
                ReceivedRecording::measure(m_programs, path, QStringLiteral("mp4"));
            if (m_programs.halted())
                return Outcome::Ended;
            if (again && again->seconds) {
                measured = again;
                rewritten = true;
            }
        }
    }
    if (!rewritten) {
        // A large file is read where it is stored; only a small one, kept in its row, is written out.
        QString source = m_objects.pathOf(*sent);
        if (sent->content) {
            source = work.filePath(QStringLiteral("sent.") + extension);
            if (!writeFile(source, *sent->content))
                return Outcome::Later;
        } else if (!QFileInfo::exists(source)) {
            // Only a run of before could leave this: no item is written for a file that is not there.
            std::fprintf(stderr, "local-backend: the file of a received recording is gone; it is not kept\n");
            return drop();
        }
        measured = m_keepAsSent ? std::nullopt
                                : ReceivedRecording::measure(m_programs, source, extension);
        if (rewritable) {
            const QString made = work.filePath(QStringLiteral("kept.mp4"));
            std::optional<ReceivedRecording::Measured> result;
            if (measured && measured->pictureTooLarge()) {
                std::fprintf(stderr, "local-backend: a received WebM says its picture is %dx%d; it is kept as sent\n",
                             measured->width, measured->height);
            } else if (measured) {
                if (ReceivedRecording::toMp4(m_programs, source, *measured, made))
                    result = ReceivedRecording::measure(m_programs, made, QStringLiteral("mp4"));
                // A rewrite the disk had no room for is not the file's fault: it is tried again.
                else if (!m_programs.halted() && !roomFor(work.path(), 2 * sent->size + roomMargin))
                    return Outcome::Later;
            }
            if (m_programs.halted())
                return Outcome::Ended;
            if (result && result->seconds) {
                const std::unique_ptr<ObjectStore::Upload> upload = uploadOf(m_objects, made);
                if (!upload)
                    return Outcome::Later;
                const auto committed = m_objects.commit(*upload, keptStore, rewrittenName,
                                                        ObjectStore::Metadata{item.owner, QString(), QString(), {}},
                                                        ObjectStore::Overwrite::Allowed);
                if (!committed.object)
                    return Outcome::Later;  // the disk, most likely
                rewritten = true;
            }
            measured = rewritten ? result : std::nullopt;
            if (!rewritten)
                std::fprintf(stderr, "local-backend: a received WebM could not be rewritten as MP4; it is kept as sent\n");
        }
    }
    if (m_programs.halted())
        return Outcome::Ended;
    if (!reached(Step::Rewritten))
        return Outcome::Ended;

    const QString keptExtension = rewritten ? QStringLiteral("mp4") : extension;
    item.file = QStringLiteral("file.") + keptExtension;
    if (rewritten) {
        // The sender's name for it, with the extension of what is kept.
        QString path = item.data.value(QLatin1String("path")).toString();
        path.chop(extension.size());
        item.data.insert(QStringLiteral("path"), path + keptExtension);
    }
    if (measured && measured->seconds) {
        item.data.insert(QStringLiteral("seconds"), *measured->seconds);
        item.data.insert(QStringLiteral("hasAudio"), measured->hasAudio);
    }
    const QString name = folder + item.file;

    {
        // Any DatabaseError rolls all of this back: the recording waits as it was, and is tried again.
        const auto lock = m_database.lock();
        Database::Transaction transaction(m_database);
        // A link deleted meanwhile took what was sent through it along; one switched off still gets what
        // came before.
        Statement link = m_database.prepare(QStringLiteral("SELECT workspace_id FROM requests WHERE slug = ?"));
        link.bind(1, job.value(QLatin1String("slug")).toString());
        const bool linkKept = link.step() && link.text(0).toLower() == item.workspace;
        if (linkKept && (rewritten ? m_objects.discard(store, id) : m_objects.move(store, id, keptStore, name))) {
            // A rewrite an earlier try stored is not what is kept now.
            if (name != rewrittenName)
                m_objects.discard(keptStore, rewrittenName);
            insertReceivedItem(m_database, m_clock, item);
        } else {
            m_objects.discard(store, id);
            m_objects.discard(keptStore, rewrittenName);
        }
        if (!reached(Step::ItemWritten))
            return Outcome::Ended;
        transaction.commit();
    }
    if (!reached(Step::Committed))
        return Outcome::Ended;
    m_objects.purgeDiscarded();
    return Outcome::Done;
}

}  // namespace corvane::localbackend
