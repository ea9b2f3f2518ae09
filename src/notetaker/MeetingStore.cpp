#include "notetaker/MeetingStore.h"

#include "backend/SyncEngine.h"
#include "backend/SyncName.h"
#include "foundation/AppPaths.h"
#include "foundation/AtomicFile.h"
#include "foundation/Clock.h"
#include "foundation/Defaults.h"
#include "foundation/FileMoves.h"
#include "foundation/FileWrites.h"
#include "foundation/Json.h"
#include "foundation/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

bool isLink(const QString& path)
{
    return QFileInfo(path).isSymLink();
}

// A note's folder as a folder of the notes root: a link there (wherever it leads) or a file is moved
// aside unread before the folder is made, so nothing of the note is written elsewhere. Moved, not
// copied: a file left in the folder's place would block the folder at every save. Fails with the errno
// in status, so that a full disk is told from other failures.
Result<Done> makeNoteFolder(const QString& path)
{
    const QFileInfo entry(path);
    if (entry.isSymLink() || (entry.exists() && !entry.isDir())) {
        const Result<QString> aside = moveAside(path);
        if (!aside) {
            Log::error(u"meetings: %1 não é uma pasta e não deu pra pôr de lado (%2)"_s.arg(path, aside.error().detail));
            return Error{ErrorCode::Storage, u"pasta"_s};
        }
        Log::error(u"meetings: %1 não era uma pasta; fica em %2"_s.arg(path, aside.value()));
    }
    // By hand rather than by QDir, which keeps no errno.
    const QByteArray name = QFile::encodeName(path);
    int made = ::mkdir(name.constData(), 0777);
    if (made != 0 && errno == ENOENT) {
        QDir().mkpath(entry.absolutePath());  // the notes root itself went missing
        made = ::mkdir(name.constData(), 0777);
    }
    if (made != 0 && errno != EEXIST) {
        const int code = errno;
        return Error{ErrorCode::Storage, u"pasta (%1)"_s.arg(QString::fromLocal8Bit(std::strerror(code))), code};
    }
    if (isLink(path) || !QFileInfo(path).isDir())
        return Error{ErrorCode::Storage, u"pasta"_s};
    return Done{};
}

// The length of the longer track in a note's folder, from the sizes of the files (16 kHz mono 16-bit after
// a 44-byte header): a track is written as it is recorded, so this holds even when its header was never
// finished. 0 without a track.
double longestTrackSeconds(const QString& folder)
{
    constexpr qint64 wavHeaderBytes = 44;
    constexpr double bytesPerSecond = 16000 * 2;
    qint64 longest = 0;
    for (const QString& name : MeetingStore::trackFiles()) {
        const QFileInfo track(folder + u'/' + name);
        if (track.isFile() && !track.isSymLink())
            longest = std::max(longest, track.size() - wavHeaderBytes);
    }
    return double(longest / 2 * 2) / bytesPerSecond;
}

// When a note whose folder is named id began: the id is the local time of its start.
std::optional<QDateTime> startOfNoteId(const QString& id)
{
    const QDateTime start = QLocale::c().toDateTime(id.left(17), u"yyyy-MM-dd-HHmmss"_s);
    return start.isValid() ? std::optional(start.toUTC()) : std::nullopt;
}

}  // namespace

MeetingStore::MeetingStore(Services services, QString root, QObject* parent)
    : QObject(parent), m_services(std::move(services)), m_root(std::move(root))
{
    QDir().mkpath(m_root);
    load();
    followSummarizes(m_services.defaults, this, [this] { Q_EMIT summarizesAutomaticallyChanged(); });
}

MeetingStore::~MeetingStore()
{
    // A last try for what waits in memory only; what still cannot be written is said, never dropped quietly.
    (void)rewriteUnwritten();
    for (const QString& id : m_unwritten.keys())
        Log::error(u"meetings: %1 não foi salva no disco"_s.arg(id));
}

QString MeetingStore::defaultRoot()
{
    return AppPaths::dataFolder() + u"/Meetings"_s;
}

const QStringList& MeetingStore::trackFiles()
{
    static const QStringList names{u"mic.wav"_s, u"system.wav"_s};
    return names;
}

QString MeetingStore::timestamp(double seconds)
{
    const auto whole = std::isfinite(seconds) && seconds > 0 ? static_cast<long long>(std::trunc(seconds)) : 0LL;
    if (whole < 3600)
        return QString::asprintf("%lld:%02lld", whole / 60, whole % 60);
    return QString::asprintf("%lld:%02lld:%02lld", whole / 3600, (whole / 60) % 60, whole % 60);
}

