/*
 * Turns request bodies into stored objects whose bytes sit either in a database row or in a file
 * of the blob folder. An Upload hashes and counts the body as it comes and moves from memory to a
 * temporary file when it outgrows inlineLimit; commit() then ends the hash, writes the row and
 * renames the file into place. Lookups and removals go by the row, where missing content means
 * that there is a file to serve or delete. Some methods take the database lock themselves and
 * others expect the caller to hold it, so the two kinds must not be mixed up.
 */
#include "storage/ObjectStore.h"

#include "data/Crypto.h"
#include "data/Database.h"
#include "http/FileResponse.h"
#include "http/HttpSupport.h"

#include "foundation/FileWrites.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSet>

#include <vector>

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

namespace corvane::localbackend {

struct ObjectStore::Upload::Hash {
    crypto_hash_sha256_state state;
};

ObjectStore::Upload::Upload(QString path) : m_path(std::move(path)), m_hash(std::make_unique<Hash>())
{
    crypto_hash_sha256_init(&m_hash->state);
}

// m_path is empty once commit() has moved the file, and m_inFile stays false until the file was
// really opened, so this deletes only a temporary file the upload still owns.
ObjectStore::Upload::~Upload()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_inFile && !m_path.isEmpty())
        removeFile(m_path);
}


// Takes the next piece of the body; false leaves the cause in errno. The hash has the bytes by
// then while m_size does not, so a failed upload can only be dropped, not continued.
bool ObjectStore::Upload::write(const char* data, size_t length)
{
    crypto_hash_sha256_update(&m_hash->state, reinterpret_cast<const unsigned char*>(data), length);
    if (m_head.size() < headSize)
        m_head.append(data, qsizetype(qMin<size_t>(length, size_t(headSize - m_head.size()))));
    // The limit itself still fits: 65,000 bytes held and 536 more make 65,536 and stay in memory,
    // while 537 more open the file. Once m_fd is set, later pieces go to the file however short
    // they are.
    if (m_fd < 0 && m_size + qint64(length) <= inlineLimit) {
        m_memory.append(data, qsizetype(length));
        m_size += qint64(length);
        return true;
    }
    if (m_fd < 0) {
        // Too large for a row: what was held so far goes to the temporary file first.
        const Result<int> opened = openForWriting(m_path, WriteOpening::Exclusive);
        if (!opened) {
            errno = opened.error().status;
            return false;
        }
        m_fd = opened.value();
        m_inFile = true;
        if (const int failure = writeEverything(m_fd, m_memory.constData(), size_t(m_memory.size()))) {
            errno = failure;
            return false;
        }
        m_memory = QByteArray();
    }
    if (const int failure = writeEverything(m_fd, data, length)) {
        errno = failure;
        return false;
    }
    m_size += qint64(length);
    return true;
}

// Opens the temporary file a second time by its path, since m_fd stands at the end of the data and
// must stay there for the next write(). For a body in a file this works only before commit(),
// which moves the file away and clears m_path.
bool ObjectStore::Upload::copyTo(const QString& path) const
{
    const corvane::Result<int> opened = corvane::openForWriting(path, corvane::WriteOpening::Exclusive, 0600);
    if (!opened)
        return false;
    const int out = opened.value();
    bool written = true;
    if (!m_inFile) {
        written = writeEverything(out, m_memory.constData(), size_t(m_memory.size())) == 0;
    } else {
        const int in = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_CLOEXEC);
        written = in >= 0;
        std::vector<char> buffer(size_t(1) << 20);
        while (written) {
            const ssize_t got = ::read(in, buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                written = got == 0;
                break;
            }
            written = writeEverything(out, buffer.data(), size_t(got)) == 0;
        }
        if (in >= 0)
            ::close(in);
    }
    // close() can be the first to report a failed write, so its result decides too.
    if (::close(out) != 0)
        written = false;
    if (!written)
        corvane::removeFile(path);
    return written;
}

