// The one place every backend request goes through: its redirect policy and its cap on reply bodies.

#include "backend/FakeService.h"
#include "backend/client/HttpExchange.h"
#include "support/Async.h"
#include "support/HostileServer.h"

#include <QNetworkAccessManager>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

// Carries both kinds of credential as raw headers, which a followed redirect would send along to
// the new address.
QNetworkRequest withCredentials(const QUrl& url)
{
    QNetworkRequest request(url);
    request.setRawHeader("apikey", "sb_publishable_key");
    request.setRawHeader("authorization", "Bearer secret-access-token");
    return request;
}

TEST(HttpExchange, RedirectToAnotherServerIsNotFollowedWithTheKeyAndBearer)
{
    test::FakeService service;
    test::FakeService elsewhere;  // another port of the same host is another origin
    elsewhere.reply(u"/stolen"_s, {200, "{}", {}});
    // The location is absolute and differs from the first server in its port only, the narrowest
    // way to leave the origin.
    service.reply(u"/rest/v1/items"_s, {302, {}, {{"Location", elsewhere.url().toString().toUtf8() + "/stolen"}}});
    QNetworkAccessManager network;

    const Result<HttpResponse> reply =
        test::runToCompletion(sendHttp(network, withCredentials(service.url().resolved(QUrl(u"/rest/v1/items"_s))), "GET"));
    ASSERT_TRUE(reply.ok()) << reply.error().detail.toStdString();
    // A redirect that isn't followed is no error: the caller gets the 302 itself as a finished
    // reply.
    EXPECT_EQ(reply.value().status, 302);
    // Checks for no request at all, not just for missing headers, so even a bare call to the other
    // server would fail the test.
    EXPECT_EQ(elsewhere.requests().size(), 0);
}

TEST(HttpExchange, RedirectWithinTheSameServerIsFollowed)
{
    test::FakeService service;
    service.reply(u"/moved"_s, {307, {}, {{"Location", service.url().toString().toUtf8() + "/target"}}});
    service.reply(u"/target"_s, {200, R"({"ok":true})", {}});
    QNetworkAccessManager network;

    const Result<HttpResponse> reply =
        test::runToCompletion(sendHttp(network, withCredentials(service.url().resolved(QUrl(u"/moved"_s))), "GET"));
    ASSERT_TRUE(reply.ok()) << reply.error().detail.toStdString();
    EXPECT_EQ(reply.value().status, 200);
    EXPECT_EQ(reply.value().body, R"({"ok":true})");
    // Shows that the 200 came from a single second request; the last one recorded is then the
    // redirected one, whose key is checked below.
    ASSERT_EQ(service.count(u"/target"_s), 1);
    EXPECT_EQ(service.requests().last().header("apikey"), "sb_publishable_key");
}

// The limit is inclusive: with 1024 allowed, a body of 4096 bytes fails and one of exactly 1024 is
// returned whole.
TEST(HttpExchange, ReplyBodyPastTheLimitIsAnErrorAndOneAtTheLimitIsRead)
{
    test::FakeService service;
    service.reply(u"/big"_s, {200, QByteArray(4096, 'x'), {}});
    service.reply(u"/fits"_s, {200, QByteArray(1024, 'y'), {}});
    QNetworkAccessManager network;

    const Result<HttpResponse> big =
        test::runToCompletion(sendHttp(network, withCredentials(service.url().resolved(QUrl(u"/big"_s))), "GET", {}, 1024));
    ASSERT_FALSE(big.ok());
    // An oversized body counts as a bad reply, unlike a broken connection, which the last test
    // expects as Network.
    EXPECT_EQ(big.error().code, ErrorCode::BadReply);

    const Result<HttpResponse> fits =
        test::runToCompletion(sendHttp(network, withCredentials(service.url().resolved(QUrl(u"/fits"_s))), "GET", {}, 1024));
    ASSERT_TRUE(fits.ok()) << fits.error().detail.toStdString();
    EXPECT_EQ(fits.value().body, QByteArray(1024, 'y'));
}

// Guards against taking a truncated download for a complete one. The reply promises more bytes
// than arrive, so what did arrive must not be handed over as a body.
TEST(HttpExchange, AReplyThatBreaksOffBeforeItsLengthIsAnErrorNotAShortBody)
{
    auto script = test::HostileServer::Script::answering(test::HostileServer::Answer::CutShort);
    script.announced = 4096;
    test::HostileServer service(script);
    QNetworkAccessManager network;

    const Result<HttpResponse> reply =
        test::runToCompletion(sendHttp(network, withCredentials(service.url().resolved(QUrl(u"/file"_s))), "GET"));
    // The message reads value() only when the assertion fails, which is when the reply was ok and
    // has one.
    ASSERT_FALSE(reply.ok()) << reply.value().body.size() << " bytes passed as the whole body";
    EXPECT_EQ(reply.error().code, ErrorCode::Network);
}

}  // namespace
}  // namespace corvane
