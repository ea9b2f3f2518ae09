#pragma once

#include "speech/SpeechGateway.h"

#include <QNetworkAccessManager>
#include <QString>
#include <QUrl>

namespace corvane {

class Clock;
class Credentials;

// The speech services' gateway in the application: requests, realtime tokens and the warm-up come from
// the gateway credentials; transfers go through one network manager on the GUI thread.
class CredentialsGateway final : public SpeechGateway {
public:
    CredentialsGateway(Credentials& credentials, QUrl realtimeHost, Clock& clock);

    // Over Credentials::shared() and the configured realtime host; built on the GUI thread's first call.
    [[nodiscard]] static CredentialsGateway& shared();

    // The realtime service's scheme, host and port from the configured value: "ws://…" or "wss://…" as
    // given, a bare "host[:port]" over TLS; an empty URL for anything else.
    [[nodiscard]] static QUrl realtimeHostFrom(const QString& configured);

    [[nodiscard]] QCoro::Task<Result<QNetworkRequest>> request(Provider provider, QString path) override;
    [[nodiscard]] std::optional<QString> cachedRealtimeToken() override;
    [[nodiscard]] QCoro::Task<Result<QString>> fetchRealtimeToken() override;
    [[nodiscard]] QUrl realtimeHost() const override { return m_realtimeHost; }
    void prewarm() override;
    [[nodiscard]] QNetworkAccessManager& network() override { return m_network; }
    [[nodiscard]] Clock& clock() override { return m_clock; }

private:
    Credentials& m_credentials;
    QUrl m_realtimeHost;
    Clock& m_clock;
    QNetworkAccessManager m_network;
};

}  // namespace corvane