ObjectStore::ObjectStore(Database& database, QString blobFolder)
    : m_database(database), m_blobFolder(std::move(blobFolder))
{
}

std::unique_ptr<ObjectStore::Upload> ObjectStore::beginUpload()
{
    return std::unique_ptr<Upload>(
        new Upload(QDir(m_blobFolder).filePath(QStringLiteral("upload-") + crypto::newUuid())));
}

// Reads the file in pieces of 1 MiB to get the hash, head and size that write() would have
// gathered. An adopted upload stays a file even below inlineLimit, and it takes no further
// write(), its descriptor being read-only.
std::unique_ptr<ObjectStore::Upload> ObjectStore::adopt(const QString& path)
{
    std::unique_ptr<Upload> upload(new Upload(path));
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    upload->m_fd = fd;
    upload->m_inFile = true;
    std::vector<char> buffer(size_t(1) << 20);
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return nullptr;
        if (got == 0)
            break;
        crypto_hash_sha256_update(&upload->m_hash->state, reinterpret_cast<const unsigned char*>(buffer.data()),
                                  size_t(got));
        if (upload->m_head.size() < Upload::headSize)
            upload->m_head.append(buffer.data(), qMin<qsizetype>(got, Upload::headSize - upload->m_head.size()));
        upload->m_size += got;
    }
    return upload;
}

// Looks for no earlier object and compares nothing with inlineLimit: keeping the content small is
// the caller's part. The blob column gets the id although there is no file; the content column
// tells readers where the bytes are.
void ObjectStore::insertSmall(const QString& store, const QString& name, const Metadata& metadata,
                              const QByteArray& content)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(content.constData()), size_t(content.size()));
    const QString id = crypto::newUuid();
    const Micros now = nowMicros();
    Statement insert = m_database.prepare(QStringLiteral(
        "INSERT INTO objects (store, name, id, blob, owner_id, mimetype, cache_control, size, etag, user_metadata, "
        "created_at, updated_at, content) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    // The ETag is the first 16 of the digest's 32 bytes in hex: 32 digits, 34 characters with the
    // quotes.
    insert.bindAll({store, name, id, id,
                    metadata.ownerId.isEmpty() ? SqlValue(std::monostate{}) : SqlValue(metadata.ownerId),
                    metadata.mimetype, metadata.cacheControl, qint64(content.size()),
                    u'"' + QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), 16).toHex()) + u'"',
                    QString::fromUtf8(http::compactJson(metadata.userMetadata)), now, now, std::monostate{}});
    insert.bindBlob(13, content);
    insert.run();
}

