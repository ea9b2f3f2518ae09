// The media library as a source of the sync engine.
#include "library/MediaLibrary.h"

#include "backend/Sync.h"
#include "backend/SyncName.h"
#include "foundation/FileWrites.h"
#include "foundation/Json.h"
#include "foundation/Log.h"
#include "library/MediaPaths.h"
#include "platform/Workspace.h"
#include "speech/RecordingTranscriber.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QUrlQuery>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

// The link with "t" set to the whole seconds, the fraction dropped.
QUrl atSecond(QUrl url, std::optional<double> seconds)
{
    if (!seconds || !std::isfinite(*seconds))
        return url;
    QUrlQuery query(url.query(QUrl::FullyEncoded));
    query.removeAllQueryItems(u"t"_s);
    query.addQueryItem(u"t"_s, QString::number(static_cast<qint64>(std::max(0.0, std::floor(*seconds)))));
    url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    return url;
}

}  // namespace

SyncKind MediaLibrary::syncKind() const
{
    return m_kind == Kind::Screenshot ? SyncKind::Screenshot : SyncKind::Recording;
}

QStringList MediaLibrary::syncIDs() const
{
    if (!m_ids) {
        QStringList ids;
        ids.reserve(m_records.size());
        for (const Record& record : m_records)
            ids.append(record.id);
        m_ids = std::move(ids);
    }
    return *m_ids;
}

SyncLocal MediaLibrary::syncLocal(const QString& id)
{
    const qsizetype index = id == json::normalizeIdentifier(id) ? indexOf(id) : -1;
    if (index < 0)
        return SyncLocal::missing();
    const Record& record = m_records.at(index);
    if (m_processing.contains(record.id))
        return SyncLocal::busy();
    // A number that is not finite has no JSON form; missing would delete the account's copy.
    if (Record finite = record; finite.dropNonFinite(), finite != record) {
        Log::error(u"sync: registro %1/%2 não codificado (número não finito)"_s.arg(rawValue(syncKind()), record.id));
        return SyncLocal::busy();
    }
    Record row = record;
    row.path = QFileInfo(record.path).fileName();
    QMap<QString, QString> files;
    const QString current = record.current().id;
    for (const Version& version : record.allVersions()) {
        // The file name becomes a storage path: only a plain name goes, and the first of a repeated one.
        if (!SyncName::isSafe(version.file) || files.contains(version.file))
            continue;
        if (version.id == current) {
            files.insert(version.file, record.path);
        } else if (const std::optional<QString> cached = cachePath(record, version)) {
            files.insert(version.file, *cached);
        }
    }
    // Of versions sharing a name, the current one's file is the one at path.
    if (const Version now = record.current(); SyncName::isSafe(now.file))
        files.insert(now.file, record.path);
    return SyncLocal::record(json::encode(row.toJson(), json::Format::Compact), files);
}

