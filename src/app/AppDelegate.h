#pragma once

#include "app/AppSection.h"
#include "settings/SettingsPage.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <optional>

namespace corvane {

class AppParts;
class AppRouter;

// The start-up: the launch sequence, the sign-in hook that starts the services once and sync on every
// sign-in, the links the application is opened with, and the orderly quit. Lives for the process on
// the main thread.
class AppDelegate final : public QObject {
    Q_OBJECT

public:
    static inline const QString quitReason = QStringLiteral("app fechou");

    AppDelegate(AppParts& parts, AppRouter& router, QObject* parent = nullptr);
    ~AppDelegate() override;

    void applicationDidFinishLaunching();
    // Links the application was opened with, as given on the command line or by a second launch.
    // Only the exact scheme "corvane" is taken.
    void openUrls(const QStringList& urls);
    // A second launch's arguments: its links, or nothing, which brings the main window back.
    void handleLaunchArguments(const QStringList& arguments);
    // Runs on the way out (aboutToQuit): a running recording is saved, pending edits are written, then a
    // running note is finished.
    void applicationWillTerminate();
    // Shows a section of the main window from outside it, reopening the window when it was closed.
    void openSection(AppSection section);
    // Shows the settings screen on this page.
    void openSettings(SettingsPage page);

    [[nodiscard]] bool servicesStarted() const { return m_servicesStarted; }
    // The user synchronisation last started for in this process.
    [[nodiscard]] const std::optional<QUuid>& syncedUser() const { return m_syncedUser; }

    [[nodiscard]] static bool isAppLink(const QString& text);

Q_SIGNALS:
    // A sign-in link failed; the message is the sentence the sign-in screens show.
    void accountLinkFailed(const QString& message);

private:
    void signedIn();
    void startServices();
    void remotePreferencesChanged();
    QCoro::Task<> handleLink(QUrl url);

    AppParts& m_parts;
    AppRouter& m_router;
    bool m_servicesStarted = false;
    std::optional<QUuid> m_syncedUser;
};

}  // namespace corvane
