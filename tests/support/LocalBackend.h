#pragma once

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

namespace corvane::test {

// Runs corvane-local-backend for one test: on a free port of 127.0.0.1, with a fresh data folder in a
// temporary directory that goes away with the fixture. The constructor waits until the program has
// printed its start lines (port, publishable key, site URL), so requests can be sent at once; the
// destructor stops it with SIGTERM. The program's log goes to the test's standard error.
//
//     corvane::test::LocalBackend backend;
//     ASSERT_TRUE(backend.isRunning()) << backend.errorString().toStdString();
//     request.setUrl(backend.baseUrl().resolved(QUrl("/auth/v1/signup")));
//     request.setRawHeader("apikey", backend.publishableKey().toUtf8());
//
// Sign-ups are confirmed at once unless Options::confirmEmail is set; then the confirmation links land
// in outbox(). Anything else of the program's command line (see `corvane-local-backend --help`) goes
// in Options::extraArguments, for example {"--storage-size-limit", "1024"} or {"--jwt-expiry", "60"}.
class LocalBackend {
public:
    struct Options {
        bool confirmEmail = false;
        QStringList extraArguments;
        // The program's log goes to a file of the fixture's instead of the test's standard error, for a
        // test that waits for what the backend says it did (log()).
        bool keepLog = false;
    };

    LocalBackend();
    explicit LocalBackend(Options options);
    // On the data folder given, which is left behind: a folder reached through links, one a test fills first.
    explicit LocalBackend(Options options, QString dataFolder);
    ~LocalBackend();
    LocalBackend(const LocalBackend&) = delete;
    LocalBackend& operator=(const LocalBackend&) = delete;

    // False when the program could not be started; errorString() says why.
    [[nodiscard]] bool isRunning() const;
    [[nodiscard]] QString errorString() const { return m_error; }

    [[nodiscard]] quint16 port() const { return m_port; }
    // "http://127.0.0.1:<port>", the backend's base URL; the APIs live below /auth/v1, /rest/v1, ...
    [[nodiscard]] QUrl baseUrl() const;
    // The value of the "apikey" header (and the bearer of a caller who is not signed in).
    [[nodiscard]] QString publishableKey() const { return m_publishableKey; }
    // The public site's base URL, and the redirect of e-mail links that name no allowed redirect.
    [[nodiscard]] QUrl siteUrl() const { return m_siteUrl; }
    // "ws://127.0.0.1:<port>", the realtime transcription websocket's scheme, host and port.
    [[nodiscard]] QUrl realtimeUrl() const { return m_realtimeUrl; }
    // The data folder: the database, the objects, the outbox and the secrets (the HS256 key of access
    // tokens is the one line of "jwt-secret").
    [[nodiscard]] QString dataDir() const;
    [[nodiscard]] qint64 processId() const;

    // The e-mails written so far, oldest first. Each has "to", "type" ("signup", "recovery",
    // "email_change"), "link" (the verify URL the e-mail carries) and, for PKCE flows, "redirect" (where
    // that link leads, with its "code").
    [[nodiscard]] QList<QJsonObject> outbox() const;

    // Records that the user with this address granted an assistant client access (as the consent
    // screen of the service would); returns the client's id, or an empty string when that failed.
    [[nodiscard]] QString addOAuthGrant(const QString& email, const QString& clientName,
                                        const QStringList& scopes = {}) const;

    // Waits until every recording a request page received has been worked on and has its item row (the
    // backend measures and rewrites them after answering the sender); false when some still wait after
    // `milliseconds`.
    [[nodiscard]] bool waitForReceivedRecordings(int milliseconds = 120'000) const;
    // How many received recordings wait to be worked on now; -1 when the database cannot be read.
    [[nodiscard]] qint64 receivedWaiting() const;

    // With Options::keepLog: the lines the program has logged so far, over its runs.
    [[nodiscard]] QStringList log() const;
    // Waits until the log holds at least `count` lines containing `text`; false when it does not
    // after `milliseconds`.
    [[nodiscard]] bool waitForLog(const QString& text, int count = 1, int milliseconds = 120'000) const;

    // Sends SIGTERM and waits for the exit; true when the program ended cleanly with status 0. Safe to
    // call twice. start() runs it again on the same data folder (for tests of a restart).
    bool stop();
    bool start();

private:
    Options m_options;
    QTemporaryDir m_folder;
    QString m_dataFolder;  // empty: "data" in m_folder
    QProcess m_process;
    QString m_error;
    quint16 m_port = 0;
    QString m_publishableKey;
    QUrl m_siteUrl;
    QUrl m_realtimeUrl;
};

}  // namespace corvane::test
