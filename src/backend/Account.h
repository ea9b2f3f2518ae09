#pragma once

#include "backend/client/AuthEvent.h"
#include "backend/client/AuthUser.h"
#include "foundation/Result.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace corvane {

class AuthEventStream;
class BackendAuth;
class TokenRefresher;
class Workspace;

// Who is signed in: the account status, the user's record and whether a recovery link waits for a new
// password, following the backend client's auth events; and the account operations of the sign-in
// and settings screens. One instance for the life of the process, on the GUI thread.
class Account final : public QObject {
    Q_OBJECT
    Q_PROPERTY(Status status READ status NOTIFY statusChanged)
    Q_PROPERTY(bool needsNewPassword READ needsNewPassword NOTIFY needsNewPasswordChanged)
    Q_PROPERTY(QString name READ name NOTIFY userChanged)

public:
    enum class Status { Loading, SignedOut, SignedIn };
    Q_ENUM(Status)

    Account(BackendAuth& auth, TokenRefresher& refresher, Workspace& workspace, QObject* parent = nullptr);
    ~Account() override;

    [[nodiscard]] Status status() const { return m_status; }
    [[nodiscard]] const std::optional<AuthUser>& user() const { return m_user; }
    [[nodiscard]] bool needsNewPassword() const { return m_needsNewPassword; }
    // "full_name" of the user metadata; empty without a user or when it is not a string.
    [[nodiscard]] QString name() const;

    // The sign-in hook: called on every transition into SignedIn. Set once, before start().
    std::function<void()> onSignedIn;

    // Starts following the auth events; the first one settles the status.
    void start();

    // True when the e-mail must be confirmed before the account can be used.
    [[nodiscard]] QCoro::Task<Result<bool>> signUp(QString name, QString email, QString password);
    [[nodiscard]] QCoro::Task<Result<Done>> sendPasswordReset(QString email);
    [[nodiscard]] QCoro::Task<Result<Done>> setNewPassword(QString password);
    [[nodiscard]] QCoro::Task<Result<Done>> updateName(QString name);
    // Completes an e-mail link: none on success, else the sentence to show.
    [[nodiscard]] QCoro::Task<std::optional<QString>> handle(QUrl url);
    // Ends every session of the user, then starts the application afresh. The session kept on this
    // computer is gone even when the service can't be reached.
    [[nodiscard]] QCoro::Task<> signOut();

    // The user's sentence for an error of any operation above or of the sign-in screen.
    [[nodiscard]] static QString message(const Error& error);

    static inline const QString resetLinkFailed = QStringLiteral("This link didn't work. Ask for a new one below.");
    static inline const QString confirmLinkFailed =
        QStringLiteral("We couldn't finish from the link. Sign in with your email and password.");

Q_SIGNALS:
    void statusChanged(corvane::Account::Status status);
    void userChanged();
    void needsNewPasswordChanged(bool needsNewPassword);

private:
    QCoro::Task<> follow(AuthEventStream* stream);
    void apply(AuthEvent event, const std::optional<AuthSession>& session);
    void setStatus(Status status);
    void setUser(std::optional<AuthUser> user);
    void setNeedsNewPassword(bool needed);

    BackendAuth& m_auth;
    TokenRefresher& m_refresher;
    Workspace& m_workspace;
    std::unique_ptr<AuthEventStream> m_events;
    Status m_status = Status::Loading;
    std::optional<AuthUser> m_user;
    bool m_needsNewPassword = false;
};

}  // namespace corvane
