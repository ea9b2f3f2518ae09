#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

namespace corvane::localbackend {

// The folder that holds everything of one backend: the database, the object files, the outbox of
// e-mails and the three secrets. The secrets are made on first start, each in its own file of mode 0600;
// a secret file that others may read is refused rather than used.
//
// Layout: backend.sqlite3 (and its WAL files), blobs/, outbox.jsonl, jwt-secret (the HS256 key: the bytes
// of its one line), url-signing-key, publishable-key; ports (KeptPorts) when the ports are kept.
class DataFolder {
public:
    [[nodiscard]] static std::optional<DataFolder> open(const QString& path, QString* error);

    [[nodiscard]] QString path() const { return m_path; }
    [[nodiscard]] QString databasePath() const;
    [[nodiscard]] QString blobFolder() const;
    [[nodiscard]] QString outboxPath() const;

    [[nodiscard]] const QByteArray& jwtSecret() const { return m_jwtSecret; }
    [[nodiscard]] const QByteArray& urlSigningKey() const { return m_urlSigningKey; }
    [[nodiscard]] const QString& publishableKey() const { return m_publishableKey; }

private:
    QString m_path;
    QByteArray m_jwtSecret;
    QByteArray m_urlSigningKey;
    QString m_publishableKey;
};

// The one serving backend of a data folder: an exclusive lock on its "server.lock", which holds the
// server's pid, kept until the process ends. A second server on the folder would delete the first one's
// uploads in progress and keep a commit clock of its own.
class FolderLock {
public:
    // Nothing when another process holds the lock; `error` then names the folder and that process.
    [[nodiscard]] static std::unique_ptr<FolderLock> take(const QString& folder, QString* error);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    explicit FolderLock(int fd) : m_fd(fd) {}
    int m_fd;
};

}  // namespace corvane::localbackend
