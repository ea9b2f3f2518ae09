#pragma once

#include <QWidget>

namespace corvane {

class SettingsState;
class Switch;

// The privacy page: whether the application's floating windows, and its main window, are left out of
// its own screenshots and recordings. Both switches go through the window rule, which stores them.
class PrivacySettings final : public QWidget {
    Q_OBJECT

public:
    explicit PrivacySettings(SettingsState& state, QWidget* parent = nullptr);

    [[nodiscard]] Switch* hideWidgetsSwitch() const { return m_hideWidgets; }
    [[nodiscard]] Switch* hideMainWindowSwitch() const { return m_hideMainWindow; }

private:
    void update();

    SettingsState& m_state;
    Switch* m_hideWidgets;
    Switch* m_hideMainWindow;
};

}  // namespace corvane
