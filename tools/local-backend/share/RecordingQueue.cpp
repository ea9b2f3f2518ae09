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
#include <string>
#include <system_error>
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

// What failed, and the system's reason where it gave one.
std::string failureOf(const char* what, int error)
{
    return error == 0 ? std::string(what) : std::string(what) + ": " + std::generic_category().message(error);
}

// A small object's bytes, kept in its row, as a file the programs can read; why not, when it could not be.
std::optional<std::string> writeFile(const QString& path, const QByteArray& bytes)
{
    const Result<int> opened = openForWriting(path, WriteOpening::Exclusive, 0600);
    if (!opened)
        return failureOf("its bytes could not be written out for the programs", opened.error().status);
    bool written = writeWhole(opened.value(), bytes.constData(), size_t(bytes.size()));
    int error = written ? 0 : errno;
    if (::close(opened.value()) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written)
        return failureOf("its bytes could not be written out for the programs", error);
    return std::nullopt;
}

// The rewritten file as a new upload of the store, read through one small buffer; none, with the
// reason in `failure`, when it could not be copied.
std::unique_ptr<ObjectStore::Upload> uploadOf(ObjectStore& objects, const QString& path, std::string* failure)
{
    std::unique_ptr<ObjectStore::Upload> upload = objects.beginUpload();
    const int in = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        *failure = failureOf("its rewrite could not be read", errno);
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
            if (!whole)
                *failure = failureOf("its rewrite could not be read", errno);
            break;
        }
        if (!upload->write(buffer.data(), size_t(got))) {
            *failure = failureOf("its rewrite could not be copied into the store", errno);
            break;
        }
    }
    ::close(in);
    return whole ? std::move(upload) : nullptr;
}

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
                               bool keepAsSent, std::chrono::seconds arrivalWait)
    : m_database(database), m_objects(objects), m_clock(clock), m_blobFolder(std::move(blobFolder)),
      m_keepAsSent(keepAsSent),
      m_workers([this](const ReceivedSchedule::Taken& taken) { return improve(taken); },
                [this](const ReceivedSchedule::Taken& taken) { return landAsSent(taken); }, arrivalWait)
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
    std::vector<ReceivedSchedule::Recording> left;
    {
        const auto lock = m_database.lock();
        Statement waiting = m_database.prepare(
            QStringLiteral("SELECT name, size, user_metadata FROM objects WHERE store = ? ORDER BY created_at"));
        waiting.bind(1, store);
        while (waiting.step()) {
            const QJsonObject job = QJsonDocument::fromJson(waiting.text(2).toUtf8()).object();
            left.push_back({waiting.text(0), waiting.integer(1), job.value(QLatin1String("slug")).toString()});
        }
    }
    // Files of recordings kept before a stop that came before they were removed.
    try {
        m_objects.purgeDiscarded();
    } catch (const DatabaseError& error) {
        std::fprintf(stderr, "local-backend: files of received recordings kept before could not be removed yet: %s\n",
                     error.what());
    }
    for (const ReceivedSchedule::Recording& recording : left)
        m_workers.add(recording, m_keepAsSent);
    m_workers.start();
}

void RecordingQueue::add(const QString& id, qint64 bytes, const QString& link)
{
    m_workers.add({id, bytes, link}, m_keepAsSent);
}

