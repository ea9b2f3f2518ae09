#pragma once

#include "settings/SettingsPage.h"

#include <QObject>

#include <functional>

class QSystemTrayIcon;

namespace corvane {

class Account;
class AppRouter;
class InvocationCoordinator;
class MenuBarContent;
class NotetakerControl;
class RecordingController;
struct MenuCommands;
struct MenuState;

// The tray icon and its menu, kept in step with the account and the coordinator. Main thread only.
class TrayIcon final : public QObject {
    Q_OBJECT

public:
    // notetaker: read each time the menu opens; without one its item stays disabled.
    TrayIcon(Account& account, InvocationCoordinator& coordinator, AppRouter& router,
             std::function<void()> showMainWindow, NotetakerControl* notetaker = nullptr, QObject* parent = nullptr);
    ~TrayIcon() override;

    [[nodiscard]] MenuBarContent& content() { return *m_content; }
    // The recording items follow the controller and act on it; until then they are unavailable.
    void followRecording(RecordingController& recording);

private:
    [[nodiscard]] MenuState currentState() const;
    void scheduleUpdate();

    Account& m_account;
    InvocationCoordinator& m_coordinator;
    NotetakerControl* m_notetaker;
    MenuBarContent* m_content;
    QSystemTrayIcon* m_icon;
    bool m_updateScheduled = false;
    RecordingController* m_recording = nullptr;
};

// The recording items of the menu as the controller stands, and what they do to it.
void fillRecording(MenuState& state, const RecordingController& recording);
void connectRecording(MenuCommands& commands, RecordingController& recording);
// The items that lead into Settings open it on their page, as the rest of the application does.
void useSettings(MenuCommands& commands, std::function<void(SettingsPage)> openSettings);

}  // namespace corvane