bool MeetingStore::summarizesAutomatically(const Defaults& defaults)
{
    if (defaults.kind(summarizeKey) != Defaults::Kind::Bool)
        return true;
    return defaults.boolValue(summarizeKey, true);
}

void MeetingStore::followSummarizes(Defaults& defaults, QObject* context, std::function<void()> changed)
{
    auto was = std::make_shared<bool>(summarizesAutomatically(defaults));
    QObject::connect(&defaults, &Defaults::changed, context,
                     [&defaults, was, changed = std::move(changed)](const QString& key) {
                         if (key != summarizeKey || summarizesAutomatically(defaults) == *was)
                             return;
                         *was = !*was;
                         changed();
                     });
}

Clock& MeetingStore::clock() const
{
    return m_services.clock ? *m_services.clock : Clock::system();
}

QString MeetingStore::folder(const QString& id) const
{
    if (!SyncName::isSafe(id))
        return {};
    return m_folders.value(id, m_root + u'/' + id);
}

Result<Done> MeetingStore::makeFolder(const QString& id)
{
    const QString path = folder(id);
    if (path.isEmpty())
        return Error{ErrorCode::Invalid, u"id inválido"_s};
    return makeNoteFolder(path);
}

void MeetingStore::discard(const QString& id)
{
    if (indexOf(id) >= 0)
        return;  // listed: only deleteNotes takes it
    m_deletedIds.insert(id);
    forgetUnwritten(id);
    removeFolders(id);
}

qsizetype MeetingStore::indexOf(const QString& id) const
{
    for (qsizetype index = 0; index < m_records.size(); ++index) {
        if (m_records.at(index).id == id)
            return index;
    }
    return -1;
}

std::optional<MeetingStore::Record> MeetingStore::record(const QString& id) const
{
    const qsizetype index = indexOf(id);
    return index >= 0 ? std::optional(m_records.at(index)) : std::nullopt;
}

void MeetingStore::sortNewestFirst()
{
    std::stable_sort(m_records.begin(), m_records.end(),
                     [](const Record& a, const Record& b) { return a.startedAt > b.startedAt; });
}

void MeetingStore::load()
{
    struct Found {
        QString folder;
        Record note;
    };
    QList<Found> found;
    QHash<QString, qsizetype> byId;
    QStringList withoutFile;  // folders with no note file, which may hold the tracks of a note
    // In name order, so that of two folders holding one note (a folder duplicated by hand) the same one
    // is taken on every start.
    const QStringList entries =
        QDir(m_root).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& entry : entries) {
        // A folder reached through a link may be anywhere: it is not entered, so neither listed nor written.
        if (isLink(m_root + u'/' + entry)) {
            Log::error(u"meetings: %1 é um link; fica de fora"_s.arg(SyncName::quoted(entry)));
            continue;
        }
        const QString path = m_root + u'/' + entry + u"/note.json"_s;
        Result<QByteArray> data = readFile(path);
        if (!data.ok()) {
            // Missing is an ordinary folder; a FIFO, a device or a file too large is left alone and said.
            if (data.error().code != ErrorCode::NotFound) {
                Log::error(u"meetings: nota em %1 não lida (%2)"_s.arg(SyncName::quoted(entry), data.error().detail));
                m_unreadable.insert(path);
            } else {
                withoutFile << entry;
            }
            continue;
        }
        const Result<Record> note = Record::decodeFile(std::move(data).value());
        if (!note) {
            Log::error(u"meetings: nota em %1 não lida (%2)"_s.arg(SyncName::quoted(entry), note.error().detail));
            m_unreadable.insert(path);
            continue;
        }
        if (!SyncName::isSafe(note.value().id)) {
            Log::error(u"meetings: nota em %1 com id %2 recusada"_s.arg(SyncName::quoted(entry), SyncName::quoted(note.value().id)));
            continue;
        }
        const QString folder = m_root + u'/' + entry;
        const auto first = byId.constFind(note.value().id);
        if (first == byId.constEnd()) {
            byId.insert(note.value().id, found.size());
            found.append({folder, note.value().normalized()});
            continue;
        }
        // One note per id: the folder named after it, else the first by name; the other is a stale copy.
        Found& kept = found[*first];
        QString stale = folder;
        if (entry == note.value().id) {
            stale = std::exchange(kept, Found{folder, note.value().normalized()}).folder;
        }
        Log::error(u"meetings: nota %1 repetida em %2; fica a de %3"_s.arg(note.value().id, SyncName::quoted(stale),
                                                                          SyncName::quoted(kept.folder)));
        m_copies[note.value().id].append(stale);
    }
    // A note whose file never held more than its start (its later saves found no room, and the
    // application quit before there was) still has its tracks: it is rebuilt from them, or its file is
    // brought up to their length. Either way it is a note left unfinished, as after a crash.
    QList<Record> repaired;
    for (const QString& entry : std::as_const(withoutFile)) {
        const QString folder = m_root + u'/' + entry;
        const double seconds = longestTrackSeconds(folder);
        if (!SyncName::isSafe(entry) || byId.contains(entry) || seconds <= 0 || !QFileInfo(folder).isDir())
            continue;
        Record note;
        note.id = entry;
        note.title = newNoteTitle;
        note.startedAt = startOfNoteId(entry).value_or(QFileInfo(folder).birthTime().toUTC());
        if (!note.startedAt.isValid())
            note.startedAt = QFileInfo(folder).lastModified().toUTC();
        note.duration = seconds;
        Log::error(u"meetings: %1 não tinha nota; refeita das faixas (%2)"_s.arg(entry, timestamp(seconds)));
        byId.insert(entry, found.size());
        found.append({folder, note.normalized()});
        repaired << found.last().note;
    }
    QList<Record> loaded;
    for (Found& each : found) {
        if (each.folder != m_root + u'/' + each.note.id)
            m_folders.insert(each.note.id, each.folder);
        if (!each.note.endedAt && !repaired.contains(each.note)) {
            const double seconds = longestTrackSeconds(each.folder);
            if (seconds > each.note.duration + 0.5) {
                Log::error(u"meetings: %1 tem %2 de faixas; a nota dizia %3"_s.arg(
                    each.note.id, timestamp(seconds), timestamp(each.note.duration)));
                each.note.duration = seconds;
                repaired << each.note;
            }
        }
        loaded << std::move(each.note);
    }
    m_records = std::move(loaded);
    sortNewestFirst();
    // Written as any note is: kept in memory and tried again while there is no room for it.
    for (const Record& note : std::as_const(repaired))
        writeFile(note);
}

