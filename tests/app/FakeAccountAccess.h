/*
 * Stands in for the account behind the sign-in screens, without a backend. Each submission first
 * records its call, then waits if held, and only then reads the prepared outcome, so a test can
 * look at the working state and still choose the answer before release().
 */
#pragma once

#include "app/AccountAccess.h"

#include <QCoroSignal>
#include <QStringList>

namespace corvane::test {

// An account whose state the test sets and whose submissions answer what the test prepared; with
// `hold` set, a submission waits until release() is called.
class FakeAccountAccess final : public AccountAccess {
    Q_OBJECT

public:
    Account::Status currentStatus = Account::Status::SignedOut;
    bool pendingPassword = false;
    bool hold = false;
    QStringList calls;  // "signIn <email> <password>", ...
    // Shared by all four submissions and not cleared by use: while set, each of them answers with
    // it.
    std::optional<Error> failure;
    bool needsConfirmation = true;

    void setStatus(Account::Status status)
    {
        // Stored before the signal goes out, so a slot that calls status() already sees the new
        // value.
        currentStatus = status;
        Q_EMIT statusChanged();
    }
    void setNeedsNewPassword(bool needed)
    {
        pendingPassword = needed;
        Q_EMIT needsNewPasswordChanged();
    }
    void release() { Q_EMIT released(); }

    Account::Status status() const override { return currentStatus; }
    bool needsNewPassword() const override { return pendingPassword; }

    QCoro::Task<Result<Done>> signIn(QString email, QString password) override
    {
        calls.append(u"signIn "_qs + email + u' ' + password);
        co_await waitIfHeld();
        if (failure)
            co_return *failure;
        co_return Done{};
    }
    QCoro::Task<Result<bool>> signUp(QString name, QString email, QString password) override
    {
        calls.append(u"signUp "_qs + name + u' ' + email + u' ' + password);
        co_await waitIfHeld();
        if (failure)
            co_return *failure;
        co_return needsConfirmation;
    }
    QCoro::Task<Result<Done>> sendPasswordReset(QString email) override
    {
        calls.append(u"reset "_qs + email);
        co_await waitIfHeld();
        if (failure)
            co_return *failure;
        co_return Done{};
    }
    QCoro::Task<Result<Done>> setNewPassword(QString password) override
    {
        calls.append(u"newPassword "_qs + password);
        co_await waitIfHeld();
        if (failure)
            co_return *failure;
        // Goes through the setter so that listeners hear of the change before the caller gets its
        // result. After a failure this is not reached and the password stays pending.
        setNeedsNewPassword(false);
        co_return Done{};
    }

Q_SIGNALS:
    void released();

private:
    QCoro::Task<> waitIfHeld()
    {
        // Wakes only submissions already waiting when release() is called. `hold` stays set, so a
        // later submission waits for another release().
        if (hold)
            co_await qCoro(this, &FakeAccountAccess::released);
    }
};

}  // namespace corvane::test
