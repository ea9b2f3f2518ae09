#include "foundation/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

using namespace Qt::StringLiterals;

namespace corvane {

Result<Done> writeFileAtomically(const QString& path, const QByteArray& contents)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return Error{ErrorCode::Storage, u"cannot create folder %1"_s.arg(folder)};
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return Error{ErrorCode::Storage, u"cannot open %1: %2"_s.arg(path, file.errorString())};
    if (file.write(contents) != contents.size()) {
        file.cancelWriting();
        return Error{ErrorCode::Storage, u"cannot write %1: %2"_s.arg(path, file.errorString())};
    }
    if (!file.commit())  // flushes, then renames; on failure the old file stays whole
        return Error{ErrorCode::Storage, u"cannot replace %1: %2"_s.arg(path, file.errorString())};
    return Done{};
}

Result<QByteArray> readFile(const QString& path, std::int64_t maximumBytes)
{
    Result<RegularFile> file = RegularFile::open(path);
    if (!file)
        return file.error();
    return file.value().readAll(maximumBytes);
}

}  // namespace corvane
