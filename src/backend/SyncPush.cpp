// One record to and from the backend: its files and row pushed, its tombstone written, a file fetched.
#include "backend/Sync.h"

#include "backend/SyncName.h"
#include "backend/SyncRemote.h"
#include "backend/SyncSupport.h"
#include "foundation/AtomicFile.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace corvane {
using namespace sync_support;

namespace {

// A QSet has no stable order; sorting gives the same names the same list each time.
QStringList sorted(const QSet<QString>& names)
{
    QStringList list(names.begin(), names.end());
    std::sort(list.begin(), list.end());
    return list;
}

// The names of a set that the record still has, sorted: what a row lists.
QJsonArray belonging(const QSet<QString>& names, const QMap<QString, QString>& files)
{
    // With a, b and c uploaded and a, c and d in the record, the result is a and c: b has left the
    // record and d has not been sent yet.
    QStringList list;
    for (const QString& name : names) {
        if (files.contains(name))
            list.append(name);
    }
    std::sort(list.begin(), list.end());
    return QJsonArray::fromStringList(list);
}

// Any JSON value the record may be, a bare string or number included.
std::optional<QJsonValue> decodeRecord(const QByteArray& data)
{
    QJsonParseError error{};
    // The brackets make a bare value parse as an array's only element. The size check refuses what
    // the wrapping would let through: empty data becomes [] with no element, and 1,2 becomes an
    // array of two.
    const QJsonDocument wrapped = QJsonDocument::fromJson('[' + data + ']', &error);
    if (error.error != QJsonParseError::NoError || wrapped.array().size() != 1)
        return std::nullopt;
    return wrapped.array().first();
}

// Builds live rows and tombstones alike, with the same columns, so an upsert over an existing row
// replaces its data and file lists too.
QJsonObject row(const QUuid& workspace, SyncKind kind, const QString& id, const QJsonValue& data,
                const QJsonArray& files, const QJsonArray& objectStoreFiles, bool deleted)
{
    return {{u"workspace_id"_s, uuidText(workspace).toUpper()},
            {u"kind"_s, rawValue(kind)},
            {u"id"_s, id},
            {u"data"_s, data},
            {u"files"_s, files},
            {u"r2_files"_s, objectStoreFiles},
            {u"deleted"_s, deleted}};
}

}  // namespace

// Sends the record's files one at a time and notes each success in m_state. rowPush() reads the
// lists from there, so it has to run afterwards for the row to name the new files. The first
// failure ends the push, except for a file refused as too large. Parameters are taken by value
// because the loop still reads them after a suspension.
QCoro::Task<Result<Done>> Sync::pushFiles(SyncKind kind, QString id, QMap<QString, QString> files, QUuid workspace,
                                          QUuid user)
{
    // The engine can be destroyed while a request is awaited. The guard is then null, and the
    // coroutine must leave without touching a member.
    QPointer guard(this);
    const QString key = SyncKey::make(kind, id);
    const QStringList alreadyUploaded = m_state.uploaded.value(key);
    // This set is a copy from before the first wait and grows with each file sent. noteUploaded()
    // merges it into m_state instead of replacing the list, so names a pull adds meanwhile are
    // kept.
    QSet<QString> uploaded(alreadyUploaded.begin(), alreadyUploaded.end());
    const QStringList alreadyInObjectStore = m_state.r2 ? m_state.r2->value(key) : QStringList();
    QSet<QString> inObjectStore(alreadyInObjectStore.begin(), alreadyInObjectStore.end());

    // A file is known by its name: once uploaded, a rewritten local copy under that name is not sent again.
    for (auto file = files.cbegin(); file != files.cend(); ++file) {
        const QString& name = file.key();
        // What a pull noted meanwhile counts too.
        if (uploaded.contains(name) || m_state.uploaded.value(key).contains(name) ||
            m_tooLarge.value(key).contains(name) || !QFileInfo(file.value()).isFile())
            continue;
        // Asked for even when the file goes to the object store, where the path itself is not
        // used: a name that gets no path is skipped there as well, without failing the push.
        const auto path = checkedPath(workspace, user, kind, id, name);
        if (!path)
            continue;
        if (usesObjectStore(kind)) {
            const Result<Done> sent = co_await m_remote.uploadToObjectStore(file.value(), kind, id, name);
            if (!guard)
                co_return Error{ErrorCode::Cancelled, u"sync engine closed"_s};
            if (!sent.ok())
                co_return sent.error();
            m_writer.dropQueued();  // the save below queues the new state in its place
            uploaded.insert(name);
            // An object store file is noted in both lists, "uploaded" and "r2". pushDeleted() and
            // fetchFile() rely on this to tell it from a bucket file.
            inObjectStore.insert(name);
            noteUploaded(key, sorted(uploaded), sorted(inObjectStore));
        } else {
            const Result<Done> sent = co_await m_remote.uploadToBucket(*path, file.value());
            if (!guard)
                co_return Error{ErrorCode::Cancelled, u"sync engine closed"_s};
            if (!sent.ok()) {
                // 413 is the HTTP status for a body that is too large. Trying again would not
                // help, so the name is remembered and skipped from then on, and the other files
                // still go up. The row leaves it out because it never enters the uploaded list.
                if (sent.error().serviceCode != u"413"_s)
                    co_return sent.error();
                m_tooLarge[key].insert(name);
                Q_EMIT tooLargeChanged();
                log(u"grande demais: %1/%2"_s.arg(key, name));
                continue;
            }
            m_writer.dropQueued();  // the save below queues the new state in its place
            uploaded.insert(name);
            // The empty second list leaves "r2" as it is.
            noteUploaded(key, sorted(uploaded), {});
        }
        // Saved, so a push that fails later does not send this file again on the retry.
        saveSoon();
    }
    co_return succeeded();
}

