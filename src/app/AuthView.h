#pragma once

#include <QAbstractButton>
#include <QCoroTask>
#include <QLineEdit>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <optional>

class QLabel;
class QPainter;
class QTimer;
class QVBoxLayout;

namespace corvane {

class AccountAccess;
class ThemedLabel;

// A password or address field of the sign-in screens: larger than the kit's field, on the raised
// surface with a thin border.
class AuthLineEdit final : public QLineEdit {
    Q_OBJECT

public:
    explicit AuthLineEdit(QWidget* parent = nullptr);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void applyColours();
};

// The one primary button of a sign-in form: a full-width accent capsule; while working it shows a
// spinner over its invisible title and keeps its size.
class AuthPrimaryButton final : public QAbstractButton {
    Q_OBJECT

public:
    explicit AuthPrimaryButton(QWidget* parent = nullptr);
    void setWorking(bool working);
    [[nodiscard]] bool isWorking() const { return m_working; }
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_working = false;
    int m_spinnerPhase = 0;
    QTimer* m_spinner;
};

// The sign-in screens: sign in, create an account, ask for a reset link, the two "Check your email"
// confirmations, and the new-password form a reset link opens.
class AuthView final : public QWidget {
    Q_OBJECT

public:
    enum class Step { SignIn, SignUp, ForgotPassword, CheckEmail, ResetSent };

    explicit AuthView(AccountAccess& account, QWidget* parent = nullptr);

    [[nodiscard]] Step step() const { return m_step; }
    // The address a confirmation names, on the two "Check your email" steps.
    [[nodiscard]] QString sentTo() const { return m_sentTo; }
    [[nodiscard]] std::optional<QString> error() const { return m_error; }
    [[nodiscard]] bool isWorking() const { return m_working; }
    [[nodiscard]] QString title() const;
    [[nodiscard]] std::optional<QString> subtitle() const;
    [[nodiscard]] bool validEmail() const;
    // Whether the shown form's primary button may be pressed (before the working state).
    [[nodiscard]] bool primaryEnabled() const;

    [[nodiscard]] QLineEdit* nameField() const { return m_name; }
    [[nodiscard]] QLineEdit* emailField() const { return m_email; }
    [[nodiscard]] QLineEdit* passwordField() const { return m_password; }
    [[nodiscard]] AuthPrimaryButton* primaryButton() const { return m_primary; }
    // A link of the shown step by its title, or null.
    [[nodiscard]] QAbstractButton* link(const QString& title) const;

    // A sign-in or reset link failed; a string object is the message to show.
    void accountLinkFailed(const QVariant& object);

    static constexpr int passwordMinimum = 8;
    static constexpr int columnWidth = 340;
    static constexpr int columnSpacing = 22;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // Typing begins in the first field of the shown form, unless one of its fields has the keyboard.
    void focusFirstField();
    // Two steps with an address are the same step only for the same address.
    void setStep(Step step, const QString& address = {});
    void refresh();
    void submit();
    QCoro::Task<> run();
    [[nodiscard]] QString normalisedEmail() const;
    [[nodiscard]] bool showsNewPassword() const;

    AccountAccess& m_account;
    Step m_step = Step::SignIn;
    QString m_sentTo;
    std::optional<QString> m_error;
    bool m_working = false;

    QWidget* m_column;
    ThemedLabel* m_title;
    ThemedLabel* m_subtitle;
    QLabel* m_errorLine;
    QWidget* m_nameRow;
    QWidget* m_emailRow;
    QWidget* m_passwordRow;
    QLabel* m_passwordLabel;
    QWidget* m_passwordHint;
    QLineEdit* m_name;
    QLineEdit* m_email;
    QLineEdit* m_password;
    AuthPrimaryButton* m_primary;
    QWidget* m_signInLinks;
    QAbstractButton* m_forgot;
    QAbstractButton* m_create;
    QAbstractButton* m_haveAccount;
    QAbstractButton* m_back;
};

// The surface colour over an opaque base: the sign-in screens and the loading fill.
void paintOpaqueSurface(QPainter& painter, const QWidget* widget);

// Characters as the user sees them (grapheme clusters).
[[nodiscard]] int graphemeCount(const QString& text);
// The rule of the sign-in forms: trimmed and lower-cased, split at "@" without empty pieces, exactly
// two pieces and a "." in the second.
[[nodiscard]] bool isValidEmail(const QString& email);

}  // namespace corvane
