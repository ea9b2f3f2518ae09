#pragma once

#include "backend/SyncKind.h"
#include "foundation/Result.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace corvane {

// The backend as the sync engine reaches it: table "items", the storage bucket "items" and the object
// store. SyncBackendRemote serves it over the backend client; tests give the engine a fake, so the
// engine's rules are tested without a network. Every call is made on the main thread.
class SyncRemote {
public:
    virtual ~SyncRemote() = default;

    // Writes one row of "items", merging with the row of the same workspace, kind and id.
    [[nodiscard]] virtual QCoro::Task<Result<Done>> upsertItem(QJsonObject row) = 0;

    // Bucket paths are storage paths below the bucket; the file is streamed and replaces any object there.
    [[nodiscard]] virtual QCoro::Task<Result<Done>> uploadToBucket(QString path, QString localFile) = 0;
    [[nodiscard]] virtual QCoro::Task<Result<Done>> removeFromBucket(QStringList paths) = 0;
    [[nodiscard]] virtual QCoro::Task<Result<QByteArray>> downloadFromBucket(QString path) = 0;

    [[nodiscard]] virtual QCoro::Task<Result<Done>> uploadToObjectStore(QString localFile, SyncKind kind, QString id,
                                                                        QString name) = 0;
    [[nodiscard]] virtual QCoro::Task<Result<Done>> downloadFromObjectStore(SyncKind kind, QString id, QString name,
                                                                            QString destination) = 0;
    [[nodiscard]] virtual QCoro::Task<Result<Done>> deleteFromObjectStore(SyncKind kind, QString id,
                                                                          QStringList names) = 0;
};

}  // namespace corvane