// Builds the row from what m_state says is uploaded at this moment, without sending anything.
// Nothing comes back when the data is not valid JSON.
std::optional<Sync::RowPush> Sync::rowPush(SyncKind kind, const QString& id, const QByteArray& data,
                                           const QMap<QString, QString>& files, const QUuid& workspace) const
{
    const auto record = decodeRecord(data);
    if (!record)
        return std::nullopt;
    const QString key = SyncKey::make(kind, id);
    const QStringList uploadedList = m_state.uploaded.value(key);
    const QStringList inObjectStoreList = m_state.r2 ? m_state.r2->value(key) : QStringList();
    const QJsonArray uploaded = belonging(QSet<QString>(uploadedList.begin(), uploadedList.end()), files);
    const QJsonArray inObjectStore = belonging(QSet<QString>(inObjectStoreList.begin(), inObjectStoreList.end()), files);
    // The record is kept beside the row for pushRows() to remember. The count covers object store
    // files too, since their names are also in the uploaded list.
    return RowPush{key, row(workspace, kind, id, *record, uploaded, inObjectStore, false), JSONValue::fromJson(*record),
                   uploaded.size()};
}

QCoro::Task<Result<Done>> Sync::pushRow(SyncKind kind, QString id, QByteArray data, QMap<QString, QString> files,
                                        QUuid workspace)
{
    // A single record takes the same way as a batch, so the bookkeeping after a write stays in
    // pushRows().
    std::optional<RowPush> pushed = rowPush(kind, id, data, files, workspace);
    if (!pushed)
        co_return Error{ErrorCode::Invalid, u"The data of %1 is not valid JSON."_s.arg(SyncKey::make(kind, id)), 0,
                        recordNotJson};
    std::vector<RowPush> rows;
    rows.push_back(std::move(*pushed));
    co_return co_await pushRows(std::move(rows));
}

// Writes all the rows in one request. If it fails, none of them is remembered as pushed.
QCoro::Task<Result<Done>> Sync::pushRows(std::vector<RowPush> rows)
{
    QPointer guard(this);
    QJsonArray written;
    for (const RowPush& pushed : rows)
        written.append(pushed.row);
    const Result<Done> upserted = co_await m_remote.upsertItems(written);
    if (!guard)
        co_return Error{ErrorCode::Cancelled, u"sync engine closed"_s};
    if (!upserted.ok())
        co_return upserted.error();
    for (const RowPush& pushed : rows) {
        // Remembered only after the account took the row: when a pull brings the same data back,
        // apply() recognises it and does not write it to the store again.
        m_lastPushed.insert(pushed.key, pushed.record);
        log(u"subiu %1 (%2 arquivos)"_s.arg(pushed.key).arg(pushed.fileCount));
    }
    co_return succeeded();
}

