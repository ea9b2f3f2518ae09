// Thumbnails of the media library: one JPEG per record and version in the thumbnail folder, made
// off the GUI thread from the item's file.
#include "library/MediaLibrary.h"

#include "foundation/AtomicFile.h"
#include "foundation/Clock.h"
#include "foundation/FileWrites.h"
#include "foundation/Log.h"
#include "library/MediaPaths.h"
#include "library/MediaThumbnailer.h"
#include "library/MediaWork.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace corvane {

QString MediaLibrary::thumbnailPath(const QString& id, const QString& versionId)
{
    return MediaPaths::thumbnailFolder() + u'/' + id + u'-' + versionId + u".jpg"_s;
}

QString MediaLibrary::thumbnailPath(const Record& record)
{
    return thumbnailPath(record.id, record.current().id);
}

void MediaLibrary::removeThumbnailFiles(const Record& record)
{
    for (const Version& version : record.allVersions())
        removeFile(thumbnailPath(record.id, version.id));
}

void MediaLibrary::loadThumbnail(const Record& record)
{
    if (QFileInfo(record.path).suffix().toLower() == u"m4a"_s)
        return;  // audio alone has no picture
    if (m_loadingThumbnails.contains(record.id) || m_processing.contains(record.id))
        return;
    // Found without one before: rows made again ask on every paint, and the answer stays the same
    // until the record changes.
    if (const auto none = m_withoutPicture.constFind(record.id); none != m_withoutPicture.cend() &&
        none->record == record && (!none->until || m_services.clock.uptimeNanoseconds() < *none->until))
        return;
    if (m_thumbnails.contains(record.id)) {
        (void)m_thumbnails.value(record.id);  // shown again: the last to be dropped
        return;
    }
    m_loadingThumbnails.insert(record.id);
    (void)runThumbnail(record);
}

QCoro::Task<std::optional<QImage>> MediaLibrary::readStoredThumbnail(Record record)
{
    const QString stored = thumbnailPath(record);
    // A list scrolled by reads a dozen of these at a time: never on the GUI thread.
    auto read = [stored] { return MediaThumbnailer::image(stored, thumbnailMaximumSide); };
    co_return co_await runOffThread(std::move(read));
}

QCoro::Task<> MediaLibrary::runThumbnail(Record record)
{
    QPointer guard(this);
    std::optional<QImage> image = co_await readStoredThumbnail(record);
    if (!guard)
        co_return;
    // A recording of the user's own kept only in the account is not fetched for a picture: the
    // computer that made it kept one. One received through a request link was never here to be
    // pictured, and only the computer that brought it in to transcribe it has a picture: every other
    // one fetches it once for its own.
    bool downloaded = false;
    if (!image) {
        const bool local = QFileInfo::exists(record.path);
        if (local || m_kind != Kind::Recording || record.request) {
            downloaded = !local;
            image = co_await makeThumbnail(record);
            if (!guard)
                co_return;
        }
    }
    m_loadingThumbnails.remove(record.id);
    const std::optional<Record> now = this->record(record.id);
    // Shown only while the record still has the version the picture was made of.
    if (image && now && now->current().id == record.current().id)
        setThumbnail(record.id, *image);
    else if (!image && now && *now == record) {
        m_withoutPicture.insert(record.id,
                                {record, downloaded ? std::optional(m_services.clock.uptimeNanoseconds() +
                                                                    std::uint64_t(std::chrono::nanoseconds(fetchRetryAfter).count()))
                                                    : std::nullopt});
        // A failed download may go through later; the rows that asked ask again only when told.
        if (downloaded)
            m_services.clock.schedule(fetchRetryAfter, this, [this, id = record.id] { retryThumbnail(id); });
    }
}

void MediaLibrary::retryThumbnail(const QString& id)
{
    // Only a failed download waits; a picture had or a record changed meanwhile has nothing to retry.
    const auto none = m_withoutPicture.constFind(id);
    if (none == m_withoutPicture.cend() || !none->until)
        return;
    m_withoutPicture.remove(id);
    Q_EMIT thumbnailChanged(id);
}

QCoro::Task<std::optional<QImage>> MediaLibrary::makeThumbnail(Record record)
{
    QPointer guard(this);
    const std::optional<Record> ready = co_await ensureFile(std::move(record));
    if (!guard || !ready)
        co_return std::nullopt;
    const QString source = ready->path;
    const QString destination = thumbnailPath(*ready);
    const bool isMovie = m_kind == Kind::Recording;
    auto make = [source, destination, isMovie]() -> std::optional<QImage> {
        std::optional<QImage> made;
        if (isMovie) {
            Result<QImage> frame = MediaThumbnailer::movieFrame(source, frameWidth, frameHeight);
            if (frame.ok())
                made = frame.value();
        } else {
            made = MediaThumbnailer::image(source, thumbnailMaximumSide);
        }
        if (!made)
            return std::nullopt;
        // Atomic: a file cut short by a crash would otherwise stand as this version's picture for good.
        const QByteArray bytes = MediaThumbnailer::jpeg(*made, thumbnailQuality);
        if (!bytes.isEmpty()) {
            // A picture is made only when the stored one could not be read. The folder is a cache: a file
            // there is made again from the item and simply replaced, with one line to say so; only what
            // is no file of ours (a link, a folder) is kept aside by the write itself.
            const QFileInfo stored(destination);
            const bool remade = stored.isFile() && !stored.isSymLink();
            if (writeFileAtomically(destination, bytes) && remade)
                Log::info(u"thumbnails: %1 could not be read and was made again"_s.arg(destination));
        }
        return made;
    };
    const std::optional<QImage> image = co_await runOffThread(std::move(make));
    if (!guard)
        co_return image;
    // The item went while its picture was made: the file must not outlive it.
    if (!this->record(ready->id))
        removeFile(destination);
    co_return image;
}

}  // namespace corvane
