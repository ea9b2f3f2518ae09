// Starting, stopping and restarting the local backend, its start lines and its private files.

#include "BackendHttp.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

// Returns only the nine permission bits of the file, so the result compares directly with 0700 or
// 0600. A failed stat gives -1, which equals no mode, so a file that was never made fails the
// check instead of slipping through. stat follows links, so a link reports the mode of its target.
int modeOf(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

TEST(LocalBackendLifecycle, PrintsItsAddressAndKeyAndKeepsItsSecretsPrivate)
{
    LocalBackend backend({true, {}});
    ASSERT_TRUE(backend.isRunning()) << backend.errorString().toStdString();
    EXPECT_GT(backend.port(), 0);
    EXPECT_TRUE(backend.publishableKey().startsWith(u"sb_publishable_"_s));
    // The prefix takes 15 of the 46 characters, which leaves 31 for the part after it.
    EXPECT_EQ(backend.publishableKey().size(), 46);
    // No --site-url is given here, so the site address has to fall back to the backend's own.
    EXPECT_EQ(backend.siteUrl(), backend.baseUrl());

    BackendHttp http(backend);
    // The sign-up has to come before the modes are read: it leaves a mail in the outbox, and
    // without it outbox.jsonl could be missing and read as -1.
    ASSERT_EQ(http.sendJson("POST", "/auth/v1/signup", http.headers(),
                            QJsonObject{{u"email"_s, u"modes@example.org"_s}, {u"password"_s, u"correct horse"_s}}).status, 200);
    const QDir data(backend.dataDir());
    EXPECT_EQ(modeOf(data.path()), 0700);
    for (const QString& file : {u"jwt-secret"_s, u"url-signing-key"_s, u"publishable-key"_s, u"outbox.jsonl"_s,
                                u"backend.sqlite3"_s}) {
        SCOPED_TRACE(file.toStdString());
        EXPECT_EQ(modeOf(data.filePath(file)), 0600);
    }
    // Each purpose has its own key, so a value signed for one cannot pass for the other.
    EXPECT_NE(secretOf(backend, u"jwt-secret"_s), secretOf(backend, u"url-signing-key"_s));
}

TEST(LocalBackendLifecycle, StopsCleanlyOnSigtermAndKeepsEverythingAcrossARestart)
{
    LocalBackend backend;
    ASSERT_TRUE(backend.isRunning()) << backend.errorString().toStdString();
    const QString key = backend.publishableKey();
    // Inserts one item and returns the synced_at the backend gave it. The Prefer header asks for
    // the written row in the reply; without it there would be no first element to read. The lambda
    // returns a value, so it can only use EXPECT: a wrong status is recorded and the next line
    // still runs.
    const auto writeItem = [](BackendHttp& http, const Session& session, const QString& workspace, const QString& id) {
        httplib::Headers headers = http.headers(session.accessToken);
        headers.emplace("Prefer", "return=representation");
        const HttpReply reply = http.sendJson("POST", "/rest/v1/items?select=synced_at", headers,
                                              QJsonObject{{u"workspace_id"_s, workspace}, {u"kind"_s, u"idea"_s},
                                                          {u"id"_s, id}, {u"data"_s, QJsonObject{}}});
        EXPECT_EQ(reply.status, 201) << reply.body;
        return reply.array().first()[u"synced_at"_s].toString();
    };
    QString workspace;
    QString syncedBefore;
    {
        // This client lives only in the block, so it is gone before the backend stops. After the
        // restart a new one is made.
        BackendHttp http(backend);
        const Session session = http.signUp(u"restart@example.org"_s);
        ASSERT_FALSE(session.accessToken.isEmpty());
        workspace = http.workspaceOf(session);
        syncedBefore = writeItem(http, session, workspace, u"Before"_s);
    }
    // The same LocalBackend object is stopped and started, so the key, account, workspace and item
    // compared below must all have outlived the first process.
    EXPECT_TRUE(backend.stop());
    EXPECT_FALSE(backend.isRunning());
    ASSERT_TRUE(backend.start()) << backend.errorString().toStdString();
    EXPECT_EQ(backend.publishableKey(), key);

    BackendHttp http(backend);
    const Session again = http.signIn(u"restart@example.org"_s);
    ASSERT_FALSE(again.accessToken.isEmpty());
    EXPECT_EQ(http.workspaceOf(again), workspace);
    EXPECT_EQ(http.get("/rest/v1/items?id=eq.Before", http.headers(again.accessToken)).array().size(), 1);
    // The two stamps are compared as text, which matches their order in time only while they share
    // one fixed-width format. An equal stamp fails too: a write after the restart must sort
    // strictly later.
    EXPECT_GT(writeItem(http, again, workspace, u"After"_s), syncedBefore);
}

TEST(LocalBackendLifecycle, RefusesASecretThatOthersMayRead)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QFile secret(folder.filePath(u"jwt-secret"_s));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("a-secret-that-was-shared-with-everyone\n");
    // Closing flushes the text to disk before the program gets to look at the file.
    secret.close();
    // The mode is set explicitly because the one given at creation depends on the umask. 0644 lets
    // group and others read.
    ASSERT_EQ(::chmod(QFile::encodeName(secret.fileName()).constData(), 0644), 0);

    QProcess program;
    // Port 0 by convention asks for any free port, so a busy port cannot be the reason the program
    // exits.
    program.start(QStringLiteral(CORVANE_LOCAL_BACKEND_PATH), {u"--data"_s, folder.path(), u"--port"_s, u"0"_s});
    // A program that accepted the secret would go on serving, and the wait would then return false
    // after 30 seconds.
    ASSERT_TRUE(program.waitForFinished(30'000));
    EXPECT_NE(program.exitCode(), 0);
    EXPECT_TRUE(program.readAllStandardOutput().isEmpty());
    EXPECT_TRUE(program.readAllStandardError().contains("jwt-secret"));
}

TEST(LocalBackendLifecycle, RefusesBadCommandLines)
{
    // In order: no arguments at all, a port above the highest possible 65535, an option without
    // its value, an option that does not exist, and a lifetime of zero. The last two rows give
    // --data a value, so the option after it is what gets refused.
    const QStringList lines[] = {{}, {u"--port"_s, u"70000"_s}, {u"--data"_s}, {u"--data"_s, u"/tmp/x"_s, u"--unknown"_s},
                                 {u"--data"_s, u"/tmp/x"_s, u"--jwt-expiry"_s, u"0"_s}};
    for (const QStringList& arguments : lines) {
        SCOPED_TRACE(arguments.join(u' ').toStdString());
        QProcess program;
        program.start(QStringLiteral(CORVANE_LOCAL_BACKEND_PATH), arguments);
        ASSERT_TRUE(program.waitForFinished(30'000));
        EXPECT_NE(program.exitCode(), 0);
        EXPECT_TRUE(program.readAllStandardOutput().isEmpty());
    }
}

TEST(LocalBackendLifecycle, SiteUrlOptionIsPrintedAndUsedForRedirects)
{
    // The option is given with a trailing slash and expected back without it. The check on the
    // mailed link relies on the same trimming: endsWith leaves no room for a further %2F, and it
    // needs redirect_to to be the last parameter.
    LocalBackend backend({true, {u"--site-url"_s, u"https://corvane.example/"_s}});
    ASSERT_TRUE(backend.isRunning()) << backend.errorString().toStdString();
    EXPECT_EQ(backend.siteUrl(), QUrl(u"https://corvane.example"_s));
    BackendHttp http(backend);
    ASSERT_EQ(http.sendJson("POST", "/auth/v1/signup", http.headers(),
                            QJsonObject{{u"email"_s, u"site@example.org"_s}, {u"password"_s, u"correct horse"_s}}).status, 200);
    EXPECT_TRUE(backend.outbox().last().value(u"link"_s).toString().endsWith(u"redirect_to=https%3A%2F%2Fcorvane.example"_s));
}

TEST(LocalBackendLifecycle, AnswersBrowserPreflightsAndUnknownRoutes)
{
    LocalBackend backend;
    ASSERT_TRUE(backend.isRunning()) << backend.errorString().toStdString();
    BackendHttp http(backend);
    // Browsers send a preflight without the application's own headers, so it has to succeed with
    // no API key. The reply must then list apikey, or the browser would hold back the real
    // request.
    const HttpReply preflight = http.send("OPTIONS", "/rest/v1/items", {{"Origin", "http://localhost"}});
    EXPECT_EQ(preflight.status, 200);
    EXPECT_TRUE(preflight.header("Access-Control-Allow-Headers").contains(u"apikey"_s));
    EXPECT_EQ(preflight.header("Access-Control-Allow-Origin"), u"*"_s);
    // The body goes to a route that does not exist: the client must still get a complete 404 with
    // a JSON object, and the same client then makes one more request.
    const HttpReply unknown = http.send("POST", "/nowhere", http.headers(), std::string(1000, 'x'));
    EXPECT_EQ(unknown.status, 404);
    EXPECT_TRUE(unknown.json().isObject());
    EXPECT_EQ(http.get("/nowhere", http.headers()).status, 404);
}

}  // namespace
}  // namespace corvane::test
