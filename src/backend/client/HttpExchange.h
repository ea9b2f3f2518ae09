#pragma once

#include "foundation/Result.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QNetworkRequest>
#include <QPair>

#include <memory>

class QIODevice;
class QNetworkAccessManager;
class QNetworkReply;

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

// sendHttp() in two steps, for a caller that must hold the reply meanwhile (to abort it at a
// deadline, or to stream its body): startHttp() sends under the same redirect rule, receiveHttp()
// waits under the same cap and deletes the reply later. Qt reads at most 1 MB ahead of the reader of
// a started reply, so whoever reads it must take its data as it comes (on readyRead).
[[nodiscard]] QNetworkReply* startHttp(QNetworkAccessManager& network, QNetworkRequest request, const QByteArray& verb,
                                       const QByteArray& body = {});
[[nodiscard]] QNetworkReply* startHttp(QNetworkAccessManager& network, QNetworkRequest request, const QByteArray& verb,
                                       QIODevice* device);
[[nodiscard]] QCoro::Task<Result<HttpResponse>> receiveHttp(QNetworkReply* reply, qint64 replyLimit = largestReply);

// True when a reply that has an HTTP status stopped before its end (closed, timed out, aborted): its
// body is only part of the answer.
[[nodiscard]] bool brokeOff(const QNetworkReply& reply);

// Ends a reply as soon as its body passes limit bytes, whether Content-Length announces it or the
// bytes that arrive (chunked or not) show it; for a caller that reads the body itself, which passes
// each piece it takes through admit().
class ReplyCap {
public:
    ReplyCap(QNetworkReply* reply, qint64 limit);

    // Counts a piece the caller took from the reply: false once the pieces pass the limit, and the
    // reply is then aborted (from the event loop, not from inside the caller's handler).
    bool admit(qint64 bytes);
    // True once the reply was cut off for its size.
    [[nodiscard]] bool isExceeded() const;
    // BadReply: the reply is larger than the limit.
    [[nodiscard]] Error error() const;

private:
    struct State;
    std::shared_ptr<State> m_state;  // shared with the handlers on the reply
};

}  // namespace corvane
