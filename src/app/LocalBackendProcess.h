#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

namespace corvane {

// The local backend the application uses when CORVANE_LOCAL_BACKEND names its program. The application
// starts it, or takes over the one that already serves the data folder, so its life does not hang on
// whatever started the application: the instance a sign-out relaunches finds it running. The instance
// that quits stops it; one that relaunches itself leaves it to its successor.
class LocalBackendProcess {
public:
    struct Settings {
        QString program;
        QString dataFolder;
        QStringList arguments;  // after --data FOLDER
    };
    // What the environment configures: CORVANE_LOCAL_BACKEND (the program), CORVANE_LOCAL_BACKEND_DATA
    // (default: the user's data folder's Corvane/local-backend), CORVANE_LOCAL_PORT, and the recognition
    // and chat endpoints with their key files. Empty when no local backend is configured.
    [[nodiscard]] static std::optional<Settings> fromEnvironment(const QProcessEnvironment& environment);

    explicit LocalBackendProcess(Settings settings);

    // Starts the backend or finds the running one, and puts its address into this process's environment
    // (CORVANE_BACKEND_URL and the rest) for the backend client. False with the reason.
    bool attach(QString* error);
    // Ends the backend and waits for it, unless it was handed over.
    void stop(int milliseconds = 10000);
    // The application relaunches: the backend stays for the new instance.
    void handOver() { m_handedOver = true; }

    [[nodiscard]] qint64 pid() const { return m_pid; }
    [[nodiscard]] bool startedHere() const { return m_startedHere; }
    [[nodiscard]] QString url() const { return m_url; }
    [[nodiscard]] const Settings& settings() const { return m_settings; }

private:
    [[nodiscard]] qint64 folderLockHolder() const;
    bool takeOver(qint64 holder, QString* error);
    bool start(QString* error);
    bool useInfo(const QByteArray& info);

    Settings m_settings;
    qint64 m_pid = 0;
    bool m_startedHere = false;
    bool m_handedOver = false;
    QString m_url;
};

}  // namespace corvane
