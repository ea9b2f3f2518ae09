/*
 * Opens, writes, replaces and removes files by path, looking with lstat at what stands there so
 * that a link is judged as a link. openForWriting (except for Exclusive) and replaceFile first go
 * through clearForRegularFile, which sends anything but a regular file aside by way of setAside
 * and keepAside. AtomicFileWriter is used in the order begin, write, commit: bytes gather in a
 * temporary file beside the target, and commit passes that file to replaceFile for the rename.
 * Until then the writer owns both the descriptor and the temporary name, and a failed write is
 * remembered so that commit fails too.
 */
#include "foundation/FileWrites.h"

#include "foundation/FileMoves.h"
#include "foundation/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

// The errno rides along in status, for callers that tell a taken name (EEXIST) from a failure.
Error writeError(const QString& detail, int error)
{
    return Error{ErrorCode::Storage, detail + u": "_s + QString::fromLocal8Bit(std::strerror(error)), error};
}

// Expects a mode from lstat: stat would follow the link and never report one. A socket ends up in
// the last, general answer.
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

// Leaves a regular file or nothing at path: anything else goes aside unread, and is logged.
Result<Done> clearForRegularFile(const QString& path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        // Only a missing entry counts as a free place; any other failure leaves unknown what
        // stands there, so the caller must not write.
        if (errno == ENOENT)
            return Done{};
        return writeError(u"cannot look at "_s + path, errno);
    }
    if (S_ISREG(info.st_mode))
        return Done{};
    // What gets here is not a regular file, so setAside renames it instead of copying and the path
    // is free afterwards.
    const Result<QString> aside = setAside(path);
    if (!aside) {
        Log::error(u"files: %1 is %2 and cannot be set aside (%3); nothing written"_s.arg(path, kindOf(info.st_mode),
                                                                                          aside.error().detail));
        return Error{ErrorCode::Storage, u"cannot replace %1: %2"_s.arg(path, kindOf(info.st_mode))};
    }
    Log::error(u"files: %1 was %2; kept as %3"_s.arg(path, kindOf(info.st_mode), aside.value()));
    return Done{};
}

// The entry at path beside it under a free "<name>.unreadable-<stamp>[-N]": a regular file copied when
// copyRegularFile, anything else renamed.
Result<QString> keepAside(const QString& path, const QDateTime& now, bool copyRegularFile)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    if (::lstat(name.constData(), &info) != 0)
        return Error{ErrorCode::NotFound, u"nothing at %1"_s.arg(path)};
    // The stamp counts whole seconds, so a second entry set aside within the same second needs the
    // counter: base, then base-2, base-3.
    const QString base = path + u".unreadable-"_s + now.toUTC().toString(u"yyyyMMdd'T'HHmmss'Z'"_s);
    QString candidate = base;
    // exists() follows links and says no for a dangling one, so isSymLink() is asked as well.
    for (int counter = 2; QFileInfo(candidate).exists() || QFileInfo(candidate).isSymLink(); ++counter)
        candidate = base + u'-' + QString::number(counter);
    // A FIFO, a device or a link holds nothing of ours, and reading it could block, never end or reach
    // outside: the entry itself goes aside, unread.
    const bool copy = copyRegularFile && S_ISREG(info.st_mode);
    // The name was free a moment ago, but another process may have taken it since; both calls then
    // fail rather than replace it. A copy gets mode 0600, whatever the original has.
    const Result<Done> kept = copy ? copyExclusive(path, candidate) : moveExclusive(path, candidate);
    if (!kept)
        return kept.error();
    return candidate;
}

}  // namespace

Result<QString> setAside(const QString& path, const QDateTime& now)
{
    // A regular file is copied, so the original stays until a whole new file replaces it.
    return keepAside(path, now, true);
}

// Passing false makes keepAside rename a regular file too, so on success the path itself is
// vacated.
Result<QString> moveAside(const QString& path, const QDateTime& now)
{
    return keepAside(path, now, false);
}