void MediaLibrary::applyRemote(const QString& id, const std::optional<QByteArray>& data)
{
    const QString key = json::normalizeIdentifier(id);
    if (key.isEmpty())
        return;
    const qsizetype index = indexOf(key);
    if (!data) {
        if (index < 0)
            return;
        const Record gone = m_records.at(index);
        if (MediaPaths::isInside(gone.path, MediaPaths::cacheFolder(m_kind)))
            removeFile(gone.path);
        removeThumbnailFiles(gone);
        dropThumbnail(gone.id);
        m_records.removeAt(index);
        if (m_positionsValid) {
            m_positions.remove(gone.id);
            for (qsizetype& position : m_positions) {
                if (position > index)
                    --position;
            }
        }
        Q_EMIT recordsChanged();
        save();
        return;
    }
    const std::optional<QJsonValue> value = json::decode(*data);
    QString failure = u"not an object"_s;
    std::optional<Record> pulled =
        value && value->isObject() ? Record::fromJson(value->toObject(), &failure) : std::nullopt;
    if (!pulled) {
        Log::error(u"sync: registro %1/%2 recebido recusado (%3)"_s.arg(rawValue(syncKind()), key, failure));
        return;
    }
    if (pulled->id != key)
        return;  // a row whose data names another record does not overwrite that record
    if (index >= 0 && m_records.at(index).current().id == pulled->current().id) {
        pulled->path = m_records.at(index).path;
    } else if (const std::optional<QString> cached = cachePath(*pulled, pulled->current())) {
        pulled->path = *cached;
    } else {
        return;
    }
    pulled->dropNonFinite();
    // Words a writer put on one container of the recording only are the other's too: derived here,
    // and reported like any local change.
    const bool settled = pulled->settleWords();
    const bool isNew = index < 0;
    if (!isNew) {
        if (m_records.at(index) == *pulled)
            return;
        if (m_records.at(index).current().id != pulled->current().id)
            dropThumbnail(key);
        // Pictures of versions the pulled record no longer has go with them.
        QSet<QString> kept;
        for (const Version& version : pulled->allVersions())
            kept.insert(version.id);
        for (const Version& version : m_records.at(index).allVersions()) {
            if (!kept.contains(version.id))
                removeFile(thumbnailPath(key, version.id));
        }
        replace(index, std::move(*pulled));
    } else {
        // Sorted into place by date at the end of this turn, with every other arrival of the pull.
        m_records.append(std::move(*pulled));
        if (m_positionsValid)
            m_positions.insert(key, m_records.size() - 1);
        m_orderPending = true;
        Q_EMIT recordsChanged();
    }
    save();
    if (settled)
        report(key);
    // A recording someone sent through a request link arrives without a transcript.
    const std::optional<Record> arrived = record(key);
    if (isNew && arrived && awaitsTranscript(*arrived) && RecordingTranscriber::isOn(m_services.defaults))
        transcribe(key);
    // Another computer made the transcript this one could not.
    if (arrived && arrived->current().transcript && !m_transcribing.contains(key))
        setTranscriptFailed(key, false);
}

void MediaLibrary::didUpload(const QString& id)
{
    const qsizetype index = id == json::normalizeIdentifier(id) ? indexOf(id) : -1;
    if (index < 0)
        return;
    // Called for every record once the engine has started for the account, after its pull: what
    // arrived while this computer was away, or waited its turn when it quit, is taken up now.
    takeUpUntried(m_records.at(index));
    const Record& record = m_records.at(index);
    if (m_processing.contains(record.id) || m_transcribing.contains(record.id))
        return;  // the file is in use
    // Only the application's own copies go (isDownloaded: outside the cache and fallback folder).
    if (!m_services.sync.isUploaded(syncKind(), record.id, record.current().file) || isDownloaded(record) ||
        !QFileInfo::exists(record.path))
        return;
    (void)runRemoveUploaded(record);
}

QCoro::Task<> MediaLibrary::runRemoveUploaded(Record record)
{
    QPointer guard(this);
    bool needsPicture = false;
    if (QFileInfo(record.path).suffix().toLower() != u"m4a"_s) {
        const std::optional<QImage> stored = co_await readStoredThumbnail(record);
        if (!guard)
            co_return;
        needsPicture = !stored;
    }
    if (needsPicture) {
        // The picture is made from the local file before it goes; the file goes either way.
        if (const std::optional<QImage> image = co_await makeThumbnail(record); guard && image &&
            this->record(record.id) && this->record(record.id)->current().id == record.current().id)
            setThumbnail(record.id, *image);
        if (!guard)
            co_return;
    }
    const std::optional<Record> now = this->record(record.id);
    if (!now || now->path != record.path || m_transcribing.contains(record.id))
        co_return;
    removeFile(record.path);
    Log::info(u"sync: só na nuvem: %1"_s.arg(QFileInfo(record.path).fileName()));
}

void MediaLibrary::openInBrowser(const Record& record, const Result<QUrl>& link, std::optional<double> seconds)
{
    if (!link.ok()) {
        Log::error(u"sync: open in browser: %1"_s.arg(link.error().detail));
        open(record);
        return;
    }
    m_services.workspace.openUrl(atSecond(link.value(), seconds));
}

}  // namespace corvane
