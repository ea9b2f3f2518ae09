#pragma once

#include <QWidget>

namespace corvane {

class MenuPicker;
class SettingsGroup;
class SettingsState;
class Switch;

// The general page: starting at login, a taskbar entry beside the tray icon, and the computer's sound
// while the user dictates. The login switch always shows what the desktop reports afterwards, so a
// failed change turns it back and says why under the group.
class GeneralSettings final : public QWidget {
    Q_OBJECT

public:
    explicit GeneralSettings(SettingsState& state, QWidget* parent = nullptr);

    [[nodiscard]] Switch* loginSwitch() const { return m_login; }
    [[nodiscard]] Switch* taskbarSwitch() const { return m_taskbar; }
    [[nodiscard]] MenuPicker* mediaPicker() const { return m_media; }
    [[nodiscard]] SettingsGroup* systemGroup() const { return m_system; }

private:
    void setLaunchesAtLogin(bool on);
    void setShowsInTaskbar(bool on);
    void update();

    SettingsState& m_state;
    Switch* m_login;
    Switch* m_taskbar;
    MenuPicker* m_media;
    SettingsGroup* m_system;
};

}  // namespace corvane
