#pragma once

#include "foundation/Result.h"

#include <QCoroTask>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <optional>

class QNetworkAccessManager;

namespace corvane {

class Clock;

// What the speech services need of the gateway credentials: authorised requests, the realtime token,
// the warm-up, and the network and clock to use. The application passes the credentials adapter;
// tests pass a gateway that points at a scripted server.
class SpeechGateway {
public:
    enum class Provider { Mistral, Groq };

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

    // The gateway failures that are not a reply's HTTP error.
    [[nodiscard]] static Error serverError(const QString& message)
    {
        return Error{ErrorCode::Server, QStringLiteral("servidor: ") + message};
    }
    [[nodiscard]] static Error timeoutError()
    {
        return Error{ErrorCode::Timeout, QStringLiteral("o ASR n\u00e3o respondeu a tempo")};
    }
    [[nodiscard]] static Error cancelledError() { return Error{ErrorCode::Cancelled, QStringLiteral("cancelado")}; }
};

}  // namespace corvane
