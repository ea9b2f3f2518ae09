/*
 * Turns each sync operation into a call on the backend client or R2Media and hands the outcome
 * back as a Result, so callers get errors as values. Methods that read table rows pass the
 * client's task straight on, while share and request writes go through written, which keeps only
 * success or failure. Reads of the items table are limited to one owner_id. Nothing is cached
 * between calls, and no method here relies on another having run first.
 */
#include "backend/SyncBackendRemote.h"

#include "backend/R2Media.h"
#include "backend/client/BackendClient.h"

#include <QJsonArray>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

QString plainUuid(const QUuid& uuid)
{
    // The default format would wrap the text in braces, and the filters would then compare against
    // the braced form.
    return uuid.toString(QUuid::WithoutBraces);
}

// Reduces a table request to success or its error. The task is taken by value so that it lives in
// this coroutine's frame until the reply is in.
QCoro::Task<Result<Done>> written(QCoro::Task<Result<QJsonArray>> request)
{
    const Result<QJsonArray> reply = co_await std::move(request);
    if (!reply.ok())
        co_return reply.error();
    co_return Result<Done>(Done{});
}

QJsonArray one(const QJsonObject& row)
{
    QJsonArray rows;
    rows.append(row);
    return rows;
}

}  // namespace

SyncBackendRemote::SyncBackendRemote(BackendClient& client, R2Media& media) : m_client(client), m_media(media) {}

QCoro::Task<bool> SyncBackendRemote::isSignedIn()
{
    const Result<AuthSession> session = co_await m_client.auth().session();
    // A transient or server error says nothing about the account, so the user still counts as
    // signed in while the backend is away. Other errors count as signed out.
    co_return session.ok() || session.error().isTransient() || session.error().code == ErrorCode::Server;
}

QCoro::Task<Result<Done>> SyncBackendRemote::upsertItems(QJsonArray rows)
{
    // The written rows are asked back, as the other clients do, but not read.
    const Result<QJsonArray> written = co_await m_client.from(table).upsert(rows, conflictColumns, /*returning=*/true);
    if (!written.ok())
        co_return written.error();
    co_return Result<Done>(Done{});
}

QCoro::Task<Result<QJsonArray>> SyncBackendRemote::selectMembership(QUuid user)
{
    // Sorting by created_at with a limit of one picks the oldest membership, so a user in several
    // workspaces keeps getting the same one.
    return m_client.from(u"memberships"_s)
        .select(u"workspace_id"_s)
        .eq(u"user_id"_s, plainUuid(user))
        .order(u"created_at"_s)
        .limit(1)
        .get();
}

QCoro::Task<Result<QJsonArray>> SyncBackendRemote::selectChanges(QUuid user, std::optional<SyncPullCursor> after,
                                                                 int limit)
{
    TableQuery query = m_client.from(table);
    query.select(rowColumns).eq(u"owner_id"_s, plainUuid(user));
    if (after && after->kindAndID) {
        // The first bound adds nothing to the second but lets the service seek to the cursor.
        query.gte(u"synced_at"_s, after->syncedAt);
        // Rows with the same synced_at can fall on two pages, so the cursor compares all three
        // sort columns. After (10:00, a, 5) the row (10:00, a, 6) still comes, while (10:00, a, 5)
        // does not come twice.
        query.after({u"synced_at"_s, u"kind"_s, u"id"_s},
                    {after->syncedAt, after->kindAndID->first, after->kindAndID->second});
    }
    else if (after)
        query.gt(u"synced_at"_s, after->syncedAt);
    // The sort must use the cursor's columns in the cursor's order, or the next page would skip or
    // repeat rows. Without a cursor no lower bound is set and this is the first page.
    return query.order(u"synced_at"_s).order(u"kind"_s).order(u"id"_s).limit(limit).get();
}

