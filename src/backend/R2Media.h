#pragma once

#include "backend/SyncKind.h"
#include "foundation/Result.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>

class QNetworkAccessManager;

namespace corvane {

class BackendAuth;

// The object store that holds the large media of recordings and meeting notes. The application has
// no credentials of its own for it: the backend's media function signs a short-lived URL for one
// object, and the bytes move straight between that URL and a local file, streamed both ways. The
// calls hold no state besides their configuration, so any number may run at once; they suspend on
// the network and never block the calling thread.
class R2Media {
public:
    // A failed reply of the media function or the store.
    struct Failure {
        int status = 0;   // the HTTP status; 0 without an HTTP reply or without a signed URL
        QString message;  // the start of the reply, or "no signed url"

        [[nodiscard]] QString description() const;  // "R2 <status>: <message>"
        [[nodiscard]] Error error() const;
    };

    // The bearer of the signed-in user; its failure is passed on as it is.
    using AccessToken = std::function<QCoro::Task<Result<QString>>()>;

    static constexpr std::chrono::seconds requestTimeout{60};
    static constexpr qsizetype messageLength = 200;
    // The largest object one signed PUT can store (S3-compatible stores take 5 GiB in one request):
    // a download that runs past it is not the object that was uploaded.
    static constexpr qint64 largestObject = qint64(5) * 1024 * 1024 * 1024;

    // backendUrl is the backend's origin; the media function lives below "/functions/v1/media".
    R2Media(QNetworkAccessManager& network, const QUrl& backendUrl, QString publishableKey, AccessToken accessToken);

    // The access token of auth's session, refreshed when due.
    [[nodiscard]] static AccessToken tokenOf(BackendAuth& auth);
    // On the backend client's session and network, built on the GUI thread's first call.
    [[nodiscard]] static R2Media& shared();

    // Chosen by the name's extension in any case; "application/octet-stream" for anything else.
    [[nodiscard]] static QString contentType(const QString& fileName);
    // The "url" of a media function reply: an http(s) URL, or Failure(0, "no signed url").
    [[nodiscard]] static Result<QUrl> signedUrl(const QByteArray& reply);
    // Done for a 2xx status; otherwise the failure with the first bytes of body as message.
    [[nodiscard]] static Result<Done> check(int status, const QByteArray& body);

    [[nodiscard]] QCoro::Task<Result<Done>> upload(QString localFile, SyncKind kind, QString id, QString name);
    // An existing file at destination is replaced only once the whole object has arrived. A reply
    // past sizeLimit bytes, announced or arriving, is cut off and what came of it deleted.
    [[nodiscard]] QCoro::Task<Result<Done>> download(SyncKind kind, QString id, QString name, QString destination,
                                                     qint64 sizeLimit = largestObject);
    [[nodiscard]] QCoro::Task<Result<Done>> remove(SyncKind kind, QString id, QStringList names);

private:
    QCoro::Task<Result<QByteArray>> call(QString operation, QJsonObject body);
    QCoro::Task<Result<QUrl>> signedUrlFor(QString operation, SyncKind kind, QString id, QString name);

    QNetworkAccessManager& m_network;
    QString m_endpoint;
    QString m_publishableKey;
    AccessToken m_accessToken;
};

}  // namespace corvane
