#pragma once

#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <functional>

namespace corvane {

class AccountAccess;

// Keeps everything behind the sign-in: the surface colour while the account loads, the sign-in
// screens while signed out or while a reset link waits for a new password, else the signed-in
// content. Each change of what shows builds it afresh.
class AccountGate final : public QWidget {
    Q_OBJECT

public:
    enum class Shown { Loading, SignIn, NewPassword, Main };

    using MainFactory = std::function<QWidget*(QWidget* parent)>;

    AccountGate(AccountAccess& account, MainFactory makeMain, QWidget* parent = nullptr);

    [[nodiscard]] Shown shown() const { return m_shown; }
    [[nodiscard]] QWidget* content() const { return m_content; }

    // A sign-in or reset link failed: the sign-in screens, when they show, take the message.
    void accountLinkFailed(const QVariant& object);

Q_SIGNALS:
    // Before the content shown goes, with what its children hold; then after the new one shows.
    void contentAboutToChange();
    void contentChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void update();
    [[nodiscard]] Shown wanted() const;

    AccountAccess& m_account;
    MainFactory m_makeMain;
    Shown m_shown = Shown::Loading;
    QPointer<QWidget> m_content;
};

}  // namespace corvane
