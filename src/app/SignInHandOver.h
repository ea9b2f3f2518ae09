#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

namespace corvane {

class Account;
class BackendAuth;

// Signing in from the environment, until the sign-in screens exist: CORVANE_EMAIL with the password in
// the file named by CORVANE_PASSWORD_FILE (never on the command line), and CORVANE_SIGN_UP_NAME to
// create the account first. The variables are removed once read, so no program started later (nor
// the relaunch after a sign-out) signs in again.
struct SignInHandOver {
    QString email;
    QString password;
    std::optional<QString> signUpName;

    // Nothing when CORVANE_EMAIL is unset; an error line when the password cannot be read.
    [[nodiscard]] static std::optional<SignInHandOver> takeFromEnvironment(QString* problem);
    // Signs up (when asked) and in; the account learns of the session from the auth events. Reports
    // each outcome to the log.
    [[nodiscard]] QCoro::Task<> run(Account& account, BackendAuth& auth) const;
};

}  // namespace corvane
