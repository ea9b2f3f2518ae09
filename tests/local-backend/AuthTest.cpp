// Auth API of the local backend, with sign-ups confirmed at once: sessions, grants, errors, the user.

#include "BackendHttp.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

// Tests the auth endpoints of a local backend over HTTP, and follows the issued tokens into the
// REST, storage and function routes. GoogleTest builds a new fixture object for each TEST_F, so
// each such test has its own backend and client objects and creates the accounts it needs. The
// usual path is sign up or sign in, take a Session from the reply, then send its access token as
// bearer or its refresh token through refresh(). Requests that carry this header get errors with a
// string `code`, while those without it get the legacy shape, so the choice of headers decides
// which fields a test can check.
const httplib::Headers versionHeader{{"X-Supabase-Api-Version", "2024-01-01"}};

class AuthTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so a backend that did not
    // start is reported once with its own error text and not as a series of failed requests.
    void SetUp() override { ASSERT_TRUE(backend.isRunning()) << backend.errorString().toStdString(); }

    // Extends the client's ordinary headers with the version header, which selects the newer error
    // shape. Tests that check the legacy shape must call http.headers() directly.
    httplib::Headers modern(const QString& bearer = {}) const
    {
        httplib::Headers headers = http.headers(bearer);
        headers.insert(versionHeader.begin(), versionHeader.end());
        return headers;
    }

    // Sends the token in the JSON body and passes no bearer, so a refresh works even when the
    // access token has expired. It returns the raw reply, so callers can check refusals as well as
    // read a new session with sessionFrom().
    HttpReply refresh(const QString& token)
    {
        return http.sendJson("POST", "/auth/v1/token?grant_type=refresh_token", modern(),
                             QJsonObject{{u"refresh_token"_s, token}});
    }

    // Must stay declared before `http`, which is initialised from it. Members are built in this
    // order and destroyed in reverse, so the client never outlives its backend.
    LocalBackend backend;
    BackendHttp http{backend};
};

