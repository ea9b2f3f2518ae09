#include "backend/Account.h"

#include "backend/Backend.h"
#include "backend/TokenRefresher.h"
#include "backend/client/AuthEventStream.h"
#include "backend/client/BackendAuth.h"
#include "platform/Workspace.h"

using namespace Qt::StringLiterals;

namespace corvane {

Account::Account(BackendAuth& auth, TokenRefresher& refresher, Workspace& workspace, QObject* parent)
    : QObject(parent), m_auth(auth), m_refresher(refresher), m_workspace(workspace)
{
}

Account::~Account()
{
    // Ends the follow loop: it wakes with no event and returns without touching this object.
    m_events.reset();
}

QString Account::name() const
{
    if (!m_user)
        return {};
    return m_user->userMetadata[u"full_name"_s].stringValue().value_or(QString());
}

void Account::start()
{
    if (m_events)
        return;  // one subscription for the life of the account
    m_events = m_auth.stateChanges();
    follow(m_events.get());  // runs on by itself until the stream ends
}

QCoro::Task<> Account::follow(AuthEventStream* stream)
{
    for (;;) {
        std::optional<AuthStateChange> change = co_await stream->next();
        if (!change)
            co_return;  // the stream (and maybe this account) is gone
        apply(change->event, change->session);
    }
}

void Account::apply(AuthEvent event, const std::optional<AuthSession>& session)
{
    switch (event) {
    case AuthEvent::InitialSession:
    case AuthEvent::SignedIn:
    case AuthEvent::TokenRefreshed:
    case AuthEvent::UserUpdated:
        if (!session) {
            setStatus(Status::SignedOut);
            return;
        }
        setUser(session->user);
        if (m_status != Status::SignedIn) {
            setStatus(Status::SignedIn);
            m_refresher.startRefreshing();
            if (onSignedIn)
                onSignedIn();
        }
        return;
    case AuthEvent::PasswordRecovery:
        setNeedsNewPassword(true);
        return;
    case AuthEvent::SignedOut:
    case AuthEvent::UserDeleted:
        setUser(std::nullopt);
        setNeedsNewPassword(false);
        setStatus(Status::SignedOut);
        m_refresher.stopRefreshing();
        return;
    case AuthEvent::MfaChallengeVerified:
        return;
    }
}

void Account::setStatus(Status status)
{
    if (status == m_status)
        return;
    m_status = status;
    Q_EMIT statusChanged(status);
}

void Account::setUser(std::optional<AuthUser> user)
{
    if (user == m_user)
        return;  // a token refresh usually brings the same record: no repaint
    m_user = std::move(user);
    Q_EMIT userChanged();
}

void Account::setNeedsNewPassword(bool needed)
{
    if (needed == m_needsNewPassword)
        return;
    m_needsNewPassword = needed;
    Q_EMIT needsNewPasswordChanged(needed);
}

QCoro::Task<Result<bool>> Account::signUp(QString name, QString email, QString password)
{
    JSONValue::Object metadata;
    metadata.emplace(u"full_name"_s, JSONValue(name));
    const Result<BackendAuth::SignUpResult> result =
        co_await m_auth.signUp(email, password, std::move(metadata), Backend::confirmRedirect());
    if (!result.ok())
        co_return result.error();
    co_return !result.value().session.has_value();
}

QCoro::Task<Result<Done>> Account::sendPasswordReset(QString email)
{
    co_return co_await m_auth.resetPasswordForEmail(email, Backend::resetRedirect());
}

QCoro::Task<Result<Done>> Account::setNewPassword(QString password)
{
    QPointer guard(this);
    BackendAuth::UserChanges changes;
    changes.password = password;
    const Result<AuthUser> updated = co_await m_auth.updateUser(std::move(changes));
    if (!updated.ok())
        co_return updated.error();
    if (guard)
        setNeedsNewPassword(false);
    co_return Done{};
}

QCoro::Task<Result<Done>> Account::updateName(QString name)
{
    QPointer guard(this);
    BackendAuth::UserChanges changes;
    changes.data.emplace();
    changes.data->emplace(u"full_name"_s, JSONValue(name));
    const Result<AuthUser> updated = co_await m_auth.updateUser(std::move(changes));
    if (!updated.ok())
        co_return updated.error();
    if (guard)
        setUser(updated.value());
    co_return Done{};
}

QCoro::Task<std::optional<QString>> Account::handle(QUrl url)
{
    // Two missing hosts count as equal, one missing host as different.
    const bool isReset = url.host() == Backend::resetRedirect().host();
    QPointer guard(this);
    // A reset link signs in on its way: signed out, the new-password form must be wanted before the
    // signed-in event, or the main window shows for a moment in between.
    const bool askedEarly = isReset && m_status != Status::SignedIn && !m_needsNewPassword;
    if (askedEarly)
        setNeedsNewPassword(true);
    const Result<AuthSession> session = co_await m_auth.sessionFromUrl(url);
    if (!session.ok()) {
        if (guard && askedEarly && m_status != Status::SignedIn)
            setNeedsNewPassword(false);
        co_return isReset ? resetLinkFailed : confirmLinkFailed;
    }
    if (guard && isReset)
        setNeedsNewPassword(true);
    co_return std::nullopt;
}

QCoro::Task<> Account::signOut()
{
    QPointer guard(this);
    // Whatever the service answers, the client removes the stored session before this returns.
    (void)co_await m_auth.signOut();
    if (guard)
        m_workspace.relaunch();
}

QString Account::message(const Error& error)
{
    const QString& code = error.serviceCode;
    if (code == u"invalid_credentials"_s)
        return u"Wrong email or password."_s;
    if (code == u"email_not_confirmed"_s)
        return u"Confirm your email first. We sent you a link when you signed up."_s;
    if (code == u"user_already_exists"_s || code == u"email_exists"_s)
        return u"There's already an account with this email. Sign in instead."_s;
    if (code == u"weak_password"_s)
        return u"Choose a stronger password, with at least 8 characters."_s;
    if (code == u"over_email_send_rate_limit"_s || code == u"over_request_rate_limit"_s)
        return u"Too many tries. Wait a few minutes and try again."_s;
    // Errors the service answered carry its own message; transport failures reached no service.
    if (error.status == 0 && error.isTransient())
        return u"No connection. Check your internet and try again."_s;
    return error.detail;
}

}  // namespace corvane