// Only a failed tombstone makes the deletion fail. Removing the files comes after it, and a
// refusal there is not reported to the caller.
QCoro::Task<Result<Done>> Sync::pushDeleted(SyncKind kind, QString id, QUuid workspace, QUuid user)
{
    QPointer guard(this);
    const QString key = SyncKey::make(kind, id);
    // The tombstone goes first: once it is written the record is deleted, whatever becomes of its files.
    QJsonArray tombstone;  // built before the co_await: g++ 12 cannot keep an initializer list alive across one
    tombstone.append(row(workspace, kind, id, QJsonObject(), QJsonArray(), QJsonArray(), true));
    const Result<Done> written = co_await m_remote.upsertItems(tombstone);
    if (!guard)
        co_return Error{ErrorCode::Cancelled, u"sync engine closed"_s};
    if (!written.ok())
        co_return written.error();
    log(u"apagou "_s + key);

    // Read after the wait, so names noted during it count. With a and b uploaded and b in "r2",
    // only a is removed from the bucket; b goes through the object store request below.
    const QStringList inObjectStore = m_state.r2 ? m_state.r2->value(key) : QStringList();
    QStringList bucketPaths;
    for (const QString& name : m_state.uploaded.value(key)) {
        if (inObjectStore.contains(name))
            continue;
        if (const auto path = checkedPath(workspace, user, kind, id, name))
            bucketPaths.append(*path);
    }
    if (!bucketPaths.isEmpty()) {
        [[maybe_unused]] const Result<Done> removed = co_await m_remote.removeFromBucket(bucketPaths);
        if (!guard)
            co_return Error{ErrorCode::Cancelled, u"sync engine closed"_s};
    }
    // The names came from rows of the backend: only plain names are passed on.
    QStringList objectNames;
    for (const QString& name : inObjectStore) {
        if (SyncName::isSafe(name) && SyncName::isSafe(id))
            objectNames.append(name);
        else
            log(u"nome recusado: %1/%2/%3"_s.arg(rawValue(kind), SyncName::quoted(id), SyncName::quoted(name)));
    }
    if (!objectNames.isEmpty()) {
        [[maybe_unused]] const Result<Done> deleted = co_await m_remote.deleteFromObjectStore(kind, id, objectNames);
        if (!guard)
            co_return Error{ErrorCode::Cancelled, u"sync engine closed"_s};
    }

    // Reached whether or not the files could be removed. A failed tombstone returns earlier and
    // keeps these lists, so a retry still knows which files to remove.
    m_state.uploaded.remove(key);
    if (m_state.r2)
        m_state.r2->remove(key);
    m_lastPushed.remove(key);
    co_return succeeded();
}

// True means a file is at the destination. A file not known as uploaded, a refused path and a
// failed download or write all give false.
QCoro::Task<bool> Sync::fetchFile(SyncKind kind, QString id, QString file, QString destination)
{
    // A file already there is taken as it is, with no request and no comparison of its contents.
    if (QFileInfo::exists(destination))
        co_return true;
    if (!isUploaded(kind, id, file))
        co_return false;
    // Needed for both stores: the bucket download uses the path, while the object store branch
    // only logs it, yet neither is tried without one.
    const auto path = checkedPath(m_workspaceID, m_userID, kind, id, file);
    if (!path)
        co_return false;
    QPointer guard(this);
    const QString key = SyncKey::make(kind, id);

    // The record's "r2" list, not its kind, says where the file lives.
    if (m_state.r2 && m_state.r2->value(key).contains(file)) {
        const Result<Done> fetched = co_await m_remote.downloadFromObjectStore(kind, id, file, destination);
        if (!fetched.ok()) {
            log(u"não deu pra baixar %1: %2"_s.arg(*path, description(fetched.error())));
            co_return false;
        }
        co_return guard != nullptr;
    }

    const Result<QByteArray> bytes = co_await m_remote.downloadFromBucket(*path);
    if (!bytes.ok()) {
        log(u"não deu pra baixar %1: %2"_s.arg(*path, description(bytes.error())));
        co_return false;
    }
    // The bucket hands back bytes, so the file is written here; the object store call is given the
    // destination instead. A failed write counts as a failed download.
    if (const Result<Done> written = writeFileAtomically(destination, bytes.value()); !written.ok()) {
        log(u"não deu pra baixar %1: %2"_s.arg(*path, description(written.error())));
        co_return false;
    }
    co_return true;
}

}  // namespace corvane
