#pragma once

#include "backend/TokenRefresher.h"
#include "foundation/Async.h"
#include "foundation/Clock.h"
#include "foundation/Locked.h"
#include "foundation/Result.h"

#include <QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <optional>

namespace corvane {

class BackendAuth;

// Authorised requests to the AI gateway, the cache of the realtime-recognition token and the
// gateway warm-up. Lives on the GUI thread; cachedRealtimeAuth() may be called from any thread.
class Credentials final : public QObject, public TokenRefresher {
    Q_OBJECT

public:
    enum class Provider : std::uint8_t { Mistral = 0, Groq = 1 };

    struct RealtimeToken {
        QString token;
        QDateTime expires;  // UTC
        friend bool operator==(const RealtimeToken&, const RealtimeToken&) = default;
    };
    // How the realtime client authenticates: a short-lived token from the gateway.
    struct RealtimeAuth {
        QString token;
        friend bool operator==(const RealtimeAuth&, const RealtimeAuth&) = default;
    };

    // A token is handed out only while more than this is left of it.
    static constexpr std::chrono::seconds handOutMargin{120};
    // The refresher fetches this long before the cached token expires, but waits at least minimumPause.
    static constexpr std::chrono::seconds refreshLead{180};
    static constexpr std::chrono::seconds minimumPause{60};
    // The expiry assumed when the gateway gives none that reads as a date.
    static constexpr std::chrono::seconds assumedLifetime{840};
    static constexpr std::chrono::seconds requestTimeout{60};
    static inline const QString realtimeModel = QStringLiteral("voxtral-mini-transcribe-realtime-2602");

    Credentials(BackendAuth& auth, Clock& clock, const QUrl& backendUrl, QString publishableKey,
                QObject* parent = nullptr);
    ~Credentials() override;

    // Built on the GUI thread's first call from Backend's client and configuration.
    [[nodiscard]] static Credentials& shared();

    // The gateway's base: the backend origin followed by "/functions/v1/ai".
    [[nodiscard]] const QString& gateway() const { return m_gateway; }
    [[nodiscard]] static QString pathSegment(Provider provider);

    // A POST to gateway/<provider>/<path> with the user's bearer token and the key, 60 s time-out, no
    // body. No usable session gives DictationError::signedOut; a network failure reaching the
    // service passes through as it is.
    [[nodiscard]] QCoro::Task<Result<QNetworkRequest>> request(Provider provider, QString path);

    // A cached token with more than handOutMargin left, taken out of the cache; while the refresher
    // runs, a new one is then fetched for the next session.
    [[nodiscard]] std::optional<RealtimeAuth> cachedRealtimeAuth();
    // A new token from the gateway; the cache is left alone.
    [[nodiscard]] QCoro::Task<Result<RealtimeToken>> fetchRealtimeToken();
    // Reads the gateway's token reply (exposed for tests).
    [[nodiscard]] static Result<RealtimeToken> readTokenReply(int status, const QByteArray& body, const QDateTime& now);

    // Puts a token in the cache, replacing any there: the refresher's step, also open to tests.
    void cacheRealtimeToken(RealtimeToken token);

    void startRefreshing() override;
    void stopRefreshing() override;
    [[nodiscard]] bool isRefreshing() const;

    // Wakes the gateway ahead of a dictation; returns at once and ignores the outcome.
    void prewarm();
    // What the gateway says of its own set-up (GET gateway/status), such as {"languageModel": false};
    // nothing when it does not say: a gateway without the route, a failure, a reply that is no object.
    [[nodiscard]] QCoro::Task<std::optional<QJsonObject>> serviceStatus();

private:
    struct Refresher {
        std::uint64_t generation = 0;
        std::optional<Clock::TimerId> timer;
        std::optional<OneShot<bool>> wake;
    };

    QCoro::Task<Result<QString>> accessToken();
    QCoro::Task<Result<Done>> refillRealtimeToken();
    QCoro::Task<> refreshLoop(std::uint64_t generation);
    [[nodiscard]] bool isCurrent(std::uint64_t generation) const;
    void halt(std::optional<Refresher> refresher);

    BackendAuth& m_auth;
    Clock& m_clock;
    QString m_gateway;
    QString m_publishableKey;
    Locked<std::optional<RealtimeToken>> m_realtime;
    Locked<std::optional<Refresher>> m_refresher;
    std::uint64_t m_nextGeneration = 1;
    // Last, so it goes first: the replies it deletes wake their coroutines while the rest still lives.
    QNetworkAccessManager m_network;
};

}  // namespace corvane
