#pragma once

#include "backend/Credentials.h"
#include "foundation/Result.h"
#include "speech/GatewayReply.h"

#include <QCoroTask>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <optional>

class QNetworkAccessManager;

namespace corvane {

class Clock;

// What the speech services need of the gateway credentials: authorised requests, the realtime token,
// the warm-up, and the network and clock to use. The application passes CredentialsGateway; tests
// pass a gateway that points at a scripted server.
class SpeechGateway {
public:
    using Provider = Credentials::Provider;

    virtual ~SpeechGateway() = default;

    // A POST to <gateway>/<provider>/<path> with the authorisation headers and a 60 s time-out, no body.
    // Fails with the "signed out" gateway error when no session can be had.
    [[nodiscard]] virtual QCoro::Task<Result<QNetworkRequest>> request(Provider provider, QString path) = 0;
    // A cached realtime token that is still good, taken out of the cache.
    [[nodiscard]] virtual std::optional<QString> cachedRealtimeToken() = 0;
    [[nodiscard]] virtual QCoro::Task<Result<QString>> fetchRealtimeToken() = 0;
    // The realtime service's scheme, host and port: wss for the hosted vendor, ws for the local backend.
    [[nodiscard]] virtual QUrl realtimeHost() const = 0;
    virtual void prewarm() = 0;

    [[nodiscard]] virtual QNetworkAccessManager& network() = 0;
    [[nodiscard]] virtual Clock& clock() = 0;
    // The most of a reply that is read; a larger one is refused (a test may take less).
    [[nodiscard]] virtual qint64 replyLimit() const { return GatewayReply::largestBody; }

    // A request or session given up by its owner; never reported as a failure.
    [[nodiscard]] static Error cancelledError() { return Error{ErrorCode::Cancelled, QStringLiteral("cancelado")}; }
};

}  // namespace corvane