MeetingStore::Record MeetingStore::newRecord(const QString& title, const std::optional<QString>& service,
                                             const std::optional<QString>& app)
{
    const QDateTime now = clock().now();
    // The fixed pattern in the C locale and the Gregorian calendar: the same ASCII id under any locale.
    const QString base = QLocale::c().toString(now.toLocalTime(), u"yyyy-MM-dd-HHmmss"_s);
    QString id = base;
    // An id deleted during this run is never given again: late results of the deleted note, which find
    // it by id, must not reach a new note begun within the same second.
    for (int suffix = 2; QFileInfo::exists(m_root + u'/' + id) || isLink(m_root + u'/' + id) || indexOf(id) >= 0 ||
                         m_deletedIds.contains(id);
         ++suffix)
        id = base + u'-' + QString::number(suffix);
    (void)makeNoteFolder(m_root + u'/' + id);  // made again by each write, and before a note's tracks
    Record note;
    note.id = id;
    note.title = title;
    note.service = service;
    note.app = app;
    note.startedAt = now;
    return note.normalized();
}

Result<Done> MeetingStore::writeNoteFile(const Record& record)
{
    const QString path = folder(record.id);
    if (Result<Done> made = makeNoteFolder(path); !made)
        return made.error();
    const QString file = path + u"/note.json"_s;
    // A note file that did not load is kept aside, never overwritten by the note that takes its place.
    Result<Done> written = m_unreadable.contains(file)
                               ? replaceDamagedFile(file, record.encodedFile(), clock().now(), u"meetings"_s)
                               : writeFileAtomically(file, record.encodedFile());
    if (written.ok())
        m_unreadable.remove(file);
    return written;
}

bool MeetingStore::writeFile(const Record& record)
{
    if (folder(record.id).isEmpty()) {
        Log::error(u"meetings: não deu pra salvar %1 (%2)"_s.arg(SyncName::quoted(record.id), u"id inválido"_s));
        return false;
    }
    const Result<Done> written = writeNoteFile(record);
    if (written.ok()) {
        if (m_unwritten.contains(record.id))
            Log::info(u"meetings: %1 salva, enfim"_s.arg(record.id));
        forgetUnwritten(record.id);
        return true;
    }
    // Kept until it can be written: said once, however often it is saved meanwhile. It is tried again on
    // its own, whatever failed: once a note has ended no other save may come.
    if (!m_unwritten.contains(record.id))
        Log::error(u"meetings: não deu pra salvar %1 (%2)"_s.arg(record.id, written.error().detail));
    keepUnwritten(record, isOutOfRoom(written.error().status));
    scheduleRewrite();
    return false;
}

