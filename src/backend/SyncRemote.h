#pragma once

#include "backend/SyncKind.h"
#include "foundation/Result.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace corvane {

// Where the last pull page ended: the last row's "synced_at" and, when known, its kind and id.
struct SyncPullCursor {
    QString syncedAt;
    std::optional<std::pair<QString, QString>> kindAndID;
};

// The backend as the sync engine reaches it: tables "items", "memberships", "shares" and "requests",
// the storage bucket "items" and the object store. SyncBackendRemote serves it over the backend client; tests give the engine a fake, so the
// engine's rules are tested without a network. Every call is made on the main thread.
class SyncRemote {
public:
    virtual ~SyncRemote() = default;

    // False when no user session is there to read the account with (signed out, or the session was
    // refused). An outage is not an answer: the session may still be good.
    [[nodiscard]] virtual QCoro::Task<bool> isSignedIn() = 0;

    // Writes rows of "items" in one statement, in their order, each merging with the row of the same
    // workspace, kind and id: all of them or, on a failure, none.
    [[nodiscard]] virtual QCoro::Task<Result<Done>> upsertItems(QJsonArray rows) = 0;

    // The user's oldest membership: at most one row with "workspace_id".
    [[nodiscard]] virtual QCoro::Task<Result<QJsonArray>> selectMembership(QUuid user) = 0;
    // The user's rows that sort after the cursor by ("synced_at", "kind", "id"), in that order, at most
    // limit of them; every row from the oldest without a cursor.
    [[nodiscard]] virtual QCoro::Task<Result<QJsonArray>> selectChanges(QUuid user, std::optional<SyncPullCursor> after,
                                                                        int limit) = 0;
    // "kind", "id" and "deleted" of the user's rows by kind and id, rows from..to inclusive.
    [[nodiscard]] virtual QCoro::Task<Result<QJsonArray>> selectIDs(QUuid user, int from, int to) = 0;
    // The user's rows of one kind with these identifiers, in no particular order.
    [[nodiscard]] virtual QCoro::Task<Result<QJsonArray>> selectItems(QUuid user, SyncKind kind, QStringList ids) = 0;

    // The "shares" row of a record in the workspace, if any (at most one).
    [[nodiscard]] virtual QCoro::Task<Result<QJsonArray>> selectShare(QUuid workspace, SyncKind kind, QString id) = 0;
    // Writes a "shares" row by its slug; a row already there under that slug is kept as it is, so a try
    // sent again never makes a second share.
    [[nodiscard]] virtual QCoro::Task<Result<Done>> insertShare(QJsonObject row) = 0;
    // Writes a "requests" row by its slug; a row already there under that slug takes the new message, so a
    // try sent again never makes a second request.
    [[nodiscard]] virtual QCoro::Task<Result<Done>> insertRequest(QJsonObject row) = 0;
    // Every "requests" row the user may see, newest first.
    [[nodiscard]] virtual QCoro::Task<Result<QJsonArray>> selectRequests() = 0;
    [[nodiscard]] virtual QCoro::Task<Result<Done>> updateRequest(QString slug, QJsonObject changes) = 0;
    // Deletes the "requests" rows whose slug is the given one; the reply is not read.
    [[nodiscard]] virtual QCoro::Task<Result<Done>> deleteRequest(QString slug) = 0;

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
