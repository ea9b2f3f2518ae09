#pragma once

#include "audio/MediaWhileDictating.h"
#include "capture/Camera.h"
#include "settings/MissingPermission.h"
#include "settings/SettingsEnvironment.h"

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace corvane {

// What the settings pages share: the application's objects, the state several pages show (permission
// flags, cameras, presence, the account page's field) and the preferences only a service reads. The
// settings screen owns it and hands it to each page it makes; it reads the state again from the system
// on refresh(), since the user may have changed something outside the application. Main thread only.
class SettingsState final : public QObject {
    Q_OBJECT

public:
    explicit SettingsState(SettingsEnvironment environment, QObject* parent = nullptr);

    [[nodiscard]] SettingsEnvironment& environment() { return m_environment; }
    [[nodiscard]] const SettingsEnvironment& environment() const { return m_environment; }

    // Re-reads the permissions, the camera access, the login item, the media choice and the privacy
    // switches, then signals refreshed(). The Dock choice, the login error and the camera list are left
    // as they are.
    void refresh();
    [[nodiscard]] PermissionFlags permissionFlags() const;
    [[nodiscard]] bool missingPermission() const;
    // Reads the camera list and the default camera again.
    void readCameras();

    // Each setter signals stateChanged() only on a real change.
    [[nodiscard]] bool hidesFromScreenSharing() const { return m_hidesFromScreenSharing; }
    void setHidesFromScreenSharing(bool on);
    [[nodiscard]] bool hidesMainWindow() const { return m_hidesMainWindow; }
    void setHidesMainWindow(bool on);
    [[nodiscard]] bool cameraGranted() const { return m_cameraGranted; }
    // Whether this computer has a camera at all: with none there is nothing to grant.
    [[nodiscard]] bool cameraFound() const { return m_cameraFound; }
    [[nodiscard]] const QList<Camera>& cameras() const { return m_cameras; }
    [[nodiscard]] const std::optional<Camera>& defaultCamera() const { return m_defaultCamera; }
    // How often the camera list was read.
    [[nodiscard]] int cameraReads() const { return m_cameraReads; }
    [[nodiscard]] bool showsInDock() const { return m_showsInDock; }
    void setShowsInDock(bool on);
    [[nodiscard]] bool launchesAtLogin() const { return m_launchesAtLogin; }
    void setLaunchesAtLogin(bool on);
    [[nodiscard]] const std::optional<QString>& loginError() const { return m_loginError; }
    void setLoginError(const std::optional<QString>& error);
    [[nodiscard]] MediaWhileDictating mediaWhileDictating() const { return m_mediaWhileDictating; }
    void setMediaWhileDictating(MediaWhileDictating choice);
    [[nodiscard]] const QString& accountName() const { return m_accountName; }
    void setAccountName(const QString& name);
    [[nodiscard]] const std::optional<QString>& accountError() const { return m_accountError; }
    void setAccountError(const std::optional<QString>& error);
    [[nodiscard]] bool confirmingSignOut() const { return m_confirmingSignOut; }
    void setConfirmingSignOut(bool confirming);

    // Preferences that only a service reads, bound to their keys with the service's defaults.
    [[nodiscard]] bool transcribesRecordings() const;
    void setTranscribesRecordings(bool on);
    [[nodiscard]] bool summarizesRecordings() const;
    void setSummarizesRecordings(bool on);
    [[nodiscard]] bool summarizesNotes() const;
    void setSummarizesNotes(bool on);

    static inline const QString showInDockKey = QStringLiteral("showInDock");
    // What the Camera and Permissions pages say when this computer has no camera.
    static inline const QString noCameraFound = QStringLiteral("No camera found");

    // The space between a page's groups, and between the page title and the page.
    static constexpr int contentSpacing = 24;

Q_SIGNALS:
    // Any of the shared state above changed.
    void stateChanged();
    // refresh() has read everything again.
    void refreshed();

private:
    void readCameraAccess();
    void changed();

    SettingsEnvironment m_environment;
    bool m_hidesFromScreenSharing = true;
    bool m_hidesMainWindow = false;
    bool m_cameraGranted = true;
    bool m_cameraFound = true;
    QList<Camera> m_cameras;
    std::optional<Camera> m_defaultCamera;
    int m_cameraReads = 0;
    bool m_showsInDock = false;
    bool m_launchesAtLogin = false;
    std::optional<QString> m_loginError;
    MediaWhileDictating m_mediaWhileDictating = MediaWhileDictating::Nothing;
    QString m_accountName;
    std::optional<QString> m_accountError;
    bool m_confirmingSignOut = false;
};

}  // namespace corvane