// Works in a fixed order: flush the temporary file, write the row, rename the file, commit, delete
// the old file. Ending between two steps leaves the previous object or the new one whole, at worst
// with a file that no row names. The hash is closed first, so an upload can be passed here once,
// whatever the result.
ObjectStore::Committed ObjectStore::commit(Upload& upload, const QString& store, const QString& name,
                                           const Metadata& metadata, Overwrite overwrite)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&upload.m_hash->state, digest);
    const bool inFile = upload.m_inFile;
    if (inFile) {
        // Flushed before a row can name the file, and before the lock is taken, so a slow disk
        // holds up no other user of the database.
        const bool flushed = ::fsync(upload.m_fd) == 0;
        // Kept now because close() may overwrite errno.
        const int failure = errno;
        ::close(upload.m_fd);
        upload.m_fd = -1;
        if (!flushed)
            return Committed{std::nullopt, false, failure};
    }

    StoredObject object;
    object.store = store;
    object.name = name;
    object.id = crypto::newUuid();
    // Each commit makes a new blob name, so a replacement lies beside the old file until the
    // transaction is committed and does not write over it.
    object.blob = object.id;
    if (!inFile)
        object.content = upload.m_memory;
    object.ownerId = metadata.ownerId;
    object.mimetype = metadata.mimetype;
    object.cacheControl = metadata.cacheControl;
    object.userMetadata = metadata.userMetadata;
    object.size = upload.size();
    object.etag = u'"' + QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), 16).toHex()) + u'"';

    // Under the database lock from here to the old file's removal: removeUnnamedFiles(), which takes
    // it too, never sees the file in place before its row is committed.
    const auto lock = m_database.lock();
    Database::Transaction transaction(m_database);
    const auto previous = find(store, name);
    if (previous && overwrite == Overwrite::Refused)
        return Committed{std::nullopt, true};
    object.createdAt = previous ? previous->createdAt : nowMicros();
    object.updatedAt = nowMicros();
    if (previous)
        m_database.prepare(QStringLiteral("DELETE FROM objects WHERE store = ? AND name = ?")).bindAll({store, name}).run();
    Statement insert = m_database.prepare(QStringLiteral(
        "INSERT INTO objects (store, name, id, blob, owner_id, mimetype, cache_control, size, etag, user_metadata, "
        "created_at, updated_at, content) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    insert.bindAll({store, name, object.id, object.blob,
                    object.ownerId.isEmpty() ? SqlValue(std::monostate{}) : SqlValue(object.ownerId), object.mimetype,
                    object.cacheControl, object.size, object.etag,
                    QString::fromUtf8(http::compactJson(object.userMetadata)), object.createdAt, object.updatedAt,
                    std::monostate{}});
    if (object.content)
        insert.bindBlob(13, *object.content);
    insert.run();
    if (inFile) {
        // The file is in place before the row that names it is committed.
        if (const Result<Done> moved = replaceFile(upload.m_path, pathOf(object)); !moved)
            return Committed{std::nullopt, false, moved.error().status};
        // The file now belongs to the store, and the destructor must leave it alone. After a
        // failed move the path is kept, so the destructor still removes the temporary file.
        upload.m_path.clear();
    }
    if (m_commitHook && !m_commitHook())
        return {};  // as a process killed here: the row is not committed, the file stays where it went
    // With m_path cleared, the destructor no longer covers the file, so a failed commit must
    // delete it here before the error goes on to the caller.
    try {
        transaction.commit();
    } catch (const DatabaseError&) {
        if (inFile)
            removeFile(pathOf(object));
        throw;
    }
    // Only now is the old file unneeded; had it gone earlier, a failed commit would leave the old
    // row without its bytes.
    if (previous && !previous->content)
        removeFile(pathOf(*previous));
    return Committed{object, false};
}

void ObjectStore::setCommitHook(std::function<bool()> hook)
{
    const auto lock = m_database.lock();
    m_commitHook = std::move(hook);
}

int ObjectStore::removeUnnamedFiles()
{
    const auto lock = m_database.lock();
    QSet<QString> named;
    {
        // Reads the rows of every store, also the discarded one, so files waiting for
        // purgeDiscarded() count as named and stay.
        Statement query = m_database.prepare(QStringLiteral("SELECT blob FROM objects"));
        while (query.step())
            named.insert(query.text(0));
    }
    int removed = 0;
    // Only names the store gives its files: an upload still being written is "upload-…", and
    // anything else in the folder is not the store's to judge.
    const QDir folder(m_blobFolder);
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (crypto::isUuid(name) && !named.contains(name) && removeFile(folder.filePath(name)))
            ++removed;
    }
    return removed;
}

std::optional<StoredObject> ObjectStore::find(const QString& store, const QString& name) const
{
    Statement query = m_database.prepare(QStringLiteral(
        "SELECT id, blob, owner_id, mimetype, cache_control, size, etag, user_metadata, created_at, updated_at, content "
        "FROM objects WHERE store = ? AND name = ?"));
    query.bindAll({store, name});
    if (!query.step())
        return std::nullopt;
    StoredObject object;
    object.store = store;
    object.name = name;
    object.id = query.text(0);
    object.blob = query.text(1);
    object.ownerId = query.isNull(2) ? QString() : query.text(2);
    object.mimetype = query.text(3);
    object.cacheControl = query.text(4);
    object.size = query.integer(5);
    object.etag = query.text(6);
    object.userMetadata = QJsonDocument::fromJson(query.text(7).toUtf8()).object();
    object.createdAt = query.integer(8);
    object.updatedAt = query.integer(9);
    if (!query.isNull(10))
        object.content = query.blob(10);
    return object;
}