Result<int> openForWriting(const QString& path, WriteOpening how, int mode)
{
    // Exclusive skips the clearing: O_EXCL makes the open fail on any entry, a dangling link
    // included, so nothing is moved aside for it.
    if (how != WriteOpening::Exclusive) {
        if (Result<Done> cleared = clearForRegularFile(path); !cleared)
            return cleared.error();
    }
    // O_NOFOLLOW: a link put there since the look above fails the open rather than being followed.
    // O_NONBLOCK: a FIFO put there would hold the open until some reader came.
    int flags = (how == WriteOpening::InPlace ? O_RDWR : O_WRONLY) | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY |
                O_CLOEXEC;
    if (how == WriteOpening::Append)
        flags |= O_APPEND;
    else if (how == WriteOpening::Exclusive)
        flags |= O_EXCL;
    const int descriptor = ::open(QFile::encodeName(path).constData(), flags, static_cast<mode_t>(mode));
    if (descriptor < 0)
        return writeError(u"cannot open "_s + path, errno);
    struct stat info {};
    // Asks the descriptor, not the path, because the entry may have been swapped between the look
    // and the open. O_NONBLOCK can let a FIFO open at once, and this is where it is turned away.
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(descriptor);
        return Error{ErrorCode::Storage, u"%1 is not a regular file"_s.arg(path)};
    }
    // Emptied only once it is known to be a regular file.
    if (how == WriteOpening::Empty && info.st_size > 0 && ::ftruncate(descriptor, 0) != 0) {
        // Kept before close(), which may overwrite errno.
        const int error = errno;
        ::close(descriptor);
        return writeError(u"cannot empty "_s + path, error);
    }
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    return descriptor;
}

Result<Done> replaceFile(const QString& source, const QString& destination)
{
    const QByteArray from = QFile::encodeName(source);
    struct stat info {};
    if (::lstat(from.constData(), &info) != 0)
        return writeError(u"cannot move "_s + source, errno);
    // The source is checked before the destination is cleared, so a bad source never pushes
    // anything aside there.
    if (!S_ISREG(info.st_mode))
        return Error{ErrorCode::Storage, u"%1 is %2, not a file to move"_s.arg(source, kindOf(info.st_mode))};
    if (Result<Done> cleared = clearForRegularFile(destination); !cleared)
        return cleared;
    // A regular file at the destination is replaced in one step. rename() works only within one
    // file system, so the temporary file must lie on the destination's; otherwise this fails with
    // EXDEV.
    if (::rename(from.constData(), QFile::encodeName(destination).constData()) != 0)
        return writeError(u"cannot move "_s + source + u" to "_s + destination, errno);
    return Done{};
}

int writeEverything(int descriptor, const void* bytes, std::size_t size, std::optional<off_t> offset)
{
    const auto* cursor = static_cast<const char*>(bytes);
    while (size > 0) {
        // pwrite leaves the descriptor's own position alone; write moves it.
        const ssize_t written = offset ? ::pwrite(descriptor, cursor, size, *offset) : ::write(descriptor, cursor, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return errno;
        // Without this a write that takes nothing would repeat forever.
        if (written == 0)
            return ENOSPC;
        // With 10 bytes for offset 100 and 4 written, the next round writes the remaining 6 at
        // offset 104.
        cursor += written;
        if (offset)
            *offset += written;
        size -= static_cast<std::size_t>(written);
    }
    return 0;
}

Result<Done> writeNewFile(const QString& path, const QByteArray& bytes)
{
    // If this open fails the function returns without removing anything, so an entry that already
    // held the name survives.
    const Result<int> opened = openForWriting(path, WriteOpening::Exclusive, 0600);
    if (!opened)
        return opened.error();
    int failure = writeEverything(opened.value(), bytes.constData(), std::size_t(bytes.size()));
    // close() can report a late write error, so it counts as a failure, but an earlier errno wins
    // as the real cause.
    if (::close(opened.value()) != 0 && failure == 0)
        failure = errno;
    if (failure != 0) {
        removeFile(path);
        return Error{ErrorCode::Storage, u"%1 could not be written: %2"_s.arg(path, QString::fromLocal8Bit(std::strerror(failure))), failure};
    }
    return Done{};
}

bool isOutOfRoom(int status)
{
    // Takes the raw errno, as writeEverything returns it or as an Error carries it in status.
    return status == ENOSPC || status == EDQUOT || status == EFBIG;
}

bool removeFile(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    if (::lstat(name.constData(), &info) != 0)
        return errno == ENOENT;
    if (S_ISDIR(info.st_mode)) {
        // No system call failed here, so errno is set by hand for callers that read the reason
        // from it.
        errno = EISDIR;
        return false;
    }
    // unlink() takes the entry itself: a link goes, what it points to stays.
    return ::unlink(name.constData()) == 0 || errno == ENOENT;
}

bool trashFile(const QString& path)
{
    struct stat info {};
    // A missing entry gives false here, unlike removeFile, which counts it as success.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || S_ISDIR(info.st_mode))
        return false;
    return QFile::moveToTrash(path);
}

QString openedFileName(int descriptor)
{
    // Good only while the descriptor stays open, and "self" means whichever process opens the
    // name: a child must have inherited the descriptor under the same number.
    return u"/proc/self/fd/"_s + QString::number(descriptor);
}

Result<AtomicFileWriter> AtomicFileWriter::begin(const QString& path, int mode)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return Error{ErrorCode::Storage, u"cannot create folder %1"_s.arg(folder)};
    const QByteArray target = QFile::encodeName(path);
    // A file replaced keeps its own mode at commit(); until then its new bytes are the user's alone.
    struct stat info {};
    if (::lstat(target.constData(), &info) == 0 && S_ISREG(info.st_mode))
        mode = 0600;
    // Only a taken name is worth another random suffix; any other error would come back each time
    // and ends the loop at once.
    for (int attempt = 0; attempt < 16; ++attempt) {
        QByteArray temporary = target + ".tmp-" + QByteArray::number(QRandomGenerator::global()->generate(), 36);
        const int descriptor = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                      static_cast<mode_t>(mode));
        if (descriptor >= 0)
            return AtomicFileWriter(descriptor, path, std::move(temporary));
        if (errno != EEXIST)
            return writeError(u"cannot open "_s + path, errno);
    }
    return writeError(u"cannot open "_s + path, EEXIST);
}

