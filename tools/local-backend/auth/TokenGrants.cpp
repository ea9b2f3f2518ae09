/*
 * Serves the token endpoint: it turns a password, a refresh token or a PKCE code into a session
 * reply. Password and PKCE sign-ins meet in openSession, which creates a new session, while a
 * refresh keeps its session and only swaps the token. Each grant does its writes under the
 * database lock in one transaction and commits before returning. Failures leave as AuthError
 * exceptions, so the success reply is written in a single place.
 */
#include "auth/TokenGrants.h"

#include "Services.h"
#include "auth/AuthError.h"
#include "auth/AuthRequests.h"
#include "auth/AuthTokens.h"
#include "auth/EmailFlows.h"
#include "data/Crypto.h"
#include "data/Database.h"

#include <QRegularExpression>

namespace corvane::localbackend {

namespace {

// Shared by every way a password sign-in can fail on its credentials, so the reply does not reveal
// which part was wrong.
AuthError invalidCredentials()
{
    return AuthError(400, QStringLiteral("invalid_credentials"), QStringLiteral("Invalid login credentials"));
}

// Covers an unknown code, a flow without a challenge and a flow whose user is gone, all with the
// same answer.
AuthError flowStateNotFound()
{
    return AuthError(404, QStringLiteral("flow_state_not_found"),
                     QStringLiteral("invalid flow state, no valid flow state found"));
}

}  // namespace

TokenGrants::TokenGrants(Services& services, AuthStore& store, const AuthTokens& tokens, AuthRequests& requests,
                         EmailFlows& flows)
    : m_services(services), m_store(store), m_tokens(tokens), m_requests(requests), m_flows(flows)
{
}

void TokenGrants::handle(const httplib::Request& request, httplib::Response& response,
                         const httplib::ContentReader& reader)
{
    // Runs before the body is read, so a request over the limit is turned away without that work.
    m_requests.limitRate(request);
    // The grant type travels in the query string, never in the JSON body.
    const QString grantType = http::parameter(request, "grant_type");
    const QJsonObject body = m_requests.jsonBody(request, response, reader);
    QJsonObject session;
    if (grantType == QLatin1String("password"))
        session = passwordGrant(body);
    else if (grantType == QLatin1String("refresh_token"))
        session = refreshGrant(body);
    else if (grantType == QLatin1String("pkce"))
        session = pkceGrant(body);
    else
        throw AuthError(400, QStringLiteral("invalid_credentials"), QStringLiteral("unsupported_grant_type"));
    http::replyJson(response, 200, session);
}

// The caller must hold the database lock and an open transaction, and must commit afterwards. The
// whole user record is saved here, so changes made to it beforehand, such as those from
// EmailFlows::finish, are stored along with the sign-in time.
QJsonObject TokenGrants::openSession(UserRecord& user, const QString& method, Micros now)
{
    user.lastSignInAt = now;
    user.updatedAt = now;
    m_store.updateUser(user);
    const QString sessionId = m_store.createSession(user.id, method, now);
    // The empty parent hash marks the first token of a session; refreshGrant passes the hash of
    // the token being replaced.
    const QString refreshToken = m_store.issueRefreshToken(sessionId, QString(), now);
    return m_tokens.sessionJson(user, AuthTokens::SessionInfo{sessionId, method, refreshToken});
}

// Made on first use and then kept, with call_once guarding against simultaneous requests. The
// password behind it is random and is not kept, so the hash serves only to give verifyPassword
// something to work on.
const QByteArray& TokenGrants::decoyHash()
{
    std::call_once(m_decoyOnce, [this] { m_decoyHash = crypto::hashPassword(crypto::randomBytes(16).toHex()).value_or(QByteArray()); });
    return m_decoyHash;
}

QJsonObject TokenGrants::passwordGrant(const QJsonObject& body)
{
    const QString email = body.value(QLatin1String("email")).toString().trimmed().toLower();
    const QString password = body.value(QLatin1String("password")).toString();
    if (email.isEmpty())
        throw AuthError::validation(QStringLiteral("missing email or phone"));

    // The lock is held just for this lookup, and the check below works on a copy of the record.
    std::optional<UserRecord> user;
    {
        const auto lock = m_services.database.lock();
        user = m_store.userByEmail(email);
    }
    // Hashing happens outside the lock (it takes a tenth of a second by design), and an unknown address
    // costs the same as a wrong password, so timing tells nothing about who has an account.
    const bool matches = [&] {
        // Lives until the lambda returns, so the slot is given back before the database lock is
        // taken again. If none can be had, the request fails as busy and no hashing is done.
        const crypto::PasswordSlot slot;
        if (!slot.acquired())
            throw AuthError::busy();
        const QByteArray& hash = user && !user->passwordHash.isEmpty() ? user->passwordHash : decoyHash();
        return crypto::verifyPassword(hash, password.toUtf8());
    }();
    // Tested only after the hashing, so a missing user, a user without a password and an empty
    // password all go through the same work first.
    if (!user || user->passwordHash.isEmpty() || !matches || password.isEmpty())
        throw invalidCredentials();
    // Comes after the password check, so only someone who knows the password learns that the
    // address is unconfirmed.
    if (!user->isConfirmed())
        throw AuthError(400, QStringLiteral("email_not_confirmed"), QStringLiteral("Email not confirmed"));

    const auto lock = m_services.database.lock();
    Database::Transaction transaction(m_services.database);
    // Read afresh because the record may have changed while the lock was released. openSession
    // saves the whole record, so passing it the earlier copy would overwrite such changes.
    auto current = m_store.userById(user->id);
    if (!current || current->passwordHash != user->passwordHash)
        throw invalidCredentials();  // the password changed while it was being checked
    QJsonObject session = openSession(*current, QStringLiteral("password"), nowMicros());
    transaction.commit();
    // A weak password does not stop the sign-in: the session is already committed, and the finding
    // is only reported, with null meaning there is none.
    const auto weak = m_requests.weakPassword(password);
    session.insert(QStringLiteral("weak_password"), weak ? QJsonValue(*weak) : QJsonValue(QJsonValue::Null));
    return session;
}

QJsonObject TokenGrants::refreshGrant(const QJsonObject& body)
{
    const QString token = body.value(QLatin1String("refresh_token")).toString();
    if (token.isEmpty())
        throw AuthError::oauth(QStringLiteral("invalid_request"), QStringLiteral("refresh_token required"));

    // The lock spans both lookup and replacement. Of two requests with the same token, the second
    // therefore finds it revoked instead of both receiving a successor.
    const auto lock = m_services.database.lock();
    Database::Transaction transaction(m_services.database);
    const auto record = m_store.refreshToken(token);
    if (!record)
        throw AuthError(400, QStringLiteral("refresh_token_not_found"),
                        QStringLiteral("Invalid Refresh Token: Refresh Token Not Found"));
    const auto session = m_store.session(record->sessionId);
    if (!session)
        throw AuthError(400, QStringLiteral("session_not_found"),
                        QStringLiteral("Invalid Refresh Token: No Valid Session Found"));
    if (record->revoked) {
        // A spent token presented again: someone else may hold a copy, so the session ends for all.
        m_store.deleteSession(session->id);
        // The commit has to precede the throw, or the deletion would be lost when the transaction
        // is left by the exception.
        transaction.commit();
        throw AuthError(400, QStringLiteral("refresh_token_already_used"),
                        QStringLiteral("Invalid Refresh Token: Already Used"));
    }
    auto user = m_store.userById(session->userId);
    if (!user)
        throw AuthError(400, QStringLiteral("session_not_found"),
                        QStringLiteral("Invalid Refresh Token: No Valid Session Found"));
    const Micros now = nowMicros();
    // The old token is marked revoked and not deleted, which is how a replay is told from an
    // unknown token. If A was exchanged for B and A is presented again, the session is deleted and
    // B stops working too.
    m_store.revokeRefreshToken(record->tokenHash);
    const QString next = m_store.issueRefreshToken(session->id, record->tokenHash, now);
    m_store.touchSession(session->id, now);
    transaction.commit();
    // The method stays the one the session was opened with, so a refreshed token still says how
    // the user signed in.
    return m_tokens.sessionJson(*user, AuthTokens::SessionInfo{session->id, session->method, next});
}

QJsonObject TokenGrants::pkceGrant(const QJsonObject& body)
{
    const QString authCode = body.value(QLatin1String("auth_code")).toString();
    const QString verifier = body.value(QLatin1String("code_verifier")).toString();
    if (authCode.isEmpty() || verifier.isEmpty())
        throw AuthError::validation(
            QStringLiteral("invalid request: both auth code and code verifier should be non-empty"));
    // Checked before the database is touched. A static expression is compiled once and reused
    // across calls.
    static const QRegularExpression verifierShape(QStringLiteral("^[A-Za-z0-9._~-]{43,128}$"));
    if (!verifierShape.match(verifier).hasMatch())
        throw AuthError::validation(QStringLiteral("code verifier has to be between 43 and 128 characters of [A-Za-z0-9-._~]"));

    const auto lock = m_services.database.lock();
    Database::Transaction transaction(m_services.database);
    const auto flow = m_store.flowByCode(authCode);
    if (!flow || !flow->isPkce())
        throw flowStateNotFound();
    const Micros now = nowMicros();
    // Counted from the opening of the link, or from the flow's creation if no opening was
    // recorded. With the 300 s lifetime, a flow created at 0 and opened at 1000 s can be exchanged
    // up to and including 1300 s.
    if (now - flow->codeIssuedAt.value_or(flow->createdAt) > EmailFlows::codeLifetime) {
        m_store.deleteFlow(flow->id);
        // The expired flow is removed for good before the error is thrown.
        transaction.commit();
        throw AuthError(422, QStringLiteral("flow_state_expired"), QStringLiteral("invalid flow state, flow state has expired"));
    }
    // Only "plain" compares the verifier directly; any other stored method is treated as SHA-256
    // in base64url. The shape check above guarantees ASCII, so the Latin-1 conversion loses
    // nothing.
    const QString computed = flow->codeChallengeMethod == QLatin1String("plain")
                                 ? verifier
                                 : QString::fromLatin1(crypto::base64UrlEncode(crypto::sha256(verifier.toLatin1())));
    if (!crypto::constantTimeEquals(computed.toLatin1(), flow->codeChallenge.toLatin1()))
        throw AuthError(400, QStringLiteral("bad_code_verifier"),
                        QStringLiteral("code challenge does not match previously saved code verifier"));
    auto user = m_store.userById(flow->userId);
    if (!user)
        throw flowStateNotFound();
    // The code only ever reached the user's mailbox, so exchanging it completes the link as opening it would.
    m_flows.finish(*user, *flow, now);
    // Deleting the flow makes the code work once. It shares the transaction with the new session,
    // so the code is not spent without a session being stored. The local copy of the flow stays
    // valid, and its kind is still read below.
    m_store.deleteFlow(flow->id);
    QJsonObject session = openSession(
        *user, flow->kind == QLatin1String("recovery") ? QStringLiteral("recovery") : QStringLiteral("otp"), now);
    transaction.commit();
    return session;
}

}  // namespace corvane::localbackend
