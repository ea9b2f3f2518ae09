// Auth API of the local backend with e-mail confirmation on: the e-mailed links, PKCE, recovery.

#include "BackendHttp.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

// Plays three parts against a real backend over HTTP: the client that signs up or asks for
// recovery, the mailbox, read through the backend's outbox, and the browser that opens the mailed
// link. The usual path sends a code challenge with the request, takes the code from the link's
// redirect, and trades that code together with this verifier for a session. The tests then check
// what that session may do, and what becomes of codes, links and other sessions once they are used
// or a password changes. `outbox().last()` stands for the mail just caused, so it has to be read
// before the next one is sent.
const QString verifier = u"a-verifier-that-is-long-enough-for-pkce-0123456789"_s;

// The S256 challenge of PKCE is the SHA-256 of the verifier's ASCII bytes in base64url without
// padding. The 32-byte digest gives 43 characters; with the trailing `=` kept it would be 44 and
// match no conforming server's own result.
QString challengeOf(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toLatin1(), QCryptographicHash::Sha256)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// gtest builds a new fixture for each test, so each test starts a backend of its own.
class AuthLinksTest : public ::testing::Test {
protected:
    // An interval of 0 lets a test cause a sign-up mail and a recovery mail to one address back to
    // back. A derived fixture passes its own list to replace these arguments altogether.
    explicit AuthLinksTest(QStringList extra = {u"--email-interval"_s, u"0"_s})
        : backend({true, std::move(extra)}), http(backend)
    {
    }

    // The check sits here because ASSERT macros need a void function, which a constructor is not.
    // A fatal failure in SetUp also makes gtest skip the test body, so no request goes to a
    // backend that never started.
    void SetUp() override { ASSERT_TRUE(backend.isRunning()) << backend.errorString().toStdString(); }

    httplib::Headers modern(const QString& bearer = {}) const
    {
        httplib::Headers headers = http.headers(bearer);
        // With this API version Supabase Auth puts its string error code, such as
        // `email_not_confirmed`, in the reply's `code`, which the tests below compare.
        headers.emplace("X-Supabase-Api-Version", "2024-01-01");
        return headers;
    }

    // Sends only the hash of the verifier; the verifier itself first travels in `exchange`. The
    // password has to stay the one `http.signIn` uses when given none, since later sign-ins rely
    // on it.
    HttpReply signUpWithPkce(const QString& email, const QString& redirect = u"corvane://auth-callback"_s)
    {
        return http.sendJson("POST", "/auth/v1/signup?redirect_to=" + encoded(redirect), modern(),
                             QJsonObject{{u"email"_s, email}, {u"password"_s, u"correct horse"_s},
                                         {u"data"_s, QJsonObject{{u"full_name"_s, u"Cy"_s}}},
                                         {u"code_challenge"_s, challengeOf(verifier)},
                                         {u"code_challenge_method"_s, u"s256"_s}});
    }

    // Opens an e-mailed link as a browser would: no API key, no redirect following.
    QString follow(const QString& link)
    {
        // Path and query are sent in encoded form, so that a redirect target nested in the query
        // stays one parameter.
        const QUrl url(link);
        const HttpReply reply = http.send("GET", url.path(QUrl::FullyEncoded).toStdString() + '?'
                                                     + url.query(QUrl::FullyEncoded).toStdString(),
                                          {});
        // A used or revoked link is answered 303 as well, with the error in its target, so callers
        // must judge the outcome from the returned address. EXPECT is used because ASSERT cannot
        // return from a function with a result.
        EXPECT_EQ(reply.status, 303) << reply.body;
        return reply.header("Location");
    }

    // The default verifier is the one whose challenge `signUpWithPkce` sent; pass another to
    // provoke a mismatch.
    HttpReply exchange(const QString& code, const QString& codeVerifier = verifier)
    {
        return http.sendJson("POST", "/auth/v1/token?grant_type=pkce", modern(),
                             QJsonObject{{u"auth_code"_s, code}, {u"code_verifier"_s, codeVerifier}});
    }

    // Must stay declared before `http`, which is constructed from it: members are initialised in
    // this order and destroyed in reverse.
    LocalBackend backend;
    BackendHttp http;
};

