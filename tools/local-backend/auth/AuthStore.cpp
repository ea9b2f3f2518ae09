/*
 * Keeps users, sessions, refresh tokens, e-mail flows and OAuth grants in SQL tables and maps rows
 * to records and back. The methods neither take the database lock nor open a transaction; that is
 * left to the caller, which can then combine several calls into one change. Refresh and link
 * tokens are handed out once in plain form and stored as hashes, so later lookups hash the
 * presented token first. Optional times and empty texts go in as NULL and come back as unset or
 * empty.
 */
#include "auth/AuthStore.h"

#include "data/Crypto.h"
#include "data/Database.h"
#include "http/HttpSupport.h"

#include <QJsonDocument>

namespace corvane::localbackend {

namespace {

SqlValue optionalTime(const std::optional<Micros>& time)
{
    return time ? SqlValue(*time) : SqlValue(std::monostate{});
}

// Keeps NULL apart from a stored 0, which would otherwise look like a real time.
std::optional<Micros> timeColumn(const Statement& row, int column)
{
    if (row.isNull(column))
        return std::nullopt;
    return row.integer(column);
}

// Makes empty and absent the same in the database. The readers turn NULL back into an empty
// string, so a record survives the round trip.
SqlValue textOrNull(const QString& text)
{
    return text.isEmpty() ? SqlValue(std::monostate{}) : SqlValue(text);
}

// The order is a contract: userWhere() reads these 13 columns by index, 0 to 12, and insertUser()
// binds its values in the same order. A new column has to be added in all three places, and in
// updateUser() if it can change.
const QString userColumns = QStringLiteral(
    "id, email, password_hash, user_metadata, identity_id, email_confirmed_at, confirmation_sent_at, "
    "recovery_sent_at, email_change_sent_at, new_email, last_sign_in_at, created_at, updated_at");

// The same contract for flowWhere() and createFlow(), with indexes 0 to 9. token_hash is left out
// because no reader needs it; createFlow() appends it as the eleventh column.
const QString flowColumns = QStringLiteral(
    "id, user_id, kind, auth_code, code_challenge, code_challenge_method, redirect_to, new_email, created_at, "
    "code_issued_at");

}  // namespace

// The newest of the three sending times, whichever kind of mail it was: with 100, unset and 250
// the result is 250. Unset if none was ever sent.
std::optional<Micros> UserRecord::lastEmailAt() const
{
    std::optional<Micros> last;
    for (const auto& time : {confirmationSentAt, recoverySentAt, emailChangeSentAt}) {
        if (time && (!last || *time > *last))
            last = time;
    }
    return last;
}

// Gives 64 hex digits. The same token must always give the same hash, as rows are found by
// comparing it, which a salted password hash would not allow.
QString AuthStore::tokenHash(const QString& token)
{
    return QString::fromLatin1(crypto::sha256(token.toUtf8()).toHex());
}

std::optional<UserRecord> AuthStore::userById(const QString& id) const
{
    return userWhere(QStringLiteral("id"), id);
}

std::optional<UserRecord> AuthStore::userByEmail(const QString& email) const
{
    return userWhere(QStringLiteral("email"), email);
}

// The column name becomes part of the SQL text, so it must be a fixed name from this class and
// never request input; the value is bound. Only the first row is read.
std::optional<UserRecord> AuthStore::userWhere(const QString& column, const QString& value) const
{
    Statement query =
        m_database.prepare(QStringLiteral("SELECT %1 FROM users WHERE %2 = ?").arg(userColumns, column));
    query.bind(1, value);
    if (!query.step())
        return std::nullopt;
    UserRecord user;
    user.id = query.text(0);
    user.email = query.text(1);
    user.passwordHash = query.isNull(2) ? QByteArray() : query.text(2).toUtf8();
    // Text that does not parse as a JSON object yields empty metadata rather than an error.
    user.userMetadata = QJsonDocument::fromJson(query.text(3).toUtf8()).object();
    user.identityId = query.text(4);
    user.emailConfirmedAt = timeColumn(query, 5);
    user.confirmationSentAt = timeColumn(query, 6);
    user.recoverySentAt = timeColumn(query, 7);
    user.emailChangeSentAt = timeColumn(query, 8);
    user.newEmail = query.isNull(9) ? QString() : query.text(9);
    user.lastSignInAt = timeColumn(query, 10);
    user.createdAt = query.integer(11);
    user.updatedAt = query.integer(12);
    return user;
}

void AuthStore::insertUser(const UserRecord& user)
{
    m_database.prepare(QStringLiteral("INSERT INTO users (%1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
                           .arg(userColumns))
        .bindAll({user.id, user.email, textOrNull(QString::fromUtf8(user.passwordHash)),
                  QString::fromUtf8(http::compactJson(user.userMetadata)), user.identityId,
                  optionalTime(user.emailConfirmedAt), optionalTime(user.confirmationSentAt),
                  optionalTime(user.recoverySentAt), optionalTime(user.emailChangeSentAt), textOrNull(user.newEmail),
                  optionalTime(user.lastSignInAt), user.createdAt, user.updatedAt})
        .run();
}

// Overwrites every column that can change, so the record must be complete and freshly read under
// the caller's lock; a field left at its default erases the stored value. The id, identity id and
// creation time are not written. An unknown id matches no row and changes nothing.
void AuthStore::updateUser(const UserRecord& user)
{
    m_database
        .prepare(QStringLiteral(
            "UPDATE users SET email = ?, password_hash = ?, user_metadata = ?, email_confirmed_at = ?, "
            "confirmation_sent_at = ?, recovery_sent_at = ?, email_change_sent_at = ?, new_email = ?, "
            "last_sign_in_at = ?, updated_at = ? WHERE id = ?"))
        .bindAll({user.email, textOrNull(QString::fromUtf8(user.passwordHash)),
                  QString::fromUtf8(http::compactJson(user.userMetadata)), optionalTime(user.emailConfirmedAt),
                  optionalTime(user.confirmationSentAt), optionalTime(user.recoverySentAt),
                  optionalTime(user.emailChangeSentAt), textOrNull(user.newEmail), optionalTime(user.lastSignInAt),
                  user.updatedAt, user.id})
        .run();
}

// Leaves client_id unset. revokeGrant() selects sessions by that column.
QString AuthStore::createSession(const QString& userId, const QString& method, Micros now)
{
    const QString id = crypto::newUuid();
    m_database
        .prepare(QStringLiteral("INSERT INTO sessions (id, user_id, method, created_at) VALUES (?, ?, ?, ?)"))
        .bindAll({id, userId, method, now})
        .run();
    return id;
}

std::optional<SessionRecord> AuthStore::session(const QString& sessionId) const
{
    Statement query = m_database.prepare(QStringLiteral("SELECT id, user_id, method FROM sessions WHERE id = ?"));
    query.bind(1, sessionId);
    if (!query.step())
        return std::nullopt;
    return SessionRecord{query.text(0), query.text(1), query.text(2)};
}

void AuthStore::touchSession(const QString& sessionId, Micros now)
{
    m_database.prepare(QStringLiteral("UPDATE sessions SET refreshed_at = ? WHERE id = ?"))
        .bindAll({now, sessionId})
        .run();
}

void AuthStore::deleteSession(const QString& sessionId)
{
    m_database.prepare(QStringLiteral("DELETE FROM sessions WHERE id = ?")).bind(1, sessionId).run();
}

// With sessions A, B and C, and A as the current one, Global deletes all three, Local deletes A,
// and Others deletes B and C. Each statement also filters by user, so a session id of someone else
// matches nothing.
void AuthStore::deleteSessions(const QString& userId, const QString& currentSessionId, Scope scope)
{
    switch (scope) {
    case Scope::Global:
        m_database.prepare(QStringLiteral("DELETE FROM sessions WHERE user_id = ?")).bind(1, userId).run();
        break;
    case Scope::Local:
        m_database.prepare(QStringLiteral("DELETE FROM sessions WHERE user_id = ? AND id = ?"))
            .bindAll({userId, currentSessionId})
            .run();
        break;
    case Scope::Others:
        m_database.prepare(QStringLiteral("DELETE FROM sessions WHERE user_id = ? AND id <> ?"))
            .bindAll({userId, currentSessionId})
            .run();
        break;
    }
}

// parentHash is the hash of the token this one replaces, not the token itself; when empty it is
// stored as NULL. The return value is the only plain copy, since the row keeps just the hash.
QString AuthStore::issueRefreshToken(const QString& sessionId, const QString& parentHash, Micros now)
{
    const QString token = crypto::randomToken(24);
    m_database
        .prepare(QStringLiteral(
            "INSERT INTO refresh_tokens (token_hash, session_id, parent_hash, created_at) VALUES (?, ?, ?, ?)"))
        .bindAll({tokenHash(token), sessionId, textOrNull(parentHash), now})
        .run();
    return token;
}

// Revoked tokens are returned as well, with their flag set, so the caller can tell a used token
// from an unknown one and has to check the flag itself.
std::optional<RefreshTokenRecord> AuthStore::refreshToken(const QString& token) const
{
    Statement query =
        m_database.prepare(QStringLiteral("SELECT token_hash, session_id, revoked FROM refresh_tokens WHERE token_hash = ?"));
    query.bind(1, tokenHash(token));
    if (!query.step())
        return std::nullopt;
    return RefreshTokenRecord{query.text(0), query.text(1), query.integer(2) != 0};
}

// Expects the hash, as found in a RefreshTokenRecord; a plain token would match no row. The
// parameter hides the method of the same name. The row is kept so that refreshToken() can still
// find it.
void AuthStore::revokeRefreshToken(const QString& tokenHash)
{
    m_database.prepare(QStringLiteral("UPDATE refresh_tokens SET revoked = 1 WHERE token_hash = ?"))
        .bind(1, tokenHash)
        .run();
}

// Works on its own copy of the flow and returns it completed, because the id and code set here are
// not visible in the caller's record. The link token is returned beside it, as the row holds only
// its hash.
AuthStore::NewFlow AuthStore::createFlow(FlowRecord flow)
{
    flow.id = crypto::newUuid();
    // Only a PKCE flow gets a code to exchange; for the others the column stays NULL.
    if (flow.isPkce())
        flow.authCode = crypto::newUuid();
    // 28 random bytes become 56 hex digits, which need no escaping in a link.
    const QString linkToken = QString::fromLatin1(crypto::randomBytes(28).toHex());
    m_database
        .prepare(QStringLiteral("INSERT INTO flow_states (%1, token_hash) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
                     .arg(flowColumns))
        .bindAll({flow.id, flow.userId, flow.kind, textOrNull(flow.authCode), textOrNull(flow.codeChallenge),
                  textOrNull(flow.codeChallengeMethod), flow.redirectTo, textOrNull(flow.newEmail), flow.createdAt,
                  optionalTime(flow.codeIssuedAt), tokenHash(linkToken)})
        .run();
    return NewFlow{flow, linkToken};
}

std::optional<FlowRecord> AuthStore::flowByCode(const QString& authCode) const
{
    return flowWhere(QStringLiteral("auth_code"), authCode);
}

std::optional<FlowRecord> AuthStore::flowByLinkToken(const QString& linkToken) const
{
    return flowWhere(QStringLiteral("token_hash"), tokenHash(linkToken));
}

// Follows the same rule as userWhere(): the column is a fixed name, and only the value may come
// from a request.
std::optional<FlowRecord> AuthStore::flowWhere(const QString& column, const QString& value) const
{
    Statement query =
        m_database.prepare(QStringLiteral("SELECT %1 FROM flow_states WHERE %2 = ?").arg(flowColumns, column));
    query.bind(1, value);
    if (!query.step())
        return std::nullopt;
    // The counterpart of textOrNull(): NULL columns, such as the code of a flow without PKCE, come
    // back as empty strings.
    const auto text = [&](int index) { return query.isNull(index) ? QString() : query.text(index); };
    FlowRecord flow;
    flow.id = text(0);
    flow.userId = text(1);
    flow.kind = text(2);
    flow.authCode = text(3);
    flow.codeChallenge = text(4);
    flow.codeChallengeMethod = text(5);
    flow.redirectTo = text(6);
    flow.newEmail = text(7);
    flow.createdAt = query.integer(8);
    flow.codeIssuedAt = timeColumn(query, 9);
    return flow;
}

// In SQL an equality test never matches NULL, so flowByLinkToken() no longer finds the flow, while
// flowByCode() still does. The time noted here is when the code was issued, separate from when the
// flow was created.
void AuthStore::markLinkUsed(const QString& flowId, Micros now)
{
    m_database.prepare(QStringLiteral("UPDATE flow_states SET token_hash = NULL, code_issued_at = ? WHERE id = ?"))
        .bindAll({now, flowId})
        .run();
}

void AuthStore::deleteFlow(const QString& flowId)
{
    m_database.prepare(QStringLiteral("DELETE FROM flow_states WHERE id = ?")).bind(1, flowId).run();
}

// Limited to one kind, so that a new recovery link, for example, does not cancel a pending change
// of address.
void AuthStore::deleteFlows(const QString& userId, const QString& kind)
{
    m_database.prepare(QStringLiteral("DELETE FROM flow_states WHERE user_id = ? AND kind = ?"))
        .bindAll({userId, kind})
        .run();
}

// Drops the pending flows of every kind, as a password change requires.
void AuthStore::deleteFlows(const QString& userId)
{
    m_database.prepare(QStringLiteral("DELETE FROM flow_states WHERE user_id = ?")).bind(1, userId).run();
}

QJsonArray AuthStore::grants(const QString& userId) const
{
    // The inner join leaves out a grant whose client row no longer exists. The client id as second
    // sort key keeps the order stable when two grants have the same time.
    Statement query = m_database.prepare(QStringLiteral(
        "SELECT c.id, c.name, c.uri, c.logo_uri, g.scopes, g.granted_at FROM oauth_consents g "
        "JOIN oauth_clients c ON c.id = g.client_id WHERE g.user_id = ? AND g.revoked_at IS NULL "
        "ORDER BY g.granted_at, c.id"));
    query.bind(1, userId);
    QJsonArray grants;
    while (query.step()) {
        QJsonObject client{{QStringLiteral("id"), query.text(0)}};
        // Empty client fields are left out, as the service does.
        if (!query.text(1).isEmpty())
            client.insert(QStringLiteral("name"), query.text(1));
        if (!query.text(2).isEmpty())
            client.insert(QStringLiteral("uri"), query.text(2));
        if (!query.text(3).isEmpty())
            client.insert(QStringLiteral("logo_uri"), query.text(3));
        // Scopes are stored as one text separated by spaces. Skipping empty parts makes an empty
        // text an empty array rather than an array with one empty string.
        grants.append(QJsonObject{
            {QStringLiteral("client"), client},
            {QStringLiteral("scopes"), QJsonArray::fromStringList(query.text(4).split(u' ', Qt::SkipEmptyParts))},
            {QStringLiteral("granted_at"), formatTimestamp(query.integer(5))}});
    }
    return grants;
}

bool AuthStore::revokeGrant(const QString& userId, const QString& clientId, Micros now)
{
    // Checked first because the update below does not look at revoked_at: run on a grant that was
    // already revoked, it would replace the original time.
    Statement active = m_database.prepare(QStringLiteral(
        "SELECT 1 FROM oauth_consents WHERE user_id = ? AND client_id = ? AND revoked_at IS NULL"));
    active.bindAll({userId, clientId});
    if (!active.step())
        return false;
    m_database.prepare(QStringLiteral("UPDATE oauth_consents SET revoked_at = ? WHERE user_id = ? AND client_id = ?"))
        .bindAll({now, userId, clientId})
        .run();
    // Every session the client holds for the user ends with the grant.
    m_database.prepare(QStringLiteral("DELETE FROM sessions WHERE user_id = ? AND client_id = ?"))
        .bindAll({userId, clientId})
        .run();
    return true;
}

// Registers a new client on every call, even for a name that exists already, and gives the user an
// active grant for it. The returned id is what revokeGrant() expects.
QString AuthStore::addGrant(const QString& userId, const QString& clientName, const QString& clientUri,
                            const QStringList& scopes, Micros now)
{
    const QString clientId = crypto::newUuid();
    m_database.prepare(QStringLiteral("INSERT INTO oauth_clients (id, name, uri) VALUES (?, ?, ?)"))
        .bindAll({clientId, clientName, clientUri})
        .run();
    m_database
        .prepare(QStringLiteral(
            "INSERT INTO oauth_consents (user_id, client_id, scopes, granted_at) VALUES (?, ?, ?, ?)"))
        .bindAll({userId, clientId, scopes.join(u' '), now})
        .run();
    return clientId;
}

}  // namespace corvane::localbackend