void RecordingQueue::halt()
{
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

bool RecordingQueue::reached(Step step)
{
    StepHook hook;
    {
        const std::lock_guard lock(m_hookMutex);
        hook = m_stepHook;
    }
    return !hook || hook(step);
}

RecordingQueue::Tried RecordingQueue::improve(const ReceivedSchedule::Taken& taken)
{
    try {
        Tried finished;
        const std::optional<Job> job = load(taken.recording.id, &finished);
        if (!job)
            return finished;
        QTemporaryDir work(m_blobFolder + QStringLiteral("/received-XXXXXX"));
        if (!work.isValid())
            return {Outcome::Later, "no work folder could be made: " + work.errorString().toStdString()};
        Tried notNow;
        const std::optional<Kept> kept = make(*job, work, &notNow);
        if (!kept)
            return notNow;
        if (m_programs.halted() || !reached(Step::Rewritten))
            return {Outcome::Ended, {}};
        return land(*job, *kept);
    } catch (const DatabaseError& error) {
        return {Outcome::Later, error.what()};
    }
}

RecordingQueue::Tried RecordingQueue::landAsSent(const ReceivedSchedule::Taken& taken)
{
    try {
        Tried finished;
        const std::optional<Job> job = load(taken.recording.id, &finished);
        if (!job)
            return finished;
        if (!job->sent.content && !QFileInfo::exists(m_objects.pathOf(job->sent))) {
            // Only a run of before could leave this; the rewrite it stored, if any, is what is left.
            bool made = false;
            {
                const auto lock = m_database.lock();
                made = m_objects.find(keptStore, job->rewrittenName).has_value();
            }
            if (made)
                return land(*job, Kept{true, std::nullopt});
            std::fprintf(stderr, "local-backend: the file of a received recording is gone; it is not kept\n");
            discardWaiting(*job, true);
            return {};
        }
        return land(*job, Kept{});
    } catch (const DatabaseError& error) {
        return {Outcome::Later, error.what()};
    }
}

std::optional<RecordingQueue::Job> RecordingQueue::load(const QString& id, Tried* finished)
{
    *finished = {};
    std::optional<StoredObject> sent;
    {
        const auto lock = m_database.lock();
        sent = m_objects.find(store, id);
    }
    if (!sent)
        return std::nullopt;
    Job job;
    job.sent = *sent;
    const QJsonObject described = sent->userMetadata;
    job.extension = described.value(QLatin1String("extension")).toString();
    job.slug = described.value(QLatin1String("slug")).toString();
    job.item.workspace = described.value(QLatin1String("workspace")).toString();
    job.item.owner = described.value(QLatin1String("owner")).toString();
    job.item.kind = QStringLiteral("recording");
    job.item.id = id;
    job.item.mediaStore = true;
    job.item.data = described.value(QLatin1String("data")).toObject();
    job.folder = QStringList{job.item.workspace, job.item.kind, id}.join(u'/') + u'/';
    job.rewrittenName = job.folder + QStringLiteral("file.mp4");

    bool landedBefore = false;
    {
        const auto lock = m_database.lock();
        Statement landed = m_database.prepare(
            QStringLiteral("SELECT 1 FROM items WHERE workspace_id = ? AND kind = ? AND id = ?"));
        landed.bindAll({job.item.workspace, job.item.kind, id});
        landedBefore = landed.step();
    }
    if (landedBefore) {
        // Only a run of before could leave this: its item was committed and what it replaced was not
        // removed. The item may name the rewrite, which stays.
        discardWaiting(job, false);
        return std::nullopt;
    }
    return job;
}

std::optional<RecordingQueue::Kept> RecordingQueue::make(const Job& job, QTemporaryDir& work, Tried* notNow)
{
    const auto later = [notNow](std::string reason) {
        *notNow = {Outcome::Later, std::move(reason)};
        return std::nullopt;
    };
    const auto ended = [notNow] {
        *notNow = {Outcome::Ended, {}};
        return std::nullopt;
    };
    const bool rewritable = job.extension == QLatin1String("webm");
    if (rewritable) {
        // A try that ended after its rewrite was stored: that MP4 is the recording.
        std::optional<StoredObject> made;
        {
            const auto lock = m_database.lock();
            made = m_objects.find(keptStore, job.rewrittenName);
        }
        if (made) {
            QString path = m_objects.pathOf(*made);
            if (made->content) {
                path = work.filePath(QStringLiteral("made.mp4"));
                if (const std::optional<std::string> failure = writeFile(path, *made->content))
                    return later(*failure);
            }
            std::optional<ReceivedRecording::Measured> again =
                ReceivedRecording::measure(m_programs, path, QStringLiteral("mp4"));
            if (m_programs.halted())
                return ended();
            if (again && again->seconds)
                return Kept{true, again};
        }
    }
    // A large file is read where it is stored; only a small one, kept in its row, is written out.
    QString source = m_objects.pathOf(job.sent);
    if (job.sent.content) {
        source = work.filePath(QStringLiteral("sent.") + job.extension);
        if (const std::optional<std::string> failure = writeFile(source, *job.sent.content))
            return later(*failure);
    } else if (!QFileInfo::exists(source)) {
        // Only a run of before could leave this: no item is written for a file that is not there.
        std::fprintf(stderr, "local-backend: the file of a received recording is gone; it is not kept\n");
        discardWaiting(job, true);
        *notNow = {};
        return std::nullopt;
    }
    const std::optional<ReceivedRecording::Measured> measured =
        ReceivedRecording::measure(m_programs, source, job.extension);
    if (m_programs.halted())
        return ended();
    if (!rewritable)
        return Kept{false, measured};

    const QString made = work.filePath(QStringLiteral("kept.mp4"));
    std::optional<ReceivedRecording::Measured> result;
    if (measured && measured->pictureTooLarge()) {
        std::fprintf(stderr, "local-backend: a received WebM says its picture is %dx%d; it is kept as sent\n",
                     measured->width, measured->height);
    } else if (measured) {
        switch (ReceivedRecording::toMp4(m_programs, source, *measured, made)) {
        case ReceivedRecording::Rewrite::Made:
            result = ReceivedRecording::measure(m_programs, made, QStringLiteral("mp4"));
            break;
        case ReceivedRecording::Rewrite::NoRoom:
            // Not the file's fault: it is tried again, and lands once there is room.
            return later("the disk had no room for its rewrite: " + std::generic_category().message(ENOSPC));
        case ReceivedRecording::Rewrite::Stopped:
            return ended();
        case ReceivedRecording::Rewrite::Refused:
            break;
        }
    }
    if (m_programs.halted())
        return ended();
    if (!result || !result->seconds) {
        std::fprintf(stderr, "local-backend: a received WebM could not be rewritten as MP4; it is kept as sent\n");
        // A WebM states no length: the application measures what it is sent as it is.
        return Kept{};
    }
    std::string failure;
    const std::unique_ptr<ObjectStore::Upload> upload = uploadOf(m_objects, made, &failure);
    if (!upload)
        return later(failure);
    const auto committed = m_objects.commit(*upload, keptStore, job.rewrittenName,
                                            ObjectStore::Metadata{job.item.owner, QString(), QString(), {}},
                                            ObjectStore::Overwrite::Allowed);
    if (!committed.object)
        return later(failureOf("its rewrite could not be stored", committed.systemError));
    return Kept{true, result};
}

RecordingQueue::Tried RecordingQueue::land(Job job, const Kept& kept)
{
    ReceivedItem& item = job.item;
    const QString keptExtension = kept.rewritten ? QStringLiteral("mp4") : job.extension;
    item.file = QStringLiteral("file.") + keptExtension;
    if (kept.rewritten) {
        // The sender's name for it, with the extension of what is kept.
        QString path = item.data.value(QLatin1String("path")).toString();
        path.chop(job.extension.size());
        item.data.insert(QStringLiteral("path"), path + keptExtension);
    }
    if (kept.measured && kept.measured->seconds) {
        item.data.insert(QStringLiteral("seconds"), *kept.measured->seconds);
        item.data.insert(QStringLiteral("hasAudio"), kept.measured->hasAudio);
    }
    const QString name = job.folder + item.file;
    const QString id = item.id;
    {
        // Any DatabaseError rolls all of this back: the recording waits as it was, and is tried again.
        const auto lock = m_database.lock();
        Database::Transaction transaction(m_database);
        // A link deleted meanwhile took what was sent through it along; one switched off still gets what
        // came before.
        Statement link = m_database.prepare(QStringLiteral("SELECT workspace_id FROM requests WHERE slug = ?"));
        link.bind(1, job.slug);
        const bool linkKept = link.step() && link.text(0).toLower() == item.workspace;
        if (linkKept && (kept.rewritten ? m_objects.discard(store, id) : m_objects.move(store, id, keptStore, name))) {
            // A rewrite an earlier try stored is not what is kept now.
            if (name != job.rewrittenName)
                m_objects.discard(keptStore, job.rewrittenName);
            insertReceivedItem(m_database, m_clock, item);
        } else {
            m_objects.discard(store, id);
            m_objects.discard(keptStore, job.rewrittenName);
        }
        if (!reached(Step::ItemWritten))
            return {Outcome::Ended, {}};
        transaction.commit();
    }
    if (!reached(Step::Committed))
        return {Outcome::Ended, {}};
    m_objects.purgeDiscarded();
    return {};
}

void RecordingQueue::discardWaiting(const Job& job, bool withRewrite)
{
    {
        const auto lock = m_database.lock();
        Database::Transaction transaction(m_database);
        m_objects.discard(store, job.item.id);
        if (withRewrite)
            m_objects.discard(keptStore, job.rewrittenName);
        transaction.commit();
    }
    m_objects.purgeDiscarded();
}

}  // namespace corvane::localbackend
