#include "foundation/FileMoves.h"

#include "foundation/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

// The errno rides along in status: a caller tells a taken name (EEXIST) from a failure.
Error storageError(const QString& detail, int error)
{
    return Error{ErrorCode::Storage, detail + u": "_s + QString::fromLocal8Bit(std::strerror(error)), error};
}

// Copies what is left of input into output; 0 or the errno of the failure.
int copyAll(int input, int output)
{
    std::vector<char> buffer(1 << 20);
    while (true) {
        const ssize_t read = ::read(input, buffer.data(), buffer.size());
        if (read < 0 && errno == EINTR)
            continue;
        if (read < 0)
            return errno;
        if (read == 0)
            return 0;
        for (ssize_t done = 0; done < read;) {
            const ssize_t written = ::write(output, buffer.data() + done, static_cast<size_t>(read - done));
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0)
                return errno;
            done += written;
        }
    }
}

}  // namespace

Result<int> createExclusive(const QString& path, int mode)
{
    const int descriptor =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
    if (descriptor < 0)
        return storageError(u"can't create "_s + path, errno);
    return descriptor;
}

namespace {

// Gives from the name to, which must be free, within one file system: 0 or the errno of the failure
// (EXDEV across file systems).
int renameExclusive(const QByteArray& from, const QByteArray& to)
{
    if (renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without the no-replace flag: a hard link fails on an existing name as well.
    if (link(from.constData(), to.constData()) != 0)
        return errno;
    ::unlink(from.constData());
    return 0;
}

}  // namespace

Result<Done> copyExclusive(const QString& source, const QString& destination, int mode)
{
    Result<RegularFile> input = RegularFile::open(source);
    if (!input)
        return input.error();
    // Written under a name of its own beside the destination, then given the destination's name: nobody
    // sees a half copy there, and a name taken meanwhile is never replaced.
    const QByteArray to = QFile::encodeName(destination);
    QByteArray temporary;
    Result<int> output = storageError(u"can't create "_s + destination, EEXIST);
    for (int attempt = 0; attempt < 16; ++attempt) {
        temporary = to + ".tmp-" + QByteArray::number(QRandomGenerator::global()->generate(), 36);
        output = createExclusive(QFile::decodeName(temporary), mode);
        if (output || output.error().status != EEXIST)
            break;
    }
    if (!output)
        return output.error();
    int failure = copyAll(input.value().descriptor(), output.value());
    // The copy must be on the disk before anyone drops the source for it.
    if (failure == 0 && fsync(output.value()) != 0)
        failure = errno;
    if (::close(output.value()) != 0 && failure == 0)
        failure = errno;
    if (failure == 0)
        failure = renameExclusive(temporary, to);
    if (failure != 0) {
        ::unlink(temporary.constData());
        return storageError(u"can't copy "_s + source + u" to "_s + destination, failure);
    }
    return Done{};
}

Result<Done> moveExclusive(const QString& source, const QString& destination)
{
    const QByteArray from = QFile::encodeName(source);
    const int failure = renameExclusive(from, QFile::encodeName(destination));
    if (failure == 0)
        return Done{};
    if (failure != EXDEV)
        return storageError(u"can't move "_s + source + u" to "_s + destination, failure);
    // Another file system: a copy that never replaces, then the source goes.
    if (Result<Done> copied = copyExclusive(source, destination); !copied)
        return copied;
    ::unlink(from.constData());
    return Done{};
}

bool removeTree(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    if (::lstat(name.constData(), &info) != 0)
        return errno == ENOENT;
    // QDir::removeRecursively unlinks the links it meets inside, but would walk into a link given to it.
    if (!S_ISDIR(info.st_mode))
        return ::unlink(name.constData()) == 0;
    return QDir(path).removeRecursively();
}

}  // namespace corvane
