#pragma once

#include "foundation/Result.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>

class QNetworkReply;

namespace corvane {

// The outcome of one gateway request: the top-level JSON object of a 200 reply, or the gateway error.
// Shared by every gateway caller of the speech services.
struct GatewayReply {
    int status = 0;  // 0 when the reply was not HTTP
    QByteArray body;

    // Waits for the whole reply. A transfer failure (refused, aborted, timed out) is returned as a
    // network error; an HTTP status, whatever it is, comes back as a GatewayReply.
    [[nodiscard]] static QCoro::Task<Result<GatewayReply>> receive(QNetworkReply* reply);

    // The object, when status is 200 and the body is a JSON object; otherwise the HTTP error.
    [[nodiscard]] Result<QJsonObject> object() const;
    // The gateway's HTTP error: "HTTP <status>: " and the first 200 bytes of the body.
    [[nodiscard]] Error httpError() const;
};

}  // namespace corvane
