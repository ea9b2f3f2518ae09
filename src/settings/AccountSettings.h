#pragma once

#include <QString>
#include <QWidget>

#include <optional>


namespace corvane {

class CorvaneButton;
class CorvaneField;
class SettingRow;
class SettingsGroup;
class SettingsState;

// Why records wait for upload, as the account page says it: the count in plain digits, "item is" or
// "items are", and the sync error. None while nothing waits or nothing failed.
[[nodiscard]] std::optional<QString> syncProblem(int pending, const std::optional<QString>& lastError);
// The sign-out question's message, which says whether a running note goes with it.
[[nodiscard]] QString signOutMessage(bool noteInProgress);

// The account page: the display name (the one setting with a Save button), the e-mail address, a
// warning while records wait for upload after a sync error, and signing out after a confirmation.
// Its field and error live in the settings state, so a name change that returns after the page was
// left still lands there.
class AccountSettings final : public QWidget {
    Q_OBJECT

public:
    explicit AccountSettings(SettingsState& state, QWidget* parent = nullptr);

    // Sends the trimmed name unless it is empty or the name the account already has.
    void saveName();
    [[nodiscard]] bool canSave() const;
    // Opens the sign-out question.
    void askToSignOut();

    [[nodiscard]] CorvaneField* nameField() const { return m_nameField; }
    [[nodiscard]] CorvaneButton* saveButton() const { return m_saveButton; }
    [[nodiscard]] SettingsGroup* profileGroup() const { return m_profile; }
    [[nodiscard]] SettingRow* emailRow() const { return m_emailRow; }
    [[nodiscard]] SettingsGroup* cloudGroup() const { return m_cloud; }
    [[nodiscard]] SettingRow* cloudRow() const { return m_cloudRow; }
    [[nodiscard]] CorvaneButton* signOutButton() const { return m_signOutButton; }
    [[nodiscard]] QWidget* signOutQuestion() const;

    static constexpr int nameFieldWidth = 220;
    static inline const QString signOutTitle = QStringLiteral("Sign out of Corvane?");

protected:
    void showEvent(QShowEvent* event) override;

private:
    void update();
    [[nodiscard]] bool noteInProgress() const;

    SettingsState& m_state;
    CorvaneField* m_nameField;
    CorvaneButton* m_saveButton;
    SettingsGroup* m_profile;
    SettingRow* m_emailRow;
    SettingsGroup* m_cloud;
    SettingRow* m_cloudRow;
    CorvaneButton* m_signOutButton;
};

}  // namespace corvane
