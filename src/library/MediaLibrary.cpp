/*
 * Keeps one kind of media's records in memory in m_records and mirrors them to an index file
 * through a writer thread. The constructor loads the index before anything else touches the
 * records. From then on a change usually runs the same way: replace() stores the record and
 * signals it, save() queues one write, and report() tells the sync engine. Lookups go through a
 * table of positions that is rebuilt on demand, so code that moves records or changes an id must
 * correct that table or mark it invalid. File facts are read off the thread and checked against
 * the record again before they are stored.
 */
#include "library/MediaLibrary.h"

#include "foundation/AtomicFile.h"
#include "foundation/Clock.h"
#include "foundation/FileMoves.h"
#include "foundation/Json.h"
#include "foundation/Log.h"
#include "backend/Sync.h"
#include "library/MediaIndex.h"
#include "library/MediaPaths.h"
#include "library/MediaThumbnailer.h"
#include "library/MediaWork.h"
#include "speech/LanguageModelStatus.h"
#include "speech/RecordingTranscriber.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QUuid>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

// The index is compact: records joined by commas in one array.
QByteArray joinCompact(const QList<QByteArray>& entries)
{
    // Two brackets plus one comma per entry, which is one byte more than needed unless the list is
    // empty. Entries of 3 and 4 bytes reserve 2 + 4 + 5 = 11 and fill 10, so the appends below do
    // not reallocate.
    qsizetype size = 2;
    for (const QByteArray& entry : entries)
        size += entry.size() + 1;
    QByteArray out;
    out.reserve(size);
    out += '[';
    for (qsizetype index = 0; index < entries.size(); ++index) {
        if (index > 0)
            out += ',';
        out += entries.at(index);
    }
    out += ']';
    return out;
}

}  // namespace

MediaLibrary::MediaLibrary(Kind kind, MediaLibraryServices services, QObject* parent)
    : QObject(parent), m_kind(kind), m_services(services),
      m_transcriptions(services.clock, this, [this](const QString& id) { startTranscription(id); }), m_indexPath(MediaPaths::indexPath(kind)), m_writer(m_indexPath)
{
    QDir().mkpath(QFileInfo(indexPath()).absolutePath());
    // Connected first, so every other receiver of the signal already reads the records as they are now.
    connect(this, &MediaLibrary::recordsChanged, this, [this] {
        // The position table is not dropped here: it stays valid when a record changes but keeps
        // its id and place, so m_positionsValid is handled where records move.
        m_ids.reset();
        m_ownPositions.reset();
        m_ownIds.reset();
    });
    // Failures from before this computer was known to have no language model were not the recordings'.
    connect(&LanguageModelStatus::shared(), &LanguageModelStatus::missingChanged, this, [this] {
        // The signal fires for a change either way; failures are forgotten only when the model has
        // turned out to be missing.
        if (!LanguageModelStatus::shared().missing() || m_summaryFailed.isEmpty())
            return;
        m_summaryFailed.clear();
        Q_EMIT summaryFailedChanged();
    });
    load();
    clearDownloadedCopies();
    settleLoadedWords();
    restoreFailedArrivals();
}

// A save still queued in the event loop would never run once this object is gone, so it is handed
// over here, while the records and the writer still exist.
MediaLibrary::~MediaLibrary()
{
    handOverSave();  // the writer finishes it before it stops
}

QString MediaLibrary::indexPath() const
{
    return m_indexPath;
}

QString MediaLibrary::fallbackFolder(Kind kind)
{
    return MediaPaths::fallbackFolder(kind);
}

void MediaLibrary::load()
{
    RecordListFile& file = m_writer.file();
    const Result<QByteArray> text = readFile(file.path());
    // The fast decoder gets the text first. Its nullopt, or a failed read, leads to the general
    // path, which reads the file again by itself.
    std::optional<MediaIndex> index = text ? MediaIndex::decode(text.value()) : std::nullopt;
    if (!index)
        index = MediaIndex::decode(file.load());  // missing, unreadable or unusual: logged and marked there
    for (const MediaIndex::Skipped& skipped : std::as_const(index->skipped))
        Log::error(u"sync: registro %1 de %2 ignorado (%3)"_s.arg(skipped.index).arg(file.path(), skipped.reason));
    // Kept aside before the first save replaces the file, so no record that could not be read is lost.
    if (!index->skipped.isEmpty())
        file.markDamaged();
    // A hand-edited index may name one id twice: every lookup, edit and delete would reach only the
    // first, and a delete of it would take the other's files too. The later one gets an id of its own.
    QSet<QString> seen;
    for (Record& record : index->records) {
        // With ids A, B, A the first A keeps its id and the third record gets a fresh one, so the
        // position table can hold one entry per record.
        if (seen.contains(record.id)) {
            const QString fresh = json::newIdentifier();
            Log::error(
                u"sync: registro %1 repetido em %2; o seguinte ficou como %3"_s.arg(record.id, file.path(), fresh));
            record.id = fresh;
        }
        seen.insert(record.id);
    }
    m_records = std::move(index->records);
    m_positionsValid = false;
}