TEST_F(AuthLinksTest, ConfirmationLinkReturnsWithACodeThatSignsInOnce)
{
    const HttpReply signUp = signUpWithPkce(u"cy@example.org"_s);
    ASSERT_EQ(signUp.status, 200) << signUp.body;
    const QJsonObject user = signUp.object();
    EXPECT_FALSE(user.contains(u"access_token"_s));  // a user at top level, no session
    EXPECT_EQ(user.value(u"email"_s).toString(), u"cy@example.org"_s);
    EXPECT_TRUE(user.contains(u"confirmation_sent_at"_s));
    EXPECT_FALSE(user.contains(u"email_confirmed_at"_s));
    EXPECT_EQ(user.value(u"identities"_s).toArray().size(), 1);

    // The password is right, so the refusal comes from the unconfirmed address alone.
    const HttpReply early = http.sendJson("POST", "/auth/v1/token?grant_type=password", modern(),
                                          QJsonObject{{u"email"_s, u"cy@example.org"_s}, {u"password"_s, u"correct horse"_s}});
    EXPECT_EQ(early.status, 400);
    EXPECT_EQ(early.object().value(u"code"_s).toString(), u"email_not_confirmed"_s);

    const QList<QJsonObject> outbox = backend.outbox();
    ASSERT_EQ(outbox.size(), 1);
    const QJsonObject mail = outbox.first();
    EXPECT_EQ(mail.value(u"to"_s).toString(), u"cy@example.org"_s);
    EXPECT_EQ(mail.value(u"type"_s).toString(), u"signup"_s);
    const QUrl link(mail.value(u"link"_s).toString());
    EXPECT_EQ(link.path(), u"/auth/v1/verify"_s);
    const QUrlQuery linkQuery(link);
    EXPECT_TRUE(linkQuery.queryItemValue(u"token"_s).startsWith(u"pkce_"_s));
    EXPECT_EQ(linkQuery.queryItemValue(u"type"_s), u"signup"_s);
    // Fully decoded, because the default form can leave delimiters such as `%2F` percent-encoded
    // and the comparison would fail.
    EXPECT_EQ(linkQuery.queryItemValue(u"redirect_to"_s, QUrl::FullyDecoded), u"corvane://auth-callback"_s);

    const QString location = follow(mail.value(u"link"_s).toString());
    // The outbox holds the final target, code included, before the link is opened. Other tests use
    // this to skip the browser step.
    EXPECT_EQ(location, mail.value(u"redirect"_s).toString());
    const QUrl target(location);
    EXPECT_EQ(target.scheme(), u"corvane"_s);
    EXPECT_EQ(target.host(), u"auth-callback"_s);
    const QString code = QUrlQuery(target).queryItemValue(u"code"_s);
    ASSERT_FALSE(code.isEmpty());

    // The 43 characters of a challenge plus the 8 of `-padding` make 51, within PKCE's 43 to 128,
    // so it is refused as a mismatch and not for its length. This has to come before the right
    // verifier, which uses the code up.
    const HttpReply wrongVerifier = exchange(code, challengeOf(u"another verifier"_s) + u"-padding"_s);
    EXPECT_EQ(wrongVerifier.status, 400);
    EXPECT_EQ(wrongVerifier.object().value(u"code"_s).toString(), u"bad_code_verifier"_s);

    // The same code still works, so a failed try does not spend it.
    const HttpReply session = exchange(code);
    ASSERT_EQ(session.status, 200) << session.body;
    const QJsonObject confirmed = session.object().value(u"user"_s).toObject();
    EXPECT_TRUE(confirmed.contains(u"email_confirmed_at"_s));
    EXPECT_TRUE(confirmed.value(u"user_metadata"_s).toObject().value(u"email_verified"_s).toBool());
    EXPECT_EQ(confirmed.value(u"user_metadata"_s).toObject().value(u"full_name"_s).toString(), u"Cy"_s);

    const HttpReply again = exchange(code);
    EXPECT_EQ(again.status, 404);
    EXPECT_EQ(again.object().value(u"code"_s).toString(), u"flow_state_not_found"_s);
    // The link is spent too, and reports it in both the query and the fragment of its target.
    const QUrl used(follow(mail.value(u"link"_s).toString()));
    EXPECT_EQ(QUrlQuery(used).queryItemValue(u"error_code"_s), u"otp_expired"_s);
    EXPECT_TRUE(used.fragment().contains(u"error=access_denied"_s));

    // The kind of sign-in refused at first now succeeds.
    EXPECT_FALSE(http.signIn(u"cy@example.org"_s).accessToken.isEmpty());
}

