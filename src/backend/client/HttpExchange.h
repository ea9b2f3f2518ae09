#pragma once

#include "foundation/Result.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QNetworkRequest>
#include <QPair>

class QIODevice;
class QNetworkAccessManager;

namespace corvane {

// One finished HTTP exchange as the backend facets read it.
struct HttpResponse {
    int status = 0;  // 0 when no HTTP response arrived
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;

    [[nodiscard]] QByteArray header(const QByteArray& name) const;  // case-insensitive; empty when absent
    [[nodiscard]] bool isSuccess() const { return status >= 200 && status < 300; }
};

// The largest reply body read into memory by default: no JSON reply of the service comes near it.
inline constexpr qint64 largestReply = qint64(64) * 1024 * 1024;

// Sends one request and waits for the whole response. A transport failure without any HTTP answer
// (refused, no route, DNS, TLS, time-out) is an error of kind Network or Timeout; any HTTP status,
// including 4xx and 5xx, is a response for the caller to read. A reply body past `replyLimit` bytes is
// not read on: the request is aborted with a BadReply error. Redirects are followed only within the
// request's own scheme, host and port, so the API key and bearer never reach another server.
[[nodiscard]] QCoro::Task<Result<HttpResponse>> sendHttp(QNetworkAccessManager& network, QNetworkRequest request,
                                                         QByteArray verb, QByteArray body = {},
                                                         qint64 replyLimit = largestReply);
// The same with the body streamed from device, which must stay open until the task ends.
[[nodiscard]] QCoro::Task<Result<HttpResponse>> sendHttp(QNetworkAccessManager& network, QNetworkRequest request,
                                                         QByteArray verb, QIODevice* device,
                                                         qint64 replyLimit = largestReply);

}  // namespace corvane