TEST_F(AuthTest, SignUpReturnsASessionAndMakesTheUsersWorkspace)
{
    const HttpReply reply = http.sendJson(
        "POST", "/auth/v1/signup", modern(),
        QJsonObject{{u"email"_s, u"Ann@Example.org"_s}, {u"password"_s, u"correct horse"_s},
                    {u"data"_s, QJsonObject{{u"full_name"_s, u"Ann"_s}}}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    const QJsonObject session = reply.object();
    EXPECT_FALSE(session.value(u"access_token"_s).toString().isEmpty());
    EXPECT_FALSE(session.value(u"refresh_token"_s).toString().isEmpty());
    EXPECT_EQ(session.value(u"token_type"_s).toString(), u"bearer"_s);
    EXPECT_EQ(session.value(u"expires_in"_s).toInt(), 3600);
    // The `data` object of the request comes back as `user_metadata`, which is why full_name is
    // looked up there.
    const QJsonObject user = session.value(u"user"_s).toObject();
    EXPECT_EQ(user.value(u"email"_s).toString(), u"ann@example.org"_s);
    EXPECT_EQ(user.value(u"user_metadata"_s).toObject().value(u"full_name"_s).toString(), u"Ann"_s);
    EXPECT_EQ(user.value(u"identities"_s).toArray().size(), 1);

    // The token's claims must agree with the user object in the same reply: `sub` is the user id.
    // The `session_id` claim matters to later tests, where ending a session makes its access token
    // useless.
    const QJsonObject claims = claimsOf(session.value(u"access_token"_s).toString());
    EXPECT_EQ(claims.value(u"sub"_s).toString(), user.value(u"id"_s).toString());
    EXPECT_EQ(claims.value(u"role"_s).toString(), u"authenticated"_s);
    EXPECT_EQ(claims.value(u"aud"_s).toString(), u"authenticated"_s);
    EXPECT_FALSE(claims.value(u"session_id"_s).toString().isEmpty());

    // Uses the new token at once, which works only because sign-up needs no separate confirmation
    // step here.
    const Session signedUp = sessionFrom(session);
    const HttpReply me = http.get("/auth/v1/user", http.headers(signedUp.accessToken));
    ASSERT_EQ(me.status, 200) << me.body;
    EXPECT_EQ(me.object().value(u"id"_s).toString(), signedUp.userId);

    // The query has no filter, so a single row shows that sign-up made exactly one membership
    // visible to this user, with the owner role.
    const HttpReply memberships = http.get("/rest/v1/memberships?select=workspace_id,user_id,role",
                                           http.headers(signedUp.accessToken));
    // The size is asserted, not just expected, because first() must not be called on an empty
    // array.
    ASSERT_EQ(memberships.array().size(), 1) << memberships.body;
    EXPECT_EQ(memberships.array().first()[u"role"_s].toString(), u"owner"_s);
    EXPECT_EQ(memberships.array().first()[u"user_id"_s].toString(), signedUp.userId);
}

TEST_F(AuthTest, SignUpRefusalsCarryTheServiceCodes)
{
    // Registers the address that the first table row tries to register again. Without it that row
    // would be a normal sign-up.
    ASSERT_FALSE(http.signUp(u"taken@example.org"_s).accessToken.isEmpty());
    // Each row breaks one rule. The long password is 73 one-byte characters, one over the limit of
    // 72, and gets 400 validation_failed, whereas the short one gets 422 weak_password.
    const struct {
        const char* name;
        // Held as raw text rather than a QJsonObject so that the last row can send something that
        // does not parse.
        std::string body;
        int status;
        QString code;
    } cases[] = {
        {"address already registered", R"({"email":"taken@example.org","password":"correct horse"})", 422,
         u"user_already_exists"_s},
        {"short password", R"({"email":"short@example.org","password":"abc"})", 422, u"weak_password"_s},
        {"password over 72 bytes", R"({"email":"long@example.org","password":")" + std::string(73, 'p') + R"("})",
         400, u"validation_failed"_s},
        {"malformed address", R"({"email":"not-an-address","password":"correct horse"})", 400, u"validation_failed"_s},
        {"no password", R"({"email":"nopass@example.org"})", 400, u"validation_failed"_s},
        {"challenge without method", R"({"email":"pkce@example.org","password":"correct horse","code_challenge":")"
                                         + std::string(43, 'c') + R"("})",
         400, u"validation_failed"_s},
        {"metadata that is no object", R"({"email":"meta@example.org","password":"correct horse","data":[1]})", 400,
         u"validation_failed"_s},
        {"body that is no JSON", "{email:", 400, u"bad_json"_s},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const HttpReply reply = http.send("POST", "/auth/v1/signup", modern(), row.body);
        EXPECT_EQ(reply.status, row.status) << reply.body;
        EXPECT_EQ(reply.object().value(u"code"_s).toString(), row.code);
        EXPECT_FALSE(reply.object().value(u"message"_s).toString().isEmpty());
        // The code appears both in the body and in a header, and the two must stay the same.
        EXPECT_EQ(reply.header("x-sb-error-code"), row.code);
        EXPECT_EQ(reply.header("X-Supabase-Api-Version"), u"2024-01-01"_s);
    }
    // A weak password also carries a list of reasons. The whole array is compared, so an
    // additional reason would fail the test too.
    const HttpReply weak = http.send("POST", "/auth/v1/signup", modern(), R"({"email":"w@example.org","password":"abc"})");
    EXPECT_EQ(weak.object().value(u"weak_password"_s).toObject().value(u"reasons"_s).toArray(), QJsonArray{u"length"_s});
}

TEST_F(AuthTest, ErrorsWithoutTheVersionHeaderUseTheLegacyShape)
{
    ASSERT_FALSE(http.signUp(u"legacy@example.org"_s).accessToken.isEmpty());
    // Plain http.headers() is used here, without the version header, and that alone switches the
    // reply to the legacy shape.
    const HttpReply reply = http.sendJson("POST", "/auth/v1/token?grant_type=password", http.headers(),
                                          QJsonObject{{u"email"_s, u"legacy@example.org"_s}, {u"password"_s, u"wrong one"_s}});
    EXPECT_EQ(reply.status, 400);
    // In the legacy shape `code` is the HTTP status as a number and the string code moves to
    // `error_code`. toInt() on a string value gives 0, so the newer shape would fail here.
    EXPECT_EQ(reply.object().value(u"code"_s).toInt(), 400);
    EXPECT_EQ(reply.object().value(u"error_code"_s).toString(), u"invalid_credentials"_s);
    EXPECT_EQ(reply.object().value(u"msg"_s).toString(), u"Invalid login credentials"_s);
    EXPECT_TRUE(reply.header("X-Supabase-Api-Version").isEmpty());
}

