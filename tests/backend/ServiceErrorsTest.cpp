/*
 * Pins down how failed replies from the auth, storage and table services become one Error type,
 * and how such an Error becomes a sentence for the user. Each service words its failures
 * differently, so each has its own converter, and the tests feed these with hand-built responses,
 * without a network. The service code they extract matters later: Account::message picks its
 * sentence by that code first, and by the general kind or the detail otherwise.
 */
#include "backend/Account.h"
#include "backend/client/ServiceErrors.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

HttpResponse response(int status, const QByteArray& body, QList<QPair<QByteArray, QByteArray>> headers = {})
{
    return HttpResponse{status, body, std::move(headers)};
}

// The service code may sit in code, error_code, error or a header, and the message in message,
// msg, error_description or the plain body. A numeric code such as 422 only repeats the HTTP
// status, so error_code is used instead, even when the version header is present.
TEST(ServiceErrors, ReadsEveryAuthErrorShape)
{
    const struct {
        const char* name;
        HttpResponse reply;
        QString code;
        // With an empty body there is nothing to quote, so the message falls back to the status,
        // as in HTTP 502, and the service code stays empty.
        QString message;
        // Follows the HTTP status in these cases: 400 and 422 give Invalid, 403 gives
        // Unauthorized, 500 and 502 give Server.
        ErrorCode kind;
    } cases[] = {
        {"versioned", response(400, R"({"code":"invalid_credentials","message":"Invalid login credentials"})",
                               {{"X-Supabase-Api-Version", "2024-01-01"}}),
         u"invalid_credentials"_s, u"Invalid login credentials"_s, ErrorCode::Invalid},
        {"legacy", response(422, R"({"code":422,"error_code":"weak_password","msg":"Password should be longer"})"),
         u"weak_password"_s, u"Password should be longer"_s, ErrorCode::Invalid},
        {"oauth", response(400, R"({"error":"invalid_grant","error_description":"Invalid Refresh Token"})"),
         u"invalid_grant"_s, u"Invalid Refresh Token"_s, ErrorCode::Invalid},
        {"header only", response(403, "forbidden", {{"x-sb-error-code", "bad_jwt"}}), u"bad_jwt"_s, u"forbidden"_s,
         ErrorCode::Unauthorized},
        {"bare 502", response(502, ""), QString(), u"HTTP 502"_s, ErrorCode::Server},
        {"version header but numeric code",
         response(500, R"({"code":500,"error_code":"unexpected_failure","msg":"boom"})",
                  {{"x-supabase-api-version", "2024-01-01"}}),
         u"unexpected_failure"_s, u"boom"_s, ErrorCode::Server},
    };
    for (const auto& [name, reply, code, message, kind] : cases) {
        SCOPED_TRACE(name);
        const Error error = authServiceError(reply);
        EXPECT_EQ(error.serviceCode, code);
        EXPECT_EQ(error.detail, message);
        EXPECT_EQ(error.code, kind);
        EXPECT_EQ(error.status, reply.status);
    }
}

// Storage can answer HTTP 400 and put the status that matters in statusCode, as a string or a
// number. The kind comes from there, so a 400 whose body says 404 becomes NotFound. A body that
// isn't JSON falls back to the HTTP status, giving code 400 and Invalid.
TEST(ServiceErrors, StorageTakesTheRealStatusFromTheBody)
{
    const struct {
        QByteArray body;
        QString code;
        ErrorCode kind;
    } cases[] = {
        {R"({"statusCode":"413","error":"Payload too large","message":"The object exceeded the maximum allowed size"})",
         u"413"_s, ErrorCode::Invalid},
        {R"({"statusCode":404,"error":"not_found","message":"Object not found"})", u"404"_s, ErrorCode::NotFound},
        {R"({"statusCode":"403","error":"Unauthorized","message":"jwt expired"})", u"403"_s, ErrorCode::Unauthorized},
        {"not json", u"400"_s, ErrorCode::Invalid},
    };
    for (const auto& [body, code, kind] : cases) {
        SCOPED_TRACE(body.toStdString());
        const Error error = storageServiceError(response(400, body));
        EXPECT_EQ(error.serviceCode, code);
        EXPECT_EQ(error.code, kind);
        // The status field keeps what HTTP said, even where the body's own number set the code and
        // the kind.
        EXPECT_EQ(error.status, 400);
    }
}

TEST(ServiceErrors, TablesKeepTheirCodeAndMessage)
{
    const Error error = tableServiceError(
        response(409, R"({"code":"23505","details":null,"hint":null,"message":"duplicate key value"})"));
    EXPECT_EQ(error.serviceCode, u"23505"_s);
    EXPECT_EQ(error.detail, u"duplicate key value"_s);
    // An empty object offers no code to go by, so the kind has to come from the HTTP status.
    EXPECT_EQ(tableServiceError(response(401, "{}")).code, ErrorCode::Unauthorized);
}

// A known service code decides the sentence. Without one, Timeout and Network share the connection
// sentence, and other errors show their detail as it is.
TEST(AccountMessage, GivesTheSentenceForEachError)
{
    const struct {
        const char* name;
        // Where the detail is just x, a sentence wrongly taken from the detail would show up at
        // once. Invalid_Credentials differs from the known code only in case and so falls through
        // to its detail, Bad.
        Error error;
        QString sentence;
    } cases[] = {
        {"wrong password", Error{ErrorCode::Invalid, u"Invalid login credentials"_s, 400, u"invalid_credentials"_s},
         u"Wrong email or password."_s},
        {"unconfirmed", Error{ErrorCode::Invalid, u"Email not confirmed"_s, 400, u"email_not_confirmed"_s},
         u"Confirm your email first. We sent you a link when you signed up."_s},
        {"user exists", Error{ErrorCode::Invalid, u"x"_s, 422, u"user_already_exists"_s},
         u"There's already an account with this email. Sign in instead."_s},
        {"email exists", Error{ErrorCode::Invalid, u"x"_s, 422, u"email_exists"_s},
         u"There's already an account with this email. Sign in instead."_s},
        {"weak", Error{ErrorCode::Invalid, u"x"_s, 422, u"weak_password"_s},
         u"Choose a stronger password, with at least 8 characters."_s},
        {"mail rate", Error{ErrorCode::Invalid, u"x"_s, 429, u"over_email_send_rate_limit"_s},
         u"Too many tries. Wait a few minutes and try again."_s},
        {"request rate", Error{ErrorCode::Invalid, u"x"_s, 429, u"over_request_rate_limit"_s},
         u"Too many tries. Wait a few minutes and try again."_s},
        {"unknown code keeps the service's message",
         Error{ErrorCode::Invalid, u"Signups not allowed for this instance"_s, 422, u"signup_disabled"_s},
         u"Signups not allowed for this instance"_s},
        {"time-out", Error{ErrorCode::Timeout, u"Operation timed out"_s}, u"No connection. Check your internet and try again."_s},
        {"refused", Error{ErrorCode::Network, u"Connection refused"_s}, u"No connection. Check your internet and try again."_s},
        {"codes compare exactly", Error{ErrorCode::Invalid, u"Bad"_s, 400, u"Invalid_Credentials"_s}, u"Bad"_s},
        {"anything else", Error{ErrorCode::Storage, u"disk full"_s}, u"disk full"_s},
    };
    for (const auto& [name, error, sentence] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Account::message(error), sentence);
    }
}

}  // namespace
}  // namespace corvane
