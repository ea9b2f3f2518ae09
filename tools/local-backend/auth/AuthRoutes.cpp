/*
 * Serves the auth endpoints: each handler checks its input through AuthRequests, then works on
 * AuthStore under the database lock and answers with JSON, an empty reply or a redirect. Sign-up,
 * recovery and an e-mail change start a flow in EmailFlows, whose link later arrives at verify(),
 * which finishes it and hands out either a PKCE code or a session. Slow password hashing comes
 * before the lock, and mail goes to the outbox only after the commit. Handlers report refusals by
 * throwing AuthError, except that verify() redirects the browser when a link fails.
 */
#include "auth/AuthRoutes.h"

#include "Options.h"
#include "Services.h"
#include "auth/AuthError.h"
#include "data/Crypto.h"
#include "data/Database.h"
#include "data/Outbox.h"
#include "http/Router.h"
#include "rest/Workspaces.h"

#include <QJsonArray>
#include <QUrlQuery>

namespace corvane::localbackend {

namespace {

using namespace std::placeholders;

// Only the value is encoded; the key goes in as it is, so it must already be fit for a URL, as the
// fixed names used here are.
QString encodedPair(const QString& key, const QString& value)
{
    return key + u'=' + http::percentEncode(value);
}

// Where a failed link sends the browser: the error in the query (PKCE) and in the fragment.
QString failedLinkTarget(const QString& redirect, bool pkce)
{
    // One text serves every kind of failure, so an unknown, mismatched, expired or already used
    // link all look the same to the app.
    const QString error = QStringList{encodedPair(QStringLiteral("error"), QStringLiteral("access_denied")),
                                      encodedPair(QStringLiteral("error_code"), QStringLiteral("otp_expired")),
                                      encodedPair(QStringLiteral("error_description"),
                                                  QStringLiteral("Email link is invalid or has expired"))}
                              .join(u'&');
    // Drops a fragment the redirect already has, since a URL can hold only one: "/cb#old" becomes
    // "/cb" before the error is added.
    const QString base = redirect.left(redirect.indexOf(u'#') < 0 ? redirect.size() : redirect.indexOf(u'#'));
    // For "/cb" the implicit flow gives "/cb#error=...", while PKCE carries the same pairs in the
    // query and again after the #.
    return (pkce ? EmailFlows::withQuery(base, error) : base) + u'#' + error;
}

}  // namespace

// The helpers share one store and keep working on it by reference, so whatever one of them writes
// is seen by the others within the same request.
AuthRoutes::AuthRoutes(Services& services)
    : m_services(services),
      m_store(services.database),
      m_tokens(services.jwt, services.baseUrl + QStringLiteral("/auth/v1"), services.options.jwtExpirySeconds),
      m_requests(services, m_store),
      m_flows(services, m_store),
      m_grants(services, m_store, m_tokens, m_requests, m_flows)
{
}

// The callbacks hold pointers to this object and to m_grants, so the object must stay alive and in
// place for as long as the router can call them.
void AuthRoutes::install(Router& router)
{
    router.post("/auth/v1/signup", std::bind(&AuthRoutes::signUp, this, _1, _2, _3));
    router.post("/auth/v1/token", std::bind(&TokenGrants::handle, &m_grants, _1, _2, _3));
    router.post("/auth/v1/recover", std::bind(&AuthRoutes::recover, this, _1, _2, _3));
    // Opened from an e-mail by a browser, which sends no API key: the link's token is the proof.
    router.get("/auth/v1/verify", std::bind(&AuthRoutes::verify, this, _1, _2), Router::Access::Open);
    router.get("/auth/v1/user", std::bind(&AuthRoutes::getUser, this, _1, _2));
    router.put("/auth/v1/user", std::bind(&AuthRoutes::updateUser, this, _1, _2, _3));
    // The handler type for this verb passes a body reader, which logout() has no use for; the
    // lambda drops it. The DELETE route below does the same.
    router.post("/auth/v1/logout", [this](const httplib::Request& request, httplib::Response& response,
                                          const httplib::ContentReader&) { logout(request, response); });
    router.get("/auth/v1/user/oauth/grants", std::bind(&AuthRoutes::listGrants, this, _1, _2));
    router.remove("/auth/v1/user/oauth/grants", [this](const httplib::Request& request, httplib::Response& response,
                                                       const httplib::ContentReader&) { revokeGrant(request, response); });
}

// Called after the commit, when the database change can no longer be taken back. A failed write is
// therefore only reported on stderr, and the request still succeeds.
void AuthRoutes::appendToOutbox(const QJsonObject& email)
{
    if (!m_services.outbox.append(email))
        std::fprintf(stderr, "local-backend: could not write the outbox\n");
}

// Creates an account, or renews one that was never confirmed. The result depends on confirmEmail:
// with it on, the caller gets the user and a link is mailed; with it off, the caller is signed in
// at once.
void AuthRoutes::signUp(const httplib::Request& request, httplib::Response& response,
                        const httplib::ContentReader& reader)
{
    // Counted before the body is read, so malformed requests use up the limit too.
    m_requests.limitRate(request);
    const QJsonObject body = m_requests.jsonBody(request, response, reader);
    const QString email = body.value(QLatin1String("email")).toString().trimmed().toLower();
    const QString password = body.value(QLatin1String("password")).toString();
    if (email.isEmpty())
        throw AuthError::validation(QStringLiteral("To signup, please provide your email"));
    m_requests.checkEmail(email);
    if (password.isEmpty())
        throw AuthError::validation(QStringLiteral("Signup requires a valid password"));
    m_requests.checkNewPassword(password);
    const QJsonValue data = body.value(QLatin1String("data"));
    // Absent and null both mean no metadata; toObject() below turns either into an empty object.
    // Any other type is refused rather than silently dropped.
    if (!data.isUndefined() && !data.isNull() && !data.isObject())
        throw AuthError::validation(QStringLiteral("data must be a JSON object"));
    const AuthRequests::Pkce pkce = m_requests.pkce(body);
    const QString redirect = m_requests.redirectTo(request);
    // Hashing is slow by design, so it runs before the database lock is taken. The lambda also
    // bounds the slot's lifetime: it is given back as soon as the hash is ready, not held through
    // the rest of the sign-up.
    const auto hash = [&] {
        const crypto::PasswordSlot slot;
        if (!slot.acquired())
            throw AuthError::busy();
        return crypto::hashPassword(password.toUtf8());
    }();
    if (!hash)
        throw AuthError(500, QStringLiteral("unexpected_failure"), QStringLiteral("Could not hash the password"));

    const bool confirm = m_services.options.confirmEmail;
    const auto lock = m_services.database.lock();
    Database::Transaction transaction(m_services.database);
    const Micros now = nowMicros();
    auto existing = m_store.userByEmail(email);
    // With confirmations off, any existing address is refused with 422. With them on, a confirmed
    // address gets the look-alike below, and an unconfirmed one falls through to be renewed. An
    // address without an account skips the whole block.
    if (existing && (existing->isConfirmed() || !confirm)) {
        if (!confirm)
            throw AuthError(422, QStringLiteral("user_already_exists"), QStringLiteral("User already registered"));
        // With confirmations on, a taken address gets a look-alike user: no e-mail, no session, and
        // nothing that tells the caller whether the address has an account.
        UserRecord lookalike;
        // A fresh id on each call and only fields that a new sign-up would have; the record is
        // never stored.
        lookalike.id = crypto::newUuid();
        lookalike.email = email;
        lookalike.userMetadata = data.toObject();
        lookalike.confirmationSentAt = now;
        lookalike.createdAt = lookalike.updatedAt = now;
        http::replyJson(response, 200, m_tokens.userJson(lookalike, false));
        return;
    }

    UserRecord user;
    if (existing) {
        // Still unconfirmed: the newest sign-up decides the password, and only its link stays valid.
        m_flows.checkInterval(*existing, now);
        user = *existing;
        // Removes the earlier sign-up links before a new one is made further down. Other kinds of
        // flow are left alone.
        m_store.deleteFlows(user.id, QStringLiteral("signup"));
    } else {
        // identityId is a second UUID, separate from the user's own id. It is set only here, and a
        // renewed sign-up keeps the one it has.
        user.id = crypto::newUuid();
        user.email = email;
        user.identityId = crypto::newUuid();
        user.createdAt = now;
    }
    user.passwordHash = *hash;
    user.userMetadata = data.toObject();
    user.updatedAt = now;
    if (existing) {
        m_store.updateUser(user);
    } else {
        // The personal workspace is made only together with the user row and in the same
        // transaction, so repeating an unconfirmed sign-up does not add a second workspace.
        m_store.insertUser(user);
        Workspaces(m_services.database).createPersonal(user.id, now);
    }

    // Only a new user gets here, because an existing address was refused above when confirmations
    // are off. No link proves the address, so it is marked as confirmed right away.
    if (!confirm) {
        user.emailConfirmedAt = now;
        user.userMetadata.insert(QStringLiteral("email_verified"), true);
        const QJsonObject session = m_grants.openSession(user, QStringLiteral("password"), now);
        transaction.commit();
        http::replyJson(response, 200, session);
        return;
    }
    // start() returns the message to send, which is held back until the flow it refers to has been
    // committed.
    const QJsonObject email_ = m_flows.start(
        EmailFlows::Start{QStringLiteral("signup"), user.email, user.id, redirect, pkce, QString()}, now);
    // Recorded in the same transaction as the flow. It is one of the times that
    // UserRecord::lastEmailAt() compares.
    user.confirmationSentAt = now;
    m_store.updateUser(user);
    transaction.commit();
    appendToOutbox(email_);
    http::replyJson(response, 200, m_tokens.userJson(user));
}

// Starts a password recovery by mailing a link. Neither the password nor the sessions change here;
// the link leads to verify(), which opens a session of method "recovery".
void AuthRoutes::recover(const httplib::Request& request, httplib::Response& response,
                         const httplib::ContentReader& reader)
{
    m_requests.limitRate(request);
    const QJsonObject body = m_requests.jsonBody(request, response, reader);
    const QString email = body.value(QLatin1String("email")).toString().trimmed().toLower();
    if (email.isEmpty())
        throw AuthError::validation(QStringLiteral("Password recovery requires an email"));
    m_requests.checkEmail(email);
    const AuthRequests::Pkce pkce = m_requests.pkce(body);
    const QString redirect = m_requests.redirectTo(request);

    const auto lock = m_services.database.lock();
    Database::Transaction transaction(m_services.database);
    auto user = m_store.userByEmail(email);
    if (user) {
        const Micros now = nowMicros();
        m_flows.checkInterval(*user, now);
        // Only the newest recovery link stays valid: older ones are deleted before the new flow is
        // started, since deleting afterwards would remove the new one too.
        m_store.deleteFlows(user->id, QStringLiteral("recovery"));
        const QJsonObject mail = m_flows.start(
            EmailFlows::Start{QStringLiteral("recovery"), user->email, user->id, redirect, pkce, QString()}, now);
        user->recoverySentAt = now;
        m_store.updateUser(*user);
        // The commit belongs to this branch alone: for an unknown address nothing was written, so
        // there is nothing to commit and no mail to append.
        transaction.commit();
        appendToOutbox(mail);
    }
    // The same reply whether or not the address has an account.
    http::replyJson(response, 200, QJsonObject{});
}

// Opens an e-mailed link. Every outcome past the rate limit is meant for a browser, so success and
// failure are both 303 redirects. With PKCE the app gets a code to exchange; otherwise it gets the
// session itself in the fragment.
void AuthRoutes::verify(const httplib::Request& request, httplib::Response& response)
{
    m_requests.limitRate(request);
    QString token = http::parameter(request, "token");
    const QString type = http::parameter(request, "type");
    const QString requested = http::parameter(request, "redirect_to");
    // The prefix marks the flow type and is not part of the stored token: "pkce_ab12" is looked up
    // as "ab12".
    const bool pkce = token.startsWith(QLatin1String("pkce_"));
    if (pkce)
        token = token.mid(5);
    // Used only while no matching flow is known. Once one is found, its own redirectTo counts,
    // which was chosen when the flow was started, and the redirect_to in the URL is ignored.
    const QString fallback = m_requests.isAllowedRedirect(requested) ? requested : m_services.siteUrl;
    const auto fail = [&](const QString& redirect) {
        response.status = 303;
        response.set_header("Location", failedLinkTarget(redirect, pkce).toStdString());
    };

    const auto lock = m_services.database.lock();
    Database::Transaction transaction(m_services.database);
    const auto flow = token.isEmpty() ? std::nullopt : m_store.flowByLinkToken(token);
    // The link must agree with the flow in both respects: a recovery token opened with type=signup
    // fails, and so does a PKCE token without its prefix. The flow is not deleted, so the correct
    // link still works afterwards.
    if (!flow || flow->kind != type || flow->isPkce() != pkce) {
        fail(fallback);
        return;
    }
    const Micros now = nowMicros();
    auto user = m_store.userById(flow->userId);
    // A link whose age equals linkLifetime exactly is still accepted. A flow that is too old, or
    // whose user is gone, can never succeed, so it is deleted and that deletion is committed
    // before the redirect.
    if (!user || now - flow->createdAt > EmailFlows::linkLifetime) {
        m_store.deleteFlow(flow->id);
        transaction.commit();
        fail(flow->redirectTo);
        return;
    }
    try {
        m_flows.finish(*user, *flow, now);
    } catch (const AuthError&) {
        // Returns without a commit, unlike the expired case above.
        fail(flow->redirectTo);  // the new address was taken meanwhile
        return;
    }
    // Writes back the user record after finish(), before a session is opened for that user.
    m_store.updateUser(*user);

    QString target;
    if (pkce) {
        // The row has to stay, because it holds the code that the app will exchange. Clearing only
        // the link's token hash keeps the link from being opened twice.
        m_store.markLinkUsed(flow->id, now);
        target = EmailFlows::withQuery(flow->redirectTo, QStringLiteral("code=") + flow->authCode);
    } else {
        // Without PKCE nothing more is needed from the flow, so deleting the row is what makes the
        // link work only once.
        m_store.deleteFlow(flow->id);
        const QJsonObject session = m_grants.openSession(
            *user, type == QLatin1String("recovery") ? QStringLiteral("recovery") : QStringLiteral("otp"), now);
        // The session goes into the fragment, which browsers do not send to the server that hosts
        // the page.
        QStringList fragment;
        for (const char* key : {"access_token", "expires_at", "expires_in", "refresh_token", "token_type"}) {
            const QJsonValue value = session.value(QLatin1String(key));
            // toString() gives an empty string for a JSON number, so numeric fields such as
            // expires_in have to be formatted through toInteger().
            fragment.append(encodedPair(QLatin1String(key),
                                        value.isString() ? value.toString() : QString::number(value.toInteger())));
        }
        fragment.append(encodedPair(QStringLiteral("type"), type));
        fragment.append(QStringLiteral("sb="));
        // As with a failed link, an existing fragment is cut off first so that the result contains
        // a single #.
        target = flow->redirectTo.left(flow->redirectTo.indexOf(u'#') < 0 ? flow->redirectTo.size()
                                                                             : flow->redirectTo.indexOf(u'#'))
                 + u'#' + fragment.join(u'&');
    }
    transaction.commit();
    // Sent after the commit, so the browser does not arrive with a code or session that the
    // database has yet to store.
    response.status = 303;
    response.set_header("Location", target.toStdString());
}

// Needs no lock of its own: the reply is built from the copy that requireUser() read.
void AuthRoutes::getUser(const httplib::Request& request, httplib::Response& response)
{
    const auto signedIn = m_requests.requireUser(request);
    http::replyJson(response, 200, m_tokens.userJson(signedIn.user));
}

// Changes the password, metadata and e-mail address in one transaction; a field that is absent
// stays as it is. The input is checked and the password hashed first, without the lock, and then
// the user is read again and updated under it.
void AuthRoutes::updateUser(const httplib::Request& request, httplib::Response& response,
                            const httplib::ContentReader& reader)
{
    m_requests.limitRate(request);
    const auto signedIn = m_requests.requireUser(request);
    const QJsonObject body = m_requests.jsonBody(request, response, reader);

    const QJsonValue passwordValue = body.value(QLatin1String("password"));
    // Stays empty when the password is missing, empty or not a string, and the stored password is
    // then kept.
    std::optional<QByteArray> newHash;
    if (passwordValue.isString() && !passwordValue.toString().isEmpty()) {
        const QString password = passwordValue.toString();
        m_requests.checkNewPassword(password);
        // One slot covers both the comparison and the new hash. It ends with this block, before
        // the database lock is taken.
        const crypto::PasswordSlot slot;
        if (!slot.acquired())
            throw AuthError::busy();
        if (crypto::verifyPassword(signedIn.user.passwordHash, password.toUtf8()))
            throw AuthError(422, QStringLiteral("same_password"),
                            QStringLiteral("New password should be different from the old password."));
        newHash = crypto::hashPassword(password.toUtf8());
        if (!newHash)
            throw AuthError(500, QStringLiteral("unexpected_failure"), QStringLiteral("Could not hash the password"));
    }
    const QJsonValue data = body.value(QLatin1String("data"));
    if (!data.isUndefined() && !data.isNull() && !data.isObject())
        throw AuthError::validation(QStringLiteral("data must be a JSON object"));
    // An absent or empty address means no change, so clearing the address is not possible through
    // this route.
    QString newEmail = body.value(QLatin1String("email")).toString().trimmed().toLower();
    if (!newEmail.isEmpty())
        m_requests.checkEmail(newEmail);
    const AuthRequests::Pkce pkce = m_requests.pkce(body);
    const QString redirect = m_requests.redirectTo(request);

    const auto lock = m_services.database.lock();
    Database::Transaction transaction(m_services.database);
    // The lock was released after requireUser(), and another request may have changed or deleted
    // the user during the hashing. Saving the older copy would undo such a change, since
    // updateUser() writes the whole record.
    auto user = m_store.userById(signedIn.user.id);
    if (!user)
        throw AuthError(403, QStringLiteral("user_not_found"), QStringLiteral("User from sub claim in JWT does not exist"));
    const Micros now = nowMicros();
    if (newHash) {
        user->passwordHash = *newHash;
        // Whoever knew the old password may hold another session or a pending link: those end here.
        m_store.deleteSessions(user->id, signedIn.caller.sessionId, AuthStore::Scope::Others);
        // Must come before the e-mail change below: a request that sets both a password and an
        // address would otherwise delete the link it has just made.
        m_store.deleteFlows(user->id);
        user->newEmail.clear();  // its link went with the others
    }
    const QJsonObject changes = data.toObject();
    // Merges at the top level only: {"a":1,"b":2} changed by {"b":null,"c":3} becomes
    // {"a":1,"c":3}. A nested object replaces the old value as a whole. Without data the loop has
    // nothing to do.
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        if (it.value().isNull())
            user->userMetadata.remove(it.key());  // null deletes the key
        else
            user->userMetadata.insert(it.key(), it.value());
    }
    std::optional<QJsonObject> mail;
    // Sending the current address again is no change, so it starts no flow and sends no mail.
    if (!newEmail.isEmpty() && newEmail != user->email) {
        const auto holder = m_store.userByEmail(newEmail);
        if (holder && holder->id != user->id)
            throw AuthError(422, QStringLiteral("email_exists"),
                            QStringLiteral("A user with this email address has already been registered"));
        if (m_services.options.confirmEmail) {
            m_flows.checkInterval(*user, now);
            m_store.deleteFlows(user->id, QStringLiteral("email_change"));
            mail = m_flows.start(
                EmailFlows::Start{QStringLiteral("email_change"), newEmail, user->id, redirect, pkce, newEmail}, now);
            // The current address stays in force until the link is opened; this one is only
            // remembered as pending.
            user->newEmail = newEmail;
            user->emailChangeSentAt = now;
        } else {
            // Without confirmations the address changes at once and no link is sent.
            user->email = newEmail;
        }
    }
    user->updatedAt = now;
    m_store.updateUser(*user);
    transaction.commit();
    if (mail)
        appendToOutbox(*mail);
    http::replyJson(response, 200, m_tokens.userJson(*user));
}