TEST_F(AuthTest, PasswordGrantTreatsWrongPasswordAndUnknownAddressAlike)
{
    ASSERT_FALSE(http.signUp(u"known@example.org"_s).accessToken.isEmpty());
    const HttpReply wrong = http.sendJson("POST", "/auth/v1/token?grant_type=password", modern(),
                                          QJsonObject{{u"email"_s, u"known@example.org"_s}, {u"password"_s, u"not it at all"_s}});
    const HttpReply unknown = http.sendJson("POST", "/auth/v1/token?grant_type=password", modern(),
                                            QJsonObject{{u"email"_s, u"nobody@example.org"_s}, {u"password"_s, u"correct horse"_s}});
    EXPECT_EQ(wrong.status, 400);
    EXPECT_EQ(unknown.status, 400);
    // The full bodies are compared, so nothing in the reply may differ between a wrong password
    // and an unknown address. Otherwise a caller could find out which addresses have an account.
    EXPECT_EQ(wrong.body, unknown.body);
    EXPECT_EQ(wrong.object().value(u"code"_s).toString(), u"invalid_credentials"_s);

    // Signs in with different letter case than at sign-up, so the lookup must ignore case as well
    // as the stored address being in lower case.
    const HttpReply right = http.sendJson("POST", "/auth/v1/token?grant_type=password", modern(),
                                          QJsonObject{{u"email"_s, u"KNOWN@example.org"_s}, {u"password"_s, u"correct horse"_s}});
    ASSERT_EQ(right.status, 200) << right.body;
    // The key has to be present with an explicit null. Leaving it out would not be the same, since
    // Qt treats a missing key as undefined, not null.
    EXPECT_TRUE(right.object().contains(u"weak_password"_s));
    EXPECT_TRUE(right.object().value(u"weak_password"_s).isNull());
    EXPECT_TRUE(right.object().value(u"user"_s).toObject().contains(u"last_sign_in_at"_s));
}

TEST_F(AuthTest, TokenEndpointRefusesUnknownGrantsAndEmptyRefreshTokens)
{
    // An unknown grant type shares the code invalid_credentials with a failed sign-in, so clients
    // cannot tell the two apart by code.
    const HttpReply unknown = http.sendJson("POST", "/auth/v1/token?grant_type=magic", modern(), QJsonObject{});
    EXPECT_EQ(unknown.status, 400);
    EXPECT_EQ(unknown.object().value(u"code"_s).toString(), u"invalid_credentials"_s);
    // The grant type is read from the query string only.
    const HttpReply inBody = http.sendJson("POST", "/auth/v1/token", modern(), QJsonObject{{u"grant_type"_s, u"password"_s}});
    EXPECT_EQ(inBody.status, 400);

    // A null QString becomes an empty JSON string, so the field is present but empty. This is a
    // different refusal from an unknown token below.
    const HttpReply empty = refresh(QString());
    EXPECT_EQ(empty.status, 400);
    // This refusal names its reason under `error` and not `code`, even though the version header
    // was sent.
    EXPECT_EQ(empty.object().value(u"error"_s).toString(), u"invalid_request"_s);
    const HttpReply bogus = refresh(u"no-such-token"_s);
    EXPECT_EQ(bogus.status, 400);
    EXPECT_EQ(bogus.object().value(u"code"_s).toString(), u"refresh_token_not_found"_s);
}