AtomicFileWriter::AtomicFileWriter(int descriptor, QString path, QByteArray temporary)
    : m_descriptor(descriptor), m_path(std::move(path)), m_temporary(std::move(temporary))
{
}

// The source is left with -1 and an empty name, so its destructor neither closes the descriptor
// nor deletes the file that now belongs here.
AtomicFileWriter::AtomicFileWriter(AtomicFileWriter&& other) noexcept
    : m_descriptor(std::exchange(other.m_descriptor, -1)), m_path(std::move(other.m_path)),
      m_temporary(std::exchange(other.m_temporary, {})), m_failure(other.m_failure)
{
}

AtomicFileWriter& AtomicFileWriter::operator=(AtomicFileWriter&& other) noexcept
{
    if (this != &other) {
        // The file this writer was still holding is dropped uncommitted before the other's is
        // taken over.
        discard();
        m_descriptor = std::exchange(other.m_descriptor, -1);
        m_path = std::move(other.m_path);
        m_temporary = std::exchange(other.m_temporary, {});
        m_failure = other.m_failure;
    }
    return *this;
}

AtomicFileWriter::~AtomicFileWriter()
{
    discard();
}

void AtomicFileWriter::discard()
{
    // Both members are reset as they are used, so a repeated call does nothing and a descriptor
    // number reused elsewhere is not closed by mistake.
    if (m_descriptor >= 0)
        ::close(std::exchange(m_descriptor, -1));
    if (!m_temporary.isEmpty())
        ::unlink(std::exchange(m_temporary, {}).constData());
}


Result<Done> AtomicFileWriter::write(const QByteArray& bytes)
{
    // Once m_failure is set the loop is skipped and each later call returns the same error, so no
    // bytes can land after a gap.
    for (qsizetype done = 0; m_failure == 0 && done < bytes.size();) {
        const ssize_t written =
            ::write(m_descriptor, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            m_failure = errno;
        else
            done += written;
    }
    if (m_failure != 0)
        return writeError(u"cannot write "_s + m_path, m_failure);
    return Done{};
}

Result<Done> AtomicFileWriter::commit()
{
    // The descriptor is gone after any commit, failed ones included, so a writer commits at most
    // once.
    if (m_descriptor < 0)
        return Error{ErrorCode::Storage, u"%1 was already written"_s.arg(m_path)};
    int failure = m_failure;
    struct stat info {};
    // The target is looked at again, since it may have changed since begin(). A failed fchmod is
    // ignored and the file keeps the mode it was created with.
    if (failure == 0 && ::lstat(QFile::encodeName(m_path).constData(), &info) == 0 && S_ISREG(info.st_mode))
        (void)::fchmod(m_descriptor, info.st_mode & 07777);
    // On the disk before it replaces the old file: a crash leaves one whole file or the other.
    if (failure == 0 && ::fsync(m_descriptor) != 0)
        failure = errno;
    if (::close(std::exchange(m_descriptor, -1)) != 0 && failure == 0)
        failure = errno;
    if (failure != 0) {
        // The descriptor is already closed and reset, so this only deletes the temporary file.
        discard();
        return writeError(u"cannot replace "_s + m_path, failure);
    }
    const Result<Done> replaced = replaceFile(QFile::decodeName(m_temporary), m_path);
    if (!replaced) {
        discard();
        return replaced;
    }
    // The name was renamed away; clearing it keeps the destructor from unlinking whatever may take
    // that name later.
    m_temporary.clear();
    return Done{};
}

}  // namespace corvane
