#pragma once

#include "backend/Account.h"
#include "foundation/Result.h"

#include <QCoroTask>
#include <QObject>

namespace corvane {

class BackendAuth;

// What the sign-in gate and screens use of the account: its state, and the four submissions.
class AccountAccess : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    [[nodiscard]] virtual Account::Status status() const = 0;
    [[nodiscard]] virtual bool needsNewPassword() const = 0;

    // The password sign-in of the backend client; the account learns of the session by itself.
    [[nodiscard]] virtual QCoro::Task<Result<Done>> signIn(QString email, QString password) = 0;
    // True when the e-mail must be confirmed first.
    [[nodiscard]] virtual QCoro::Task<Result<bool>> signUp(QString name, QString email, QString password) = 0;
    [[nodiscard]] virtual QCoro::Task<Result<Done>> sendPasswordReset(QString email) = 0;
    [[nodiscard]] virtual QCoro::Task<Result<Done>> setNewPassword(QString password) = 0;

Q_SIGNALS:
    void statusChanged();
    void needsNewPasswordChanged();
};

// The application's account and backend client.
class LiveAccountAccess final : public AccountAccess {
    Q_OBJECT

public:
    LiveAccountAccess(Account& account, BackendAuth& auth, QObject* parent = nullptr);

    [[nodiscard]] Account::Status status() const override { return m_account.status(); }
    [[nodiscard]] bool needsNewPassword() const override { return m_account.needsNewPassword(); }
    [[nodiscard]] QCoro::Task<Result<Done>> signIn(QString email, QString password) override;
    [[nodiscard]] QCoro::Task<Result<bool>> signUp(QString name, QString email, QString password) override;
    [[nodiscard]] QCoro::Task<Result<Done>> sendPasswordReset(QString email) override;
    [[nodiscard]] QCoro::Task<Result<Done>> setNewPassword(QString password) override;

private:
    Account& m_account;
    BackendAuth& m_auth;
};

}  // namespace corvane