TEST_F(AuthTest, RefreshTokenIsAcceptedOnceAndItsReuseEndsTheSession)
{
    const Session first = http.signUp(u"rotate@example.org"_s);
    ASSERT_FALSE(first.refreshToken.isEmpty());

    // Spends the first refresh token. The steps from here on depend on order: the reuse check
    // needs a token that has already been exchanged once.
    const HttpReply rotated = refresh(first.refreshToken);
    ASSERT_EQ(rotated.status, 200) << rotated.body;
    const Session second = sessionFrom(rotated.object());
    EXPECT_NE(second.refreshToken, first.refreshToken);
    EXPECT_EQ(second.userId, first.userId);
    // Rotation replaces the tokens but keeps the session, so both access tokens name the same
    // session_id.
    EXPECT_EQ(claimsOf(second.accessToken).value(u"session_id"_s), claimsOf(first.accessToken).value(u"session_id"_s));
    EXPECT_EQ(http.get("/auth/v1/user", http.headers(second.accessToken)).status, 200);

    // Presents the spent token again. It is still recognised as used, which gives another code
    // than a token that was never issued.
    const HttpReply reused = refresh(first.refreshToken);
    EXPECT_EQ(reused.status, 400);
    EXPECT_EQ(reused.object().value(u"code"_s).toString(), u"refresh_token_already_used"_s);

    // Reuse may mean a stolen token: the whole session is gone, the newest token with it.
    const HttpReply afterReuse = refresh(second.refreshToken);
    EXPECT_EQ(afterReuse.status, 400);
    EXPECT_EQ(afterReuse.object().value(u"code"_s).toString(), u"refresh_token_not_found"_s);
    // The second access token has not reached its expiry, yet it is refused, so the user endpoint
    // checks that the session still exists besides checking the token itself.
    const HttpReply me = http.get("/auth/v1/user", modern(second.accessToken));
    EXPECT_EQ(me.status, 403);
    EXPECT_EQ(me.object().value(u"code"_s).toString(), u"session_not_found"_s);
}

TEST_F(AuthTest, ExpiredOrForeignTokensAreRefusedAndTheRefreshGrantStillWorks)
{
    const Session session = http.signUp(u"expired@example.org"_s);
    ASSERT_FALSE(session.accessToken.isEmpty());
    // The backend's own signing secret is needed so that the expired token fails on its times
    // alone and not on its signature.
    const QByteArray secret = secretOf(backend, u"jwt-secret"_s);
    ASSERT_FALSE(secret.isEmpty());

    QJsonObject claims = claimsOf(session.accessToken);
    const qint64 issued = claims.value(u"iat"_s).toInteger();
    // Both times move back so that the lifetime stays 3600 seconds. With an `iat` of 10000 the
    // token runs from 2800 to 6400, and so ended an hour before the real one was issued.
    claims[u"iat"_s] = issued - 7200;
    claims[u"exp"_s] = issued - 3600;
    const QString expired = signedToken(claims, secret);
    QJsonObject fresh = claimsOf(session.accessToken);
    // The claims are unchanged and still current; only the key differs, so the signature is the
    // sole reason for refusal.
    const QString foreign = signedToken(fresh, "another secret entirely");
    // Builds a token whose header claims that no signature is used. It keeps the real payload, the
    // middle of the three dot-separated parts, and ends in a dot with an empty signature.
    // Accepting it would let anyone write their own claims.
    const QString unsigned_ = QString::fromLatin1(QByteArray(R"({"alg":"none"})").toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals))
                              + u'.' + session.accessToken.section(u'.', 1, 1) + u'.';

    // Each service reports the same bad token in its own way, so the status and the field to read
    // change from block to block.
    for (const QString& token : {expired, foreign, unsigned_}) {
        SCOPED_TRACE(token.left(20).toStdString());
        const HttpReply me = http.get("/auth/v1/user", modern(token));
        EXPECT_EQ(me.status, 403);
        EXPECT_EQ(me.object().value(u"code"_s).toString(), u"bad_jwt"_s);

        const HttpReply rows = http.get("/rest/v1/items", http.headers(token));
        EXPECT_EQ(rows.status, 401);
        EXPECT_TRUE(rows.header("WWW-Authenticate").startsWith(u"Bearer"_s));
        // Only the prefix is compared, because the three tokens fail for different reasons and may
        // get different codes in that group.
        EXPECT_TRUE(rows.object().value(u"code"_s).toString().startsWith(u"PGRST30"_s));

        // Storage answers with HTTP 400 and puts 403 in the body as a string, so the HTTP status
        // alone does not show that the token was refused.
        const HttpReply file = http.get("/storage/v1/object/items/a/b", http.headers(token));
        EXPECT_EQ(file.status, 400);
        EXPECT_EQ(file.object().value(u"statusCode"_s).toString(), u"403"_s);

        const HttpReply media = http.sendJson("POST", "/functions/v1/media/get", http.headers(token),
                                              QJsonObject{{u"kind"_s, u"note"_s}, {u"id"_s, u"A"_s}, {u"file"_s, u"f"_s}});
        EXPECT_EQ(media.status, 401);
    }
    EXPECT_EQ(http.get("/rest/v1/items", http.headers(expired)).object().value(u"message"_s).toString(), u"JWT expired"_s);

    // The refresh token still works, so sending bad access tokens did not end the session behind
    // them.
    const HttpReply renewed = refresh(session.refreshToken);
    ASSERT_EQ(renewed.status, 200) << renewed.body;
    EXPECT_EQ(http.get("/auth/v1/user", http.headers(sessionFrom(renewed.object()).accessToken)).status, 200);
}

