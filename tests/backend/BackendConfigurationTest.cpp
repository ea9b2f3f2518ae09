/*
 * Checks the pure parts of the backend setup: which texts count as a service origin, how
 * environment variables replace built-in values, the deep links and the object paths of the
 * storage. No request is sent, and apart from the environment variables no state is shared between
 * tests.
 */
#include "backend/Backend.h"
#include "backend/client/BackendStorage.h"

#include <BuildConfig.h>

#include <QScopeGuard>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

TEST(BackendConfiguration, OriginAcceptsOnlyAnHttpOrigin)
{
    // Spaces around the text and slashes at its end are dropped, so the entry for port 8080 loses
    // both of its slashes. A path, a query, user data, another scheme or no scheme gives an empty
    // URL.
    const struct {
        QString text;
        QString origin;  // empty: refused
    } cases[] = {
        {u"https://abc.example.co"_s, u"https://abc.example.co"_s},
        {u"https://abc.example.co/"_s, u"https://abc.example.co"_s},
        {u"http://127.0.0.1:54321"_s, u"http://127.0.0.1:54321"_s},
        {u" http://127.0.0.1:8080// "_s, u"http://127.0.0.1:8080"_s},
        {u"https://abc.example.co/rest"_s, QString()},
        {u"https://abc.example.co?x=1"_s, QString()},
        {u"https://user:pw@abc.example.co"_s, QString()},
        {u"ftp://abc.example.co"_s, QString()},
        {u"abc.example.co"_s, QString()},
        {QString(), QString()},
    };
    for (const auto& [text, origin] : cases) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(Backend::origin(text).toString(), origin);
    }
}

TEST(BackendConfiguration, EnvironmentOverridesTheBuiltValues)
{
    // Runs however the test ends, so the variables do not reach later tests in the same process.
    const auto restore = qScopeGuard([] {
        qunsetenv("CORVANE_BACKEND_URL");
        qunsetenv("CORVANE_PUBLISHABLE_KEY");
        qunsetenv("CORVANE_SITE_URL");
        qunsetenv("CORVANE_REALTIME_HOST");
    });
    qputenv("CORVANE_BACKEND_URL", "http://127.0.0.1:4000/");
    qputenv("CORVANE_PUBLISHABLE_KEY", "sb_publishable_0123456789abcdefghijklmnopqrstuv");
    qputenv("CORVANE_SITE_URL", "not a url");
    // Host and port without a scheme. It is taken as it stands, while the backend URL above loses
    // its trailing slash.
    qputenv("CORVANE_REALTIME_HOST", "127.0.0.1:4000");
    const BackendConfiguration configuration = Backend::readConfiguration();
    EXPECT_EQ(configuration.url.toString(), u"http://127.0.0.1:4000"_s);
    EXPECT_EQ(configuration.publishableKey, u"sb_publishable_0123456789abcdefghijklmnopqrstuv"_s);
    EXPECT_EQ(configuration.siteUrl, Backend::origin(QString::fromUtf8(build::siteUrl)));  // a bad override is ignored
    EXPECT_EQ(configuration.realtimeHost, u"127.0.0.1:4000"_s);
}

TEST(BackendConfiguration, RedirectsAreTheFixedDeepLinks)
{
    EXPECT_EQ(Backend::confirmRedirect().toString(), u"corvane://auth-callback"_s);
    EXPECT_EQ(Backend::resetRedirect().toString(), u"corvane://reset-password"_s);
    // The host is compared by itself because it is what tells a reset link from a confirmation
    // link.
    EXPECT_EQ(Backend::confirmRedirect().host(), u"auth-callback"_s);
    EXPECT_EQ(Backend::resetRedirect().host(), u"reset-password"_s);
    EXPECT_EQ(Backend::sessionService(), u"corvane.account"_s);
}

TEST(BackendStorage, ObjectPathsEncodeSegmentsAndRefuseTraversal)
{
    // Empty segments vanish, so /a//b/ becomes items/a/b. Reserved characters are encoded within a
    // segment, which keeps # and ? from ending the path. A dot segment refuses the whole path, and
    // so does a path with no segments.
    const struct {
        QString path;
        std::optional<QString> expected;
    } cases[] = {
        {u"ws/user/dictation/ID/audio.wav"_s, u"items/ws/user/dictation/ID/audio.wav"_s},
        {u"/a//b/"_s, u"items/a/b"_s},
        {u"a/with space#?.png"_s, u"items/a/with%20space%23%3F.png"_s},
        {u"a/../b"_s, std::nullopt},
        {u"./a"_s, std::nullopt},
        {u""_s, std::nullopt},
    };
    for (const auto& [path, expected] : cases) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(BackendStorage::objectPath(u"items"_s, path), expected);
    }
}

}  // namespace
}  // namespace corvane