QCoro::Task<Result<QJsonArray>> SyncBackendRemote::selectIDs(QUuid user, int from, int to)
{
    // Sorting by kind and id keeps rows in a steady order from one range to the next. Deleted rows
    // are not filtered out; the deleted column marks them.
    return m_client.from(table)
        .select(u"kind,id,deleted"_s)
        .eq(u"owner_id"_s, plainUuid(user))
        .order(u"kind"_s)
        .order(u"id"_s)
        .range(from, to)
        .get();
}

QCoro::Task<Result<QJsonArray>> SyncBackendRemote::selectItems(QUuid user, SyncKind kind, QStringList ids)
{
    return m_client.from(table)
        .select(rowColumns)
        .eq(u"owner_id"_s, plainUuid(user))
        .eq(u"kind"_s, rawValue(kind))
        .in(u"id"_s, ids)
        .get();
}

QCoro::Task<Result<QJsonArray>> SyncBackendRemote::selectShare(QUuid workspace, SyncKind kind, QString id)
{
    return m_client.from(u"shares"_s)
        .select(u"*"_s)
        .eq(u"workspace_id"_s, plainUuid(workspace))
        .eq(u"kind"_s, rawValue(kind))
        .eq(u"item_id"_s, id)
        .limit(1)
        .get();
}

QCoro::Task<Result<Done>> SyncBackendRemote::insertShare(QJsonObject row)
{
    // A slug that is already taken keeps its stored row, so success does not prove that this row
    // was written.
    return written(m_client.from(u"shares"_s).upsert(one(row), u"slug"_s, /*returning=*/false, /*ignoreDuplicates=*/true));
}

QCoro::Task<Result<Done>> SyncBackendRemote::insertRequest(QJsonObject row)
{
    // Unlike insertShare, a row with the same slug is overwritten here.
    return written(m_client.from(u"requests"_s).upsert(one(row), u"slug"_s, /*returning=*/false, /*ignoreDuplicates=*/false));
}

QCoro::Task<Result<QJsonArray>> SyncBackendRemote::selectRequests()
{
    return m_client.from(u"requests"_s)
        .select(u"slug,message,active,kind,created_at"_s)
        .order(u"created_at"_s, /*ascending=*/false)
        .get();
}

QCoro::Task<Result<Done>> SyncBackendRemote::updateRequest(QString slug, QJsonObject changes)
{
    // The slug filter confines the update to that request. Since written drops the reply, success
    // does not tell how many rows changed.
    return written(m_client.from(u"requests"_s).eq(u"slug"_s, slug).update(changes));
}

QCoro::Task<Result<Done>> SyncBackendRemote::deleteRequest(QString slug)
{
    return written(m_client.from(u"requests"_s).eq(u"slug"_s, slug).remove());
}

QCoro::Task<Result<Done>> SyncBackendRemote::uploadToBucket(QString path, QString localFile)
{
    co_return co_await m_client.storage().upload(path, localFile, cacheControlSeconds);
}

QCoro::Task<Result<Done>> SyncBackendRemote::removeFromBucket(QStringList paths)
{
    const Result<QJsonArray> removed = co_await m_client.storage().remove(paths);
    // Only an error of the whole request counts; the returned array is not compared with paths.
    if (!removed.ok())
        co_return removed.error();
    co_return Result<Done>(Done{});
}

QCoro::Task<Result<QByteArray>> SyncBackendRemote::downloadFromBucket(QString path)
{
    // The content comes back whole in memory, whereas downloadFromObjectStore is given a
    // destination file.
    co_return co_await m_client.storage().download(path);
}

QCoro::Task<Result<Done>> SyncBackendRemote::uploadToObjectStore(QString localFile, SyncKind kind, QString id,
                                                                 QString name)
{
    co_return co_await m_media.upload(localFile, kind, id, name);
}

QCoro::Task<Result<Done>> SyncBackendRemote::downloadFromObjectStore(SyncKind kind, QString id, QString name,
                                                                     QString destination)
{
    co_return co_await m_media.download(kind, id, name, destination);
}

QCoro::Task<Result<Done>> SyncBackendRemote::deleteFromObjectStore(SyncKind kind, QString id, QStringList names)
{
    co_return co_await m_media.remove(kind, id, names);
}

}  // namespace corvane
