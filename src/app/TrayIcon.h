#pragma once

#include <QObject>

class QSystemTrayIcon;

namespace corvane {

class Account;
class AppRouter;
class InvocationCoordinator;
class MenuBarContent;
class NotetakerControl;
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

private:
    [[nodiscard]] MenuState currentState() const;
    void scheduleUpdate();

    Account& m_account;
    InvocationCoordinator& m_coordinator;
    NotetakerControl* m_notetaker;
    MenuBarContent* m_content;
    QSystemTrayIcon* m_icon;
    bool m_updateScheduled = false;
};

}  // namespace corvane