// Trading the code is enough to confirm the address. Later tests use this as their short way to a
// confirmed account.
TEST_F(AuthLinksTest, CodeFromTheOutboxWorksWithoutOpeningTheLink)
{
    ASSERT_EQ(signUpWithPkce(u"direct@example.org"_s).status, 200);
    const QString code = QUrlQuery(QUrl(backend.outbox().last().value(u"redirect"_s).toString())).queryItemValue(u"code"_s);
    const HttpReply session = exchange(code);
    ASSERT_EQ(session.status, 200) << session.body;
    EXPECT_TRUE(session.object().value(u"user"_s).toObject().contains(u"email_confirmed_at"_s));
}

TEST_F(AuthLinksTest, RedirectOutsideTheAllowListFallsBackToTheSiteUrl)
{
    ASSERT_EQ(signUpWithPkce(u"evil@example.org"_s, u"https://evil.example/steal"_s).status, 200);
    const QUrl link(backend.outbox().last().value(u"link"_s).toString());
    // The target is replaced when the mail is made, not when the link is opened; sign-up itself
    // still answers 200.
    EXPECT_EQ(QUrlQuery(link).queryItemValue(u"redirect_to"_s, QUrl::FullyDecoded), backend.siteUrl().toString());
    EXPECT_TRUE(follow(link.toString()).startsWith(backend.siteUrl().toString() + u"?code="_s));
}

TEST_F(AuthLinksTest, RepeatSignUpOfAConfirmedAddressGetsALookalikeUserAndNoMail)
{
    const HttpReply first = signUpWithPkce(u"again@example.org"_s);
    ASSERT_EQ(first.status, 200);
    // Confirms the address first. A repeat for an unconfirmed one goes on to the mail step
    // instead, as the 429 in the interval test shows.
    ASSERT_EQ(exchange(QUrlQuery(QUrl(backend.outbox().last().value(u"redirect"_s).toString())).queryItemValue(u"code"_s)).status, 200);
    const qsizetype mails = backend.outbox().size();

    const HttpReply repeat = signUpWithPkce(u"again@example.org"_s);
    ASSERT_EQ(repeat.status, 200) << repeat.body;
    // The empty identities and a different id are what set this reply apart from a real new user;
    // the status is the same 200.
    EXPECT_TRUE(repeat.object().value(u"identities"_s).toArray().isEmpty());
    EXPECT_NE(repeat.object().value(u"id"_s), first.object().value(u"id"_s));
    EXPECT_EQ(backend.outbox().size(), mails);
}

TEST_F(AuthLinksTest, ImplicitFlowLinkCarriesTheSessionInTheFragment)
{
    // Leaving out the challenge is what selects the implicit flow: no code, no `pkce_` token, and
    // no `redirect` in the outbox.
    const HttpReply signUp = http.sendJson("POST", "/auth/v1/signup", modern(),
                                           QJsonObject{{u"email"_s, u"implicit@example.org"_s}, {u"password"_s, u"correct horse"_s}});
    ASSERT_EQ(signUp.status, 200) << signUp.body;
    const QJsonObject mail = backend.outbox().last();
    EXPECT_FALSE(mail.contains(u"redirect"_s));
    EXPECT_FALSE(QUrlQuery(QUrl(mail.value(u"link"_s).toString())).queryItemValue(u"token"_s).startsWith(u"pkce_"_s));

    const QUrl target(follow(mail.value(u"link"_s).toString()));
    // The fragment is written as `key=value` pairs joined by `&`, so it can be parsed like a
    // query.
    const QUrlQuery fragment(target.fragment());
    EXPECT_EQ(fragment.queryItemValue(u"type"_s), u"signup"_s);
    EXPECT_EQ(fragment.queryItemValue(u"token_type"_s), u"bearer"_s);
    EXPECT_FALSE(fragment.queryItemValue(u"refresh_token"_s).isEmpty());
    const QString accessToken = fragment.queryItemValue(u"access_token"_s);
    EXPECT_EQ(http.get("/auth/v1/user", http.headers(accessToken)).status, 200);
}

