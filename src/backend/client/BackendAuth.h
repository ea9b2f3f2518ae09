#pragma once

#include "backend/client/AuthEvent.h"
#include "backend/client/AuthEventStream.h"
#include "backend/client/BackendConfiguration.h"
#include "backend/client/HttpExchange.h"
#include "backend/client/OAuthGrant.h"
#include "foundation/Async.h"
#include "foundation/Clock.h"
#include "foundation/JSONValue.h"
#include "foundation/Result.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QUrlQuery>

#include <memory>
#include <optional>
#include <vector>

class QNetworkAccessManager;

namespace corvane {

class SecretStore;

// The authentication facet of the backend client: the session kept in the secret store and
// refreshed before its access token expires, the ordered stream of auth events, and the account
// calls of the service's auth API (PKCE flow for e-mail links). Lives on the GUI thread.
class BackendAuth : public QObject {
    Q_OBJECT

public:
    struct SignUpResult {
        std::optional<AuthSession> session;  // none when the e-mail must be confirmed first
        std::optional<AuthUser> user;
    };
    struct UserChanges {
        std::optional<QString> password;
        std::optional<JSONValue::Object> data;  // merged key by key into the user metadata
    };

    // Refresh this long before the access token expires.
    static constexpr qint64 refreshMarginSeconds = 90;
    // Items inside the secret store.
    static inline const QString sessionKey = QStringLiteral("auth-token");
    static inline const QString verifierKey = QStringLiteral("auth-token-code-verifier");

    BackendAuth(BackendConfiguration configuration, SecretStore& store, Clock& clock, QNetworkAccessManager& network,
                QUrl emailRedirect, QObject* parent = nullptr);
    ~BackendAuth() override;

    // The stored session, refreshed first when its access token has expired (or nearly). Fails with
    // Unauthorized when no session is stored or the refresh is refused; a network failure stays one.
    [[nodiscard]] QCoro::Task<Result<AuthSession>> session();

    // A new subscription whose first element is the initial-session event with the stored session
    // (or none), followed by every later event in order.
    [[nodiscard]] std::unique_ptr<AuthEventStream> stateChanges();

    [[nodiscard]] QCoro::Task<Result<SignUpResult>> signUp(QString email, QString password, JSONValue::Object data,
                                                           QUrl redirect);
    [[nodiscard]] QCoro::Task<Result<AuthSession>> signIn(QString email, QString password);
    [[nodiscard]] QCoro::Task<Result<Done>> resetPasswordForEmail(QString email, QUrl redirect);
    [[nodiscard]] QCoro::Task<Result<AuthUser>> updateUser(UserChanges changes);
    // Exchanges the code of an e-mail link (PKCE) for a session.
    [[nodiscard]] QCoro::Task<Result<AuthSession>> sessionFromUrl(QUrl url);
    // Ends every session of the user on the service. The session kept here is removed whatever the
    // service answers; the result tells whether the service and the secret store both agreed.
    [[nodiscard]] QCoro::Task<Result<Done>> signOut();
    [[nodiscard]] QCoro::Task<Result<Done>> refreshSession();

    [[nodiscard]] QCoro::Task<Result<QList<OAuthGrant>>> oauthGrants();
    [[nodiscard]] QCoro::Task<Result<Done>> revokeOAuthGrant(QString clientId);

    [[nodiscard]] const BackendConfiguration& configuration() const { return m_configuration; }

protected:
    // Hands one event to every subscriber, in order.
    void publish(AuthEvent event, const std::optional<AuthSession>& session);

private:
    QCoro::Task<> ensureLoaded();
    QCoro::Task<> keepSession(AuthSession session, AuthEvent event);
    QCoro::Task<Result<Done>> dropSession();
    void scheduleRefresh();
    void scheduleRefreshIn(qint64 seconds);
    QCoro::Task<Result<Done>> performRefresh();
    [[nodiscard]] QNetworkRequest request(const QString& path, const QUrlQuery& query, const QString& bearer,
                                          bool hasBody) const;
    QCoro::Task<Result<HttpResponse>> send(QString path, QUrlQuery query, QByteArray verb, QByteArray body,
                                           QString bearer);
    QCoro::Task<Result<QString>> newChallenge();

    BackendConfiguration m_configuration;
    SecretStore& m_store;
    Clock& m_clock;
    QNetworkAccessManager& m_network;
    QUrl m_emailRedirect;

    std::optional<AuthSession> m_session;
    bool m_loaded = false;
    bool m_loading = false;
    std::vector<OneShot<bool>> m_loadWaiters;
    std::vector<QPointer<AuthEventStream>> m_streams;
    std::vector<QPointer<AuthEventStream>> m_awaitingInitial;
    bool m_refreshing = false;
    std::vector<OneShot<Result<Done>>> m_refreshWaiters;
    std::optional<Clock::TimerId> m_refreshTimer;
};

}  // namespace corvane
