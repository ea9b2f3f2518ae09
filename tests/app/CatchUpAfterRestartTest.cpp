// What waited while the local backend was away goes out as soon as it is back: the real `corvane`
// executable, signed in, with the local backend it starts itself killed under it (SIGKILL). The backend
// is kept away for a few seconds (its program waits while a file of the test exists, as a slow start
// would), a screenshot is taken meanwhile and its push fails; from the moment the backend answers again
// the screenshot's row is in the account within 3 s, rather than at the sync's next 30 s retry.
// Needs what scripts/test starts: Xvfb and the session bus with a keyring.
#include "RunningApp.h"

#include <httplib.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <iostream>
#include <sys/file.h>

#include <gtest/gtest.h>

// After gtest, whose names the X headers' macros would clash with.
#include "support/X11Keys.h"

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

int portOf(const QString& backendData)
{
    QFile file(backendData + u"/run.info"_s);
    return file.open(QIODevice::ReadOnly) ? file.readLine().trimmed().toInt() : 0;
}

QString keyOf(const QString& backendData)
{
    QFile file(backendData + u"/run.info"_s);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith("publishable_key="))
            return QString::fromUtf8(line.mid(16)).trimmed();
    }
    return {};
}

// The pid in the backend's folder lock while a backend holds it; 0 when none does.
qint64 backendPid(const QString& backendData)
{
    QFile lock(backendData + u"/server.lock"_s);
    if (!lock.open(QIODevice::ReadOnly))
        return 0;
    if (::flock(lock.handle(), LOCK_SH | LOCK_NB) == 0) {
        ::flock(lock.handle(), LOCK_UN);
        return 0;
    }
    return lock.readAll().trimmed().toLongLong();
}

// The screenshot records of the library's index.
QStringList screenshotIDs(const QString& index)
{
    QFile file(index);
    QStringList ids;
    if (!file.open(QIODevice::ReadOnly))
        return ids;
    for (const QJsonValue record : QJsonDocument::fromJson(file.readAll()).array())
        ids.append(record[u"id"_s].toString());
    return ids;
}

class CatchUpAfterRestart : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "needs the X server and the session bus that scripts/test starts";
        forgetStoredSession();
        backendData = home.path() + u"/data/Corvane/local-backend"_s;
        hold = home.path() + u"/hold-backend"_s;
        ASSERT_TRUE(QDir().mkpath(home.path() + u"/config/Corvane"_s));
        ASSERT_TRUE(QDir().mkpath(home.path() + u"/bin"_s));
        const QString passwordFile = home.path() + u"/password"_s;
        {
            QFile file(passwordFile);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(password.toUtf8() + '\n');
        }
        // The backend's program as the application runs it, which waits before it starts while the
        // test holds it back.
        const QString program = home.path() + u"/bin/local-backend"_s;
        {
            QFile file(program);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("#!/bin/sh\nwhile [ -e '" + hold.toUtf8() + "' ]; do sleep 0.05; done\nexec '" +
                       QByteArray(CORVANE_LOCAL_BACKEND_PATH) + "' \"$@\"\n");
        }
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        const QString runtime = home.path() + u"/runtime"_s;
        ASSERT_TRUE(QDir().mkpath(runtime));
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        environment = QProcessEnvironment::systemEnvironment();
        for (const char* address : {"CORVANE_BACKEND_URL", "CORVANE_PUBLISHABLE_KEY", "CORVANE_SITE_URL",
                                    "CORVANE_REALTIME_HOST", "CORVANE_LOCAL_BACKEND_DATA", "CORVANE_LOCAL_PORT"})
            environment.remove(QString::fromLatin1(address));
        const std::pair<QString, QString> variables[] = {
            {u"QT_QPA_PLATFORM"_s, u"xcb"_s},
            {u"XDG_DATA_HOME"_s, home.path() + u"/data"_s},
            {u"XDG_CONFIG_HOME"_s, home.path() + u"/config"_s},
            {u"XDG_CACHE_HOME"_s, home.path() + u"/cache"_s},
            {u"XDG_RUNTIME_DIR"_s, runtime},
            {u"CORVANE_LOCAL_BACKEND"_s, program},
            {u"CORVANE_EMAIL"_s, email},
            {u"CORVANE_PASSWORD_FILE"_s, passwordFile},
            {u"CORVANE_SIGN_UP_NAME"_s, u"Catching Up"_s},
        };
        for (const auto& [name, value] : variables)
            environment.insert(name, value);
    }
    void TearDown() override
    {
        QFile::remove(hold);
        if (application) {
            EXPECT_TRUE(application->terminate()) << application->log().toStdString();
        }
        application.reset();
        if (const qint64 pid = backendPid(backendData); pid > 0)
            ::kill(pid_t(pid), SIGTERM);
        forgetStoredSession();
    }

    // The account's calls on the application's backend, signed in as its user.
    bool signIn()
    {
        client = std::make_unique<httplib::Client>("127.0.0.1", portOf(backendData));
        client->set_connection_timeout(1);
        client->set_read_timeout(5);
        key = keyOf(backendData).toStdString();
        const QJsonObject body{{u"email"_s, email}, {u"password"_s, password}};
        const auto reply = client->Post("/auth/v1/token?grant_type=password", {{"apikey", key}},
                                        QJsonDocument(body).toJson().toStdString(), "application/json");
        if (!reply || reply->status != 200)
            return false;
        token = QJsonDocument::fromJson(QByteArray::fromStdString(reply->body))
                    .object()[u"access_token"_s].toString().toStdString();
        return !token.empty();
    }
    // Whether the backend answers at all: any HTTP status will do.
    bool answers() { return bool(client->Get("/rest/v1/", {{"apikey", key}})); }
    bool hasScreenshot(const QString& id)
    {
        const auto reply = client->Get("/rest/v1/items?select=id&kind=eq.screenshot",
                                       {{"apikey", key}, {"Authorization", "Bearer " + token}});
        if (!reply || reply->status != 200)
            return false;
        const QJsonArray rows = QJsonDocument::fromJson(QByteArray::fromStdString(reply->body)).array();
        return std::any_of(rows.begin(), rows.end(), [&](const QJsonValue& row) { return row[u"id"_s] == id; });
    }

    QTemporaryDir home;
    QString backendData;
    QString hold;
    QProcessEnvironment environment;
    std::unique_ptr<Program> application;
    std::unique_ptr<httplib::Client> client;
    std::string key;
    std::string token;
    const QString email = u"catching-up@example.org"_s;
    const QString password = u"a long pass phrase"_s;
};

