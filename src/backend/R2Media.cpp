/*
 * Moves media between local files and an object store through URLs that the backend's media
 * function signs. Uploads and downloads first get a URL through signedUrlFor() and call(), then
 * exchange the bytes with that URL directly; a removal needs only call(). Downloads run through
 * receiveInto() into an AtomicFileWriter, and the destination changes only at the commit that ends
 * the sequence. A failed step returns its Error at once, so the later steps do not run.
 */
#include "backend/R2Media.h"

#include "backend/Backend.h"
#include "backend/client/BackendClient.h"
#include "backend/client/HttpExchange.h"
#include "foundation/Async.h"
#include "foundation/FileWrites.h"
#include "foundation/Json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QScopeGuard>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

constexpr int timeoutMilliseconds = static_cast<int>(std::chrono::milliseconds(R2Media::requestTimeout).count());

// Zero is tested first because it stands for the lack of an HTTP reply or signed URL, not for a
// status. Whatever no test catches is Invalid, such as 409 or 429, while 503 is Server.
ErrorCode mediaCodeForStatus(int status)
{
    if (status == 0)
        return ErrorCode::BadReply;
    if (status == 401 || status == 403)
        return ErrorCode::Unauthorized;
    if (status == 404)
        return ErrorCode::NotFound;
    if (status >= 500)
        return ErrorCode::Server;
    return ErrorCode::Invalid;
}

QCoro::Task<Result<QString>> sessionToken(BackendAuth& auth)
{
    const Result<AuthSession> session = co_await auth.session();
    if (!session.ok())
        co_return session.error();
    co_return QString(session.value().accessToken);  // a copy: QCoro 0.8 moves from a co_returned lvalue
}

Error transportError(const QNetworkReply& reply)
{
    const auto error = reply.error();
    // An expired transfer time-out aborts the reply, which Qt reports as OperationCanceledError,
    // so both codes count as a time-out.
    const bool timedOut = error == QNetworkReply::TimeoutError || error == QNetworkReply::OperationCanceledError;
    return Error{timedOut ? ErrorCode::Timeout : ErrorCode::Network, reply.errorString()};
}

// Streams a GET into file as the bytes arrive (Qt reads no further ahead than startHttp() lets it), so
// a large object never sits in memory whole, and ends it once more than sizeLimit bytes are announced
// or have come.
QCoro::Task<Result<int>> receiveInto(QNetworkAccessManager& network, QNetworkRequest request, AtomicFileWriter& file,
                                     qint64 sizeLimit)
{
    // A QPointer, because the reply can be deleted while this coroutine is suspended; it is tested
    // again after the wait.
    QPointer<QNetworkReply> reply = startHttp(network, std::move(request), "GET");
    const auto release = qScopeGuard([reply] {
        if (reply) {
            QObject::disconnect(reply, &QNetworkReply::readyRead, nullptr, nullptr);  // drain lives in this frame
            reply->deleteLater();
        }
    });
    ReplyCap cap(reply, sizeLimit);
    std::optional<Error> writeFailed;
    qint64 received = 0;
    const auto drain = [&file, &writeFailed, &cap, &received](QNetworkReply* from) {
        // Only a success is kept; an error page is read and dropped.
        const QVariant status = from->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // Read out before any test, so the bytes of an error page, or those that follow a failed
        // write, leave the reply's buffer too.
        const QByteArray chunk = from->readAll();
        if (!cap.admit(chunk.size()))
            return;
        // Counts the bytes read, written or not; the total is compared with the announced length
        // only for a 2xx reply.
        received += chunk.size();
        // Integer division keeps the whole 2xx range: 206 gives 2, 404 gives 4, and a missing
        // status gives 0. After one failed write nothing more is written.
        if (status.toInt() / 100 == 2 && !writeFailed) {
            if (Result<Done> written = file.write(chunk); !written) {
                writeFailed = written.error();
                // Later, not from inside this handler: the abort finishes the reply, which resumes the caller.
                QMetaObject::invokeMethod(from, &QNetworkReply::abort, Qt::QueuedConnection);
            }
        }
    };
    // A reply that has already finished will not emit finished again, so waiting for it here would
    // never end.
    if (!reply->isFinished()) {
        OneShot<bool> done;
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, &drain] { drain(reply); });
        QObject::connect(reply, &QNetworkReply::finished, reply, [done] { done.set(true); });
        // If the reply is deleted before it finishes, this wakes the wait with false and the
        // transfer ends as Cancelled.
        QObject::connect(reply, &QObject::destroyed, [done] { done.set(false); });
        if (!co_await done.wait() || !reply)
            co_return Error{ErrorCode::Cancelled, u"request dropped"_s};
    }
    // Comes before the transport check, so a reply ended for its size is reported as that and not
    // as a broken connection.
    if (cap.isExceeded())
        co_return cap.error();
    // Takes what was still buffered when the reply finished, or the whole body if it had finished
    // before readyRead was connected.
    drain(reply);
    // Must precede the transport check: the abort queued by drain leaves a cancelled reply, which
    // transportError() would report as a time-out, hiding the storage error.
    if (writeFailed)
        co_return *writeFailed;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || brokeOff(*reply))
        co_return transportError(*reply);  // a body cut short is not the object
    // The connection may also close quietly short of the announced length; that is no object either.
    const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    // Qt unpacks an encoded body while the header gives the packed length, so the two are compared
    // only without Content-Encoding. With 1000 bytes announced and 600 received, the result is a
    // Network error; without an announced length the test is skipped.
    if (status.toInt() / 100 == 2 && announced.isValid() && !reply->hasRawHeader("Content-Encoding") &&
        received < announced.toLongLong())
        co_return Error{ErrorCode::Network, u"the reply broke off after %1 of %2 bytes"_s.arg(received).arg(announced.toLongLong())};
    co_return status.toInt();
}

}  // namespace

