#include "share/RecordingQueue.h"

#include "data/Database.h"
#include "data/Statement.h"
#include "data/Timestamp.h"
#include "share/ReceivedRecording.h"
#include "storage/ObjectStore.h"

#include "foundation/FileWrites.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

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

void RecordingQueue::work(bool quickLane)
{
    for (;;) {
        QString id;
        {
            std::unique_lock lock(m_mutex);
            std::optional<Waiting> next;
            // Taken from the list only when not halted: what is left waits for the next start.
            m_wake.wait(lock, [&] { return m_halted || (next = takeNext(quickLane)); });
            if (m_halted)
                return;
            id = next->id;
        }
        try {
            process(id);
        } catch (const DatabaseError& error) {
            // Left waiting: the next start tries again.
            std::fprintf(stderr, "local-backend: a received recording could not be kept yet: %s\n", error.what());
        }
    }
}

void RecordingQueue::process(const QString& id)
{
    std::optional<StoredObject> sent;
    {
        const auto lock = m_database.lock();
        sent = m_objects.find(store, id);
    }
    if (!sent)
        return;
    const QJsonObject job = sent->userMetadata;
    const QString extension = job.value(QLatin1String("extension")).toString();
    QTemporaryDir work(m_blobFolder + QStringLiteral("/received-XXXXXX"));
    if (!work.isValid())
        return;
    // A large file is read where it is stored; only a small one, kept in its row, is written out.
    QString source = m_objects.pathOf(*sent);
    if (sent->content) {
        source = work.filePath(QStringLiteral("sent.") + extension);
        if (!writeFile(source, *sent->content))
            return;
    }

    std::optional<ReceivedRecording::Measured> measured =
        m_keepAsSent ? std::nullopt : ReceivedRecording::measure(m_programs, source, extension);
    std::unique_ptr<ObjectStore::Upload> converted;
    if (!m_keepAsSent && extension == QLatin1String("webm")) {
        const QString made = work.filePath(QStringLiteral("kept.mp4"));
        std::optional<ReceivedRecording::Measured> result;
        if (measured && measured->pictureTooLarge())
            std::fprintf(stderr, "local-backend: a received WebM says its picture is %dx%d; it is kept as sent\n",
                         measured->width, measured->height);
        else if (measured && ReceivedRecording::toMp4(m_programs, source, *measured, made))
            result = ReceivedRecording::measure(m_programs, made, QStringLiteral("mp4"));
        if (result && result->seconds)
            converted = uploadOf(m_objects, made);
        if (m_programs.halted())
            return;
        measured = converted ? result : std::nullopt;
        if (!converted)
            std::fprintf(stderr, "local-backend: a received WebM could not be rewritten as MP4; it is kept as sent\n");
    }
    if (m_programs.halted())
        return;

    ReceivedItem item;
    item.workspace = job.value(QLatin1String("workspace")).toString();
    item.owner = job.value(QLatin1String("owner")).toString();
    item.kind = QStringLiteral("recording");
    item.id = id;
    item.mediaStore = true;
    item.data = job.value(QLatin1String("data")).toObject();
    const QString keptExtension = converted ? QStringLiteral("mp4") : extension;
    item.file = QStringLiteral("file.") + keptExtension;
    if (converted) {
        // The sender's name for it, with the extension of what is kept.
        QString path = item.data.value(QLatin1String("path")).toString();
        path.chop(extension.size());
        item.data.insert(QStringLiteral("path"), path + keptExtension);
    }
    if (measured && measured->seconds) {
        item.data.insert(QStringLiteral("seconds"), *measured->seconds);
        item.data.insert(QStringLiteral("hasAudio"), measured->hasAudio);
    }
    const QString name = QStringList{item.workspace, item.kind, id, item.file}.join(u'/');
    if (converted) {
        const auto committed = m_objects.commit(*converted, keptStore, name,
                                                ObjectStore::Metadata{item.owner, QString(), QString(), {}},
                                                ObjectStore::Overwrite::Allowed);
        if (!committed.object)
            return;  // the disk, most likely: the next start tries again
    }

    const auto lock = m_database.lock();
    Database::Transaction transaction(m_database);
    // A link deleted meanwhile took what was sent through it along; one switched off still gets what
    // came before.
    Statement link = m_database.prepare(QStringLiteral("SELECT workspace_id FROM requests WHERE slug = ?"));
    link.bind(1, job.value(QLatin1String("slug")).toString());
    const bool linkKept = link.step() && link.text(0).toLower() == item.workspace;
    bool landed = false;
    if (linkKept && (converted || m_objects.move(store, id, keptStore, name))) {
        try {
            insertReceivedItem(m_database, m_clock, item);
            landed = true;
        } catch (const DatabaseError& error) {
            std::fprintf(stderr, "local-backend: a received recording could not be recorded: %s\n", error.what());
        }
    }
    if (!landed) {
        m_objects.remove(store, id);
        m_objects.remove(keptStore, name);
    } else if (converted) {
        m_objects.remove(store, id);
    }
    transaction.commit();
}

}  // namespace corvane::localbackend
