// The local backend as the application runs it, with the real backend program: started once per data
// folder, found again by the next instance, left running on a hand-over and stopped on a quit; a folder
// it cannot use is named.
#include "app/LocalBackendProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

LocalBackendProcess::Settings backendIn(const QString& data)
{
    QProcessEnvironment environment;
    environment.insert(u"CORVANE_LOCAL_BACKEND"_s, QStringLiteral(CORVANE_LOCAL_BACKEND_PATH));
    environment.insert(u"CORVANE_LOCAL_BACKEND_DATA"_s, data);
    return *LocalBackendProcess::fromEnvironment(environment);
}

// Not a zombie: the backend's parent is whatever adopts orphans, which may not collect them.
bool runs(qint64 pid)
{
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    return !text.mid(text.lastIndexOf(')') + 2, 1).contains('Z');
}

// The backend ends after its SIGTERM, not at once.
bool endsSoon(qint64 pid)
{
    for (int i = 0; i < 200 && runs(pid); ++i)
        QThread::msleep(50);
    return !runs(pid);
}

TEST(LocalBackendProcess, ReadsItsSettingsFromTheEnvironment)
{
    EXPECT_FALSE(LocalBackendProcess::fromEnvironment(QProcessEnvironment()).has_value());

    QProcessEnvironment environment;
    environment.insert(u"CORVANE_LOCAL_BACKEND"_s, u"/opt/backend"_s);
    environment.insert(u"HOME"_s, u"/home/ann"_s);
    environment.insert(u"CORVANE_CHAT_URL"_s, u"http://127.0.0.1:9/v1"_s);
    environment.insert(u"CORVANE_CHAT_KEY_FILE"_s, u"/home/ann/chat-key"_s);
    const auto settings = LocalBackendProcess::fromEnvironment(environment);
    ASSERT_TRUE(settings.has_value());
    EXPECT_EQ(settings->program, u"/opt/backend"_s);
    EXPECT_EQ(settings->dataFolder, u"/home/ann/.local/share/Corvane/local-backend"_s);
    EXPECT_EQ(settings->arguments, (QStringList{u"--port"_s, u"0"_s, u"--auth-rate-limit"_s, u"60"_s,
                                                u"--chat-url"_s, u"http://127.0.0.1:9/v1"_s, u"--chat-key-file"_s,
                                                u"/home/ann/chat-key"_s}));

    environment.insert(u"XDG_DATA_HOME"_s, u"/data"_s);
    environment.insert(u"CORVANE_LOCAL_PORT"_s, u"5123"_s);
    const auto moved = LocalBackendProcess::fromEnvironment(environment);
    EXPECT_EQ(moved->dataFolder, u"/data/Corvane/local-backend"_s);
    EXPECT_EQ(moved->arguments.mid(0, 2), (QStringList{u"--port"_s, u"5123"_s}));
}

TEST(LocalBackendProcess, TheNextInstanceUsesTheBackendTheFirstStartedAndTheLastStopsIt)
{
    QTemporaryDir home;
    const QString data = home.path() + u"/local-backend"_s;

    LocalBackendProcess first(backendIn(data));
    QString error;
    ASSERT_TRUE(first.attach(&error)) << error.toStdString();
    EXPECT_TRUE(first.startedHere());
    EXPECT_TRUE(runs(first.pid()));
    EXPECT_TRUE(first.url().startsWith(u"http://127.0.0.1:"_s)) << first.url().toStdString();
    EXPECT_EQ(qEnvironmentVariable("CORVANE_BACKEND_URL"), first.url());
    EXPECT_FALSE(qEnvironmentVariable("CORVANE_PUBLISHABLE_KEY").isEmpty());
    EXPECT_TRUE(QFile::exists(data + u"/run.info"_s));
    EXPECT_EQ(QFileInfo(data).permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());

    // A relaunch: the first hands the backend over and ends; the next finds the same one.
    first.handOver();
    first.stop();
    EXPECT_TRUE(runs(first.pid()));
    qputenv("CORVANE_BACKEND_URL", "");
    LocalBackendProcess next(backendIn(data));
    ASSERT_TRUE(next.attach(&error)) << error.toStdString();
    EXPECT_FALSE(next.startedHere());
    EXPECT_EQ(next.pid(), first.pid());
    EXPECT_EQ(next.url(), first.url());
    EXPECT_EQ(qEnvironmentVariable("CORVANE_BACKEND_URL"), first.url());

    // Quitting stops it and takes its address away.
    next.stop();
    EXPECT_TRUE(endsSoon(first.pid()));
    EXPECT_FALSE(QFile::exists(data + u"/run.info"_s));
    EXPECT_FALSE(QFile::exists(data + u"/run.info.starting"_s));

    // A later start brings a new one up on the same data.
    LocalBackendProcess later(backendIn(data));
    ASSERT_TRUE(later.attach(&error)) << error.toStdString();
    EXPECT_TRUE(later.startedHere());
    EXPECT_NE(later.pid(), first.pid());
    later.stop();
    EXPECT_TRUE(endsSoon(later.pid()));
}

// A backend that the application did not start holds the folder (its address unknown); and a program
// that cannot serve. Each is a clear reason, not a silent success.
TEST(LocalBackendProcess, ABackendItCannotUseIsNamed)
{
    QTemporaryDir home;
    const QString data = home.path() + u"/local-backend"_s;
    ASSERT_TRUE(QDir().mkpath(data));
    QProcess holder;
    holder.start(u"flock"_s, {data + u"/server.lock"_s, u"sleep"_s, u"60"_s});
    ASSERT_TRUE(holder.waitForStarted());
    for (int i = 0; i < 100 && !QFile::exists(data + u"/server.lock"_s); ++i)
        QThread::msleep(20);
    QThread::msleep(200);  // the lock is taken

    LocalBackendProcess blocked(backendIn(data));
    QString error;
    EXPECT_FALSE(blocked.attach(&error));
    EXPECT_TRUE(error.contains(u"in use by another local backend"_s)) << error.toStdString();
    EXPECT_TRUE(error.contains(data)) << error.toStdString();
    EXPECT_EQ(blocked.pid(), 0);
    holder.kill();
    holder.waitForFinished(5000);

    LocalBackendProcess::Settings wrongPort = backendIn(home.path() + u"/other"_s);
    wrongPort.arguments = {u"--port"_s, u"not-a-port"_s};
    LocalBackendProcess failing(wrongPort);
    EXPECT_FALSE(failing.attach(&error));
    EXPECT_TRUE(error.startsWith(u"the local backend did not start: "_s)) << error.toStdString();
    EXPECT_FALSE(error.contains(u"no reason given"_s)) << error.toStdString();
    EXPECT_FALSE(QFile::exists(home.path() + u"/other/run.info.starting"_s));
}

}  // namespace
}  // namespace corvane::test