TEST_F(CatchUpAfterRestart, AScreenshotTakenWhileTheBackendWasDownReachesTheAccountAtOnceWhenItIsBack)
{
    application = std::make_unique<Program>(QStringLiteral(CORVANE_PATH), QStringList{}, environment);
    ASSERT_FALSE(application->waitFor("sync: login: ").isEmpty()) << application->log().toStdString();
    ASSERT_EQ(application->waitFor("app: listening for shortcuts"), "<empty>") << application->log().toStdString();
    ASSERT_TRUE(signIn());
    const qint64 killed = backendPid(backendData);
    ASSERT_GT(killed, 0);

    // Killed and held back: the application starts it again, and it waits.
    {
        QFile file(hold);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    ASSERT_EQ(::kill(pid_t(killed), SIGKILL), 0);
    ASSERT_FALSE(application->waitFor("app: the local backend (pid ", 20000).isEmpty()) << application->log().toStdString();

    // The whole-screen shortcut while it is away: the screenshot is kept, and its push fails.
    const QString index = home.path() + u"/data/Corvane/screenshots.json"_s;
    ASSERT_TRUE(pressTogether({XK_Alt_L, XK_Shift_L, XK_3}));
    QStringList taken;
    for (QDeadlineTimer deadline(30000); !deadline.hasExpired() && taken.isEmpty(); QThread::msleep(100))
        taken = screenshotIDs(index);
    ASSERT_EQ(taken.size(), 1) << application->log().toStdString();
    ASSERT_FALSE(application->waitFor("sync: erro: ", 30000).isEmpty()) << application->log().toStdString();
    EXPECT_FALSE(answers()) << "the backend was meant to be away";
    EXPECT_FALSE(application->log().contains(u"app: the local backend is back on "_s));

    // Let go: from the moment it answers, the screenshot is in the account within 3 s.
    ASSERT_TRUE(QFile::remove(hold));
    bool back = false;
    for (QDeadlineTimer deadline(30000); !deadline.hasExpired() && !back; QThread::msleep(20))
        back = answers();
    ASSERT_TRUE(back) << application->log().toStdString();
    QElapsedTimer sinceBack;
    sinceBack.start();
    bool arrived = false;
    for (QDeadlineTimer deadline(3000); !deadline.hasExpired() && !arrived; QThread::msleep(50))
        arrived = hasScreenshot(taken.first());
    const qint64 took = sinceBack.elapsed();
    EXPECT_TRUE(arrived) << "not in the account 3 s after the backend was back\n" << application->log().toStdString();
    if (arrived)
        std::cout << "in the account " << took << " ms after the backend answered again\n";
    EXPECT_NE(backendPid(backendData), killed);
    EXPECT_FALSE(application->log().contains(u"could not be started again"_s));
}

}  // namespace
}  // namespace corvane::test
