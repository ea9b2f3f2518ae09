// Quit and a start beside a local backend that cannot answer (stopped, hung), with the real backend
// program: Quit ends its own backend within a bound whatever its state; a start replaces a stopped one
// that Corvane started for the folder and leaves any other alone, saying why.
#include "LocalBackendTesting.h"
#include "app/BackendProcessControl.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/syscall.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

// Quit with a backend that cannot answer (stopped, or deaf to SIGTERM) ends it within its bound
// (LocalBackendProcess::stopPatience, then BackendProcessControl::killWait: 7 s in all) and leaves
// nothing behind: not the process, not a zombie, not the folder's lock.
TEST(QuitWithHungBackend, QuitEndsAStoppedOrDeafBackendWithinItsBound)
{
    const std::chrono::milliseconds bound = LocalBackendProcess::stopPatience + BackendProcessControl::killWait;
    QTemporaryDir home;
    {
        SCOPED_TRACE("stopped");
        LocalBackendProcess backend(backendIn(home.path() + u"/local-backend"_s));
        QString error;
        ASSERT_TRUE(backend.attach(&error)) << error.toStdString();
        const qint64 pid = backend.pid();
        ASSERT_EQ(::kill(pid_t(pid), SIGSTOP), 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return stateOf(pid) == 'T'; }, 5000));
        QElapsedTimer took;
        took.start();
        backend.stop();
        EXPECT_LT(took.elapsed(), bound.count()) << "Quit waited past its bound";
        EXPECT_EQ(stateOf(pid), 0) << "the backend is still there";
        EXPECT_EQ(backend.folderLockHolder(), 0);
        EXPECT_EQ(backend.pid(), 0);
        EXPECT_FALSE(QFile::exists(home.path() + u"/local-backend/run.info"_s));
    }
    {
        // A backend that takes no notice of SIGTERM, as a hung one would not: killed once the patience is
        // over, and not before.
        SCOPED_TRACE("deaf to SIGTERM");
        const QString deaf = home.path() + u"/deaf-backend"_s;
        QFile script(deaf);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/bash\ntrap '' TERM\nwhile [ \"$1\" != --data ]; do shift; done\nexec 9>\"$2/server.lock\"\n"
                     "flock -n 9 || exit 1\necho $$ >&9\nprintf '4000\\npublishable_key=k\\nsite_url=\\nurl=\\nrealtime_url=\\n"
                     "kept_port=4000\\nunreadable_ports=\\n'\nwhile :; do sleep 0.1 9>&-; done\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        LocalBackendProcess::Settings settings = backendIn(home.path() + u"/deaf"_s);
        settings.program = deaf;
        LocalBackendProcess backend(settings);
        QString error;
        ASSERT_TRUE(backend.attach(&error)) << error.toStdString();
        const qint64 pid = backend.pid();
        const std::chrono::milliseconds patience(1000);
        QElapsedTimer took;
        took.start();
        backend.stop(patience);
        EXPECT_GE(took.elapsed(), patience.count()) << "killed before it was asked to end";
        EXPECT_LT(took.elapsed(), (patience + BackendProcessControl::killWait).count());
        EXPECT_EQ(stateOf(pid), 0) << "the backend is still there";
        EXPECT_EQ(backend.folderLockHolder(), 0);
    }
}

// A start that finds the folder's backend stopped: one that Corvane started there (a run that ended
// without its Quit) is ended and replaced, on the same port, and said in the log; one started by hand
// is left as it is, and the reason names it.
TEST(QuitWithHungBackend, AStartNextToAStoppedBackendReplacesItOnlyWhenCorvaneStartedIt)
{
    QTemporaryDir home;
    const QString data = home.path() + u"/local-backend"_s;
    LogLines log;
    QString error;
    qint64 stopped = 0;
    QString url;
    {
        LocalBackendProcess first(backendIn(data));
        ASSERT_TRUE(first.attach(&error)) << error.toStdString();
        first.handOver();  // what a run that ended without its Quit leaves
        stopped = first.pid();
        url = first.url();
    }
    ASSERT_EQ(::kill(pid_t(stopped), SIGSTOP), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return stateOf(stopped) == 'T'; }, 5000));
    const QByteArray staleInfo = contentOf(data + u"/run.info"_s);

    LocalBackendProcess next(backendIn(data));
    ASSERT_TRUE(next.attach(&error)) << error.toStdString();
    EXPECT_TRUE(next.startedHere());
    EXPECT_NE(next.pid(), stopped);
    EXPECT_EQ(next.url(), url);
    EXPECT_TRUE(BackendProcessControl::answers(next.port(), std::chrono::seconds(5)));
    EXPECT_TRUE(stateOf(stopped) == 0 || stateOf(stopped) == 'Z') << "the stopped backend still runs";
    EXPECT_EQ(log.containing(u"app: the local backend (pid %1) that serves %2 does not answer on port %3 (it is "
                             "stopped); it is ended and a new one started"_s.arg(stopped).arg(data).arg(next.port())),
              1)
        << log.joined().toStdString();
    next.stop();
    ASSERT_EQ(next.folderLockHolder(), 0);

    // Started by hand in a terminal, then stopped there (the address the last run left still in place).
    QProcess byHand;
    byHand.start(QStringLiteral(CORVANE_LOCAL_BACKEND_PATH), {u"--data"_s, data, u"--port"_s, u"0"_s});
    ASSERT_TRUE(byHand.waitForStarted());
    ASSERT_TRUE(QTest::qWaitFor([&] { return byHand.canReadLine(); }, 30000)) << byHand.readAllStandardError().toStdString();
    ASSERT_TRUE(writeFile(data + u"/run.info"_s, staleInfo));
    const auto endByHand = qScopeGuard([&] {
        ::kill(pid_t(byHand.processId()), SIGCONT);
        byHand.terminate();
        byHand.waitForFinished(10000);
    });
    ASSERT_EQ(::kill(pid_t(byHand.processId()), SIGSTOP), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return stateOf(byHand.processId()) == 'T'; }, 5000));
    LocalBackendProcess refused(backendIn(data));
    EXPECT_FALSE(refused.attach(&error));
    for (const QString& said : {u"in use by another local backend (pid %1) that does not answer"_s.arg(byHand.processId()),
                                u"(it is stopped)"_s, u"Corvane leaves it alone, since Corvane did not start it"_s, data}) {
        EXPECT_TRUE(error.contains(said)) << error.toStdString();
    }
    EXPECT_EQ(stateOf(byHand.processId()), 'T') << "a backend Corvane did not start was touched";
}

}  // namespace
}  // namespace corvane::test
