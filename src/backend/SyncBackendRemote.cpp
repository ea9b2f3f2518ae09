#include "backend/SyncBackendRemote.h"

#include "backend/R2Media.h"
#include "backend/client/BackendClient.h"

#include <QJsonArray>

namespace corvane {

SyncBackendRemote::SyncBackendRemote(BackendClient& client, R2Media& media) : m_client(client), m_media(media) {}

QCoro::Task<Result<Done>> SyncBackendRemote::upsertItem(QJsonObject row)
{
    // Built before the co_await: g++ 12 cannot keep an initializer list alive across one.
    QJsonArray rows;
    rows.append(row);
    // The written row is asked back, as the other clients do, but not read.
    const Result<QJsonArray> written = co_await m_client.from(table).upsert(rows, conflictColumns, /*returning=*/true);
    if (!written.ok())
        co_return written.error();
    co_return Result<Done>(Done{});
}

QCoro::Task<Result<Done>> SyncBackendRemote::uploadToBucket(QString path, QString localFile)
{
    co_return co_await m_client.storage().upload(path, localFile, cacheControlSeconds);
}

QCoro::Task<Result<Done>> SyncBackendRemote::removeFromBucket(QStringList paths)
{
    const Result<QJsonArray> removed = co_await m_client.storage().remove(paths);
    if (!removed.ok())
        co_return removed.error();
    co_return Result<Done>(Done{});
}

QCoro::Task<Result<QByteArray>> SyncBackendRemote::downloadFromBucket(QString path)
{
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