// Saves and reports only the records that settleWords() changed, so a start that finds nothing to
// mend writes nothing. It must run after load(), which fills the list it walks.
void MediaLibrary::settleLoadedWords()
{
    QStringList settled;
    for (Record& each : m_records) {
        if (each.settleWords())
            settled.append(each.id);
    }
    if (settled.isEmpty())
        return;
    save();
    report(settled);
}

void MediaLibrary::clearDownloadedCopies()
{
    const QString folder = MediaPaths::cacheFolder(m_kind);
    // The whole tree is deleted, so the folder must lie inside the sync cache; a path that
    // resolves anywhere else is left alone.
    if (MediaPaths::isInside(folder, Sync::cacheFolder()))
        removeTree(folder);
}

void MediaLibrary::save()
{
    // The flag stays set until handOverSave() runs, so ten changes in one turn queue a single
    // call.
    if (m_saveQueued)
        return;
    m_saveQueued = true;
    // A burst of pulled rows or an import writes the index once.
    QMetaObject::invokeMethod(this, [this] { handOverSave(); }, Qt::QueuedConnection);
}

// Reached from the queued call, the destructor and waitUntilWritten(). Whichever comes first
// clears the flag, and a queued call arriving later finds nothing left to write.
void MediaLibrary::handOverSave()
{
    // Comes before the records are copied below, so the index is written in date order.
    settleOrder();
    if (!m_saveQueued)
        return;
    m_saveQueued = false;
    // Runs on the writer thread: a record unchanged since the last write keeps its encoded entry.
    auto encode = [records = m_records, cache = m_encoded] {
        QList<QByteArray> entries;
        entries.reserve(records.size());
        // Built anew from the current records, so the entries of deleted records fall out of the
        // cache instead of piling up.
        EncodedCache next;
        next.reserve(records.size());
        for (const Record& record : records) {
            const auto cached = cache->constFind(record.id);
            // The id alone is not enough, because an edit keeps it; the whole record must match.
            // With one of 1000 records edited, 999 entries are reused and one is encoded.
            if (cached != cache->cend() && cached->record == record) {
                entries.append(cached->entry);
                next.insert(record.id, *cached);
                continue;
            }
            QByteArray entry = json::encode(record.toJson(), json::Format::Compact);
            entries.append(entry);
            next.insert(record.id, Encoded{record, std::move(entry)});
        }
        *cache = std::move(next);
        return joinCompact(entries);
    };
    m_writer.write(std::move(encode), now());
}

void MediaLibrary::waitUntilWritten()
{
    // The latest changes may still wait for the event loop, which does not turn while this blocks,
    // so they are handed over first.
    handOverSave();
    m_writer.waitUntilWritten();
}

QDateTime MediaLibrary::now() const
{
    return m_services.clock.now();
}

// Takes an id in any form that normalizes to the stored one, and gives -1 for an invalid or
// unknown id. The position is good only until the list next changes.
qsizetype MediaLibrary::indexOf(const QString& id) const
{
    const QString wanted = json::normalizeIdentifier(id);
    if (wanted.isEmpty())
        return -1;
    if (!m_positionsValid) {
        m_positions.clear();
        m_positions.reserve(m_records.size());
        for (qsizetype index = 0; index < m_records.size(); ++index)
            m_positions.insert(m_records.at(index).id, index);
        m_positionsValid = true;
    }
    return m_positions.value(wanted, -1);
}

// Returns a reference to the cached list, which the next recordsChanged clears; copy it to keep it
// across a change.
const QList<qsizetype>& MediaLibrary::ownPositions() const
{
    if (!m_ownPositions) {
        QList<qsizetype> own;
        own.reserve(m_records.size());
        for (qsizetype index = 0; index < m_records.size(); ++index) {
            if (!m_records.at(index).request)
                own.append(index);
        }
        m_ownPositions = std::move(own);
    }
    return *m_ownPositions;
}

const QStringList& MediaLibrary::ownIDs() const
{
    if (!m_ownIds) {
        const QList<qsizetype>& own = ownPositions();
        if (own.size() == m_records.size()) {
            m_ownIds = syncIDs();  // no request items: the same list
        } else {
            QStringList ids;
            ids.reserve(own.size());
            for (const qsizetype index : own)
                ids.append(m_records.at(index).id);
            m_ownIds = std::move(ids);
        }
    }
    return *m_ownIds;
}

