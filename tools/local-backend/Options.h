#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace corvane::localbackend {

// The command line. Everything has a default except the data folder.
struct Options {
    QString dataPath;
    int port = 54321;                 // 0 picks a free port
    bool keepPort = false;            // the ports kept in the data folder come first (KeptPorts)
    QString siteUrl;                  // empty: this server's own base URL
    bool confirmEmail = false;        // sign-up waits for the e-mail link instead of signing in at once
    int jwtExpirySeconds = 3600;
    int emailIntervalSeconds = 60;    // per address, between two e-mails
    int authRateLimit = 0;            // auth requests per client address per 5 minutes; 0 is unlimited
    qint64 storageSizeLimit = qint64(50) * 1024 * 1024;
    qint64 objectSizeLimit = qint64(5) * 1024 * 1024 * 1024;  // one upload through a signed URL
    int minimumPasswordLength = 8;
    QStringList redirectAllowList{QStringLiteral("corvane://")};
    // Recordings sent through a request page are kept as they came, with no length in their record:
    // what a hosted service that rewrites nothing hands the application (for tests).
    bool keepUploadsAsSent = false;

    // The AI gateway's speech and language services (SpeechService).
    int realtimePort = 0;             // the realtime transcription websocket; 0 picks a free port
    QString grammarPath;              // a JSGF sentence grammar for the offline recogniser
    QString transcriptionUrl;         // an OpenAI-compatible transcription endpoint to forward to
    QString transcriptionKeyFile;     // the file holding its key
    QString chatUrl;                  // an OpenAI-compatible chat-completions endpoint to forward to
    QString chatKeyFile;
    qint64 upstreamReplyLimit = qint64(16) * 1024 * 1024;  // the most read of one forwarded reply
    int idleReleaseSeconds = 60;      // quiet time after which idle recognisers but one are freed
    int realtimeSegmentSeconds = 600; // audio a realtime session takes between two flushes
    int realtimeClosingSeconds = 10;  // a realtime client that does not answer the close is cut off then

    // A maintenance run: record that a user granted an assistant client access, print the client's id
    // and exit without serving.
    struct Grant {
        QString email;
        QString clientName;
        QString clientUri;
        QStringList scopes;
    };
    std::optional<Grant> grant;

    [[nodiscard]] static std::optional<Options> parse(const QStringList& arguments, QString* error);
    [[nodiscard]] static QString usage();
};

}  // namespace corvane::localbackend
