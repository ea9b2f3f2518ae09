#include "backend/client/HttpExchange.h"

#include "foundation/Async.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QScopeGuard>

#include <memory>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

QCoro::Task<Result<HttpResponse>> collect(QNetworkReply* started, qint64 replyLimit)
{
    QPointer<QNetworkReply> reply(started);
    // Announced or arriving, a body past the limit ends the request before it fills memory.
    auto tooLarge = std::make_shared<bool>(false);
    const auto check = [reply = reply.data(), replyLimit, tooLarge](qint64 received, qint64 total) {
        if (!*tooLarge && (received > replyLimit || total > replyLimit)) {
            *tooLarge = true;
            reply->abort();
        }
    };
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, check);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply = reply.data(), check] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid())
            check(0, length.toLongLong());
    });
    if (!reply->isFinished()) {
        // A reply deleted with its network manager never finishes: wake up for that too, so no
        // waiting coroutine is left behind.
        OneShot<bool> done;
        QObject::connect(reply, &QNetworkReply::finished, reply, [done] { done.set(true); });
        QObject::connect(reply, &QObject::destroyed, [done] { done.set(false); });
        if (!co_await done.wait())
            co_return Error{ErrorCode::Cancelled, u"request dropped"_s};
    }
    if (!reply)
        co_return Error{ErrorCode::Cancelled, u"request dropped"_s};
    const auto release = qScopeGuard([reply] {
        if (reply)
            reply->deleteLater();
    });

    if (*tooLarge)
        co_return Error{ErrorCode::BadReply, u"the reply is larger than %1 bytes"_s.arg(replyLimit)};
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        const auto error = reply->error();
        const bool timedOut = error == QNetworkReply::TimeoutError || error == QNetworkReply::OperationCanceledError;
        co_return Error{timedOut ? ErrorCode::Timeout : ErrorCode::Network, reply->errorString()};
    }
    HttpResponse response;
    response.status = status.toInt();
    response.body = reply->readAll();
    for (const auto& pair : reply->rawHeaderPairs())
        response.headers.append(pair);
    co_return response;
}

}  // namespace

QByteArray HttpResponse::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

QCoro::Task<Result<HttpResponse>> sendHttp(QNetworkAccessManager& network, QNetworkRequest request, QByteArray verb,
                                           QByteArray body, qint64 replyLimit)
{
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    QNetworkReply* reply = nullptr;
    if (verb == "GET")
        reply = network.get(request);
    else if (body.isEmpty() && verb != "POST" && verb != "PUT" && verb != "PATCH")
        reply = network.sendCustomRequest(request, verb);
    else
        reply = network.sendCustomRequest(request, verb, body);
    co_return co_await collect(reply, replyLimit);
}

QCoro::Task<Result<HttpResponse>> sendHttp(QNetworkAccessManager& network, QNetworkRequest request, QByteArray verb,
                                           QIODevice* device, qint64 replyLimit)
{
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    co_return co_await collect(network.sendCustomRequest(request, verb, device), replyLimit);
}

}  // namespace corvane
