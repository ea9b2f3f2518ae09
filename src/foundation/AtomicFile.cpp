#include "foundation/AtomicFile.h"

#include "foundation/FileMoves.h"
#include "foundation/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

Error systemError(const QString& detail, int error)
{
    return Error{ErrorCode::Storage, detail + u": "_s + QString::fromLocal8Bit(std::strerror(error))};
}

QString kindOf(mode_t mode)
{
    if (S_ISLNK(mode))
        return u"a link"_s;
    if (S_ISDIR(mode))
        return u"a folder"_s;
    if (S_ISFIFO(mode))
        return u"a FIFO"_s;
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return u"a device"_s;
    return u"not a regular file"_s;
}

// Writes all of contents to descriptor; 0 or the errno of the failure.
int writeAll(int descriptor, const QByteArray& contents)
{
    for (qsizetype done = 0; done < contents.size();) {
        const ssize_t written =
            ::write(descriptor, contents.constData() + done, static_cast<size_t>(contents.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return errno;
        done += written;
    }
    return 0;
}

}  // namespace

Result<QString> setAside(const QString& path, const QDateTime& now)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    if (::lstat(name.constData(), &info) != 0)
        return Error{ErrorCode::NotFound, u"nothing at %1"_s.arg(path)};
    const QString base = path + u".unreadable-"_s + now.toUTC().toString(u"yyyyMMdd'T'HHmmss'Z'"_s);
    QString candidate = base;
    for (int counter = 2; QFileInfo(candidate).exists() || QFileInfo(candidate).isSymLink(); ++counter)
        candidate = base + u'-' + QString::number(counter);
    // A FIFO, a device or a link holds nothing of ours, and reading it could block, never end or reach
    // outside: the entry itself goes aside, unread. A regular file is copied, so the original stays.
    const Result<Done> kept = S_ISREG(info.st_mode) ? copyExclusive(path, candidate) : moveExclusive(path, candidate);
    if (!kept)
        return kept.error();
    return candidate;
}

Result<Done> writeFileAtomically(const QString& path, const QByteArray& contents)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return Error{ErrorCode::Storage, u"cannot create folder %1"_s.arg(folder)};
    const QByteArray target = QFile::encodeName(path);
    struct stat info {};
    bool replacesFile = false;
    if (::lstat(target.constData(), &info) == 0) {
        replacesFile = S_ISREG(info.st_mode);
        if (!replacesFile) {
            // Never written through: the rename below replaces the entry itself, and the entry is kept.
            const Result<QString> aside = setAside(path);
            if (!aside) {
                Log::error(u"files: %1 is %2 and cannot be set aside (%3); nothing written"_s.arg(
                    path, kindOf(info.st_mode), aside.error().detail));
                return Error{ErrorCode::Storage, u"cannot replace %1: %2"_s.arg(path, kindOf(info.st_mode))};
            }
            Log::error(u"files: %1 was %2; kept as %3"_s.arg(path, kindOf(info.st_mode), aside.value()));
        }
    }
    QByteArray temporary;
    int descriptor = -1;
    for (int attempt = 0; descriptor < 0 && attempt < 16; ++attempt) {
        temporary = target + ".tmp-" + QByteArray::number(QRandomGenerator::global()->generate(), 36);
        // A new file gets 0666 less the umask, as any new file; a replaced one keeps its mode below.
        descriptor = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            replacesFile ? 0600 : 0666);
        if (descriptor < 0 && errno != EEXIST)
            return systemError(u"cannot open "_s + path, errno);
    }
    if (descriptor < 0)
        return systemError(u"cannot open "_s + path, EEXIST);
    int failure = writeAll(descriptor, contents);
    if (failure == 0 && replacesFile)
        (void)::fchmod(descriptor, info.st_mode & 07777);
    // On the disk before it replaces the old file: a crash leaves one whole file or the other.
    if (failure == 0 && ::fsync(descriptor) != 0)
        failure = errno;
    if (::close(descriptor) != 0 && failure == 0)
        failure = errno;
    if (failure == 0 && ::rename(temporary.constData(), target.constData()) != 0)
        failure = errno;
    if (failure != 0) {
        ::unlink(temporary.constData());
        return systemError(u"cannot replace "_s + path, failure);
    }
    return Done{};
}

Result<QByteArray> readFile(const QString& path, std::int64_t maximumBytes)
{
    Result<RegularFile> file = RegularFile::open(path);
    if (!file)
        return file.error();
    return file.value().readAll(maximumBytes);
}

StoredFile::StoredFile(QString path, QString area) : m_path(std::move(path)), m_area(std::move(area)) {}

Result<QByteArray> StoredFile::load(std::int64_t maximumBytes)
{
    Result<QByteArray> bytes = readFile(m_path, maximumBytes);
    if (!bytes && bytes.error().code != ErrorCode::NotFound)
        markDamaged(bytes.error().detail);
    return bytes;
}

void StoredFile::markDamaged(const QString& reason)
{
    m_damaged = true;
    Log::error(u"%1: cannot read %2 (%3); it is kept aside before it is replaced"_s.arg(m_area, m_path, reason));
}

Result<Done> StoredFile::save(const QByteArray& contents, const QDateTime& now)
{
    Result<Done> written = m_damaged ? replaceDamagedFile(m_path, contents, now, m_area)
                                     : writeFileAtomically(m_path, contents);
    if (written)
        m_damaged = false;
    return written;
}

Result<Done> replaceDamagedFile(const QString& path, const QByteArray& contents, const QDateTime& now,
                                const QString& area)
{
    const Result<QString> aside = setAside(path, now);
    if (aside) {
        Log::info(u"%1: %2 kept as %3"_s.arg(area, path, aside.value()));
    } else if (aside.error().code != ErrorCode::NotFound) {
        Log::error(u"%1: cannot keep %2 aside (%3); not written"_s.arg(area, path, aside.error().detail));
        return aside.error();
    }
    return writeFileAtomically(path, contents);
}

}  // namespace corvane