TEST_F(AuthLinksTest, RecoveryLinkSignsInForANewPassword)
{
    ASSERT_EQ(signUpWithPkce(u"forgot@example.org"_s).status, 200);
    // Confirms the account, so that the later mail and session come from recovery alone.
    ASSERT_EQ(exchange(QUrlQuery(QUrl(backend.outbox().last().value(u"redirect"_s).toString())).queryItemValue(u"code"_s)).status, 200);

    const HttpReply recover = http.sendJson("POST", "/auth/v1/recover?redirect_to=" + encoded(u"corvane://reset-password"_s), modern(),
                                            QJsonObject{{u"email"_s, u"forgot@example.org"_s},
                                                        {u"code_challenge"_s, challengeOf(verifier)},
                                                        {u"code_challenge_method"_s, u"s256"_s}});
    ASSERT_EQ(recover.status, 200) << recover.body;
    EXPECT_EQ(recover.object(), QJsonObject{});
    const QJsonObject mail = backend.outbox().last();
    EXPECT_EQ(mail.value(u"type"_s).toString(), u"recovery"_s);
    const QUrl target(follow(mail.value(u"link"_s).toString()));
    EXPECT_EQ(target.host(), u"reset-password"_s);

    const HttpReply session = exchange(QUrlQuery(target).queryItemValue(u"code"_s));
    ASSERT_EQ(session.status, 200) << session.body;
    const QString token = sessionFrom(session.object()).accessToken;
    // The session records how it was obtained, here by recovery and not by password.
    EXPECT_EQ(claimsOf(token).value(u"amr"_s).toArray().first()[u"method"_s].toString(), u"recovery"_s);
    // The recovery session sets a new password without giving the old one.
    const HttpReply changed = http.sendJson("PUT", "/auth/v1/user", modern(token), QJsonObject{{u"password"_s, u"new battery staple"_s}});
    ASSERT_EQ(changed.status, 200) << changed.body;
    EXPECT_FALSE(http.signIn(u"forgot@example.org"_s, u"new battery staple"_s).accessToken.isEmpty());
}

TEST_F(AuthLinksTest, PasswordChangeEndsTheOtherSessionsAndEveryPendingLink)
{
    ASSERT_EQ(signUpWithPkce(u"changer@example.org"_s).status, 200);
    const HttpReply confirmed = exchange(QUrlQuery(QUrl(backend.outbox().last().value(u"redirect"_s).toString())).queryItemValue(u"code"_s));
    ASSERT_EQ(confirmed.status, 200) << confirmed.body;
    const Session changer = sessionFrom(confirmed.object());
    const Session other = http.signIn(u"changer@example.org"_s);
    ASSERT_FALSE(other.accessToken.isEmpty());
    // Sent without a challenge and left unopened, so a live link is pending when the password
    // changes.
    ASSERT_EQ(http.sendJson("POST", "/auth/v1/recover", modern(), QJsonObject{{u"email"_s, u"changer@example.org"_s}}).status, 200);
    const QString pendingLink = backend.outbox().last().value(u"link"_s).toString();

    ASSERT_EQ(http.sendJson("PUT", "/auth/v1/user", modern(changer.accessToken),
                            QJsonObject{{u"password"_s, u"new battery staple"_s}}).status, 200);

    // The access token is refused along with its session, before the refresh token is even tried.
    EXPECT_EQ(http.get("/auth/v1/user", modern(other.accessToken)).status, 403);
    EXPECT_EQ(http.sendJson("POST", "/auth/v1/token?grant_type=refresh_token", modern(),
                            QJsonObject{{u"refresh_token"_s, other.refreshToken}}).status, 400);
    EXPECT_TRUE(follow(pendingLink).contains(u"error=access_denied"_s));
    // The session that changed the password stays.
    EXPECT_EQ(http.get("/auth/v1/user", modern(changer.accessToken)).status, 200);
    EXPECT_EQ(http.sendJson("POST", "/auth/v1/token?grant_type=refresh_token", modern(),
                            QJsonObject{{u"refresh_token"_s, changer.refreshToken}}).status, 200);
}

