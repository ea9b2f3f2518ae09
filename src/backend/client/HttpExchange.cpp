#include "backend/client/HttpExchange.h"

#include "foundation/Async.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QScopeGuard>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

// What Qt's network thread reads ahead of the reader of a reply.
constexpr qint64 readAhead = 1 << 20;

// Qt 6 follows redirects to any host by default, and the raw headers (apikey, Authorization) go along.
QNetworkRequest sameOrigin(QNetworkRequest request)
{
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    return request;
}

// Without a bound, Qt's network thread reads a fast sender as fast as it sends, queueing what it read,
// and hears an abort only when the sender pauses; with one it waits for the reader. Qt 6.4 drops a
// bound set before the request has started, so it is set again once it has.
QNetworkReply* withReadAhead(QNetworkReply* reply)
{
    reply->setReadBufferSize(readAhead);
    QMetaObject::invokeMethod(
        reply, [reply] { reply->setReadBufferSize(readAhead); }, Qt::QueuedConnection);
    return reply;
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

struct ReplyCap::State {
    QPointer<QNetworkReply> reply;
    qint64 limit = 0;
    qint64 admitted = 0;
    bool exceeded = false;

    void exceed();
};

void ReplyCap::State::exceed()
{
    if (exceeded)
        return;
    exceeded = true;
    // Later: an abort finishes the reply at once, which would resume its reader inside this handler.
    if (reply)
        QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
}

ReplyCap::ReplyCap(QNetworkReply* reply, qint64 limit) : m_state(std::make_shared<State>())
{
    m_state->reply = reply;
    m_state->limit = limit;
    // Qt reports progress at most every 150 ms, so it only backs up admit() for a caller that reads
    // late; the announced length is refused before any of the body comes.
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [state = m_state](qint64 received, qint64 total) {
        if (received > state->limit || total > state->limit)
            state->exceed();
    });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, state = m_state] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > state->limit)
            state->exceed();
    });
}

bool ReplyCap::admit(qint64 bytes)
{
    m_state->admitted += bytes;
    if (m_state->admitted > m_state->limit)
        m_state->exceed();
    return !m_state->exceeded;
}

bool ReplyCap::isExceeded() const
{
    return m_state->exceeded;
}

Error ReplyCap::error() const
{
    return Error{ErrorCode::BadReply, u"the reply is larger than %1 bytes"_s.arg(m_state->limit)};
}

bool brokeOff(const QNetworkReply& reply)
{
    // Network-layer errors are numbered below 100; a refused redirect is one of them but ends nothing.
    const QNetworkReply::NetworkError error = reply.error();
    return error != QNetworkReply::NoError && error < QNetworkReply::ProxyConnectionRefusedError
           && error != QNetworkReply::InsecureRedirectError;
}

QNetworkReply* startHttp(QNetworkAccessManager& network, QNetworkRequest request, const QByteArray& verb,
                         const QByteArray& body)
{
    request = sameOrigin(std::move(request));
    if (verb == "GET")
        return withReadAhead(network.get(request));
    if (body.isEmpty() && verb != "POST" && verb != "PUT" && verb != "PATCH")
        return withReadAhead(network.sendCustomRequest(request, verb));
    return withReadAhead(network.sendCustomRequest(request, verb, body));
}

QNetworkReply* startHttp(QNetworkAccessManager& network, QNetworkRequest request, const QByteArray& verb,
                         QIODevice* device)
{
    return withReadAhead(network.sendCustomRequest(sameOrigin(std::move(request)), verb, device));
}

QCoro::Task<Result<HttpResponse>> receiveHttp(QNetworkReply* started, qint64 replyLimit)
{
    QPointer<QNetworkReply> reply(started);
    auto body = std::make_shared<QByteArray>();
    ReplyCap cap(reply, replyLimit);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply = reply.data(), body, cap]() mutable {
        if (cap.isExceeded())
            return;
        const QByteArray piece = reply->readAll();
        if (cap.admit(piece.size()))
            *body += piece;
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

    if (cap.isExceeded())
        co_return cap.error();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No reply, or only part of one: what came of the body is not passed on as if it were whole.
    if (!status.isValid() || brokeOff(*reply)) {
        const auto error = reply->error();
        const bool timedOut = error == QNetworkReply::TimeoutError || error == QNetworkReply::OperationCanceledError;
        co_return Error{timedOut ? ErrorCode::Timeout : ErrorCode::Network, reply->errorString()};
    }
    HttpResponse response;
    response.status = status.toInt();
    response.body = std::move(*body) + reply->readAll();
    for (const auto& pair : reply->rawHeaderPairs())
        response.headers.append(pair);
    co_return response;
}

QCoro::Task<Result<HttpResponse>> sendHttp(QNetworkAccessManager& network, QNetworkRequest request, QByteArray verb,
                                           QByteArray body, qint64 replyLimit)
{
    co_return co_await receiveHttp(startHttp(network, std::move(request), verb, body), replyLimit);
}

QCoro::Task<Result<HttpResponse>> sendHttp(QNetworkAccessManager& network, QNetworkRequest request, QByteArray verb,
                                           QIODevice* device, qint64 replyLimit)
{
    co_return co_await receiveHttp(startHttp(network, std::move(request), verb, device), replyLimit);
}

}  // namespace corvane
