#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

namespace corvane {

class Defaults;

// The application's taskbar presence and its launch at login. Main thread only.
class AppPresence {
public:
    AppPresence() = delete;

    // The window whose taskbar entry follows "showInDock"; the application registers its main window.
    static void setMainWindow(QWidget* window);
    // Applies "showInDock": the main window gets a taskbar entry when it is on and none when it is off,
    // and is then brought to the front.
    static void applyDock();
    static void applyDock(const Defaults& defaults);
    // Shows the window, closed or minimised, with its size as it was (maximised stays so), raises and
    // activates it.
    static void bringForward(QWidget* window);

    // Writes (true) or removes (false) the XDG autostart entry that starts this executable at login.
    // Nothing on success, else the system's text of the failure.
    [[nodiscard]] static std::optional<QString> setLaunchesAtLogin(bool launches);
    // The entry exists and is not hidden.
    [[nodiscard]] static bool launchesAtLogin();
    // "corvane.desktop" in the user's autostart folder.
    [[nodiscard]] static QString autostartPath();
    // The entry's text for an executable path, run with these NAME=value variables when there are any.
    [[nodiscard]] static QByteArray autostartEntry(const QString& executable, const QStringList& variables = {});
};

}  // namespace corvane
