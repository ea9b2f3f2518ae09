#pragma once

// What the end-to-end tests share: the real `corvane` executable as a child process, and the session
// bus's keyring cleared of an earlier run's session.

#include "backend/Backend.h"
#include "backend/client/BackendAuth.h"
#include "platform/SecretStore.h"
#include "speech/AwaitTask.h"
#include "support/LocalBackend.h"

#include <QByteArrayList>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <csignal>
#include <functional>
#include <memory>

namespace corvane::test {

// A program whose output lines the test waits for (standard output and error together).
class Program {
public:
    Program(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment)
    {
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(program, arguments);
    }
    ~Program()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }

    // The rest of the first line from now on that contains marker after its prefix; empty when none
    // comes in time or the program ended.
    QByteArray waitFor(const QByteArray& marker, int milliseconds = 60000)
    {
        QDeadlineTimer deadline(milliseconds);
        for (;;) {
            takeLines();
            while (!m_unscanned.isEmpty()) {
                const QByteArray line = m_unscanned.takeFirst();
                if (const qsizetype at = line.indexOf(marker); at >= 0) {
                    const QByteArray rest = line.mid(at + marker.size());
                    return rest.isEmpty() ? QByteArray("<empty>") : rest;
                }
            }
            if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
                return {};
            m_process.waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 1)));
        }
    }

    // Sends SIGTERM and waits; true for a normal exit with status 0.
    bool terminate()
    {
        ::kill(pid_t(m_process.processId()), SIGTERM);
        const bool ended = m_process.waitForFinished(30000);
        m_lines.append(m_process.readAll().split('\n'));
        return ended && m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }
    void send(const QByteArray& line) { m_process.write(line + '\n'); }
    [[nodiscard]] qint64 pid() const { return m_process.processId(); }
    // Everything the program said so far, also what no waitFor() has come to yet (which it still sees).
    [[nodiscard]] QString log()
    {
        for (int read = 0; read < 100 && m_process.waitForReadyRead(0); ++read) {
        }
        takeLines();
        return QString::fromUtf8(m_lines.join('\n'));
    }

private:
    // The whole lines the program has written and this process received.
    void takeLines()
    {
        while (m_process.canReadLine()) {
            const QByteArray line = m_process.readLine().trimmed();
            m_lines.append(line);
            m_unscanned.append(line);
        }
    }

    QProcess m_process;
    QByteArrayList m_lines;
    QByteArrayList m_unscanned;  // taken, not yet looked at by waitFor()
};

// The application keeps its session in the session bus's keyring, which every test of one run shares:
// a session left by an earlier run (against another backend) must not be restored.
inline void forgetStoredSession()
{
    const std::unique_ptr<SecretStore> store = makeSecretStore(Backend::sessionService());
    for (const QString& key : {BackendAuth::sessionKey, BackendAuth::verifierKey})
        (void)awaitTask(store->remove(key));
}

// The application's folders below `home` (its runtime folder made, private) and an account on `backend`
// that it signs up to, or into, on its own: the password is the one line of `passwordFile`.
inline QProcessEnvironment signedUpEnvironment(const QString& home, const LocalBackend& backend, const QString& email,
                                               const QString& passwordFile, const QString& name)
{
    const QString runtime = home + QStringLiteral("/runtime");
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const std::pair<const char*, QString> variables[] = {
        {"QT_QPA_PLATFORM", QStringLiteral("xcb")},
        {"XDG_DATA_HOME", home + QStringLiteral("/data")},
        {"XDG_CONFIG_HOME", home + QStringLiteral("/config")},
        {"XDG_CACHE_HOME", home + QStringLiteral("/cache")},
        {"XDG_RUNTIME_DIR", runtime},
        {"CORVANE_BACKEND_URL", backend.baseUrl().toString()},
        {"CORVANE_PUBLISHABLE_KEY", backend.publishableKey()},
        {"CORVANE_SITE_URL", backend.siteUrl().toString()},
        {"CORVANE_REALTIME_HOST", backend.realtimeUrl().toString()},
        {"CORVANE_EMAIL", email},
        {"CORVANE_PASSWORD_FILE", passwordFile},
        {"CORVANE_SIGN_UP_NAME", name},
    };
    for (const auto& [variable, value] : variables)
        environment.insert(QString::fromLatin1(variable), value);
    return environment;
}

// Polls a condition about another process until it holds or the time is up; this process's events wait.
inline bool eventually(const std::function<bool()>& condition, int milliseconds)
{
    for (QDeadlineTimer deadline(milliseconds); !deadline.hasExpired(); QThread::msleep(100)) {
        if (condition())
            return true;
    }
    return condition();
}

}  // namespace corvane::test
