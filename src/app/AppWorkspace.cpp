/*
 * Opens links through the desktop and restarts the application as a new process. The two halves of
 * a restart meet in one environment variable: relaunch() puts its own process id there, and the
 * new process reads it in waitForPreviousInstance() and polls until that id is gone.
 */
#include "app/AppWorkspace.h"

#include "app/AppDelegate.h"
#include "foundation/Log.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QMetaObject>
#include <QProcess>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace corvane {

AppWorkspace::AppWorkspace(std::function<void()> beforeRelaunch) : m_beforeRelaunch(std::move(beforeRelaunch)) {}

bool AppWorkspace::openUrl(const QUrl& url)
{
    return QDesktopServices::openUrl(url);
}

QStringList AppWorkspace::relaunchArguments(const QStringList& arguments)
{
    QStringList kept;
    for (const QString& argument : arguments) {
        if (!AppDelegate::isAppLink(argument))
            kept.append(argument);
    }
    return kept;
}

void AppWorkspace::relaunch()
{
    if (m_beforeRelaunch)
        m_beforeRelaunch();
    QProcess process;
    process.setProgram(QCoreApplication::applicationFilePath());
    // The first argument is the program path, which setProgram has already supplied.
    process.setArguments(relaunchArguments(QCoreApplication::arguments().mid(1)));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(relaunchedFromVariable), QString::number(::getpid()));
    process.setProcessEnvironment(environment);
    if (!process.startDetached())
        Log::error(u"app: could not start a new instance"_s);
    // Through the event loop, so the caller's continuation and the orderly quit still run.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
}

bool AppWorkspace::waitForPreviousInstance(int milliseconds)
{
    const QByteArray named = qgetenv(relaunchedFromVariable);
    // Cleared at once, so that processes started later do not inherit the id.
    qunsetenv(relaunchedFromVariable);
    bool ok = false;
    const pid_t previous = pid_t(named.toLong(&ok));
    // An unset variable fails the conversion. To kill(), 0 and negative numbers mean process
    // groups, and waiting for our own id could only time out.
    if (!ok || previous <= 1 || previous == ::getpid())
        return true;
    QDeadlineTimer deadline(milliseconds);
    // Signal 0 delivers nothing and only tests for existence; EPERM means the process exists but
    // belongs to someone else.
    while (::kill(previous, 0) == 0 || errno == EPERM) {
        if (deadline.hasExpired()) {
            Log::error(u"app: the previous instance is still running; starting anyway"_s);
            return false;
        }
        QThread::msleep(20);
    }
    return true;
}

}  // namespace corvane
