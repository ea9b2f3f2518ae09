/*
 * Declares the SyncRemote implementation that reaches the network, with each operation as a QCoro
 * task the caller awaits. Failures of the data operations arrive inside the Result, while
 * isSignedIn folds them into its bool. Arguments are passed by value because a coroutine may
 * resume after the caller's own variables are gone, when a reference would dangle. The object
 * holds no state of its own besides two references.
 */
#pragma once

#include "backend/SyncRemote.h"

namespace corvane {

class BackendClient;
class R2Media;

// The sync engine's backend: table "items" and the bucket through the backend client, as the signed-in
// user, and the object store through R2Media.
class SyncBackendRemote final : public SyncRemote {
public:
    static inline const QString table = QStringLiteral("items");
    // Rows are keyed by these columns: a second write of a record updates its row.
    static inline const QString conflictColumns = QStringLiteral("workspace_id,kind,id");
    // selectChanges and selectItems both ask for these columns, so one reader can take the rows of
    // either. It includes synced_at, kind and id, from which the cursor for the next page is made.
    static inline const QString rowColumns = QStringLiteral("kind,id,data,files,r2_files,deleted,synced_at");
    static inline const QString cacheControlSeconds = QStringLiteral("3600");

    SyncBackendRemote(BackendClient& client, R2Media& media);

    [[nodiscard]] QCoro::Task<bool> isSignedIn() override;
    [[nodiscard]] QCoro::Task<Result<Done>> upsertItems(QJsonArray rows) override;
    [[nodiscard]] QCoro::Task<Result<QJsonArray>> selectMembership(QUuid user) override;
    // An empty cursor reads from the start. One without kindAndID asks for rows strictly later
    // than its time, so rows sharing that exact time are left out.
    [[nodiscard]] QCoro::Task<Result<QJsonArray>> selectChanges(QUuid user, std::optional<SyncPullCursor> after,
                                                                int limit) override;
    [[nodiscard]] QCoro::Task<Result<QJsonArray>> selectIDs(QUuid user, int from, int to) override;
    // Takes ids of a single kind, so a caller with mixed records groups them first, as
    // Sync::readPassedOver does.
    [[nodiscard]] QCoro::Task<Result<QJsonArray>> selectItems(QUuid user, SyncKind kind, QStringList ids) override;
    [[nodiscard]] QCoro::Task<Result<QJsonArray>> selectShare(QUuid workspace, SyncKind kind, QString id) override;
    [[nodiscard]] QCoro::Task<Result<Done>> insertShare(QJsonObject row) override;
    [[nodiscard]] QCoro::Task<Result<Done>> insertRequest(QJsonObject row) override;
    [[nodiscard]] QCoro::Task<Result<QJsonArray>> selectRequests() override;
    [[nodiscard]] QCoro::Task<Result<Done>> updateRequest(QString slug, QJsonObject changes) override;
    [[nodiscard]] QCoro::Task<Result<Done>> deleteRequest(QString slug) override;
    [[nodiscard]] QCoro::Task<Result<Done>> uploadToBucket(QString path, QString localFile) override;
    [[nodiscard]] QCoro::Task<Result<Done>> removeFromBucket(QStringList paths) override;
    [[nodiscard]] QCoro::Task<Result<QByteArray>> downloadFromBucket(QString path) override;
    [[nodiscard]] QCoro::Task<Result<Done>> uploadToObjectStore(QString localFile, SyncKind kind, QString id,
                                                                QString name) override;
    [[nodiscard]] QCoro::Task<Result<Done>> downloadFromObjectStore(SyncKind kind, QString id, QString name,
                                                                    QString destination) override;
    [[nodiscard]] QCoro::Task<Result<Done>> deleteFromObjectStore(SyncKind kind, QString id, QStringList names) override;

private:
    // Neither object is owned: both must outlive this one and the tasks it has started.
    BackendClient& m_client;
    R2Media& m_media;
};

}  // namespace corvane
