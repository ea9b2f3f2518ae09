#pragma once

#include "backend/client/BackendConfiguration.h"
#include "foundation/Result.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonArray>
#include <QString>
#include <QStringList>

class QNetworkAccessManager;

namespace corvane {

class BackendAuth;

// The file-storage facet, on one bucket. A failure the service reports carries the real status from
// its body as serviceCode ("413" for a file the bucket refuses as too large).
class BackendStorage {
public:
    BackendStorage(BackendConfiguration configuration, BackendAuth& auth, QNetworkAccessManager& network,
                   QString bucket);

    // Streams the local file to path, replacing any object there.
    [[nodiscard]] QCoro::Task<Result<Done>> upload(QString path, QString localFile, QString cacheControlSeconds);
    [[nodiscard]] QCoro::Task<Result<QByteArray>> download(QString path);
    // The objects actually removed come back; missing paths are not errors.
    [[nodiscard]] QCoro::Task<Result<QJsonArray>> remove(QStringList paths);

    // The object's URL path below the service: each segment percent-encoded, empty segments dropped.
    // nullopt when a segment is "." or "..".
    [[nodiscard]] static std::optional<QString> objectPath(const QString& bucket, const QString& path);

private:
    QCoro::Task<Result<QString>> bearer();

    BackendConfiguration m_configuration;
    BackendAuth& m_auth;
    QNetworkAccessManager& m_network;
    QString m_bucket;
};

}  // namespace corvane
