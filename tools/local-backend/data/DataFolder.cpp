/*
 * Prepares the folder a backend runs from and guards it against a second server. Opening makes the
 * folder if needed, then reads or creates the three secrets one by one, then makes the blob
 * folder; the first failure ends it with a message in `error` and no DataFolder. Secrets already
 * written by then stay and are read back on the next start. The lock is a separate step that
 * opening does not take, and it lives as long as its FolderLock object.
 */
#include "data/DataFolder.h"

#include "data/Crypto.h"

#include "foundation/FileWrites.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane::localbackend {

namespace {

// Each round draws `length` bytes and drops those of 248 and above, so a round may fall short and
// another follows. Byte 247 gives 247 % 62 = 61, the last character; 248 would give "A" a fifth
// chance where the others have four.
QString alphanumeric(int length)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString text;
    while (text.size() < length) {
        for (const char byte : crypto::randomBytes(length)) {
            const auto value = static_cast<unsigned char>(byte);
            if (value < 248 && text.size() < length)  // 248 = 4 * 62: keeps every letter equally likely
                text.append(QLatin1Char(alphabet[value % 62]));
        }
    }
    return text;
}

// The key file's one line, made by `make` when the file does not exist yet.
std::optional<QByteArray> readOrCreateSecret(const QString& path, const std::function<QByteArray()>& make,
                                             QString* error)
{
    const QByteArray nativePath = QFile::encodeName(path);
    struct stat info {};
    // lstat looks at a link itself, so a link fails the regular-file check below, and a dangling
    // one does not count as a missing file. Only ENOENT leads to a new secret: after another error
    // the old one may still be there.
    if (::lstat(nativePath.constData(), &info) != 0) {
        if (errno != ENOENT) {
            *error = QStringLiteral("cannot read %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
            return std::nullopt;
        }
        const QByteArray secret = make();
        const Result<int> opened = openForWriting(path, WriteOpening::Exclusive);
        if (!opened) {
            *error = opened.error().detail;
            return std::nullopt;
        }
        const int fd = opened.value();
        const QByteArray line = secret + '\n';
        // A short write counts as a failure, and the secret is handed out only once it has been
        // synced.
        const bool written = ::write(fd, line.constData(), size_t(line.size())) == line.size() && ::fsync(fd) == 0;
        ::close(fd);
        if (!written) {
            // A cut-off line of 16 bytes or more would pass the length check on the next start and
            // be used as the secret.
            removeFile(path);
            *error = QStringLiteral("cannot write %1").arg(path);
            return std::nullopt;
        }
        return secret;
    }
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        *error = QStringLiteral("%1 is not a regular file of this user").arg(path);
        return std::nullopt;
    }
    // Any permission bit for group or others is refused: 0640 & 077 leaves 040, while 0600 leaves
    // 0.
    if ((info.st_mode & 077) != 0) {
        *error = QStringLiteral("%1 may be read by others: make it mode 600 (or remove it for a new secret)").arg(path);
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1").arg(path);
        return std::nullopt;
    }
    // Takes off the newline written at creation. Generated secrets contain no white space, so they
    // come back unchanged.
    const QByteArray secret = file.readAll().trimmed();
    if (secret.size() < 16) {
        *error = QStringLiteral("%1 holds no usable secret").arg(path);
        return std::nullopt;
    }
    return secret;
}

}  // namespace

std::optional<DataFolder> DataFolder::open(const QString& path, QString* error)
{
    // Made absolute first, so that the paths built from it later do not depend on the working
    // directory.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    const QByteArray nativePath = QFile::encodeName(absolute);
    if (!QFileInfo(absolute).isDir()) {
        if (!QDir().mkpath(absolute)) {
            *error = QStringLiteral("cannot create the data folder %1").arg(absolute);
            return std::nullopt;
        }
        ::chmod(nativePath.constData(), 0700);  // the database holds password hashes and sessions
    }

    DataFolder folder;
    folder.m_path = absolute;
    const QDir dir(absolute);
    // 32 random bytes become 43 characters, well over the minimum of 16 checked when the file is
    // read back.
    const auto token = [] { return crypto::randomToken(32).toLatin1(); };
    const auto jwtSecret = readOrCreateSecret(dir.filePath(QStringLiteral("jwt-secret")), token, error);
    if (!jwtSecret)
        return std::nullopt;
    const auto signingKey = readOrCreateSecret(dir.filePath(QStringLiteral("url-signing-key")), token, error);
    if (!signingKey)
        return std::nullopt;
    // The service's publishable keys are 46 characters: the prefix, 22 characters, "_" and 8 more.
    const auto publishable = readOrCreateSecret(
        dir.filePath(QStringLiteral("publishable-key")),
        [] { return (QStringLiteral("sb_publishable_") + alphanumeric(22) + u'_' + alphanumeric(8)).toLatin1(); },
        error);
    if (!publishable)
        return std::nullopt;
    folder.m_jwtSecret = *jwtSecret;
    folder.m_urlSigningKey = *signingKey;
    folder.m_publishableKey = QString::fromLatin1(*publishable);

    // Also succeeds when the folder is already there, as on each later start.
    if (!dir.mkpath(QStringLiteral("blobs"))) {
        *error = QStringLiteral("cannot create %1").arg(folder.blobFolder());
        return std::nullopt;
    }
    return folder;
}

// Only builds the name; opening the data folder creates neither this file nor the outbox.
QString DataFolder::databasePath() const
{
    return QDir(m_path).filePath(QStringLiteral("backend.sqlite3"));
}

QString DataFolder::blobFolder() const
{
    return QDir(m_path).filePath(QStringLiteral("blobs"));
}

QString DataFolder::outboxPath() const
{
    return QDir(m_path).filePath(QStringLiteral("outbox.jsonl"));
}

std::unique_ptr<FolderLock> FolderLock::take(const QString& folder, QString* error)
{
    const QByteArray path = QFile::encodeName(QDir(folder).filePath(QStringLiteral("server.lock")));
    const Result<int> opened = openForWriting(QFile::decodeName(path), WriteOpening::InPlace);
    if (!opened) {
        *error = opened.error().detail;
        return nullptr;
    }
    const int fd = opened.value();
    // Does not wait: a busy folder is reported at once, with the pid the holder wrote into the
    // file, or "unknown" if none can be read.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        char text[32] = {};
        const ssize_t read = ::pread(fd, text, sizeof(text) - 1, 0);
        ::close(fd);
        const QString pid = read > 0 ? QString::fromLatin1(text, int(read)).trimmed() : QStringLiteral("unknown");
        *error = QStringLiteral("the data folder %1 is in use by another local backend (pid %2)").arg(folder, pid);
        return nullptr;
    }
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    // Done only under the lock, or a refused server would wipe the holder's pid. Without the
    // truncation, "678" written over "12345" would leave a stray "5" line behind.
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.constData(), size_t(pid.size()), 0) != pid.size()) {
        *error = QStringLiteral("cannot write %1").arg(QFile::decodeName(path));
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<FolderLock>(new FolderLock(fd));
}

// Closing the descriptor gives up the lock. The file stays with its old pid, which blocks nobody:
// the lock decides, not the file's presence.
FolderLock::~FolderLock()
{
    ::close(m_fd);
}

}  // namespace corvane::localbackend
