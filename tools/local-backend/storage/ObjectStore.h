#pragma once

#include "data/Timestamp.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace corvane::localbackend {

class Database;

struct StoredObject {
    QString store;  // "items" (the storage bucket) or "media" (the signed-URL object store)
    QString name;
    QString id;
    QString blob;  // file name in the blob folder, made by the server
    std::optional<QByteArray> content;  // a small object's bytes, kept in its row instead of a file
    QString ownerId;
    QString mimetype;
    QString cacheControl;
    QString etag;  // with its quotes
    qint64 size = 0;
    QJsonObject userMetadata;
    Micros createdAt = 0;
    Micros updatedAt = 0;
};

// Objects as files in the blob folder, named by random identifiers so that no client text ever becomes a
// path, with their metadata in the database. Bodies up to inlineLimit are held in memory and stored in
// their row: a file of their own cost each one a create, a sync and a rename under the folder's lock.
// Larger bodies stream to a temporary file and are never held whole in memory. A finished upload
// replaces an object in one transaction.
class ObjectStore {
public:
    ObjectStore(Database& database, QString blobFolder);

    class Upload {
    public:
        ~Upload();  // an upload never committed leaves nothing behind
        Upload(const Upload&) = delete;
        Upload& operator=(const Upload&) = delete;

        [[nodiscard]] bool write(const char* data, size_t length);
        [[nodiscard]] qint64 size() const { return m_size; }
        // The first bytes written, enough to tell what the content is.
        [[nodiscard]] const QByteArray& head() const { return m_head; }
        static constexpr qsizetype headSize = 64;
        // Writes the bytes received so far to a new file at `path` (mode 0600), for a program that
        // reads files; false when it could not be written whole.
        [[nodiscard]] bool copyTo(const QString& path) const;

    private:
        friend class ObjectStore;
        explicit Upload(QString path);

        int m_fd = -1;
        bool m_inFile = false;
        QString m_path;  // the temporary file, once the body outgrew memory
        QByteArray m_memory;
        qint64 m_size = 0;
        QByteArray m_head;
        struct Hash;
        std::unique_ptr<Hash> m_hash;
    };

    static constexpr qsizetype inlineLimit = 64 * 1024;

    [[nodiscard]] std::unique_ptr<Upload> beginUpload();
    // The file at `path`, in the blob folder's file system, as an upload: committing it moves the file
    // into the store, never copies it (an upload never committed removes it). Read once for its hash;
    // none, with errno set, when it cannot be read.
    [[nodiscard]] std::unique_ptr<Upload> adopt(const QString& path);

    struct Metadata {
        QString ownerId;
        QString mimetype;
        QString cacheControl;
        QJsonObject userMetadata;
    };
    enum class Overwrite { Allowed, Refused };
    struct Committed {
        std::optional<StoredObject> object;  // none when the name exists or the file system failed
        bool alreadyExists = false;
        int systemError = 0;  // the errno of the file system's failure, where it gave one
    };
    // Makes the upload the object `name`. Takes the database lock itself (callers must not hold it).
    [[nodiscard]] Committed commit(Upload& upload, const QString& store, const QString& name,
                                   const Metadata& metadata, Overwrite overwrite);
    // For tests: called in commit() once the file is in place, before the row is committed; false
    // ends the commit there as a killed process would (the row is not committed, the file stays).
    void setCommitHook(std::function<bool()> hook);

    // Removes the files of the blob folder that no object names, which a process ended in commit()
    // (between the file's rename and its row's commit, or before an old file's removal) leaves for
    // good; the number removed. Never a file an object names, nor an upload still being written. Takes
    // the database lock itself.
    int removeUnnamedFiles();

    // The caller holds the database lock.
    [[nodiscard]] std::optional<StoredObject> find(const QString& store, const QString& name) const;
    // A small object kept in its row, written in the caller's transaction. The caller holds the
    // database lock. Throws DatabaseError (also when the name exists).
    void insertSmall(const QString& store, const QString& name, const Metadata& metadata, const QByteArray& content);
    // The caller holds the database lock; the file goes once the row is gone.
    bool remove(const QString& store, const QString& name);
    // Gives the object `name` of `store` another store and name, its bytes untouched; false when
    // there is no such object. The caller holds the database lock.
    bool move(const QString& store, const QString& name, const QString& toStore, const QString& toName);
    // Takes the object out of its store in the caller's transaction while its file stays until
    // purgeDiscarded(), called once that transaction is committed: a transaction rolled back, or a
    // process ended before its commit, leaves the object whole. False when there is no such object.
    // The caller holds the database lock.
    bool discard(const QString& store, const QString& name);
    // Removes the files of the objects discarded, then their rows: what a run ended between the two
    // left is finished by the next. Takes the database lock itself.
    void purgeDiscarded();
    // Where discarded objects wait for their files to go, named by their ids; no route reaches it.
    static inline const QString discardedStore = QStringLiteral("discarded");

    [[nodiscard]] QString pathOf(const StoredObject& object) const;
    // Answers with the object's bytes, from its row or its file (ranges as streamFile() does); false when
    // its file cannot be opened.
    [[nodiscard]] bool serve(const httplib::Request& request, httplib::Response& response, const StoredObject& object,
                             const QString& contentType) const;

    // Object names are paths of plain segments: no "." or "..", no empty segment, no backslash and no
    // control character, at most 255 bytes a segment and 1024 in all.
    [[nodiscard]] static bool isValidName(const QString& name);
    [[nodiscard]] static bool isValidSegment(const QString& segment);

private:
    Database& m_database;
    QString m_blobFolder;
    std::function<bool()> m_commitHook;
};

}  // namespace corvane::localbackend
