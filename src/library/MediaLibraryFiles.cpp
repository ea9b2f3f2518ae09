// Versions and files of the media library: the download cache, switching versions, edits, the
// removal of gone items and the user's file actions.
#include "library/MediaLibrary.h"

#include "backend/Sync.h"
#include "foundation/FileMoves.h"
#include "foundation/FileWrites.h"
#include "foundation/RegularFile.h"
#include "foundation/Json.h"
#include "foundation/Log.h"
#include "library/MediaPaths.h"
#include "library/MediaWork.h"
#include "platform/Workspace.h"

#include <QCoroDBusPendingCall>
#include <QCoroFuture>
#include <QCoroTimer>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QPromise>
#include <QUrl>

#include <algorithm>
#include <cerrno>

using namespace Qt::StringLiterals;

namespace corvane {

namespace {

constexpr qsizetype refreshSlice = 1000;

}  // namespace

bool MediaLibrary::isDownloaded(const Record& record) const
{
    const QFileInfo file(record.path);
    if (!file.exists())
        return false;
    const QString folder = file.absolutePath();
    return !MediaPaths::isInside(folder, Sync::cacheFolder()) && !MediaPaths::isInside(folder, fallbackFolder(m_kind));
}

std::optional<QString> MediaLibrary::cachePath(const Record& record, const Version& version) const
{
    // The version's name comes from outside for pulled records: only its last component, and only a
    // safe one, names a file here; the version's id stands in for anything else.
    const QString name = MediaPaths::safeLastComponent(version.name).value_or(version.id);
    const QString file = record.allVersions().size() < 2 ? name : version.id + u'-' + name;
    const QString folder = MediaPaths::cacheFolder(m_kind);
    const QString path = QDir::cleanPath(folder + u'/' + record.id + u'/' + file);
    if (record.id.isEmpty() || !MediaPaths::isInside(path, folder) || path == QDir::cleanPath(folder))
        return std::nullopt;
    return path;
}

QCoro::Task<std::optional<MediaLibrary::Record>> MediaLibrary::ensureFile(Record record)
{
    if (QFileInfo::exists(record.path))
        co_return record;
    const Version current = record.current();
    const std::optional<QString> destination = cachePath(record, current);
    if (!destination)
        co_return std::nullopt;
    QPointer guard(this);
    // One download per file: who asks while it comes (a transcription, a picture, an open) waits for
    // it and takes what it brought.
    const QString fetchKey = record.id + u'/' + current.id;
    const bool joined = m_fetches.contains(fetchKey);
    bool fetched = false;
    if (joined) {
        QFuture<bool> under = m_fetches.value(fetchKey);
        co_await qCoro(under).waitForFinished();
        fetched = under.resultCount() > 0 && under.result();
    } else {
        const auto done = std::make_shared<QPromise<bool>>();
        done->start();
        m_fetches.insert(fetchKey, done->future());
        fetched = co_await m_services.sync.fetchFile(syncKind(), record.id, current.file, *destination);
        if (guard)
            m_fetches.remove(fetchKey);
        done->addResult(fetched);
        done->finish();
    }
    if (!guard || !fetched)
        co_return std::nullopt;
    const qsizetype index = indexOf(record.id);
    // Gone, or switched to another version meanwhile: the file fetched is not the record's any more.
    if (index < 0 || m_records.at(index).current().id != current.id)
        co_return std::nullopt;
    if (joined)
        co_return m_records.at(index);  // the one that fetched it has told everyone
    Record updated = m_records.at(index);
    updated.path = *destination;
    replace(index, updated);
    save();  // the path is local: nothing to report
    // A recording of the user's own is never fetched for its picture alone: now that its file is here
    // (fetched to be transcribed, opened or kept), those refused a picture for want of it ask again.
    if (m_withoutPicture.remove(updated.id))
        Q_EMIT thumbnailChanged(updated.id);
    // One that came without its length (a browser's WebM kept as sent) is measured now that it is here.
    if (m_kind == Kind::Recording && !updated.seconds)
        loadDuration(updated.id);
    co_return m_records.at(index);
}

void MediaLibrary::switchVersion(const QString& id, const QString& versionId)
{
    const qsizetype index = indexOf(id);
    if (index < 0 || m_processing.contains(m_records.at(index).id))
        return;
    Record record = m_records.at(index);
    const QString wanted = json::normalizeIdentifier(versionId);
    const QList<Version> all = record.allVersions();
    const auto version = std::find_if(all.cbegin(), all.cend(), [&](const Version& v) { return v.id == wanted; });
    if (version == all.cend() || record.current().id == wanted)
        return;
    const std::optional<QString> path = cachePath(record, *version);
    if (!path)
        return;
    record.currentVersion = version->id;
    record.path = *path;
    record.seconds = version->seconds;
    record.hasAudio = version->hasAudio;
    replace(index, std::move(record));
    dropThumbnail(m_records.at(index).id);
    save();
    report(m_records.at(index).id);
}

void MediaLibrary::edit(const QString& id, const QString& title, const QString& description)
{
    edit(id, MediaEdit{title, description});
}

void MediaLibrary::edit(const QString& id, const MediaEdit& change)
{
    const qsizetype index = indexOf(id);
    if (index < 0)
        return;
    Record record = m_records.at(index);
    if (change.title) {
        const QString cleanTitle = change.title->trimmed();
        if (cleanTitle.isEmpty() || cleanTitle == QFileInfo(record.path).completeBaseName())
            record.title.reset();
        else
            record.title = cleanTitle;
    }
    if (change.description) {
        const QString cleanDescription = change.description->trimmed();
        if (cleanDescription.isEmpty())
            record.description.reset();
        else
            record.description = cleanDescription;
    }
    if (record == m_records.at(index))
        return;  // the index and the account keep what they hold
    replace(index, std::move(record));
    save();
    report(m_records.at(index).id);
}

QCoro::Task<> MediaLibrary::refresh()
{
    // Each page asks as it shows: a look under way is run once more when it ends, instead of a
    // second one weighing the same thousands of records beside it.
    if (m_refreshing) {
        m_refreshAgain = true;
        co_return;
    }
    QPointer guard(this);
    m_refreshing = true;
    do {
        m_refreshAgain = false;
        co_await dropGoneFiles();
        if (!guard)
            co_return;
    } while (m_refreshAgain);
    m_refreshing = false;
}

QCoro::Task<> MediaLibrary::dropGoneFiles()
{
    struct Missing {
        qsizetype index;  // where the record was when looked at
        QString id;
        QString path;
        QString file;  // the current version's name in the account
    };
    QPointer guard(this);
    // Thousands of files are looked for off the GUI thread: the page that asks comes on screen at once.
    auto look = [records = m_records, cache = Sync::cacheFolder()] {
        QList<Missing> missing;
        for (qsizetype index = 0; index < records.size(); ++index) {
            const Record& record = records.at(index);
            // A path in the download cache means "fetched on demand": a version switched to before it
            // was ever uploaded must not take the whole record, and its other versions, with it.
            if (!QFileInfo::exists(record.path) && !MediaPaths::isInside(record.path, cache))
                missing.append({index, record.id, record.path, record.current().file});
        }
        return missing;
    };
    const QList<Missing> missing = co_await runOffThread(std::move(look));
    if (!guard)
        co_return;
    QStringList gone;
    const SyncKind kind = syncKind();
    QList<std::pair<QString, QString>> asked;  // (id, file) of the slice's records still as they were
    QList<std::pair<qsizetype, qsizetype>> askedAt;  // of each: its place in missing and in m_records
    asked.reserve(std::min(refreshSlice, missing.size()));
    askedAt.reserve(asked.capacity());
    for (qsizetype start = 0; start < missing.size(); start += refreshSlice) {
        // A long list is weighed a slice per turn of the event loop, so the window never stalls on it.
        if (start > 0) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
            if (!guard)
                co_return;
        }
        asked.clear();
        askedAt.clear();
        for (qsizetype done = start; done < std::min(start + refreshSlice, missing.size()); ++done) {
            const Missing& candidate = missing.at(done);
            const qsizetype index =
                candidate.index < m_records.size() && m_records.at(candidate.index).id == candidate.id
                    ? candidate.index
                    : indexOf(candidate.id);
            // Changed meanwhile (a new version, a fetched copy, being prepared): left for the next look.
            if (index < 0 || m_records.at(index).path != candidate.path || m_processing.contains(candidate.id))
                continue;
            asked.append({candidate.id, candidate.file});
            askedAt.append({done, index});
        }
        // The slice's records go to the engine in one question, not one each.
        const QList<bool> uploaded = m_services.sync.areUploaded(kind, asked);
        for (qsizetype at = 0; at < asked.size(); ++at) {
            if (uploaded.at(at))
                continue;
            const Missing& candidate = missing.at(askedAt.at(at).first);
            if (m_records.at(askedAt.at(at).second).current().file == candidate.file &&
                !QFileInfo::exists(candidate.path))
                gone.append(candidate.id);
        }
    }
    if (gone.isEmpty())
        co_return;
    const QSet<QString> ids(gone.cbegin(), gone.cend());
    QList<Record> kept = m_records;
    kept.removeIf([&](const Record& record) { return ids.contains(record.id); });
    for (const Record& record : std::as_const(m_records)) {
        if (ids.contains(record.id)) {
            removeThumbnailFiles(record);
            dropThumbnail(record.id);
        }
    }
    setRecords(std::move(kept));
    save();
    report(gone);
}

