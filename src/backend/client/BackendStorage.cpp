/*
 * Uploads, downloads and removes objects in one bucket over HTTP. Each operation checks its paths
 * with objectPath first, so a bad path fails before a token is asked for or anything is sent;
 * bearer() then picks the credential and sendHttp does the exchange. A transport failure is passed
 * on as it is, while a reply with a non-success status is translated by storageServiceError.
 * Nothing is kept between calls beyond what the constructor received.
 */
#include "backend/client/BackendStorage.h"

#include "backend/client/BackendAuth.h"
#include "backend/client/HttpExchange.h"
#include "backend/client/ServiceErrors.h"
#include "foundation/Json.h"

#include <QFile>
#include <QJsonDocument>
#include <QMimeDatabase>
#include <QNetworkAccessManager>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

// Qt counts this as time without any bytes moving, not as total time, so a long transfer that
// keeps progressing is not cut off.
constexpr int storageTimeoutMilliseconds = 60'000;
// Downloads land in memory whole: far above the bucket's object size limit, far below what would hurt.
constexpr qint64 largestDownload = qint64(256) * 1024 * 1024;
// Files up to this size are read whole and sent as bytes.
constexpr qint64 smallUpload = qint64(1) * 1024 * 1024;

}  // namespace

// The auth facet and the network manager are held by reference and must outlive this object and
// its running coroutines.
BackendStorage::BackendStorage(BackendConfiguration configuration, BackendAuth& auth, QNetworkAccessManager& network,
                               QString bucket)
    : m_configuration(std::move(configuration)), m_auth(auth), m_network(network), m_bucket(std::move(bucket))
{
}

// Splits before encoding, so separators stay slashes while a "?" or "#" inside a name cannot end
// the URL path. For bucket "items" and path "a//b c.txt" the result is "items/a/b%20c.txt".
std::optional<QString> BackendStorage::objectPath(const QString& bucket, const QString& path)
{
    QStringList segments;
    for (const QString& segment : (bucket + u'/' + path).split(u'/', Qt::SkipEmptyParts)) {
        // Percent-encoding leaves dots alone, so such a segment would reach the URL intact and
        // could point outside the bucket.
        if (segment == u"."_s || segment == u".."_s)
            return std::nullopt;
        segments.append(QString::fromLatin1(QUrl::toPercentEncoding(segment)));
    }
    // The bucket counts as a segment: a path of "" or "//" leaves just "items", which would
    // address the bucket instead of an object.
    if (segments.size() < 2)
        return std::nullopt;
    return segments.join(u'/');
}

QCoro::Task<Result<QString>> BackendStorage::bearer()
{
    const Result<AuthSession> session = co_await m_auth.session();
    if (session.ok())
        co_return session.value().accessToken;
    // An outage must not turn a signed-in user's request into one made with the publishable key,
    // so it is returned as an error. Other session failures fall through to that key.
    if (session.error().isTransient())
        co_return session.error();
    co_return QString(m_configuration.publishableKey);  // a copy: QCoro 0.8 moves from a co_returned lvalue
}

