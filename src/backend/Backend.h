#pragma once

#include "backend/client/BackendConfiguration.h"

#include <QString>
#include <QUrl>

namespace corvane {

class BackendClient;
class SecretStore;

// The application's fixed connection to the hosted backend. Values come with the build; for
// development and tests the environment overrides them (CORVANE_BACKEND_URL, CORVANE_PUBLISHABLE_KEY,
// CORVANE_SITE_URL, CORVANE_REALTIME_HOST). Each member is built once, on first use, from any thread.
class Backend {
public:
    Backend() = delete;

    [[nodiscard]] static const BackendConfiguration& configuration();
    [[nodiscard]] static QUrl url();
    [[nodiscard]] static QString publishableKey();
    [[nodiscard]] static QUrl shareBase();
    [[nodiscard]] static QString realtimeHost();
    [[nodiscard]] static QUrl confirmRedirect();  // "corvane://auth-callback"
    [[nodiscard]] static QUrl resetRedirect();    // "corvane://reset-password"
    // Secret-store service of the auth session.
    [[nodiscard]] static QString sessionService();

    // The one client, built on the GUI thread's first call.
    [[nodiscard]] static BackendClient& client();

    // The configuration from build values and environment overrides; an override that is not an
    // http(s) origin is ignored with a log line. Exposed for tests.
    [[nodiscard]] static BackendConfiguration readConfiguration();
    // The origin form of text ("https://host[:port]", no path, no trailing slash), or an empty URL.
    [[nodiscard]] static QUrl origin(const QString& text);
};

}  // namespace corvane