void MediaLibrary::settleOrder()
{
    if (!m_orderPending)
        return;
    m_orderPending = false;
    const auto newerFirst = [](const Record& left, const Record& right) { return left.date > right.date; };
    // Finds the first record newer than the one before it. Equal dates count as sorted, so they do
    // not trigger any moves.
    const auto sortedUntil = std::is_sorted_until(m_records.begin(), m_records.end(), newerFirst);
    if (sortedUntil == m_records.end())
        return;
    // Arrivals are appended: a few out of place at the end are each moved into the sorted part
    // before them, after the records of an equal date, as a stable sort would place them.
    constexpr qsizetype fewAtTheEnd = 32;
    if (m_records.end() - sortedUntil <= fewAtTheEnd) {
        // Dates 9, 7, 5, 8, 6 are sorted up to position 3. The 8 moves to position 1, giving 9, 8,
        // 7, 5, 6; then the 6 moves to position 3, giving 9, 8, 7, 6, 5.
        for (qsizetype from = sortedUntil - m_records.begin(); from < m_records.size(); ++from) {
            const qsizetype to =
                std::upper_bound(m_records.cbegin(), m_records.cbegin() + from, m_records.at(from), newerFirst) -
                m_records.cbegin();
            if (to == from)
                continue;
            // Taken out and put back: the records in between are moved as memory, not one by one.
            Record moved = m_records.takeAt(from);
            m_records.insert(to, std::move(moved));
            // The records in between move down one: shifted in place, so the next lookup does not
            // index every record again.
            if (m_positionsValid) {
                // The moved record still has the position `from`, which the loop leaves out, so it
                // gets its new place separately afterwards. Moving 3 to 1 turns positions 1 and 2
                // into 2 and 3.
                for (qsizetype& position : m_positions) {
                    if (position >= to && position < from)
                        ++position;
                }
                m_positions[m_records.at(to).id] = to;
            }
        }
    } else {
        std::stable_sort(m_records.begin(), m_records.end(), newerFirst);
        m_positionsValid = false;
    }
    Q_EMIT recordsChanged();
}

std::optional<MediaLibrary::Record> MediaLibrary::record(const QString& id) const
{
    const qsizetype index = indexOf(id);
    return index >= 0 ? std::optional(m_records.at(index)) : std::nullopt;
}

void MediaLibrary::replace(qsizetype index, Record record)
{
    // Done before the comparison, so the record is compared in the form in which it would be
    // stored.
    record.dropNonFinite();
    if (m_records.at(index) == record)
        return;
    // Only a changed id spoils the table, since the record keeps its place. Saving and reporting
    // are left to the caller.
    if (m_records.at(index).id != record.id)
        m_positionsValid = false;
    m_records[index] = std::move(record);
    Q_EMIT recordsChanged();
}

void MediaLibrary::setRecords(QList<Record> records)
{
    if (records == m_records)
        return;
    m_records = std::move(records);
    m_positionsValid = false;
    Q_EMIT recordsChanged();
}

void MediaLibrary::report(const QString& id)
{
    m_services.sync.changed(syncKind(), id);
}

void MediaLibrary::report(const QStringList& ids)
{
    if (!ids.isEmpty())
        m_services.sync.changed(syncKind(), ids);
}

// Emits the given signal only when membership really changes. The id is used as it stands, so
// callers pass the stored form.
void MediaLibrary::setMember(QSet<QString>& set, const QString& id, bool member, void (MediaLibrary::*changed)())
{
    if (member == set.contains(id))
        return;
    if (member)
        set.insert(id);
    else
        set.remove(id);
    Q_EMIT(this->*changed)();
}

void MediaLibrary::setThumbnail(const QString& id, const QImage& image)
{
    m_withoutPicture.remove(id);
    // Making room for this picture may push others out; their views are told too, or they would go
    // on showing pictures no longer held.
    const QStringList dropped = m_thumbnails.insert(id, image);
    for (const QString& gone : dropped)
        Q_EMIT thumbnailChanged(gone);
    Q_EMIT thumbnailChanged(id);
    Q_EMIT thumbnailsChanged();
}

void MediaLibrary::dropThumbnail(const QString& id)
{
    m_withoutPicture.remove(id);  // a new version or a finished file: worth asking again
    if (!m_thumbnails.remove(id))
        return;
    Q_EMIT thumbnailChanged(id);
    Q_EMIT thumbnailsChanged();
}

