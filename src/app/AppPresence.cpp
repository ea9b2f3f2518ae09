#include "app/AppPresence.h"

#include "app/DesktopEntry.h"
#include "foundation/AtomicFile.h"
#include "foundation/Defaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QStandardPaths>
#include <QWidget>
#include <QWindow>

#include <cerrno>
#include <cstring>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

QPointer<QWidget>& mainWindow()
{
    static QPointer<QWidget> window;
    return window;
}

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

}  // namespace

void AppPresence::setMainWindow(QWidget* window)
{
    mainWindow() = window;
}

void AppPresence::applyDock()
{
    applyDock(Defaults::standard());
}

void AppPresence::applyDock(const Defaults& defaults)
{
    const bool inTaskbar = defaults.boolValue(u"showInDock"_s, false);
    QWidget* const window = mainWindow();
    if (!window)
        return;
    // Qt has no skip-taskbar hint of its own; the tool-window type is what the window managers read as
    // "no taskbar entry". Changing the type hides the window, so it is shown again when it was visible.
    const bool wasVisible = window->isVisible();
    window->setWindowFlag(Qt::Tool, !inTaskbar);
    window->setWindowFlag(Qt::Window, true);
    if (wasVisible)
        bringForward(window);
}

void AppPresence::bringForward(QWidget* window)
{
    // A minimised window counts as visible and stays iconic through show() and raise(); activating an
    // unmapped window is only deferred. It must leave the minimised state first.
    if (window->windowState() & Qt::WindowMinimized)
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}

QString AppPresence::autostartPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u"/autostart/corvane.desktop"_s;
}

QByteArray AppPresence::autostartEntry(const QString& executable, const QStringList& variables)
{
    QByteArray entry = "[Desktop Entry]\nType=Application\nName=Corvane\n";
    const QStringList command = variables.isEmpty() ? QStringList{executable}
                                                    : QStringList{u"env"_s} + variables + QStringList{executable};
    entry += "Exec=" + DesktopEntry::execValue(command).toUtf8() + '\n';
    entry += "Icon=corvane\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
    return entry;
}

std::optional<QString> AppPresence::setLaunchesAtLogin(bool launches)
{
    const QString path = autostartPath();
    if (!launches) {
        // The entry itself goes, even a link; what a link points to stays.
        if (!removeFile(path))
            return systemText(errno);
        return std::nullopt;
    }
    const QString folder = QFileInfo(path).path();
    if (!QDir().mkpath(folder)) {
        // mkpath says nothing of why; the folder itself tells.
        const QFileInfo info(folder);
        return systemText(info.exists() && !info.isDir() ? ENOTDIR : EACCES);
    }
    // A start at login runs on the same local backend as this one.
    QStringList variables;
    for (const char* name : {"CORVANE_LOCAL_BACKEND", "CORVANE_LOCAL_BACKEND_DATA"}) {
        if (const QString value = qEnvironmentVariable(name); !value.isEmpty())
            variables.append(QString::fromLatin1(name) + u'=' + value);
    }
    const Result<Done> written =
        writeFileAtomically(path, autostartEntry(QCoreApplication::applicationFilePath(), variables));
    if (!written)
        return written.error().detail;
    return std::nullopt;
}

bool AppPresence::launchesAtLogin()
{
    QFile file(autostartPath());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    while (!file.atEnd()) {
        if (file.readLine().trimmed() == "Hidden=true")
            return false;
    }
    return true;
}

}  // namespace corvane
