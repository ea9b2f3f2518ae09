#pragma once

#include "foundation/Result.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

namespace corvane {

// The outcome of one gateway request: the top-level JSON object of a 200 reply, or the gateway error.
// Shared by every gateway caller of the speech services, which send and receive under the backend
// client's rules (HttpExchange): no redirect leaves the gateway's scheme, host and port, so the bearer
// and the key stay with it, and a reply is read only up to a cap.
struct GatewayReply {
    // The bound on what is read of a reply: far larger than any real answer (the segments of the
    // longest recording upload are well under 1 MB), so a reply past it is refused as soon as it shows.
    static constexpr qint64 largestBody = qint64(16) * 1024 * 1024;

    int status = 0;  // 0 when the reply was not HTTP
    QByteArray body;

    // Posts body with the request's headers; the reply belongs to receive().
    [[nodiscard]] static QNetworkReply* post(QNetworkAccessManager& network, const QNetworkRequest& request,
                                             const QByteArray& body);
    // Waits for the whole reply and deletes it later. A transfer failure (refused, aborted, timed out)
    // is returned as a network error, a reply past bodyLimit as BadReply; an HTTP status, whatever it
    // is, comes back as a GatewayReply.
    [[nodiscard]] static QCoro::Task<Result<GatewayReply>> receive(QNetworkReply* reply, qint64 bodyLimit);

    // The object, when status is 200 and the body is a JSON object; otherwise the HTTP error.
    [[nodiscard]] Result<QJsonObject> object() const;
    // The gateway's HTTP error: "HTTP <status>: " and the first 200 bytes of the body.
    [[nodiscard]] Error httpError() const;
};

}  // namespace corvane
