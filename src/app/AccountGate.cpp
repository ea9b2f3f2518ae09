/*
 * Shows one child widget at a time, chosen from the account's status and whether a new password is
 * needed. Both account signals lead to update(), which asks wanted() for the state and swaps the
 * child only when that state differs from the one shown.
 */
#include "app/AccountGate.h"

#include "app/AccountAccess.h"
#include "app/AuthView.h"
#include "ui/Theme.h"

#include <QPainter>

using namespace Qt::StringLiterals;

namespace corvane {

namespace {

// The plain surface colour shown while the account is loading.
class SurfaceFill final : public QWidget {
public:
    explicit SurfaceFill(QWidget* parent) : QWidget(parent) { setObjectName(u"loading"_s); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        paintOpaqueSurface(painter, this);
    }
};

}  // namespace

AccountGate::AccountGate(AccountAccess& account, MainFactory makeMain, QWidget* parent)
    : QWidget(parent), m_account(account), m_makeMain(std::move(makeMain))
{
    connect(&account, &AccountAccess::statusChanged, this, &AccountGate::update);
    connect(&account, &AccountAccess::needsNewPasswordChanged, this, &AccountGate::update);
    m_shown = wanted();
    // With no content yet, update() builds the first child even though the state already matches,
    // and skips contentAboutToChange.
    update();
}

AccountGate::Shown AccountGate::wanted() const
{
    switch (m_account.status()) {
    case Account::Status::Loading: return Shown::Loading;
    case Account::Status::SignedOut: return Shown::SignIn;
    case Account::Status::SignedIn: return m_account.needsNewPassword() ? Shown::NewPassword : Shown::Main;
    }
    return Shown::Loading;
}

void AccountGate::update()
{
    const Shown next = wanted();
    if (m_content && next == m_shown)
        return;
    m_shown = next;
    if (m_content)
        Q_EMIT contentAboutToChange();
    // The QPointer turns null with the delete, so a resizeEvent before the new child is assigned
    // finds nothing to resize.
    delete m_content;
    switch (next) {
    case Shown::Loading: m_content = new SurfaceFill(this); break;
    case Shown::SignIn:
    case Shown::NewPassword: m_content = new AuthView(m_account, this); break;
    case Shown::Main: m_content = m_makeMain(this); break;
    }
    // No layout manages the child, so it is sized by hand here and in resizeEvent().
    m_content->setGeometry(rect());
    m_content->show();
    Q_EMIT contentChanged();
}

void AccountGate::accountLinkFailed(const QVariant& object)
{
    // While loading or signed in the cast gives null and the message is dropped.
    if (auto* auth = qobject_cast<AuthView*>(m_content.data()))
        auth->accountLinkFailed(object);
}

void AccountGate::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_content)
        m_content->setGeometry(rect());
}

}  // namespace corvane
