/*
 * Builds the two JSON shapes that auth replies are made of: a user object, and a session that
 * wraps a signed access token together with that user object. Both are computed from the record
 * passed in and nothing is read from or written to the store, so a caller must change the record
 * before asking for its JSON. The session path takes the clock once, signs the claims through Jwt,
 * and then embeds the output of userJson.
 */
#include "auth/AuthTokens.h"

#include "auth/Jwt.h"

#include <QJsonArray>

namespace corvane::localbackend {

namespace {

// Shared by the user object and the access token's claims, so the two cannot disagree about the
// provider.
const QJsonObject appMetadata{{QStringLiteral("provider"), QStringLiteral("email")},
                              {QStringLiteral("providers"), QJsonArray{QStringLiteral("email")}}};

// An unset time leaves the key out altogether instead of writing null, so readers must test for
// the key's presence.
void insertTime(QJsonObject& object, const QString& key, const std::optional<Micros>& time)
{
    if (time)
        object.insert(key, formatTimestamp(*time));
}

}  // namespace

QJsonObject AuthTokens::userJson(const UserRecord& user, bool withIdentities) const
{
    QJsonObject json{{QStringLiteral("id"), user.id},
                     {QStringLiteral("aud"), QStringLiteral("authenticated")},
                     {QStringLiteral("role"), QStringLiteral("authenticated")},
                     {QStringLiteral("email"), user.email},
                     {QStringLiteral("phone"), QString()},
                     {QStringLiteral("app_metadata"), appMetadata},
                     {QStringLiteral("user_metadata"), user.userMetadata},
                     {QStringLiteral("created_at"), formatTimestamp(user.createdAt)},
                     {QStringLiteral("updated_at"), formatTimestamp(user.updatedAt)},
                     {QStringLiteral("is_anonymous"), false}};
    // The same moment goes out under two names, email_confirmed_at and confirmed_at; keep both fed
    // from the one field.
    insertTime(json, QStringLiteral("email_confirmed_at"), user.emailConfirmedAt);
    insertTime(json, QStringLiteral("confirmed_at"), user.emailConfirmedAt);
    insertTime(json, QStringLiteral("confirmation_sent_at"), user.confirmationSentAt);
    insertTime(json, QStringLiteral("recovery_sent_at"), user.recoverySentAt);
    insertTime(json, QStringLiteral("last_sign_in_at"), user.lastSignInAt);
    // A pending address change shows only while newEmail is set. EmailFlows::finish clears that
    // field, after which both keys disappear from the reply.
    if (!user.newEmail.isEmpty()) {
        json.insert(QStringLiteral("new_email"), user.newEmail);
        insertTime(json, QStringLiteral("email_change_sent_at"), user.emailChangeSentAt);
    }
    // The identities key is always present. With withIdentities false it holds an empty array,
    // which is the only difference from the normal object.
    QJsonArray identities;
    if (withIdentities) {
        QJsonObject identity{
            {QStringLiteral("identity_id"), user.identityId},
            {QStringLiteral("id"), user.id},
            {QStringLiteral("user_id"), user.id},
            {QStringLiteral("identity_data"),
             QJsonObject{{QStringLiteral("sub"), user.id},
                         {QStringLiteral("email"), user.email},
                         {QStringLiteral("email_verified"), user.isConfirmed()},
                         {QStringLiteral("phone_verified"), false}}},
            {QStringLiteral("provider"), QStringLiteral("email")},
            {QStringLiteral("created_at"), formatTimestamp(user.createdAt)},
            {QStringLiteral("updated_at"), formatTimestamp(user.updatedAt)},
            {QStringLiteral("email"), user.email}};
        insertTime(identity, QStringLiteral("last_sign_in_at"), user.lastSignInAt);
        identities.append(identity);
    }
    json.insert(QStringLiteral("identities"), identities);
    return json;
}

QJsonObject AuthTokens::sessionJson(const UserRecord& user, const SessionInfo& session) const
{
    // One clock reading serves iat, exp and the amr timestamp, and expires_at repeats the signed
    // exp. With issuedAt 1000 and a lifetime of 3600, both the claim and the reply say 4600. The
    // unit is seconds, unlike the Micros used in the records.
    const qint64 issuedAt = nowSeconds();
    const qint64 expiresAt = issuedAt + m_expirySeconds;
    // The claims are a snapshot: a later change to the e-mail or metadata does not show in this
    // token, only in one signed afterwards. Gateway::bearer reads role, sub and session_id back
    // out of them, so those names and the "authenticated" role must stay in step with it.
    const QJsonObject claims{
        {QStringLiteral("iss"), m_issuer},
        {QStringLiteral("sub"), user.id},
        {QStringLiteral("aud"), QStringLiteral("authenticated")},
        {QStringLiteral("exp"), expiresAt},
        {QStringLiteral("iat"), issuedAt},
        {QStringLiteral("email"), user.email},
        {QStringLiteral("phone"), QString()},
        {QStringLiteral("app_metadata"), appMetadata},
        {QStringLiteral("user_metadata"), user.userMetadata},
        {QStringLiteral("role"), QStringLiteral("authenticated")},
        {QStringLiteral("aal"), QStringLiteral("aal1")},
        {QStringLiteral("amr"),
         QJsonArray{QJsonObject{{QStringLiteral("method"), session.method},
                                {QStringLiteral("timestamp"), issuedAt}}}},
        {QStringLiteral("session_id"), session.id},
        {QStringLiteral("is_anonymous"), false}};
    return QJsonObject{{QStringLiteral("access_token"), QString::fromLatin1(m_jwt.sign(claims))},
                       {QStringLiteral("token_type"), QStringLiteral("bearer")},
                       {QStringLiteral("expires_in"), m_expirySeconds},
                       {QStringLiteral("expires_at"), expiresAt},
                       {QStringLiteral("refresh_token"), session.refreshToken},
                       {QStringLiteral("user"), userJson(user)}};
}

}  // namespace corvane::localbackend