// The same rule as for an ordinary password change, with the session from a recovery link making
// the change and the sign-up session being the one that ends.
TEST_F(AuthLinksTest, CompletedRecoveryEndsTheOtherSessions)
{
    ASSERT_EQ(signUpWithPkce(u"recovered@example.org"_s).status, 200);
    const HttpReply confirmed = exchange(QUrlQuery(QUrl(backend.outbox().last().value(u"redirect"_s).toString())).queryItemValue(u"code"_s));
    ASSERT_EQ(confirmed.status, 200) << confirmed.body;
    const Session earlier = sessionFrom(confirmed.object());
    ASSERT_EQ(http.sendJson("POST", "/auth/v1/recover?redirect_to=" + encoded(u"corvane://reset-password"_s), modern(),
                            QJsonObject{{u"email"_s, u"recovered@example.org"_s},
                                        {u"code_challenge"_s, challengeOf(verifier)},
                                        {u"code_challenge_method"_s, u"s256"_s}}).status, 200);
    const QUrl target(follow(backend.outbox().last().value(u"link"_s).toString()));
    const HttpReply recovered = exchange(QUrlQuery(target).queryItemValue(u"code"_s));
    ASSERT_EQ(recovered.status, 200) << recovered.body;
    const Session recovery = sessionFrom(recovered.object());

    ASSERT_EQ(http.sendJson("PUT", "/auth/v1/user", modern(recovery.accessToken),
                            QJsonObject{{u"password"_s, u"new battery staple"_s}}).status, 200);
    EXPECT_EQ(http.get("/auth/v1/user", modern(earlier.accessToken)).status, 403);
    EXPECT_EQ(http.sendJson("POST", "/auth/v1/token?grant_type=refresh_token", modern(),
                            QJsonObject{{u"refresh_token"_s, earlier.refreshToken}}).status, 400);
    EXPECT_EQ(http.get("/auth/v1/user", modern(recovery.accessToken)).status, 200);
}

// Status and body equal those for a known address, so the reply does not tell whether an account
// exists; only the outbox shows the difference.
TEST_F(AuthLinksTest, RecoveryForAnUnknownAddressAnswersTheSameAndSendsNothing)
{
    const qsizetype mails = backend.outbox().size();
    const HttpReply reply = http.sendJson("POST", "/auth/v1/recover", modern(), QJsonObject{{u"email"_s, u"ghost@example.org"_s}});
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.object(), QJsonObject{});
    EXPECT_EQ(backend.outbox().size(), mails);
}

class EmailIntervalTest : public AuthLinksTest {
protected:
    // The empty list replaces the default arguments, so the backend runs with its own e-mail
    // interval.
    EmailIntervalTest() : AuthLinksTest({}) {}
};

TEST_F(EmailIntervalTest, SecondMailToAnAddressWithinTheIntervalIsRefused)
{
    ASSERT_EQ(signUpWithPkce(u"hasty@example.org"_s).status, 200);
    // The sign-up mail already counts against the address, though this one is of another kind.
    const HttpReply recover = http.sendJson("POST", "/auth/v1/recover", modern(), QJsonObject{{u"email"_s, u"hasty@example.org"_s}});
    EXPECT_EQ(recover.status, 429);
    EXPECT_EQ(recover.object().value(u"code"_s).toString(), u"over_email_send_rate_limit"_s);
    EXPECT_TRUE(recover.object().value(u"message"_s).toString().contains(u"seconds"_s));
    // The address is still unconfirmed, so this sign-up would need a second mail and is refused
    // instead of getting the lookalike answer.
    const HttpReply resend = signUpWithPkce(u"hasty@example.org"_s);
    EXPECT_EQ(resend.status, 429);
    EXPECT_EQ(backend.outbox().size(), 1);
}

}  // namespace
}  // namespace corvane::test
