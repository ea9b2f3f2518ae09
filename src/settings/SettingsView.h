#pragma once

#include "audio/MediaWhileDictating.h"
#include "capture/Camera.h"
#include "settings/MissingPermission.h"
#include "settings/SettingsEnvironment.h"
#include "settings/SettingsPage.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <map>
#include <optional>

class QScrollArea;
class QVBoxLayout;

namespace corvane {

class PageTitle;
class SettingsNavItem;

// The settings section of the main window: the navigation of the eleven pages in three groups on the
// left, the selected page under its title in a scrolling column on the right (at most 720 wide, at the
// left). The selected page is kept in "settings.page" across launches. The view also holds what
// several pages share (permission flags, cameras, presence, the account page's field) and reads it
// again from the system each time the screen is shown, the application becomes active or settings
// arrive from the account, since the user may have changed something outside the application.
// Leaving the screen (hidden with its window, or destroyed when another section is chosen) ends a
// shortcut recording in progress. Main thread only.
class SettingsView final : public QWidget {
    Q_OBJECT

public:
    explicit SettingsView(SettingsEnvironment environment, QWidget* parent = nullptr);
    ~SettingsView() override;

    [[nodiscard]] SettingsPage page() const { return m_page; }
    // Shows the page and stores it at once.
    void setPage(SettingsPage page);

    // Re-reads the permissions, the camera access, the login item, the media choice and the privacy
    // switches. The Dock choice, the login error and the camera list are left as they are.
    void refresh();
    [[nodiscard]] PermissionFlags permissionFlags() const;
    [[nodiscard]] bool missingPermission() const;

    [[nodiscard]] SettingsNavItem* navItem(SettingsPage page) const;
    [[nodiscard]] QList<SettingsNavItem*> navItems() const { return m_navOrder; }
    [[nodiscard]] QWidget* navigation() const { return m_navigation; }
    [[nodiscard]] QWidget* contentColumn() const { return m_column; }
    [[nodiscard]] QString pageTitle() const;
    // The selected page's body; null for a page that shows its title alone.
    [[nodiscard]] QWidget* content() const { return m_content; }
    [[nodiscard]] SettingsEnvironment& environment() { return m_environment; }

    // Shared state. Each setter signals stateChanged() only on a real change.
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

    static constexpr int navigationWidth = 210;
    static constexpr int navigationSpacing = 2;
    static constexpr int navigationHorizontalInset = 12;
    static constexpr int navigationVerticalInset = 36;
    static constexpr int groupLabelInset = 10;
    static constexpr int groupLabelBelow = 6;
    static constexpr int groupLabelAbove = 18;
    static constexpr int contentHorizontalInset = 40;
    static constexpr int contentTop = 12;
    static constexpr int contentBottom = 36;
    static constexpr int contentSpacing = 24;
    static constexpr int contentMaximumWidth = 720;

Q_SIGNALS:
    void pageChanged(corvane::SettingsPage page);
    // Any of the shared state above changed.
    void stateChanged();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* buildNavigation();
    void showPage(SettingsPage page);
    void showContent();
    [[nodiscard]] QWidget* makeContent(SettingsPage page);
    void updateNavigation();
    void readCamerasSoon();
    void readCameraAccess();
    void endShortcutRecording();
    void changed();

    SettingsEnvironment m_environment;
    SettingsPage m_page;
    QWidget* m_navigation = nullptr;
    std::map<SettingsPage, SettingsNavItem*> m_navItems;
    QList<SettingsNavItem*> m_navOrder;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_column = nullptr;
    QVBoxLayout* m_columnLayout = nullptr;
    PageTitle* m_title = nullptr;
    QPointer<QWidget> m_content;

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
