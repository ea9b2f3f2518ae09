/*
 * Names and creates the private working folders of recordings, and sorts old ones by whether they
 * still hold playable media. newPath() and cleanUpLeftovers() share one name prefix, which is how
 * a later run finds the folders. holdsMedia() then decides which of them stay, testing files
 * through isMedia().
 */
#include "capture/RecordingFolder.h"

#include "capture/MediaToolkit.h"
#include "foundation/AppPaths.h"
#include "foundation/FileMoves.h"
#include "foundation/Log.h"
#include "foundation/RegularFile.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

const QString folderPrefix = u"Corvane-recording-"_s;
constexpr qint64 wavHeaderSize = 44;

bool moviePlays(const QString& path)
{
    // Opening alone isn't enough: a movie with a readable header but no packet doesn't count.
    // Reading one packet settles it, without decoding.
    Result<media::InputFile> opened = media::openInput(path);
    if (!opened)
        return false;
    media::Packet packet = media::makePacket();
    return packet && av_read_frame(opened.value().get(), packet.get()) >= 0;
}

bool isMedia(const QFileInfo& file)
{
    // Comes before the movie is opened, so only a regular file reaches the demuxer.
    if (!RegularFile::isRegular(file.filePath()))
        return false;
    const QString extension = file.suffix().toLower();
    // Judged by size alone: 44 bytes is a bare header and counts as empty, 45 bytes counts as
    // media.
    if (extension == u"wav"_s)
        return file.size() > wavHeaderSize;
    if (extension == u"mp4"_s || extension == u"mov"_s || extension == u"m4a"_s)
        return moviePlays(file.filePath());
    return false;
}

qint64 sizeOf(const QString& folder)
{
    qint64 total = 0;
    QDirIterator files(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        files.next();
        total += files.fileInfo().size();
    }
    return total;
}

}  // namespace

QString RecordingFolder::newPath()
{
    return AppPaths::cacheFolder() + u'/' + folderPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

Result<Done> RecordingFolder::create(const QString& path)
{
    // mkdir fails if the path already exists, so a recording never takes over another's folder.
    // The mode is given at creation, so the folder is never open to other users, even briefly.
    if (!QDir().mkpath(AppPaths::cacheFolder()) || ::mkdir(QFile::encodeName(path).constData(), 0700) != 0)
        return Error{ErrorCode::Storage,
                     u"can't create "_s + path + u": "_s + QString::fromLocal8Bit(std::strerror(errno))};
    return Done{};
}

bool RecordingFolder::holdsMedia(const QString& path)
{
    // Looks at the top level only, unlike sizeOf(): a track in a subfolder doesn't make the folder
    // count as holding media.
    const QFileInfoList files = QDir(path).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    return std::any_of(files.cbegin(), files.cend(), isMedia);
}

QStringList RecordingFolder::cleanUpLeftovers(const QDateTime& startedAt)
{
    QStringList kept;
    // Links are left out, so a link with a matching name is neither measured nor removed.
    const QFileInfoList folders = QDir(AppPaths::cacheFolder())
                                      .entryInfoList({folderPrefix + u'*'},
                                                     QDir::Dirs | QDir::Hidden | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo& folder : folders) {
        // A recording of this run (or of another instance now) is never touched.
        if (folder.lastModified() >= startedAt)
            continue;
        const QString path = folder.absoluteFilePath();
        // Measured before the decision, because the log line for a removed folder needs its size
        // too.
        const qint64 size = sizeOf(path);
        if (holdsMedia(path)) {
            Log::info(
                u"gravação: pasta de trabalho de uma gravação não salva: %1 (%2 bytes)"_s.arg(path).arg(size));
            kept.append(path);
        } else {
            Log::info(u"gravação: pasta de trabalho sem mídia removida: %1 (%2 bytes)"_s.arg(path).arg(size));
            removeTree(path);
        }
    }
    return kept;
}

}  // namespace corvane
