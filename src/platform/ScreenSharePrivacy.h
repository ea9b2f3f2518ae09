#pragma once

#include <QList>
#include <QString>

#include <cstdint>

class QWidget;

namespace corvane {

class Defaults;

// Decides for every window of the application whether captures may see it, and keeps the decision
// on the window. X11 has no way to hide a window from other programs' captures, so only our own
// captures honour it (they leave out windows of ours, see ScreenSource); the decision is still made
// for every window, so it is right the day a mechanism exists. Main thread only.
class ScreenSharePrivacy {
public:
    enum class SharingType { None, ReadOnly };

    // Window identifiers: a window carrying one of them follows it (unless it is a main window).
    static const QString alwaysShared;  // "corvane.alwaysShared": the camera bubble
    static const QString neverShared;   // "corvane.neverShared": overlays and recording panels

    // The defaults the rule reads; Defaults::standard() until set. Tests give their own.
    static void setDefaults(Defaults* defaults);

    // Applies the rule to every window, then to each non-transient window whenever it is shown.
    static void start();
    [[nodiscard]] static SharingType sharingType(const QWidget* window);
    // Computes the rule for the window and stores it when it differs from what the window holds.
    static void apply(QWidget* window);
    // Adds the window to the main windows (held by a guarded pointer: a destroyed one drops out).
    static void registerMainWindow(QWidget* window);
    // Every window, transient ones included.
    static void reapply();
    static void setHidden(bool on);
    static void setHidesMainWindow(bool on);
    [[nodiscard]] static bool isHidden();
    // The X windows of the visible registered main windows; empty while "hideMainWindow" is on.
    [[nodiscard]] static QList<std::uint32_t> mainWindowIDs();
    [[nodiscard]] static bool isRecordingWithCorvane();
    // Every assignment re-applies the rule.
    static void setRecordingWithCorvane(bool on);

    static void setIdentifier(QWidget* window, const QString& identifier);
    [[nodiscard]] static QString identifier(const QWidget* window);
    // What the window holds now (read-only until the rule first ran on it).
    [[nodiscard]] static SharingType currentSharingType(const QWidget* window);
    // Pop-up menus, tooltips and other pop-ups.
    [[nodiscard]] static bool isTransient(const QWidget* window);
};

}  // namespace corvane
