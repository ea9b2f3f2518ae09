#include "speech/Upstream.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <future>
#include <memory>

namespace corvane::localbackend {

namespace {

// Qt's network thread reads no further ahead of the handlers below than this, so the body grows only
// where it is counted, and an abort is heard at once rather than when a fast sender pauses.
constexpr qint64 readAhead = 256 * 1024;

Upstream::Reply failed(Upstream::Reply::Failure failure, QString error)
{
    Upstream::Reply reply;
    reply.failure = failure;
    reply.error = std::move(error);
    return reply;
}

}  // namespace

Upstream::Upstream(QObject* parent) : QObject(parent), m_network(new QNetworkAccessManager(this)) {}

void Upstream::post(const Request& request, std::function<void(Reply)> done)
{
    QNetworkRequest outgoing(request.url);
    outgoing.setHeader(QNetworkRequest::ContentTypeHeader, request.contentType);
    if (!request.key.isEmpty())
        outgoing.setRawHeader("Authorization", "Bearer " + request.key);
    outgoing.setTransferTimeout(int(request.timeout.count()));
    // Qt follows a redirect to any host by default, and the Authorization header goes along.
    outgoing.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    QNetworkReply* reply = m_network->post(outgoing, request.body);
    // Qt 6.4 drops a read bound set before the request has started: set again once it has.
    reply->setReadBufferSize(readAhead);
    QMetaObject::invokeMethod(
        reply, [reply] { reply->setReadBufferSize(readAhead); }, Qt::QueuedConnection);
    QTimer::singleShot(request.timeout, reply, [reply] { reply->abort(); });  // a bound on the whole exchange

    struct Received {
        QByteArray body;
        bool tooLarge = false;
    };
    auto received = std::make_shared<Received>();
    const qint64 limit = request.replyLimit;
    const auto refuse = [reply, received] {
        received->tooLarge = true;
        received->body = QByteArray();
        reply->abort();
    };
    connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, limit, refuse] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > limit)
            refuse();
    });
    connect(reply, &QNetworkReply::readyRead, reply, [reply, received, limit, refuse] {
        if (received->tooLarge)
            return;
        received->body += reply->readAll();
        if (received->body.size() > limit)
            refuse();
    });
    connect(reply, &QNetworkReply::finished, this, [reply, received, limit, done = std::move(done)] {
        reply->deleteLater();
        if (received->tooLarge) {
            done(failed(Reply::Failure::TooLarge, QStringLiteral("its reply is larger than %1 bytes").arg(limit)));
            return;
        }
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid() && status.toInt() / 100 == 3) {
            done(failed(Reply::Failure::Redirected,
                        QStringLiteral("it answered %1, a redirect this backend does not follow")
                            .arg(status.toInt())));
            return;
        }
        // A transfer that broke off (or hit the time-out) after the head came holds only part of the body.
        const bool cutShort = reply->error() != QNetworkReply::NoError
                              && reply->error() < QNetworkReply::ProxyConnectionRefusedError;
        if (!status.isValid() || cutShort) {
            done(failed(Reply::Failure::Unreachable, reply->errorString()));
            return;
        }
        Reply result;
        result.status = status.toInt();
        result.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
        result.body = std::move(received->body) + reply->readAll();
        done(result);
    });
}

Upstream::Reply Upstream::waitFor(const Request& request)
{
    auto promise = std::make_shared<std::promise<Reply>>();
    std::future<Reply> future = promise->get_future();
    QMetaObject::invokeMethod(
        this, [this, request, promise] { post(request, [promise](Reply reply) { promise->set_value(std::move(reply)); }); },
        Qt::QueuedConnection);
    // The time-out ends every request; the margin only guards against a stopped thread.
    if (future.wait_for(request.timeout + std::chrono::seconds(10)) != std::future_status::ready)
        return failed(Reply::Failure::Unreachable, QStringLiteral("the forwarding thread did not answer"));
    return future.get();
}

}  // namespace corvane::localbackend