// Ends sessions by scope: this one, all others, or, when no scope is given, every session of the
// user. An unknown scope is refused before the bearer token is looked at.
void AuthRoutes::logout(const httplib::Request& request, httplib::Response& response)
{
    const QString scopeName = http::parameter(request, "scope");
    AuthStore::Scope scope = AuthStore::Scope::Global;
    if (scopeName == QLatin1String("local"))
        scope = AuthStore::Scope::Local;
    else if (scopeName == QLatin1String("others"))
        scope = AuthStore::Scope::Others;
    else if (!scopeName.isEmpty() && scopeName != QLatin1String("global"))
        throw AuthError::validation(QStringLiteral("Unsupported logout scope \"%1\"").arg(scopeName.left(40)));
    const auto signedIn = m_requests.requireUser(request);
    const auto lock = m_services.database.lock();
    m_store.deleteSessions(signedIn.user.id, signedIn.caller.sessionId, scope);
    http::replyEmpty(response, 204);
}

// The user id comes from the bearer's session and not from a parameter, so a caller sees only
// their own grants.
void AuthRoutes::listGrants(const httplib::Request& request, httplib::Response& response)
{
    const auto signedIn = m_requests.requireUser(request);
    const auto lock = m_services.database.lock();
    http::replyJson(response, 200, m_store.grants(signedIn.user.id));
}

void AuthRoutes::revokeGrant(const httplib::Request& request, httplib::Response& response)
{
    const auto signedIn = m_requests.requireUser(request);
    const QString clientId = http::parameter(request, "client_id");
    if (!crypto::isUuid(clientId))
        throw AuthError::validation(QStringLiteral("client_id must be a valid UUID"));
    // The id is lowercased below so that the store gets one spelling, whichever letter case the
    // client sent.
    const auto lock = m_services.database.lock();
    // False when there is no active grant, so revoking the same client a second time answers 404.
    if (!m_store.revokeGrant(signedIn.user.id, clientId.toLower(), nowMicros()))
        throw AuthError(404, QStringLiteral("oauth_consent_not_found"), QStringLiteral("OAuth consent not found"));
    http::replyEmpty(response, 204);
}

}  // namespace corvane::localbackend
