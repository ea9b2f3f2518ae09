#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <optional>

#include <signal.h>

namespace corvane::test {

// A sound server of the test's own on a socket of its own, which the test may stop, start again and
// change with pactl, without touching the one the other tests share: a speaker and a microphone
// ("VirtualMic") fed from the "micfeed" sink.
class PrivateSoundServer {
public:
    PrivateSoundServer()
    {
        const QString runtime = m_folder.filePath(QStringLiteral("runtime"));
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        m_environment.insert(QStringLiteral("PULSE_STATE_PATH"), m_folder.filePath(QStringLiteral("state")));
        m_environment.insert(QStringLiteral("PULSE_SERVER"), address());
        // Off any session bus, and with no display to start one on: the server's bus name would clash
        // with the shared server's or another test's.
        m_environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                             QStringLiteral("unix:path=") + m_folder.filePath(QStringLiteral("no-bus")));
        m_environment.remove(QStringLiteral("DISPLAY"));
        m_server.setProcessEnvironment(m_environment);
        m_server.setStandardErrorFile(m_folder.filePath(QStringLiteral("server.log")), QIODevice::Append);
    }
    ~PrivateSoundServer()
    {
        thaw();
        stop();
    }

    [[nodiscard]] QString address() const { return QStringLiteral("unix:") + m_folder.filePath(QStringLiteral("native")); }

    bool start()
    {
        m_server.start(QStringLiteral("pulseaudio"),
                       {QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                        QStringLiteral("--disallow-exit"), QStringLiteral("-n"), QStringLiteral("--use-pid-file=no"),
                        QStringLiteral("--log-target=stderr"),
                        QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1 socket=") +
                            m_folder.filePath(QStringLiteral("native")),
                        QStringLiteral("--load=module-null-sink sink_name=speaker"),
                        QStringLiteral("--load=module-null-sink sink_name=micfeed"),
                        QStringLiteral("--load=module-remap-source source_name=vmic master=micfeed.monitor "
                                       "source_properties=device.description=VirtualMic")});
        if (!m_server.waitForStarted(10000))
            return false;
        bool up = false;
        for (int i = 0; i < 200 && !up; ++i) {
            up = pactl({QStringLiteral("info")}).has_value();
            if (!up)
                QThread::msleep(50);
        }
        return up && pactl({QStringLiteral("set-default-source"), QStringLiteral("vmic")}) &&
               pactl({QStringLiteral("set-default-sink"), QStringLiteral("speaker")});
    }
    void stop()
    {
        if (m_server.state() == QProcess::NotRunning)
            return;
        m_server.terminate();
        if (!m_server.waitForFinished(10000)) {
            m_server.kill();
            m_server.waitForFinished();
        }
    }
    // Stops the server's process where it stands, as a server too busy to answer looks to its clients:
    // what they send waits unread. True once the process has stopped.
    bool freeze()
    {
        const qint64 pid = m_server.processId();
        if (pid <= 0 || ::kill(static_cast<pid_t>(pid), SIGSTOP) != 0)
            return false;
        QFile status(QStringLiteral("/proc/%1/stat").arg(pid));
        for (int i = 0; i < 500; ++i) {
            status.close();
            if (status.open(QIODevice::ReadOnly)) {
                const QByteArray line = status.readAll();
                const qsizetype name = line.lastIndexOf(')');
                if (name > 0 && line.size() > name + 2 && line.at(name + 2) == 'T')
                    return true;
            }
            QThread::msleep(10);
        }
        return false;
    }
    // Lets a frozen server go on.
    void thaw()
    {
        if (const qint64 pid = m_server.processId(); pid > 0)
            ::kill(static_cast<pid_t>(pid), SIGCONT);
    }
    // What pactl printed; none when it failed.
    std::optional<QString> pactl(const QStringList& arguments) const
    {
        QProcess tool;
        tool.setProcessEnvironment(m_environment);
        tool.start(QStringLiteral("pactl"), arguments);
        if (!tool.waitForFinished(5000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
            return std::nullopt;
        return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
    }
    [[nodiscard]] QString log() const
    {
        QFile file(m_folder.filePath(QStringLiteral("server.log")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll().right(3000)) : QString();
    }

private:
    QTemporaryDir m_folder;
    QProcessEnvironment m_environment;
    QProcess m_server;
};

}  // namespace corvane::test
