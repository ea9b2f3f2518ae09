#include "speech/Upstream.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <future>
#include <memory>

namespace corvane::localbackend {

Upstream::Upstream(QObject* parent) : QObject(parent), m_network(new QNetworkAccessManager(this)) {}

void Upstream::post(const Request& request, std::function<void(Reply)> done)
{
    QNetworkRequest outgoing(request.url);
    outgoing.setHeader(QNetworkRequest::ContentTypeHeader, request.contentType);
    if (!request.key.isEmpty())
        outgoing.setRawHeader("Authorization", "Bearer " + request.key);
    outgoing.setTransferTimeout(int(request.timeout.count()));
    QNetworkReply* reply = m_network->post(outgoing, request.body);
    QTimer::singleShot(request.timeout, reply, [reply] { reply->abort(); });  // a bound on the whole exchange
    connect(reply, &QNetworkReply::finished, this, [reply, done = std::move(done)] {
        reply->deleteLater();
        Reply result;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid()) {
            result.error = reply->errorString();
            done(result);
            return;
        }
        result.status = status.toInt();
        result.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
        result.body = reply->readAll();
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
        return Reply{0, {}, {}, QStringLiteral("the forwarding thread did not answer")};
    return future.get();
}

}  // namespace corvane::localbackend