TEST_F(AuthTest, UserEndpointsNeedAUserBearer)
{
    // No bearer at all gives 401, while a bearer that is not a user token gives 403.
    const HttpReply none = http.get("/auth/v1/user", modern());
    EXPECT_EQ(none.status, 401);
    EXPECT_EQ(none.object().value(u"code"_s).toString(), u"no_authorization"_s);
    // The publishable key opens the gateway but does not stand for a user, so as a bearer it is
    // treated as a malformed token.
    const HttpReply keyOnly = http.get("/auth/v1/user", modern(backend.publishableKey()));
    EXPECT_EQ(keyOnly.status, 403);
    EXPECT_EQ(keyOnly.object().value(u"code"_s).toString(), u"bad_jwt"_s);
}

TEST_F(AuthTest, UpdateUserMergesMetadataAndChangesThePassword)
{
    const Session session = http.signUp(u"update@example.org"_s);
    ASSERT_FALSE(session.accessToken.isEmpty());
    HttpReply reply = http.sendJson("PUT", "/auth/v1/user", modern(session.accessToken),
                                    QJsonObject{{u"data"_s, QJsonObject{{u"full_name"_s, u"Bea"_s}, {u"extra"_s, 1}}}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    // A null value removes the key. full_name is not mentioned in this request and must survive,
    // which shows that updates are merged and do not replace the whole object.
    reply = http.sendJson("PUT", "/auth/v1/user", modern(session.accessToken),
                          QJsonObject{{u"data"_s, QJsonObject{{u"extra"_s, QJsonValue::Null}}}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    const QJsonObject metadata = reply.object().value(u"user_metadata"_s).toObject();
    EXPECT_EQ(metadata.value(u"full_name"_s).toString(), u"Bea"_s);
    EXPECT_FALSE(metadata.contains(u"extra"_s));

    // The first row works because the account was created with the password "correct horse". The
    // other two use the same limits and codes as sign-up.
    const struct {
        const char* name;
        QString password;
        int status;
        QString code;
    } refusals[] = {
        {"same password", u"correct horse"_s, 422, u"same_password"_s},
        {"too short", u"abc"_s, 422, u"weak_password"_s},
        {"too long", QString(73, u'x'), 400, u"validation_failed"_s},
    };
    for (const auto& row : refusals) {
        SCOPED_TRACE(row.name);
        const HttpReply refused = http.sendJson("PUT", "/auth/v1/user", modern(session.accessToken),
                                                QJsonObject{{u"password"_s, row.password}});
        EXPECT_EQ(refused.status, row.status) << refused.body;
        EXPECT_EQ(refused.object().value(u"code"_s).toString(), row.code);
    }

    // Comes after the refusals, since changing the password earlier would make the "same password"
    // row a valid change.
    reply = http.sendJson("PUT", "/auth/v1/user", modern(session.accessToken),
                          QJsonObject{{u"password"_s, u"battery staple"_s}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    // Called without a password, signIn() uses its default, which is now the old one, so the
    // refused attempt leaves the access token empty.
    EXPECT_TRUE(http.signIn(u"update@example.org"_s).accessToken.isEmpty());
    EXPECT_FALSE(http.signIn(u"update@example.org"_s, u"battery staple"_s).accessToken.isEmpty());
}

TEST_F(AuthTest, EmailChangeToATakenAddressIsRefused)
{
    ASSERT_FALSE(http.signUp(u"first@example.org"_s).accessToken.isEmpty());
    const Session second = http.signUp(u"second@example.org"_s);
    const HttpReply taken = http.sendJson("PUT", "/auth/v1/user", modern(second.accessToken),
                                          QJsonObject{{u"email"_s, u"first@example.org"_s}});
    EXPECT_EQ(taken.status, 422);
    EXPECT_EQ(taken.object().value(u"code"_s).toString(), u"email_exists"_s);

    // The new address takes effect at once: the reply shows it and the sign-in below already uses
    // it.
    const HttpReply moved = http.sendJson("PUT", "/auth/v1/user", modern(second.accessToken),
                                          QJsonObject{{u"email"_s, u"third@example.org"_s}});
    ASSERT_EQ(moved.status, 200) << moved.body;
    EXPECT_EQ(moved.object().value(u"email"_s).toString(), u"third@example.org"_s);
    EXPECT_FALSE(http.signIn(u"third@example.org"_s).accessToken.isEmpty());
}

TEST_F(AuthTest, LogoutScopesEndTheRightSessions)
{
    // Three separate sessions of one user, so that ending one can be told apart from ending all of
    // them.
    const Session first = http.signUp(u"logout@example.org"_s);
    const Session second = http.signIn(u"logout@example.org"_s);
    const Session third = http.signIn(u"logout@example.org"_s);
    ASSERT_FALSE(third.accessToken.isEmpty());

    const HttpReply badScope = http.send("POST", "/auth/v1/logout?scope=everyone", modern(first.accessToken));
    EXPECT_EQ(badScope.status, 400);
    EXPECT_EQ(badScope.object().value(u"code"_s).toString(), u"validation_failed"_s);

    // The local scope ends just the session whose token is sent. The first session is checked
    // afterwards to show that it was left alone, which also shows that the refused scope above
    // ended nothing.
    EXPECT_EQ(http.send("POST", "/auth/v1/logout?scope=local", modern(third.accessToken)).status, 204);
    EXPECT_EQ(refresh(third.refreshToken).status, 400);
    EXPECT_EQ(http.get("/auth/v1/user", modern(first.accessToken)).status, 200);

    // With no scope given, logout covers all the user's sessions. The first token is the caller,
    // yet the second session must end too.
    const HttpReply global = http.send("POST", "/auth/v1/logout", modern(first.accessToken));
    EXPECT_EQ(global.status, 204);
    EXPECT_TRUE(global.body.empty());
    for (const Session& ended : {first, second}) {
        EXPECT_EQ(refresh(ended.refreshToken).status, 400);
        const HttpReply me = http.get("/auth/v1/user", modern(ended.accessToken));
        EXPECT_EQ(me.status, 403);
        EXPECT_EQ(me.object().value(u"code"_s).toString(), u"session_not_found"_s);
    }
    // Logging out everywhere ends sessions but leaves the account and its password usable.
    EXPECT_FALSE(http.signIn(u"logout@example.org"_s).accessToken.isEmpty());
}

TEST_F(AuthTest, OAuthGrantsAreListedAndRevokedPerUser)
{
    const Session owner = http.signUp(u"grants@example.org"_s);
    const Session other = http.signUp(u"nogrants@example.org"_s);
    // The grant is placed directly through the backend object, so this test covers only listing
    // and revoking, not the consent step.
    const QString clientId = backend.addOAuthGrant(u"grants@example.org"_s, u"Desk Assistant"_s, {u"openid"_s, u"email"_s});
    ASSERT_FALSE(clientId.isEmpty());

    const HttpReply list = http.get("/auth/v1/user/oauth/grants", modern(owner.accessToken));
    ASSERT_EQ(list.status, 200) << list.body;
    ASSERT_EQ(list.array().size(), 1);
    const QJsonObject grant = list.array().first().toObject();
    EXPECT_EQ(grant[u"client"_s][u"id"_s].toString(), clientId);
    EXPECT_EQ(grant[u"client"_s][u"name"_s].toString(), u"Desk Assistant"_s);
    // No logo was given, so the key must be left out altogether and not sent as null or empty.
    EXPECT_FALSE(grant[u"client"_s].toObject().contains(u"logo_uri"_s));
    // Array comparison includes the order of the scopes. The extra parentheses keep the macro from
    // splitting the braced list at its comma.
    EXPECT_EQ(grant[u"scopes"_s].toArray(), (QJsonArray{u"openid"_s, u"email"_s}));
    EXPECT_FALSE(grant[u"granted_at"_s].toString().isEmpty());
    EXPECT_EQ(http.get("/auth/v1/user/oauth/grants", modern(other.accessToken)).array().size(), 0);

    // An id that is not well formed gets 400, while a well-formed id without a grant for this user
    // gets 404.
    const HttpReply badId = http.send("DELETE", "/auth/v1/user/oauth/grants?client_id=nope", modern(owner.accessToken));
    EXPECT_EQ(badId.status, 400);
    EXPECT_EQ(badId.object().value(u"code"_s).toString(), u"validation_failed"_s);
    const std::string revoke = "/auth/v1/user/oauth/grants?client_id=" + clientId.toStdString();
    // The other user tries first, while the grant still exists. The owner's 204 on the next line
    // then shows that this attempt did not remove it.
    EXPECT_EQ(http.send("DELETE", revoke, modern(other.accessToken)).status, 404);
    EXPECT_EQ(http.send("DELETE", revoke, modern(owner.accessToken)).status, 204);
    EXPECT_EQ(http.get("/auth/v1/user/oauth/grants", modern(owner.accessToken)).array().size(), 0);
    // Revoking is not silently repeatable: a second request finds no consent and says so.
    const HttpReply again = http.send("DELETE", revoke, modern(owner.accessToken));
    EXPECT_EQ(again.status, 404);
    EXPECT_EQ(again.object().value(u"code"_s).toString(), u"oauth_consent_not_found"_s);
}

TEST_F(AuthTest, EveryRouteButTheWarmUpWantsThePublishableKey)
{
    // One route for each service behind the gateway, so the key check is shown to cover them all.
    const std::string routes[] = {"/auth/v1/user", "/rest/v1/items", "/storage/v1/object/items/a/b",
                                  "/functions/v1/ai/groq/chat/completions"};
    const std::string key = backend.publishableKey().toStdString();
    for (const std::string& route : routes) {
        SCOPED_TRACE(route);
        const HttpReply missing = http.get(route, {});
        EXPECT_EQ(missing.status, 401);
        EXPECT_EQ(missing.object().value(u"message"_s).toString(), u"No API key found in request"_s);
        // Adding one character to the real key shows that a matching beginning is not enough.
        const HttpReply wrong = http.get(route, {{"apikey", key + "x"}});
        EXPECT_EQ(wrong.status, 401);
        EXPECT_EQ(wrong.object().value(u"message"_s).toString(), u"Invalid API key"_s);
        // The gateway also takes the key as a query parameter; what answers then is the service behind it.
        const HttpReply viaQuery = http.get(route + "?apikey=" + key, {});
        EXPECT_NE(viaQuery.object().value(u"message"_s).toString(), u"No API key found in request"_s);
        EXPECT_NE(viaQuery.object().value(u"message"_s).toString(), u"Invalid API key"_s);
    }
    EXPECT_EQ(http.get("/functions/v1/ai/ping", {}).status, 200);
}

TEST(AuthRateLimit, ClientOverTheLimitGetsOverRequestRateLimit)
{
    // Built here and not in the fixture because the limit of 3 has to be passed when the backend
    // is created.
    LocalBackend backend({false, {u"--auth-rate-limit"_s, u"3"_s}});
    ASSERT_TRUE(backend.isRunning()) << backend.errorString().toStdString();
    BackendHttp http(backend);
    const QJsonObject attempt{{u"email"_s, u"nobody@example.org"_s}, {u"password"_s, u"whatever it is"_s}};
    // These three refused sign-ins use up the limit and still get the ordinary 400. The fourth
    // request, sent with the same body, must get 429, so failed attempts count as well.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(http.sendJson("POST", "/auth/v1/token?grant_type=password", http.headers(), attempt).status, 400);
    const HttpReply limited = http.sendJson("POST", "/auth/v1/token?grant_type=password", http.headers(), attempt);
    EXPECT_EQ(limited.status, 429);
    // Sent without the version header, so the string code is found under `error_code`.
    EXPECT_EQ(limited.object().value(u"error_code"_s).toString(), u"over_request_rate_limit"_s);
}

}  // namespace
}  // namespace corvane::test