// The file goes at once, even inside a transaction of the caller that may still be rolled back;
// discard() is meant for that case. The row is read first because it tells whether there is a
// file.
bool ObjectStore::remove(const QString& store, const QString& name)
{
    const auto object = find(store, name);
    if (!object)
        return false;
    m_database.prepare(QStringLiteral("DELETE FROM objects WHERE store = ? AND name = ?")).bindAll({store, name}).run();
    // A download still reading the file keeps its open descriptor; the data goes when it closes.
    if (!object->content)
        removeFile(pathOf(*object));
    return true;
}

bool ObjectStore::move(const QString& store, const QString& name, const QString& toStore, const QString& toName)
{
    if (!find(store, name))
        return false;
    m_database.prepare(QStringLiteral("UPDATE objects SET store = ?, name = ?, updated_at = ? WHERE store = ? AND name = ?"))
        .bindAll({toStore, toName, nowMicros(), store, name})
        .run();
    return true;
}

// The id serves as the new name because it differs for each object: "w1/a.txt" discarded, uploaded
// anew and discarded again leaves two rows that do not collide.
bool ObjectStore::discard(const QString& store, const QString& name)
{
    const auto object = find(store, name);
    return object && move(store, name, discardedStore, object->id);
}

void ObjectStore::purgeDiscarded()
{
    // Held over both steps: discard() needs this lock too, so no row can join the store after the
    // listing and be deleted below while its file stays behind.
    const auto lock = m_database.lock();
    std::vector<StoredObject> discarded;
    {
        Statement query = m_database.prepare(QStringLiteral("SELECT blob, content IS NULL FROM objects WHERE store = ?"));
        query.bind(1, discardedStore);
        while (query.step()) {
            StoredObject object;
            object.blob = query.text(0);
            if (query.integer(1) == 0)
                object.content = QByteArray();  // kept in its row: no file
            discarded.push_back(object);
        }
    }
    if (discarded.empty())
        return;
    // The files first: a row left by a run that ended here names a file already gone, which is no harm.
    for (const StoredObject& object : discarded) {
        if (!object.content)
            removeFile(pathOf(object));
    }
    Database::Transaction transaction(m_database);
    m_database.prepare(QStringLiteral("DELETE FROM objects WHERE store = ?")).bindAll({discardedStore}).run();
    transaction.commit();
}

QString ObjectStore::pathOf(const StoredObject& object) const
{
    return QDir(m_blobFolder).filePath(object.blob);
}

bool ObjectStore::serve(const httplib::Request& request, httplib::Response& response, const StoredObject& object,
                        const QString& contentType) const
{
    if (object.content) {
        streamBytes(request, response, *object.content, contentType);
        return true;
    }
    return streamFile(request, response, pathOf(object), object.size, contentType);
}

// The limit counts UTF-8 bytes, not characters: 128 letters of two bytes each make 256 and are
// refused.
bool ObjectStore::isValidSegment(const QString& segment)
{
    if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String("..")
        || segment.toUtf8().size() > 255)
        return false;
    for (const QChar character : segment) {
        if (character.unicode() < 0x20 || character.unicode() == 0x7f || character == u'\\' || character == u'/')
            return false;
    }
    return true;
}

// split() keeps empty parts, so a slash at either end or a double one, as in "a//b", gives an
// empty segment and is refused.
bool ObjectStore::isValidName(const QString& name)
{
    if (name.isEmpty() || name.toUtf8().size() > 1024)
        return false;
    for (const QString& segment : name.split(u'/')) {
        if (!isValidSegment(segment))
            return false;
    }
    return true;
}

}  // namespace corvane::localbackend
