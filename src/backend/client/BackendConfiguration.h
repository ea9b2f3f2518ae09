#pragma once

#include <QString>
#include <QUrl>

namespace corvane {

// Where the hosted backend lives and how the application identifies itself to it.
struct BackendConfiguration {
    QUrl url;                // origin only: no path, no trailing slash
    QString publishableKey;  // sent as "apikey" on every request
    QUrl siteUrl;            // the public site: share and request links
    QString realtimeHost;    // the realtime transcription service
};

}  // namespace corvane
