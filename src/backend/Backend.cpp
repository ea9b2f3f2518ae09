/*
 * Settles which backend the application talks to, from environment variables over built-in values,
 * and owns the one client made from them. The first getter that needs the configuration reads the
 * environment and freezes the result, so a variable changed later has no effect. The redirects and
 * the secret-store service name are constants and work without it.
 */
#include "backend/Backend.h"

#include "backend/client/BackendClient.h"
#include "foundation/Clock.h"
#include "foundation/Log.h"
#include "platform/SecretStore.h"

#include <BuildConfig.h>

#include <QCoreApplication>
#include <QThread>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

// An empty variable counts as unset: the environment can replace a built value but not blank it.
QString overridden(const char* variable, const char* built)
{
    const QString value = qEnvironmentVariable(variable);
    return value.isEmpty() ? QString::fromUtf8(built) : value;
}

QUrl originOrBuilt(const char* variable, const char* built)
{
    const QString text = qEnvironmentVariable(variable);
    if (!text.isEmpty()) {
        const QUrl url = Backend::origin(text);
        if (url.isValid())
            return url;
        Log::error(u"backend: %1 is not an http(s) origin; the built value stays"_s.arg(QString::fromLatin1(variable)));
    }
    return Backend::origin(QString::fromUtf8(built));
}

}  // namespace

QUrl Backend::origin(const QString& text)
{
    QUrl url(text.trimmed(), QUrl::StrictMode);
    // User info, a query or a fragment is refused because callers append paths to the result as
    // text, and a path added after a query would become part of the query.
    if (!url.isValid() || url.host().isEmpty() || (url.scheme() != u"https"_s && url.scheme() != u"http"_s) ||
        !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment())
        return {};
    QString path = url.path();
    // A host followed by "/" or "//" ends with an empty path and passes; "/v1" stays and is
    // refused.
    while (path.endsWith(u'/'))
        path.chop(1);
    if (!path.isEmpty())
        return {};
    url.setPath({});
    return url;
}

BackendConfiguration Backend::readConfiguration()
{
    BackendConfiguration configuration;
    configuration.url = originOrBuilt("CORVANE_BACKEND_URL", build::backendUrl);
    configuration.publishableKey = overridden("CORVANE_PUBLISHABLE_KEY", build::publishableKey);
    configuration.siteUrl = originOrBuilt("CORVANE_SITE_URL", build::siteUrl);
    configuration.realtimeHost = overridden("CORVANE_REALTIME_HOST", build::realtimeHost);
    return configuration;
}

const BackendConfiguration& Backend::configuration()
{
    static const BackendConfiguration configuration = readConfiguration();  // thread-safe, once
    return configuration;
}

QUrl Backend::url() { return configuration().url; }
QString Backend::publishableKey() { return configuration().publishableKey; }
QUrl Backend::shareBase() { return configuration().siteUrl; }
QString Backend::realtimeHost() { return configuration().realtimeHost; }
QUrl Backend::confirmRedirect() { return QUrl(u"corvane://auth-callback"_s); }
QUrl Backend::resetRedirect() { return QUrl(u"corvane://reset-password"_s); }
QString Backend::sessionService() { return u"corvane.account"_s; }

BackendClient& Backend::client()
{
    // The network manager and the timers belong to one thread: the GUI thread that first asks.
    // The client is a child of the application object, so it goes before the event loop does.
    static const std::unique_ptr<SecretStore> store = makeSecretStore(sessionService());
    // A plain pointer, since the application object deletes the client as its child; an owning
    // static would delete it a second time.
    static BackendClient* const client =
        new BackendClient(configuration(), *store, Clock::system(), confirmRedirect(), QCoreApplication::instance());
    Q_ASSERT(QThread::currentThread() == client->thread());
    return *client;
}

}  // namespace corvane
