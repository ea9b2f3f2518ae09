#pragma once

#include <QDeadlineTimer>
#include <QPointer>
#include <QProcessEnvironment>
#include <QSocketNotifier>
#include <QString>
#include <QStringList>

#include <chrono>

#include <optional>
#include <utility>
#include <vector>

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
        std::chrono::milliseconds startupWait{10000};  // for a start to say where it listens
    };
    // What the environment configures: CORVANE_LOCAL_BACKEND (the program), CORVANE_LOCAL_BACKEND_DATA
    // (default: the user's data folder's Corvane/local-backend), CORVANE_LOCAL_PORT, and the recognition
    // and chat endpoints with their key files. Empty when no local backend is configured.
    [[nodiscard]] static std::optional<Settings> fromEnvironment(const QProcessEnvironment& environment);

    explicit LocalBackendProcess(Settings settings);
    ~LocalBackendProcess();
    LocalBackendProcess(const LocalBackendProcess&) = delete;
    LocalBackendProcess& operator=(const LocalBackendProcess&) = delete;

    // Starts the backend or finds the running one, and puts its address into this process's environment
    // (CORVANE_BACKEND_URL and the rest) for the backend client. False with the reason.
    bool attach(QString* error);
    // Ends the backend and waits for it, unless it was handed over: at most `patience`, then it is
    // killed (BackendProcessControl::end): the whole stop takes at most patience + killWait (2 s), and
    // killWait more for each earlier start that was told to end and still runs (one that hangs).
    void stop(std::chrono::milliseconds patience = stopPatience);
    static constexpr std::chrono::milliseconds stopPatience{5000};
    // The application relaunches: the backend stays for the new instance.
    void handOver() { m_handedOver = true; }
    [[nodiscard]] bool handedOver() const { return m_handedOver; }

    // Starting again after the backend ended, on the ports it had, without blocking: relaunch() starts
    // the program (or finds a backend that serves the folder on the same port), then relaunched() is
    // asked until it is no longer Starting. The address the application uses stays the same.
    enum class Relaunch { Starting, Started, Failed };
    bool relaunch(QString* error);
    [[nodiscard]] Relaunch relaunched(QString* error);

    [[nodiscard]] qint64 pid() const { return m_pid; }
    [[nodiscard]] bool startedHere() const { return m_startedHere; }
    [[nodiscard]] QString url() const { return m_url; }
    [[nodiscard]] int port() const { return m_port; }
    // The port the data folder keeps for its links; differs from port() when another program held it
    // at the start. 0 when the port is not kept (CORVANE_LOCAL_PORT chose it).
    [[nodiscard]] int keptPort() const { return m_keptPort; }
    [[nodiscard]] const Settings& settings() const { return m_settings; }
    // Where the content of a kept ports file that the backend could not read is now, when this start
    // met one (its ports were replaced by new ones); empty otherwise.
    [[nodiscard]] QString unreadablePortsKeptIn() const { return m_unreadablePorts; }

    // What the user is told when another program held the kept port at the start: a title and a message.
    [[nodiscard]] static std::pair<QString, QString> portHeldNotice(int keptPort, int port);
    // ... and when the kept ports could not be read, so the backend runs on new ones.
    [[nodiscard]] static std::pair<QString, QString> portsUnreadableNotice(const QString& keptIn, int port);

    // How the backend last used ended, as far as can be known: the signal or exit status (of a backend
    // this process started) and the last line of its log. Asked once it has ended; never waits.
    [[nodiscard]] QString howItEnded();
    // Children that ended or were told to end and are not collected yet: each is collected the moment
    // it ends, never left a zombie.
    [[nodiscard]] std::size_t strays() const { return m_strays.size(); }

    // The pid that serves the data folder now (its lock's holder): 0 for none, -1 when unknown.
    [[nodiscard]] qint64 folderLockHolder() const;

private:
    struct Launch {
        qint64 pid = 0;
        qint64 logged = 0;  // where this start's lines begin in the log
        int lines = 0;      // how many lines the backend prints once it listens
    };

    // Used: the backend that holds the folder answers and is used. Freed: the folder is free again (it
    // ended, or it did not answer and was one Corvane started there, so it was ended). Failed: the
    // reason is said.
    enum class TakeOver { Used, Freed, Failed };
    TakeOver takeOver(qint64 holder, QString* error);
    bool start(QString* error);
    bool launch(const QStringList& arguments, QString* error);
    [[nodiscard]] Relaunch launchState(QString* error, bool timedOut);
    bool useInfo(const QByteArray& info);
    [[nodiscard]] QString howEnded(qint64 pid, qint64 logged);
    // A child of this process to collect once it has ended (at once when it has).
    void keepCollecting(qint64 pid);
    void collectStrays();
    // Quit: strays still running are ended too.
    void endStrays();

    Settings m_settings;
    qint64 m_pid = 0;
    bool m_startedHere = false;
    bool m_handedOver = false;
    QString m_url;
    int m_port = 0;
    int m_realtimePort = 0;
    int m_keptPort = 0;
    QString m_unreadablePorts;
    qint64 m_logged = -1;  // where the lines of the backend in use begin in the log; -1 when not known
    std::optional<Launch> m_launch;
    struct Stray {
        qint64 pid = 0;
        int descriptor = -1;  // readable once it has ended; -1 without pidfds (collected at the next look)
        QPointer<QSocketNotifier> ended;
    };
    std::vector<Stray> m_strays;
    QDeadlineTimer m_launchDeadline;
};

}  // namespace corvane
