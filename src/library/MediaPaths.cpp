/*
 * Builds the paths of a media library's index, media and thumbnails from the data folder and the
 * sync cache folder, and checks names and paths against them. Paths are compared as text, so
 * symbolic links are not resolved.
 */
#include "library/MediaPaths.h"

#include "backend/Sync.h"
#include "backend/SyncName.h"
#include "foundation/AppPaths.h"

#include <QDir>

using namespace Qt::StringLiterals;

namespace corvane {

QString MediaPaths::indexFileName(MediaKind kind)
{
    return kind == MediaKind::Screenshot ? u"screenshots.json"_s : u"recordings.json"_s;
}

QString MediaPaths::indexPath(MediaKind kind)
{
    return AppPaths::dataFolder() + u'/' + indexFileName(kind);
}

QString MediaPaths::fallbackFolder(MediaKind kind)
{
    return AppPaths::dataFolder() + (kind == MediaKind::Screenshot ? u"/Screenshots"_s : u"/Recordings"_s);
}

QString MediaPaths::cacheFolder(MediaKind kind)
{
    return Sync::cacheFolder() + (kind == MediaKind::Screenshot ? u"/screenshot"_s : u"/recording"_s);
}

QString MediaPaths::thumbnailFolder()
{
    return AppPaths::dataFolder() + u"/Thumbnails"_s;
}

bool MediaPaths::isInside(const QString& path, const QString& folder)
{
    if (path.isEmpty() || folder.isEmpty())
        return false;
    const QString inner = QDir::cleanPath(QDir(path).absolutePath());
    QString outer = QDir::cleanPath(QDir(folder).absolutePath());
    if (inner == outer)
        return true;
    // The slash makes the prefix end at a whole component. A root folder already ends in one, and
    // a second would match nothing.
    if (!outer.endsWith(u'/'))
        outer += u'/';
    return inner.startsWith(outer);
}

std::optional<QString> MediaPaths::safeLastComponent(const QString& name)
{
    // Without a separator cut is -1 and mid(0) keeps the whole name; "a\b/c.png" gives "c.png".
    const qsizetype cut = std::max(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\'));
    const QString last = name.mid(cut + 1);
    if (!SyncName::isSafe(last))
        return std::nullopt;
    return last;
}

}  // namespace corvane
