/*
 * Opens links through the desktop's own handler and restarts the program by starting a detached
 * copy before this one quits.
 */
#include "platform/linux/DesktopWorkspace.h"

#include "foundation/Log.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QMetaObject>
#include <QProcess>

using namespace Qt::StringLiterals;

namespace corvane {

bool DesktopWorkspace::openUrl(const QUrl& url)
{
    return QDesktopServices::openUrl(url);
}

void DesktopWorkspace::relaunch()
{
    // The first argument is the program itself, which startDetached takes separately: "corvane
    // --x" passes on just "--x".
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    if (!QProcess::startDetached(QCoreApplication::applicationFilePath(), arguments))
        Log::error(u"workspace: could not start a new instance"_s);
    // Quit through the event loop so the caller's continuation and pending deletions still run.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
}

std::unique_ptr<Workspace> makeWorkspace()
{
    return std::make_unique<DesktopWorkspace>();
}

}  // namespace corvane