std::optional<MediaLibrary::Record> MediaLibrary::add(const QString& path, bool processing)
{
    for (const Record& existing : std::as_const(m_records)) {
        // Paths are compared as exact strings, without resolving links or differences in case.
        if (existing.path == path)
            return std::nullopt;
    }
    Record record;
    record.id = json::newIdentifier();
    record.date = wholeSecondsUTC(now());
    record.path = path;
    m_records.prepend(record);
    m_positionsValid = false;
    Q_EMIT recordsChanged();
    save();
    // The file is not finished yet, so neither the report nor the reading of its length happens
    // here; finishProcessing() does both.
    if (processing) {
        setMember(m_processing, record.id, true, &MediaLibrary::processingChanged);
        return record;
    }
    report(record.id);
    loadDuration(record.id);
    return record;
}

void MediaLibrary::addVersion(const QString& id, const QString& path)
{
    const qsizetype index = indexOf(id);
    if (index < 0)
        return;
    Record record = m_records.at(index);
    const QFileInfo info(path);
    Version version;
    version.id = json::newIdentifier();
    version.date = wholeSecondsUTC(now());
    // For "Clip.MOV" this gives "v-", a lower-case UUID and ".mov", so two versions from files of
    // the same name stay apart. The name field keeps "Clip.MOV".
    version.file = u"v-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces).toLower() + u'.' + info.suffix().toLower();
    version.name = info.fileName();
    QList<Version> versions = record.allVersions();
    versions.append(version);
    record.versions = versions;
    record.currentVersion = version.id;
    record.path = path;
    // Both values describe the previous file; for a recording, loadDuration() reads them again
    // once processing ends.
    record.seconds.reset();
    record.hasAudio.reset();
    replace(index, std::move(record));
    // The id is read from the list because `record` was moved from in the line above.
    dropThumbnail(m_records.at(index).id);
    setMember(m_processing, m_records.at(index).id, true, &MediaLibrary::processingChanged);
    save();
}

void MediaLibrary::finishProcessing(const QString& id)
{
    // An id that does not normalize is used as given, so its entry can still be taken out of the
    // processing set.
    const QString key = json::normalizeIdentifier(id).isEmpty() ? id : json::normalizeIdentifier(id);
    setMember(m_processing, key, false, &MediaLibrary::processingChanged);
    dropThumbnail(key);
    if (indexOf(key) >= 0)
        loadDuration(key);
    report(key);
    if (m_kind == Kind::Recording && RecordingTranscriber::isOn(m_services.defaults))
        transcribe(key);
}

void MediaLibrary::nameAfterApp(const QString& id, const QString& app)
{
    const qsizetype index = indexOf(id);
    if (index < 0 || m_records.at(index).title)
        return;
    Record record = m_records.at(index);
    record.title = u"Screenshot \u00B7 "_s + app;
    replace(index, std::move(record));
    save();
    report(m_records.at(index).id);
}

QCoro::Task<Result<QUrl>> MediaLibrary::shareLink(const Record& record)
{
    return m_services.sync.link(syncKind(), record.id);
}

void MediaLibrary::loadDuration(const QString& id)
{
    const std::optional<Record> found = record(id);
    if (m_kind != Kind::Recording || !found)
        return;
    (void)runLoadDuration(found->id, found->path);
}

// The id and path are taken by value because the coroutine goes on after its caller has returned.
QCoro::Task<> MediaLibrary::runLoadDuration(QString id, QString path)
{
    // The library may be destroyed while the file is being read; the guard is then null and no
    // member may be touched.
    QPointer guard(this);
    auto read = [path]() { return MediaThumbnailer::facts(path); };
    const Result<MediaThumbnailer::Facts> facts = co_await runOffThread(std::move(read));
    if (!guard || !facts.ok())
        co_return;  // unreadable: the fields stay as they are
    // Looked up again after the wait, since records may have been added, removed or sorted
    // meanwhile.
    const qsizetype index = indexOf(id);
    // Replaced meanwhile: the values read belong to a file the record no longer has.
    if (index < 0 || m_records.at(index).path != path)
        co_return;
    Record record = m_records.at(index);
    record.seconds = facts.value().seconds;
    record.hasAudio = facts.value().hasAudio;
    // The current version carries the same two values as the record, so both are updated together;
    // other versions keep their own.
    if (record.versions && !record.versions->isEmpty()) {
        const QString current = record.current().id;
        for (Version& version : *record.versions) {
            if (version.id == current) {
                version.seconds = record.seconds;
                version.hasAudio = record.hasAudio;
            }
        }
    }
    replace(index, std::move(record));
    save();
    report(id);
}

}  // namespace corvane