QString R2Media::Failure::description() const
{
    return u"R2 %1: %2"_s.arg(status).arg(message);
}

// Failure{503, "busy"} becomes a Server error with the detail "R2 503: busy" and the status 503.
Error R2Media::Failure::error() const
{
    return Error{mediaCodeForStatus(status), description(), status};
}

// Stripping the trailing slash gives the same endpoint for an origin written with or without one.
// The network manager is kept by reference and must outlive this object.
R2Media::R2Media(QNetworkAccessManager& network, const QUrl& backendUrl, QString publishableKey,
                 AccessToken accessToken)
    : m_network(network),
      m_endpoint(backendUrl.toString(QUrl::StripTrailingSlash) + u"/functions/v1/media"_s),
      m_publishableKey(std::move(publishableKey)),
      m_accessToken(std::move(accessToken))
{
}

// The returned function holds a reference, so auth must outlive it. It asks for the session on
// every call, so no token is kept here that could go stale.
R2Media::AccessToken R2Media::tokenOf(BackendAuth& auth)
{
    return [&auth] { return sessionToken(auth); };
}

R2Media& R2Media::shared()
{
    static R2Media media(Backend::client().network(), Backend::url(), Backend::publishableKey(),
                         tokenOf(Backend::client().auth()));
    return media;
}

QString R2Media::contentType(const QString& fileName)
{
    // The directory part goes first, so a dot in a folder name is not taken for an extension. Only
    // the last dot counts: "take.1.MP4" gives "mp4", and a name without a dot gets the default
    // type.
    const QString name = QFileInfo(fileName).fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString extension = dot < 0 ? QString() : name.mid(dot + 1).toLower();
    if (extension == u"mp4"_s)
        return u"video/mp4"_s;
    if (extension == u"mov"_s)
        return u"video/quicktime"_s;
    if (extension == u"m4a"_s)
        return u"audio/mp4"_s;
    if (extension == u"wav"_s)
        return u"audio/wav"_s;
    if (extension == u"webm"_s)
        return u"video/webm"_s;
    return u"application/octet-stream"_s;
}

Result<QUrl> R2Media::signedUrl(const QByteArray& reply)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(reply, &error);
    if (error.error != QJsonParseError::NoError)
        return Error{ErrorCode::BadReply, u"the media function's reply is not JSON: %1"_s.arg(error.errorString())};
    // For a reply that is not an object, object() is empty and the value undefined, so reading on
    // is harmless and the single test below rejects every bad shape together.
    const QJsonValue url = document.object().value(u"url"_s);
    // Only a web address: a reply must never make the application read or write a local file.
    const QUrl parsed(url.toString(), QUrl::StrictMode);
    if (!document.isObject() || !url.isString() || !parsed.isValid() || parsed.host().isEmpty() ||
        (parsed.scheme() != u"https"_s && parsed.scheme() != u"http"_s))
        return Failure{0, u"no signed url"_s}.error();
    return parsed;
}

// Anything outside 200 to 299 fails, including a redirect status that reaches this point; the
// error code then comes from mediaCodeForStatus().
Result<Done> R2Media::check(int status, const QByteArray& body)
{
    if (status >= 200 && status < 300)
        return Done{};
    return Failure{status, QString::fromUtf8(body.left(messageLength))}.error();
}

