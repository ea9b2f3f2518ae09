#pragma once

#include "app/RootView.h"

#include <QWidget>

class QVBoxLayout;

namespace corvane {

class AccountAccess;
class AccountGate;
class AppRouter;
class ResizeGrips;
class WindowNotice;

// The main window "Corvane": the sign-in gate fills it. Closing it only hides it; the tray menu and a
// second launch bring it back. Frameless once the signed-in content has shown in it, with edges
// that resize it.
class MainWindow final : public QWidget {
    Q_OBJECT

public:
    MainWindow(AppRouter& router, AccountAccess& account, RootEnvironment environment, QWidget* parent = nullptr);

    [[nodiscard]] AccountGate* gate() const { return m_gate; }
    // The title strip and window buttons over the sign-in screens of a frameless window.
    [[nodiscard]] TitleBarArea* signInStrip() const { return m_strip; }
    [[nodiscard]] WindowButtons* signInButtons() const { return m_buttons; }
    // This window replaces one that had shown the signed-in content (a relaunch after a sign-out or
    // another account's sign-in): it keeps that window's dark, frameless look from the start.
    void takeOverStyledWindow(const std::function<void(QWidget*)>& registerMainWindow);
    // Tells the user something about the application itself, above whatever the window shows.
    void showNotice(const QString& title, const QString& message);
    // Takes the notice with this title away, when it is the one shown: its cause has gone.
    void withdrawNotice(const QString& title);
    [[nodiscard]] WindowNotice* notice() const { return m_notice; }

    static constexpr QSize minimumWindowSize{900, 600};
    static constexpr QSize defaultWindowSize{1240, 820};

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeChrome();
    void placeNotice();

    TitleBarArea* m_strip;
    WindowButtons* m_buttons;
    AccountGate* m_gate;
    ResizeGrips* m_grips;
    QVBoxLayout* m_layout;
    WindowNotice* m_notice;
};

}  // namespace corvane
