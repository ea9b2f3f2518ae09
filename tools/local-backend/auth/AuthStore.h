#pragma once

#include "data/Timestamp.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace corvane::localbackend {

class Database;

struct UserRecord {
    QString id;  // lower-case UUID
    QString email;  // lower case
    QByteArray passwordHash;
    QJsonObject userMetadata;
    QString identityId;
    std::optional<Micros> emailConfirmedAt;
    std::optional<Micros> confirmationSentAt;
    std::optional<Micros> recoverySentAt;
    std::optional<Micros> emailChangeSentAt;
    std::optional<Micros> lastSignInAt;
    QString newEmail;
    Micros createdAt = 0;
    Micros updatedAt = 0;

    [[nodiscard]] bool isConfirmed() const { return emailConfirmedAt.has_value(); }
    // The last e-mail of any kind sent to this user, for the per-address interval.
    [[nodiscard]] std::optional<Micros> lastEmailAt() const;
};

// The state behind one e-mailed link: which user and what for, the PKCE challenge and the code the
// redirect carries (PKCE only), and the hash of the link's own token. The code is kept as it is: without
// the verifier that only the requesting client holds it opens nothing.
struct FlowRecord {
    QString id;
    QString userId;
    QString kind;  // "signup", "recovery" or "email_change"
    QString authCode;
    QString codeChallenge;
    QString codeChallengeMethod;  // "s256" or "plain"
    QString redirectTo;
    QString newEmail;
    Micros createdAt = 0;
    std::optional<Micros> codeIssuedAt;

    [[nodiscard]] bool isPkce() const { return !codeChallenge.isEmpty(); }
};

struct SessionRecord {
    QString id;
    QString userId;
    QString method;
};

struct RefreshTokenRecord {
    QString tokenHash;
    QString sessionId;
    bool revoked = false;
};

// Users, sessions, refresh tokens, e-mail flows and OAuth grants in the database. Refresh tokens and
// link tokens are stored only as SHA-256 hashes. Callers hold the database lock.
class AuthStore {
public:
    explicit AuthStore(Database& database) : m_database(database) {}

    [[nodiscard]] std::optional<UserRecord> userById(const QString& id) const;
    [[nodiscard]] std::optional<UserRecord> userByEmail(const QString& email) const;
    void insertUser(const UserRecord& user);
    void updateUser(const UserRecord& user);

    QString createSession(const QString& userId, const QString& method, Micros now);
    [[nodiscard]] std::optional<SessionRecord> session(const QString& sessionId) const;
    void touchSession(const QString& sessionId, Micros now);
    void deleteSession(const QString& sessionId);
    enum class Scope { Global, Local, Others };
    void deleteSessions(const QString& userId, const QString& currentSessionId, Scope scope);

    // The new token in the clear, to hand to the client once.
    QString issueRefreshToken(const QString& sessionId, const QString& parentHash, Micros now);
    [[nodiscard]] std::optional<RefreshTokenRecord> refreshToken(const QString& token) const;
    void revokeRefreshToken(const QString& tokenHash);

    // The new flow and, in the clear, the token of its e-mailed link.
    struct NewFlow {
        FlowRecord flow;
        QString linkToken;
    };
    NewFlow createFlow(FlowRecord flow);
    [[nodiscard]] std::optional<FlowRecord> flowByCode(const QString& authCode) const;
    [[nodiscard]] std::optional<FlowRecord> flowByLinkToken(const QString& linkToken) const;
    // The link was opened: it works once, and the code's lifetime starts now.
    void markLinkUsed(const QString& flowId, Micros now);
    void deleteFlow(const QString& flowId);
    void deleteFlows(const QString& userId, const QString& kind);
    void deleteFlows(const QString& userId);  // every kind: all of the user's pending links and codes

    [[nodiscard]] QJsonArray grants(const QString& userId) const;
    bool revokeGrant(const QString& userId, const QString& clientId, Micros now);
    QString addGrant(const QString& userId, const QString& clientName, const QString& clientUri,
                     const QStringList& scopes, Micros now);

    [[nodiscard]] static QString tokenHash(const QString& token);

private:
    [[nodiscard]] std::optional<UserRecord> userWhere(const QString& column, const QString& value) const;
    [[nodiscard]] std::optional<FlowRecord> flowWhere(const QString& column, const QString& value) const;

    Database& m_database;
};

}  // namespace corvane::localbackend