void MediaLibrary::open(const Record& record)
{
    (void)runOpen(record, false);
}

void MediaLibrary::reveal(const Record& record)
{
    (void)runOpen(record, true);
}

QCoro::Task<> MediaLibrary::runOpen(Record record, bool reveal)
{
    QPointer guard(this);
    const std::optional<Record> ready = co_await ensureFile(std::move(record));
    if (!guard || !ready)
        co_return;
    if (reveal)
        co_await showInFileManager(ready->path);
    else
        m_services.workspace.openUrl(QUrl::fromLocalFile(ready->path));
}

QCoro::Task<> MediaLibrary::showInFileManager(QString path)
{
    QPointer guard(this);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(u"org.freedesktop.FileManager1"_s, u"/org/freedesktop/FileManager1"_s,
                                                           u"org.freedesktop.FileManager1"_s, u"ShowItems"_s);
        call << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
        const QDBusMessage reply = co_await bus.asyncCall(call, 5000);
        if (!guard)
            co_return;
        if (reply.type() == QDBusMessage::ReplyMessage)
            co_return;
    }
    // No file manager answers on the bus: the folder itself is the nearest thing.
    m_services.workspace.openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

void MediaLibrary::download(const Record& record, const QString& folder)
{
    (void)runDownload(record, folder);
}

