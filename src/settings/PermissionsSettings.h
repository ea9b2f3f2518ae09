#pragma once

#include "platform/Permissions.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace corvane {

class CorvaneButton;
class SettingRow;
class SettingsState;
class ThemedLabel;

// One permission: "Granted" with a check mark, else a way to fix it. Where the desktop has a pane
// for it, "Open Settings" opens that pane; where it has none, a short reason and "Check again",
// which reads every permission afresh.
class PermissionRow final : public QWidget {
    Q_OBJECT

public:
    struct Fields {
        QString title;
        QString detail;
        // Why the permission is missing, for a desktop with no pane to open.
        QString reason;
        Permissions::Pane pane;
    };

    PermissionRow(Fields fields, std::function<void()> open, std::function<void()> checkAgain,
                  QWidget* parent = nullptr);

    // canOpen: whether the desktop shows a pane for this permission. absent: why there is nothing to
    // grant on this computer (no such device), shown in place of the rest.
    void setState(bool granted, bool canOpen, const std::optional<QString>& absent = std::nullopt);

    [[nodiscard]] const Fields& fields() const { return m_fields; }
    [[nodiscard]] SettingRow* row() const { return m_row; }
    [[nodiscard]] QWidget* grantedLabel() const { return m_granted; }
    [[nodiscard]] CorvaneButton* openButton() const { return m_open; }
    [[nodiscard]] ThemedLabel* reasonLabel() const { return m_reason; }
    [[nodiscard]] CorvaneButton* checkAgainButton() const { return m_checkAgain; }
    [[nodiscard]] ThemedLabel* absentLabel() const { return m_absent; }

    static constexpr int reasonWidth = 150;

private:
    Fields m_fields;
    SettingRow* m_row;
    QWidget* m_granted;
    CorvaneButton* m_open;
    ThemedLabel* m_reason;
    CorvaneButton* m_checkAgain;
    ThemedLabel* m_absent;
};

// The permissions page: the five permissions the application uses, each as the system answers now.
// The page asks for none of them; it follows the answers as the screen reads them again.
class PermissionsSettings final : public QWidget {
    Q_OBJECT

public:
    explicit PermissionsSettings(SettingsState& state, QWidget* parent = nullptr);

    // In the order shown: microphone, camera, system audio, screen recording, accessibility.
    [[nodiscard]] const QList<PermissionRow*>& rows() const { return m_rows; }

private:
    void update();

    SettingsState& m_state;
    QList<PermissionRow*> m_rows;
};

}  // namespace corvane