QCoro::Task<Result<Done>> BackendStorage::upload(QString path, QString localFile, QString cacheControlSeconds)
{
    const auto object = objectPath(m_bucket, path);
    if (!object)
        co_return Error{ErrorCode::Invalid, u"not a storage path: %1"_s.arg(path)};
    const Result<QString> token = co_await bearer();
    if (!token.ok())
        co_return token.error();
    // Lives in the coroutine frame, so it stays open while the streaming branch below is suspended
    // with a pointer to it.
    QFile file(localFile);
    if (!file.open(QIODevice::ReadOnly))
        co_return Error{ErrorCode::Storage, u"can't read %1: %2"_s.arg(localFile, file.errorString())};

    QNetworkRequest request(QUrl(m_configuration.url.toString() + u"/storage/v1/object/"_s + *object));
    request.setTransferTimeout(storageTimeoutMilliseconds);
    request.setRawHeader("apikey", m_configuration.publishableKey.toUtf8());
    request.setRawHeader("authorization", "Bearer " + token.value().toUtf8());
    request.setRawHeader("cache-control", "max-age=" + cacheControlSeconds.toUtf8());
    request.setRawHeader("x-upsert", "true");
    // Judged by the file name's extension alone; the content is not inspected.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(localFile, QMimeDatabase::MatchExtension);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      type.isDefault() ? u"application/octet-stream"_s : type.name());
    request.setHeader(QNetworkRequest::ContentLengthHeader, file.size());

    // A small file goes as bytes: streaming one from a device costs the network thread a round trip
    // through this thread for each read, which is most of a small upload's time.
    Result<HttpResponse> reply = Error{ErrorCode::Cancelled, QString()};
    if (file.size() <= smallUpload) {
        const QByteArray bytes = file.readAll();
        // readAll cannot report a failure itself, so a length that differs from the size is the
        // sign of one. Without this check a cut-off object could replace a whole one.
        if (bytes.size() != file.size())
            co_return Error{ErrorCode::Storage, u"can't read %1: %2"_s.arg(localFile, file.errorString())};
        reply = co_await sendHttp(m_network, request, "POST", bytes);
    } else {
        reply = co_await sendHttp(m_network, request, "POST", &file);
    }
    if (!reply.ok())
        co_return reply.error();
    if (!reply.value().isSuccess())
        co_return storageServiceError(reply.value());
    co_return Done{};
}

QCoro::Task<Result<QByteArray>> BackendStorage::download(QString path)
{
    const auto object = objectPath(m_bucket, path);
    if (!object)
        co_return Error{ErrorCode::Invalid, u"not a storage path: %1"_s.arg(path)};
    const Result<QString> token = co_await bearer();
    if (!token.ok())
        co_return token.error();
    QNetworkRequest request(QUrl(m_configuration.url.toString() + u"/storage/v1/object/"_s + *object));
    request.setTransferTimeout(storageTimeoutMilliseconds);
    request.setRawHeader("apikey", m_configuration.publishableKey.toUtf8());
    request.setRawHeader("authorization", "Bearer " + token.value().toUtf8());
    // A body over the limit ends the exchange with a BadReply error, so no partial content is
    // returned.
    const Result<HttpResponse> reply = co_await sendHttp(m_network, request, "GET", {}, largestDownload);
    if (!reply.ok())
        co_return reply.error();
    if (!reply.value().isSuccess())
        co_return storageServiceError(reply.value());
    co_return reply.value().body;
}

QCoro::Task<Result<QJsonArray>> BackendStorage::remove(QStringList paths)
{
    QJsonArray prefixes;
    // All paths are checked before the request is built, so one bad path fails the whole call with
    // nothing removed.
    for (const QString& path : paths) {
        const auto object = objectPath(m_bucket, path);
        if (!object)
            co_return Error{ErrorCode::Invalid, u"not a storage path: %1"_s.arg(path)};
        // These names travel in JSON, not in a URL, so they are not percent-encoded and leave out
        // the bucket. Empty segments are dropped as in objectPath: "a//b c.txt" becomes "a/b
        // c.txt", the same object upload wrote.
        prefixes.append(path.split(u'/', Qt::SkipEmptyParts).join(u'/'));
    }
    // Nothing to remove succeeds without a token or a request.
    if (prefixes.isEmpty())
        co_return QJsonArray();
    const Result<QString> token = co_await bearer();
    if (!token.ok())
        co_return token.error();
    QNetworkRequest request(QUrl(m_configuration.url.toString() + u"/storage/v1/object/"_s +
                                 QString::fromLatin1(QUrl::toPercentEncoding(m_bucket))));
    request.setTransferTimeout(storageTimeoutMilliseconds);
    request.setRawHeader("apikey", m_configuration.publishableKey.toUtf8());
    request.setRawHeader("authorization", "Bearer " + token.value().toUtf8());
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    const QByteArray body = json::encode(QJsonObject{{u"prefixes"_s, prefixes}}, json::Format::Compact);
    const Result<HttpResponse> reply = co_await sendHttp(m_network, request, "DELETE", body);
    if (!reply.ok())
        co_return reply.error();
    if (!reply.value().isSuccess())
        co_return storageServiceError(reply.value());
    co_return QJsonDocument::fromJson(reply.value().body).array();
}

}  // namespace corvane
