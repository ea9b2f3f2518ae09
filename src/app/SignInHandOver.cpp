/*
 * Takes a sign-in request out of the environment and carries it through against the backend.
 * takeFromEnvironment builds the value and clears the variables; run then awaits an optional
 * sign-up and, unless that already settles the matter, a sign-in. Failures end in the log, so the
 * caller gets no result from the task.
 */
#include "app/SignInHandOver.h"

#include "backend/Account.h"
#include "backend/client/BackendAuth.h"
#include "foundation/Log.h"

#include <QFile>

using namespace Qt::StringLiterals;

namespace corvane {

std::optional<SignInHandOver> SignInHandOver::takeFromEnvironment(QString* problem)
{
    const QString email = qEnvironmentVariable("CORVANE_EMAIL").trimmed().toLower();
    const QString passwordFile = qEnvironmentVariable("CORVANE_PASSWORD_FILE");
    const QString name = qEnvironmentVariable("CORVANE_SIGN_UP_NAME").trimmed();
    const bool signUp = qEnvironmentVariableIsSet("CORVANE_SIGN_UP_NAME");
    // Cleared before the checks below, so the early returns leave nothing behind for child
    // processes either.
    for (const char* variable : {"CORVANE_EMAIL", "CORVANE_PASSWORD_FILE", "CORVANE_SIGN_UP_NAME"})
        qunsetenv(variable);
    if (email.isEmpty())
        return std::nullopt;
    QFile file(passwordFile);
    if (passwordFile.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        if (problem)
            *problem = u"app: CORVANE_EMAIL needs CORVANE_PASSWORD_FILE naming a readable file"_s;
        return std::nullopt;
    }
    QByteArray password = file.readLine();
    // Only line endings go: "pass \r\n" becomes "pass ", since a space may belong to the password.
    while (password.endsWith('\n') || password.endsWith('\r'))
        password.chop(1);
    SignInHandOver handOver{email, QString::fromUtf8(password), std::nullopt};
    // Decided by the variable being set, so an empty name still asks for a sign-up.
    if (signUp)
        handOver.signUpName = name;
    return handOver;
}

QCoro::Task<> SignInHandOver::run(Account& account, BackendAuth& auth) const
{
    const SignInHandOver self = *this;  // the caller's copy may be gone after an await
    if (self.signUpName) {
        const Result<bool> created = co_await account.signUp(*self.signUpName, self.email, self.password);
        if (created.ok() && created.value()) {
            Log::info(u"app: account created; open the confirmation link from the e-mail to sign in"_s);
            co_return;
        }
        if (created.ok())
            co_return;  // signed in at once
        const QString code = created.error().serviceCode;
        // An address that already has an account falls through to the plain sign-in below; other
        // errors stop here.
        if (code != u"user_already_exists"_s && code != u"email_exists"_s) {
            Log::error(u"app: sign-up failed: "_s + Account::message(created.error()));
            co_return;
        }
    }
    const Result<AuthSession> session = co_await auth.signIn(self.email, self.password);
    if (!session.ok())
        Log::error(u"app: sign-in failed: "_s + Account::message(session.error()));
}

}  // namespace corvane