// Asks for the token first and sends nothing without one. The arguments are taken by value because
// the coroutine uses them after it has been suspended.
QCoro::Task<Result<QByteArray>> R2Media::call(QString operation, QJsonObject body)
{
    const Result<QString> token = co_await m_accessToken();
    if (!token.ok())
        co_return token.error();
    QNetworkRequest request(QUrl(m_endpoint + u'/' + operation));
    request.setTransferTimeout(timeoutMilliseconds);
    request.setRawHeader("Authorization", "Bearer " + token.value().toUtf8());
    request.setRawHeader("apikey", m_publishableKey.toUtf8());
    request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/json"_s);
    const Result<HttpResponse> reply =
        co_await sendHttp(m_network, request, "POST", QJsonDocument(body).toJson(QJsonDocument::Compact));
    if (!reply.ok())
        co_return reply.error();
    if (const Result<Done> checked = check(reply.value().status, reply.value().body); !checked.ok())
        co_return checked.error();
    co_return QByteArray(reply.value().body);
}

QCoro::Task<Result<QUrl>> R2Media::signedUrlFor(QString operation, SyncKind kind, QString id, QString name)
{
    // Built before the co_await: g++ 12 cannot keep an initializer list alive across one.
    const QJsonObject body{{u"kind"_s, rawValue(kind)}, {u"id"_s, id}, {u"file"_s, name}};
    const Result<QByteArray> reply = co_await call(operation, body);
    if (!reply.ok())
        co_return reply.error();
    co_return signedUrl(reply.value());
}

QCoro::Task<Result<Done>> R2Media::upload(QString localFile, SyncKind kind, QString id, QString name)
{
    const Result<QUrl> url = co_await signedUrlFor(u"put"_s, kind, id, name);
    if (!url.ok())
        co_return url.error();
    // Opened only once a URL is there. It lives in the coroutine's frame until the PUT has ended,
    // as the request reads from it throughout.
    QFile file(localFile);
    if (!file.open(QIODevice::ReadOnly))
        co_return Error{ErrorCode::Storage, u"cannot read %1: %2"_s.arg(localFile, file.errorString())};

    // The URL carries its own signature: no bearer and no key go to the store.
    QNetworkRequest request(url.value());
    request.setTransferTimeout(timeoutMilliseconds);
    // Follows the object's name in the store, not localFile, whose extension may differ.
    request.setHeader(QNetworkRequest::ContentTypeHeader, contentType(name));
    request.setHeader(QNetworkRequest::ContentLengthHeader, file.size());
    request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);  // stream from the file
    const Result<HttpResponse> reply = co_await sendHttp(m_network, request, "PUT", &file);
    if (!reply.ok())
        co_return reply.error();
    co_return check(reply.value().status, reply.value().body);
}

QCoro::Task<Result<Done>> R2Media::download(SyncKind kind, QString id, QString name, QString destination,
                                            qint64 sizeLimit)
{
    const Result<QUrl> url = co_await signedUrlFor(u"get"_s, kind, id, name);
    if (!url.ok())
        co_return url.error();
    // Written beside the destination and renamed over it only when complete; dropped on a failure.
    Result<AtomicFileWriter> file = AtomicFileWriter::begin(destination);
    if (!file.ok())
        co_return file.error();

    QNetworkRequest request(url.value());
    // Qt measures this time-out by inactivity, so a large object may take longer than 60 s as long
    // as bytes keep moving.
    request.setTransferTimeout(timeoutMilliseconds);
    const Result<int> status = co_await receiveInto(m_network, request, file.value(), sizeLimit);
    if (!status.ok())
        co_return status.error();
    // An HTTP error still comes back from receiveInto() as a status, with none of its page
    // written. Without this test before commit(), a 404 would replace the destination with an
    // empty file. The body was dropped, so the message is empty.
    if (const Result<Done> checked = check(status.value(), {}); !checked.ok())
        co_return checked.error();
    co_return file.value().commit();
}

// One call carries all the names and needs no signed URL. An empty list is still sent, and the
// text of a 2xx reply is ignored.
QCoro::Task<Result<Done>> R2Media::remove(SyncKind kind, QString id, QStringList names)
{
    const QJsonObject body{{u"kind"_s, rawValue(kind)}, {u"id"_s, id}, {u"files"_s, QJsonArray::fromStringList(names)}};
    const Result<QByteArray> reply = co_await call(u"delete"_s, body);
    if (!reply.ok())
        co_return reply.error();
    co_return Result<Done>(Done{});
}

}  // namespace corvane
