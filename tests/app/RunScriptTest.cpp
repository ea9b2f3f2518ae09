// scripts/local-backend.sh as scripts/run uses it: a second run on the same data folder finds the
// backend the first one started, and one that cannot start says why. The real backend program runs.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

// bash with the script sourced, running `commands`; standard output and error apart.
class Script {
public:
    explicit Script(const QString& commands)
    {
        m_process.start(u"bash"_s, {u"-c"_s, u"set -euo pipefail; source '"_s + QStringLiteral(RUN_SCRIPTS_DIR)
                                                 + u"/local-backend.sh'; "_s + commands});
    }
    ~Script()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(15000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }
    // The next line of standard output; empty when none comes.
    QByteArray line()
    {
        while (!m_process.canReadLine() && m_process.waitForReadyRead(20000)) {
        }
        return m_process.readLine().trimmed();
    }
    // Waits for the end; the exit status, -1 when it did not end.
    int finish()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(30000))
            return -1;
        return m_process.exitCode();
    }
    QByteArray errors() { return m_process.readAllStandardError(); }

private:
    QProcess m_process;
};

QString start(const QString& data)
{
    return u"start_local_backend '"_s + QStringLiteral(CORVANE_LOCAL_BACKEND_PATH) + u"' '"_s + data
           + u"' --port 0; echo \"url=$CORVANE_BACKEND_URL key=$CORVANE_PUBLISHABLE_KEY pid=$local_backend_pid\"; "_s;
}

TEST(RunScript, ASecondRunUsesTheBackendOfTheFirst)
{
    QTemporaryDir home;
    const QString data = home.path() + u"/local-backend"_s;
    // The first run keeps its backend until its input ends, as scripts/run keeps it while the
    // application runs.
    Script first(start(data) + u"read -r _ || true; stop_local_backend"_s);
    const QByteArray firstLine = first.line();
    ASSERT_TRUE(firstLine.startsWith("url=http://127.0.0.1:")) << firstLine.toStdString() << first.errors().toStdString();
    EXPECT_FALSE(firstLine.endsWith("pid=")) << "the first run started the backend";

    Script second(start(data));
    const QByteArray secondLine = second.line();
    EXPECT_EQ(second.finish(), 0) << second.errors().toStdString();
    // The same backend, and nothing started: the second run stops nothing when it ends.
    EXPECT_EQ(secondLine.left(secondLine.indexOf(" pid=")), firstLine.left(firstLine.indexOf(" pid=")));
    EXPECT_TRUE(secondLine.endsWith("pid=")) << secondLine.toStdString();
    EXPECT_TRUE(second.errors().contains("using the local backend that already serves"));

    // Nothing is left behind but the backend's own files; the first run's end takes its address.
    EXPECT_EQ(first.finish(), 0);
    const QStringList left = QDir(data).entryList(QDir::Files);
    EXPECT_FALSE(left.contains(u"run.info"_s)) << left.join(u' ').toStdString();
    EXPECT_FALSE(left.contains(u"run.info.starting"_s)) << left.join(u' ').toStdString();
}

// A folder held by a backend that no run started (its address unknown): a clear reason and status 1,
// not a silent exit.
TEST(RunScript, ABackendItCannotUseIsNamed)
{
    QTemporaryDir home;
    const QString data = home.path() + u"/local-backend"_s;
    ASSERT_TRUE(QDir().mkpath(data));
    QProcess holder;
    holder.start(u"flock"_s, {data + u"/server.lock"_s, u"sleep"_s, u"60"_s});
    ASSERT_TRUE(holder.waitForStarted());
    QThread::msleep(300);  // the lock is taken
    Script run(start(data));
    EXPECT_EQ(run.finish(), 1);
    const QByteArray errors = run.errors();
    EXPECT_TRUE(errors.contains("in use by another local backend")) << errors.toStdString();
    EXPECT_TRUE(errors.contains(data.toUtf8())) << errors.toStdString();
    holder.kill();
    holder.waitForFinished(5000);
    EXPECT_FALSE(QFile::exists(data + u"/run.info.starting"_s));
}

}  // namespace
}  // namespace corvane::test
