/*
 * Forwards the account screens' requests to the account and the backend client, and relays the
 * account's two change signals as its own. Password sign-in goes to the client; the other three
 * submissions hand back the account's own task.
 */
#include "app/AccountAccess.h"

#include "backend/client/BackendAuth.h"

namespace corvane {

LiveAccountAccess::LiveAccountAccess(Account& account, BackendAuth& auth, QObject* parent)
    : AccountAccess(parent), m_account(account), m_auth(auth)
{
    connect(&account, &Account::statusChanged, this, &AccountAccess::statusChanged);
    connect(&account, &Account::needsNewPasswordChanged, this, &AccountAccess::needsNewPasswordChanged);
}

QCoro::Task<Result<Done>> LiveAccountAccess::signIn(QString email, QString password)
{
    // The session is dropped here: callers get success or the error, and see the new state through
    // statusChanged.
    const Result<AuthSession> session = co_await m_auth.signIn(std::move(email), std::move(password));
    if (!session.ok())
        co_return session.error();
    co_return Done{};
}

QCoro::Task<Result<bool>> LiveAccountAccess::signUp(QString name, QString email, QString password)
{
    return m_account.signUp(std::move(name), std::move(email), std::move(password));
}

QCoro::Task<Result<Done>> LiveAccountAccess::sendPasswordReset(QString email)
{
    return m_account.sendPasswordReset(std::move(email));
}

QCoro::Task<Result<Done>> LiveAccountAccess::setNewPassword(QString password)
{
    return m_account.setNewPassword(std::move(password));
}

}  // namespace corvane