MeetingStore::FileState MeetingStore::fileState(const QString& id) const
{
    const auto waiting = m_unwritten.constFind(id);
    if (waiting == m_unwritten.cend())
        return FileState::Written;
    return waiting->noRoom ? FileState::WaitsForRoom : FileState::WaitsForNextSave;
}

QList<MeetingStore::Record> MeetingStore::waitingForRoom() const
{
    QList<Record> waiting;
    for (const Unwritten& kept : m_unwritten) {
        if (kept.noRoom)
            waiting << kept.note;
    }
    std::sort(waiting.begin(), waiting.end(), [](const Record& a, const Record& b) { return a.startedAt > b.startedAt; });
    return waiting;
}

void MeetingStore::keepUnwritten(const Record& note, bool noRoom)
{
    const FileState before = fileState(note.id);
    m_unwritten.insert(note.id, Unwritten{note, noRoom});
    if (fileState(note.id) != before)
        Q_EMIT fileStatesChanged();
}

void MeetingStore::forgetUnwritten(const QString& id)
{
    if (m_unwritten.remove(id) > 0)
        Q_EMIT fileStatesChanged();
}

void MeetingStore::scheduleRewrite()
{
    if (m_rewrite)
        return;
    // Soon at first, then every half a minute: room is usually made by hand, at any time.
    const auto wait = std::chrono::seconds(m_rewriteTries < 5 ? 1 << m_rewriteTries : 30);
    m_rewrite = clock().schedule(wait, this, [this] {
        m_rewrite.reset();
        ++m_rewriteTries;
        if (rewriteUnwritten())
            scheduleRewrite();
        else
            m_rewriteTries = 0;
    });
}

bool MeetingStore::rewriteUnwritten()
{
    const QList<Unwritten> waiting = m_unwritten.values();
    for (const Unwritten& kept : waiting) {
        const Result<Done> written = writeNoteFile(kept.note);
        if (written.ok()) {
            Log::info(u"meetings: %1 salva, enfim"_s.arg(kept.note.id));
            forgetUnwritten(kept.note.id);
        } else {
            const bool stillNoRoom = isOutOfRoom(written.error().status);
            // Only the reason changes: the copy kept may be newer than this try's by now.
            if (const auto newest = m_unwritten.constFind(kept.note.id); newest != m_unwritten.cend())
                keepUnwritten(Record(newest->note), stillNoRoom);
        }
    }
    return !m_unwritten.isEmpty();
}

void MeetingStore::write(const Record& record)
{
    const Record note = record.normalized();
    writeFile(note);
    const qsizetype index = indexOf(note.id);
    if (index >= 0) {
        if (m_records.at(index) == note)
            return;
        m_records[index] = note;
    } else if (note.endedAt) {
        m_records.prepend(note);
    } else {
        return;
    }
    Q_EMIT recordsChanged();
}

void MeetingStore::save(const Record& record)
{
    write(record);
    if (record.endedAt)
        m_services.sync.changed(SyncKind::Note, record.id);
}

void MeetingStore::appendSegment(const TranscriptSegment& segment, const QString& id)
{
    std::optional<Record> note = record(id);
    if (!note)
        return;
    QList<TranscriptSegment> transcript = note->transcript.value_or(QList<TranscriptSegment>());
    transcript << segment;
    std::stable_sort(transcript.begin(), transcript.end(),
                     [](const TranscriptSegment& a, const TranscriptSegment& b) { return a.start < b.start; });
    note->transcript = transcript;
    save(*note);
}

void MeetingStore::deleteNotes(const QSet<QString>& ids)
{
    m_deletedIds.unite(ids);
    for (const QString& id : ids)
        forgetUnwritten(id);
    for (const Record& note : std::as_const(m_records)) {
        if (ids.contains(note.id))
            removeFolders(note.id);
    }
    if (m_records.removeIf([&](const Record& note) { return ids.contains(note.id); }) > 0)
        Q_EMIT recordsChanged();
    QStringList reported(ids.cbegin(), ids.cend());
    reported.sort();
    for (const QString& id : std::as_const(reported))
        m_services.sync.changed(SyncKind::Note, id);
}

