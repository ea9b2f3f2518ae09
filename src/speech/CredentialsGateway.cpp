/*
 * Adapts the credentials object to the gateway interface that the speech code works with.
 * Requests, tokens and the warm-up are passed on to it, while the realtime host is checked once,
 * when the shared instance is built. Errors travel back unchanged as results.
 */
#include "speech/CredentialsGateway.h"

#include "backend/Backend.h"
#include "backend/Credentials.h"
#include "foundation/Clock.h"

#include <QCoreApplication>

using namespace Qt::StringLiterals;

namespace corvane {

CredentialsGateway::CredentialsGateway(Credentials& credentials, QUrl realtimeHost, Clock& clock)
    : m_credentials(credentials), m_realtimeHost(std::move(realtimeHost)), m_clock(clock)
{
}

CredentialsGateway& CredentialsGateway::shared()
{
    // A function-local static is built by the first call, and its network manager belongs to the
    // thread that makes that call.
    static CredentialsGateway gateway(Credentials::shared(), realtimeHostFrom(Backend::realtimeHost()), Clock::system());
    return gateway;
}

QUrl CredentialsGateway::realtimeHostFrom(const QString& configured)
{
    const QString text = configured.trimmed();
    QUrl url(text.contains(u"://"_s) ? text : u"wss://"_s + text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || (url.scheme() != u"ws"_s && url.scheme() != u"wss"_s) ||
        !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment() || (!url.path().isEmpty() && url.path() != u"/"_s))
        return {};
    url.setPath({});
    return url;
}

QCoro::Task<Result<QNetworkRequest>> CredentialsGateway::request(Provider provider, QString path)
{
    co_return co_await m_credentials.request(provider, std::move(path));
}

std::optional<QString> CredentialsGateway::cachedRealtimeToken()
{
    // Only looks in the cache; an empty result leaves it to the caller to await
    // fetchRealtimeToken().
    if (const std::optional<Credentials::RealtimeAuth> auth = m_credentials.cachedRealtimeAuth())
        return auth->token;
    return std::nullopt;
}

QCoro::Task<Result<QString>> CredentialsGateway::fetchRealtimeToken()
{
    Result<Credentials::RealtimeToken> fetched = co_await m_credentials.fetchRealtimeToken();
    if (!fetched.ok())
        co_return fetched.error();
    co_return fetched.value().token;  // the realtime client does not use the expiry
}

void CredentialsGateway::prewarm()
{
    m_credentials.prewarm();
}

}  // namespace corvane