QCoro::Task<> MediaLibrary::runDownload(Record record, QString folder)
{
    QPointer guard(this);
    const std::optional<Record> ready = co_await ensureFile(std::move(record));
    if (!guard || !ready)
        co_return;
    const QFileInfo source(ready->path);
    QString base = ready->name();  // a name another person gave, made plain
    for (const QChar character : {u'/', u':', u'\\'})
        base.replace(character, u'-');
    const QString extension = source.suffix().isEmpty() ? QString() : u'.' + source.suffix();
    const QString sourcePath = ready->path;
    auto copy = [folder, base, extension, sourcePath] {
        QDir().mkpath(folder);
        // A name whose first free number was taken by a racing copy tries the next one.
        for (int number = 1; number < 10000; ++number) {
            const QString name = number == 1 ? base + extension : base + u' ' + QString::number(number) + extension;
            const QString destination = QDir(folder).filePath(name);
            if (QFileInfo::exists(destination))
                continue;
            // Only a regular file is copied (a FIFO in the record's place would hold this thread forever),
            // and never over a name taken meanwhile.
            const Result<Done> copied = copyExclusive(sourcePath, destination, 0666);
            if (copied)
                return std::optional(destination);
            if (copied.error().status != EEXIST)
                return std::optional<QString>();
        }
        return std::optional<QString>();
    };
    const std::optional<QString> copied = co_await runOffThread(std::move(copy));
    if (!guard || !copied)
        co_return;
    co_await showInFileManager(*copied);
}

void MediaLibrary::trash(const QStringList& ids)
{
    QStringList reported;
    for (const QString& id : ids) {
        const QString normal = json::normalizeIdentifier(id);
        reported.append(normal.isEmpty() ? id : normal);
    }
    reported.removeDuplicates();
    // The trash is promised: an item whose file only the account holds is fetched before it goes.
    QStringList now;
    QStringList fetchedFirst;
    for (const QString& id : std::as_const(reported)) {
        if (m_trashing.contains(id))
            continue;  // already on its way
        const std::optional<Record> listed = record(id);
        if (listed && !QFileInfo::exists(listed->path) &&
            m_services.sync.isUploaded(syncKind(), listed->id, listed->current().file))
            fetchedFirst.append(id);
        else
            now.append(id);
    }
    if (!now.isEmpty())
        removeToTrash(now);
    if (!fetchedFirst.isEmpty())
        (void)trashFromAccount(fetchedFirst);
}

QCoro::Task<> MediaLibrary::trashFromAccount(QStringList ids)
{
    QPointer guard(this);
    for (const QString& id : std::as_const(ids))
        m_trashing.insert(id);
    QStringList ready;
    for (const QString& id : std::as_const(ids)) {
        const std::optional<Record> listed = record(id);
        if (!listed)
            continue;
        const std::optional<Record> fetched = co_await ensureFile(*listed);
        if (!guard)
            co_return;
        if (fetched)
            ready.append(id);
        else
            Log::error(u"sync: lixeira: não deu pra baixar %1/%2, o item fica"_s.arg(rawValue(syncKind()), id));
    }
    for (const QString& id : std::as_const(ids))
        m_trashing.remove(id);
    if (!ready.isEmpty())
        removeToTrash(ready);
}

void MediaLibrary::removeToTrash(const QStringList& reported)
{
    const QSet<QString> wanted(reported.cbegin(), reported.cend());
    // A file that a record staying behind also names (a hand-edited index) is not the deleted one's own.
    QSet<QString> stillNamed;
    for (const Record& record : std::as_const(m_records)) {
        if (!wanted.contains(record.id))
            stillNamed.insert(record.path);
    }
    for (const Record& record : std::as_const(m_records)) {
        if (!wanted.contains(record.id))
            continue;
        // Gone from here and never uploaded: there is nothing left to keep, and the record goes.
        if (!stillNamed.contains(record.path) && QFileInfo::exists(record.path))
            trashFile(record.path);
        removeThumbnailFiles(record);
        dropThumbnail(record.id);
    }
    QList<Record> kept = m_records;
    kept.removeIf([&](const Record& record) { return wanted.contains(record.id); });
    setRecords(std::move(kept));
    save();
    report(reported);
}

}  // namespace corvane