void MeetingStore::removeFolders(const QString& id)
{
    if (const QString path = folder(id); !path.isEmpty())
        removeTree(path);
    // The stale copies of the note too, or it would come back at the next start.
    for (const QString& copy : m_copies.take(id))
        removeTree(copy);
    m_folders.remove(id);
}

QCoro::Task<Result<QUrl>> MeetingStore::shareLink(Record record)
{
    if (!record.endedAt || !m_services.link)
        co_return Error{ErrorCode::Invalid, u"the note has no link"_s};
    co_return co_await m_services.link(SyncKind::Note, record.id);
}

QStringList MeetingStore::syncIDs() const
{
    QStringList ids;
    for (const Record& note : m_records) {
        if (note.endedAt)
            ids << note.id;
    }
    return ids;
}

SyncLocal MeetingStore::syncLocal(const QString& id)
{
    const qsizetype index = indexOf(id);
    if (index < 0) {
        // A note being recorded, or one whose file did not load, still has its folder: never a deletion.
        const QString path = folder(id);
        return !path.isEmpty() && QFileInfo(path).isDir() ? SyncLocal::busy() : SyncLocal::missing();
    }
    const Record& note = m_records.at(index);
    const QString path = folder(note.id);
    if (!note.endedAt || path.isEmpty())
        return SyncLocal::busy();
    QMap<QString, QString> files;
    for (const QString& name : trackFiles())
        files.insert(name, path + u'/' + name);
    // Non-finite numbers are written as 0, so every note encodes.
    return SyncLocal::record(json::encode(note.toJson(), json::Format::Compact), files);
}

void MeetingStore::applyRemote(const QString& id, const std::optional<QByteArray>& data)
{
    if (!data) {
        m_deletedIds.insert(id);
        forgetUnwritten(id);
        const qsizetype index = indexOf(id);
        if (index < 0)
            return;
        removeFolders(id);
        m_records.removeIf([&](const Record& note) { return note.id == id; });
        Q_EMIT recordsChanged();
        return;
    }
    const std::optional<Record> decoded = Record::decode(*data);
    if (!decoded || !decoded->endedAt)
        return;
    const Record pulled = decoded->normalized();
    // The id becomes a folder: a row may come from another member of a shared workspace.
    if (!SyncName::isSafe(pulled.id) || pulled.id != id) {
        Log::error(u"meetings: nota recebida %1 com id %2 recusada"_s.arg(SyncName::quoted(id), SyncName::quoted(pulled.id)));
        return;
    }
    const qsizetype index = indexOf(pulled.id);
    if (index >= 0) {
        if (m_records.at(index) == pulled)
            return;
        m_records[index] = pulled;
    } else {
        m_records.append(pulled);
        sortNewestFirst();
    }
    Q_EMIT recordsChanged();
    writeFile(pulled);
}

void MeetingStore::didUpload(const QString& id)
{
    const std::optional<Record> note = record(id);
    if (!note || !note->endedAt || m_retranscribing.contains(id))
        return;
    const QString path = folder(id);
    if (path.isEmpty())
        return;
    for (const QString& name : trackFiles()) {
        if (m_services.sync.isUploaded(SyncKind::Note, id, name))
            removeFile(path + u'/' + name);
    }
}

void MeetingStore::setSummaryError(const QString& id, const std::optional<QString>& message)
{
    if (message ? m_summaryErrors.value(id) == *message && m_summaryErrors.contains(id) : !m_summaryErrors.contains(id))
        return;
    if (message)
        m_summaryErrors.insert(id, *message);
    else
        m_summaryErrors.remove(id);
    Q_EMIT summaryErrorsChanged();
}

void MeetingStore::setTranscriptError(const QString& id, const std::optional<QString>& message)
{
    if (message ? m_transcriptErrors.value(id) == *message && m_transcriptErrors.contains(id)
                : !m_transcriptErrors.contains(id))
        return;
    if (message)
        m_transcriptErrors.insert(id, *message);
    else
        m_transcriptErrors.remove(id);
    Q_EMIT transcriptErrorsChanged();
}

void MeetingStore::setSummarizing(const QString& id, bool on)
{
    if (m_summarizing.contains(id) == on)
        return;
    if (on)
        m_summarizing.insert(id);
    else
        m_summarizing.remove(id);
    Q_EMIT summarizingChanged();
}

void MeetingStore::setRetranscribing(const QString& id, bool on)
{
    if (m_retranscribing.contains(id) == on)
        return;
    if (on)
        m_retranscribing.insert(id);
    else
        m_retranscribing.remove(id);
    Q_EMIT retranscribingChanged();
}

}  // namespace corvane
