/*
 * Opens a file from outside the program only when it is a regular one, then reads it within a byte
 * limit. open() checks the type on the descriptor it has just opened and hands that descriptor to
 * the object, which closes it on destruction or when another is moved in. The size noted at open
 * is only a first estimate for readAll(), which reads on from the descriptor's current offset
 * until end of file.
 */
#include "foundation/RegularFile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

}  // namespace

Result<RegularFile> RegularFile::open(const QString& path)
{
    // O_NONBLOCK: opening a FIFO for reading returns at once instead of waiting for a writer.
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0) {
        // Saved first, since the calls that build the message may overwrite errno.
        const int error = errno;
        return Error{error == ENOENT || error == ENOTDIR ? ErrorCode::NotFound : ErrorCode::Storage,
                     u"cannot open %1: %2"_s.arg(path, systemText(error))};
    }
    struct stat info {};
    if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(descriptor);
        return Error{ErrorCode::Storage, u"%1 is not a regular file"_s.arg(path)};
    }
    // Reads of a regular file never block anyway; the flag is dropped so libraries see a plain file.
    fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    return RegularFile(descriptor, info.st_size, path);
}

bool RegularFile::isRegular(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

RegularFile::RegularFile(int descriptor, std::int64_t size, QString path)
    : m_descriptor(descriptor), m_size(size), m_path(std::move(path))
{
}

// The source is left with -1, so its destructor closes nothing and the descriptor keeps one owner.
RegularFile::RegularFile(RegularFile&& other) noexcept
    : m_descriptor(std::exchange(other.m_descriptor, -1)), m_size(other.m_size), m_path(std::move(other.m_path))
{
}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept
{
    // Without this check, moving an object onto itself would close the descriptor it is meant to
    // keep.
    if (this != &other) {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
        m_descriptor = std::exchange(other.m_descriptor, -1);
        m_size = other.m_size;
        m_path = std::move(other.m_path);
    }
    return *this;
}

RegularFile::~RegularFile()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

QByteArray RegularFile::openedPath() const
{
    // Descriptor 7 gives "/proc/self/fd/7". The name works only while this object holds the
    // descriptor open.
    return "/proc/self/fd/" + QByteArray::number(m_descriptor);
}

Result<QByteArray> RegularFile::readAll(std::int64_t maximumBytes)
{
    const auto tooLarge = [&] {
        return Error{ErrorCode::Storage, u"%1 is larger than %2 bytes"_s.arg(m_path).arg(maximumBytes)};
    };
    if (m_size > maximumBytes)
        return tooLarge();
    QByteArray bytes;
    bytes.resize(static_cast<qsizetype>(m_size));
    std::int64_t filled = 0;
    // The file may grow while it is read: read to its end, but never past the bound.
    while (true) {
        // A full buffer does not prove the end of the file, so it grows by up to 64 KiB, stopping
        // one byte past the limit. With a limit of 100 and a file of 100, it becomes 101 bytes: a
        // read of 0 ends the loop, a read of 1 proves the file too large.
        if (filled == bytes.size()) {
            if (filled > maximumBytes)
                return tooLarge();
            bytes.resize(static_cast<qsizetype>(std::min<std::int64_t>(filled + 64 * 1024, maximumBytes + 1)));
        }
        const ssize_t count = ::read(m_descriptor, bytes.data() + filled, static_cast<size_t>(bytes.size() - filled));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return Error{ErrorCode::Storage, u"cannot read %1: %2"_s.arg(m_path, systemText(errno))};
        }
        if (count == 0)
            break;
        filled += count;
    }
    if (filled > maximumBytes)
        return tooLarge();
    bytes.resize(static_cast<qsizetype>(filled));
    return bytes;
}

}  // namespace corvane
