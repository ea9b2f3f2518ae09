// The watch over the local backend the application runs, with the real backend program: a backend that
// ends on its own is started again on its port, a start that keeps failing is given up on and said, and
// it is back, and the notice taken back, once it can start again; the log says what happened.
#include "LocalBackendTesting.h"
#include "app/LocalBackendWatch.h"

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

// A backend killed under the application comes back on the same port, more than once; one stopped on
// purpose (Quit, after the watch stops) stays stopped.
TEST(LocalBackendWatch, StartsAKilledBackendAgainOnTheSamePort)
{
    QTemporaryDir home;
    const QString data = home.path() + u"/local-backend"_s;
    LocalBackendProcess backend(backendIn(data));
    QString error;
    ASSERT_TRUE(backend.attach(&error)) << error.toStdString();
    const QString url = backend.url();
    const int realtime = QUrl(qEnvironmentVariable("CORVANE_REALTIME_HOST")).port();
    LocalBackendWatch watch(backend, Clock::system(), {std::chrono::milliseconds(20), 5, std::chrono::seconds(60)});
    watch.start();
    QSignalSpy restarted(&watch, &LocalBackendWatch::restarted);
    QSignalSpy gaveUp(&watch, &LocalBackendWatch::gaveUp);

    for (int round = 1; round <= 2; ++round) {
        const qint64 killed = backend.pid();
        ASSERT_EQ(::kill(pid_t(killed), round == 1 ? SIGKILL : SIGSEGV), 0);
        ASSERT_TRUE(restarted.wait(30000)) << "round " << round;
        EXPECT_EQ(restarted.size(), round);
        EXPECT_NE(backend.pid(), killed);
        EXPECT_TRUE(runs(backend.pid()));
        EXPECT_EQ(backend.url(), url);
        EXPECT_TRUE(answersOn(backend.port()));
        EXPECT_TRUE(answersOn(realtime)) << "the realtime service moved";
    }
    EXPECT_TRUE(gaveUp.isEmpty());

    // Quit: the watch stops, then the backend.
    watch.stop();
    const qint64 last = backend.pid();
    backend.stop();
    EXPECT_TRUE(endsSoon(last));
    QTest::qWait(300);
    EXPECT_EQ(restarted.size(), 2);
    EXPECT_EQ(backend.folderLockHolder(), 0) << "something started it again";
}

// No loop that hammers the machine: starts that keep failing (a port that another program took while
// the backend was down), or a backend that keeps ending soon after each start, get five tries on the
// watch's clock, at once and then 0.5, 1, 2 and 4 s after the one before; then one message that says so
// and what ended the backend, and from then on one quiet try a minute.
TEST(LocalBackendWatch, GivesUpWhenTheBackendCannotComeBack)
{
    using std::chrono::milliseconds;
    // The end is seen through a pidfd, not by looking every second on the clock.
    const int pidFd = int(::syscall(SYS_pidfd_open, ::getpid(), 0));
    ASSERT_GE(pidFd, 0) << "this kernel has no pidfd";
    ::close(pidFd);
    enum class Fault { PortTaken, EndsAfterEachStart, HangsAtEachStart };
    for (const Fault fault : {Fault::PortTaken, Fault::EndsAfterEachStart, Fault::HangsAtEachStart}) {
        const bool crashes = fault == Fault::EndsAfterEachStart;
        SCOPED_TRACE(fault == Fault::PortTaken ? "its port taken" : crashes ? "ends after each start" : "hangs at each start");
        QTemporaryDir home;
        LocalBackendProcess::Settings settings = backendIn(home.path() + u"/local-backend"_s);
        QString error;
        // The real backend serves the folder; each start the watch makes says nothing and waits to be
        // told to end.
        LocalBackendProcess first(settings);
        if (fault == Fault::HangsAtEachStart) {
            ASSERT_TRUE(first.attach(&error)) << error.toStdString();
            first.handOver();
            const QString silent = home.filePath(u"silent-backend"_s);
            ASSERT_TRUE(writeFile(silent, "#!/bin/sh\nexec sleep 600\n"));
            QFile::setPermissions(silent, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            settings.program = silent;
            settings.startupWait = milliseconds(500);
        }
        LocalBackendProcess backend(settings);
        ASSERT_TRUE(backend.attach(&error)) << error.toStdString();
        RecordingClock clock;
        const LocalBackendWatch::Limits limits;  // as the application has them
        LocalBackendWatch watch(backend, clock, limits);
        watch.start();
        QSignalSpy restarted(&watch, &LocalBackendWatch::restarted);
        QSignalSpy gaveUp(&watch, &LocalBackendWatch::gaveUp);
        QTcpServer other;
        qint64 killed = backend.pid();
        ASSERT_EQ(::kill(pid_t(killed), SIGKILL), 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return clock.manual.pendingTimers() == 1; }, 20000)) << "the end went unseen";
        if (fault == Fault::PortTaken)
            ASSERT_TRUE(other.listen(QHostAddress::LocalHost, quint16(backend.port())));

        // Time moves only here.
        QDeadlineTimer deadline(120000);
        while (gaveUp.isEmpty() && !deadline.hasExpired()) {
            clock.manual.advance(milliseconds(50));
            QTest::qWait(20);
            if (crashes && backend.pid() > 0 && backend.pid() != killed && runs(backend.pid())) {
                killed = backend.pid();
                ::kill(pid_t(killed), SIGKILL);
            }
        }
        ASSERT_EQ(gaveUp.size(), 1);
        const QString message = gaveUp.first().first().toString();
        EXPECT_TRUE(message.contains(u"tried to start it again and could not"_s)) << message.toStdString();
        if (crashes) {
            EXPECT_TRUE(message.contains(u" after it was started: it was killed by signal SIGKILL"_s))
                << message.toStdString();
        } else if (fault == Fault::PortTaken) {
            EXPECT_TRUE(message.contains(u"it exited with status 1"_s)) << message.toStdString();
            EXPECT_TRUE(message.contains(QString::number(backend.port()))) << message.toStdString();
        } else {
            EXPECT_TRUE(message.contains(u"did not say where it listens within 0.5 s"_s)) << message.toStdString();
        }
        // Every start that failed is collected as it ends, with the clock still: not a zombie until a
        // later try or the application's exit.
        EXPECT_TRUE(QTest::qWaitFor([] { return children().empty(); }, 20000)) << "a start was left a zombie";
        EXPECT_EQ(restarted.size(), crashes ? 5 : 0);

        // The waits before each try; the rest are looks at a start in progress.
        std::vector<milliseconds> waits;
        std::copy_if(clock.delays.begin(), clock.delays.end(), std::back_inserter(waits),
                     [&](milliseconds delay) { return delay != limits.poll; });
        EXPECT_EQ(waits, (std::vector<milliseconds>{milliseconds(0), milliseconds(500), milliseconds(1000),
                                                    milliseconds(2000), milliseconds(4000), limits.afterGivingUp}));

        EXPECT_TRUE(watch.hasGivenUp());
        EXPECT_EQ(clock.manual.pendingTimers(), 1u);
        EXPECT_EQ(clock.delays.back(), limits.afterGivingUp) << "the next try comes too soon";
        const std::size_t delays = clock.delays.size();
        clock.manual.advance(limits.afterGivingUp - milliseconds(1));
        QTest::qWait(200);
        EXPECT_EQ(clock.delays.size(), delays) << "tried again within the minute";
        EXPECT_EQ(gaveUp.size(), 1);
        watch.stop();
        ASSERT_TRUE(QTest::qWaitFor([&] { return backend.folderLockHolder() == 0; }, 10000));
    }
}

// A backend that ran for minutes and is killed is said to have ended after running that long, not to
// have "not come back"; one that ends again half a minute after it was started again is said to have
// done just that.
TEST(LocalBackendWatch, SaysHowLongTheBackendRanBeforeItEnded)
{
    QTemporaryDir home;
    LocalBackendProcess backend(backendIn(home.path() + u"/local-backend"_s));
    QString error;
    ASSERT_TRUE(backend.attach(&error)) << error.toStdString();
    RecordingClock clock;
    LocalBackendWatch watch(backend, clock, LocalBackendWatch::Limits{});
    QSignalSpy restarted(&watch, &LocalBackendWatch::restarted);
    LogLines log;
    watch.start();

    clock.manual.advance(std::chrono::seconds(4 * 60 + 12));
    const qint64 first = backend.pid();
    ASSERT_EQ(::kill(pid_t(first), SIGKILL), 0);
    ASSERT_TRUE(driveUntil(clock, [&] { return restarted.size() == 1; })) << log.joined().toStdString();
    ASSERT_FALSE(log.lines.isEmpty());
    EXPECT_TRUE(log.lines.first().startsWith(u"app: the local backend (pid %1) on %2 ended after running 4 min 12 s: it "
                                             "was killed by signal SIGKILL"_s.arg(first).arg(backend.url())))
        << log.joined().toStdString();

    clock.manual.advance(std::chrono::seconds(30));
    const qint64 second = backend.pid();
    ASSERT_EQ(::kill(pid_t(second), SIGKILL), 0);
    ASSERT_TRUE(driveUntil(clock, [&] { return restarted.size() == 2; })) << log.joined().toStdString();
    EXPECT_EQ(log.containing(u"app: the local backend (pid %1) on %2 ended after running 30 s: it was killed by "
                             "signal SIGKILL"_s.arg(second).arg(backend.url())),
              1)
        << log.joined().toStdString();
    EXPECT_EQ(log.containing(u"app: the local backend is started again in 0.5 s (it ended again 30 s after it was "
                             "started: it was killed by signal SIGKILL"_s),
              1)
        << log.joined().toStdString();
    EXPECT_EQ(log.containing(u"did not come back"_s), 0) << log.joined().toStdString();
    watch.stop();
    backend.stop();
}

// A program standing in for the backend's: the real one, unless the file `blocked` beside it exists;
// each start is counted in `starts`.
QString blockableBackend(const QString& folder)
{
    const QString path = folder + u"/corvane-local-backend"_s;
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly))
        return {};
    script.write("#!/bin/sh\necho start >> '" + QFile::encodeName(folder) + "/starts'\nif [ -e '"
                 + QFile::encodeName(folder) + "/blocked' ]; then\n  echo 'corvane-local-backend: the program is "
                 "blocked' >&2\n  exit 1\nfi\nexec '" CORVANE_LOCAL_BACKEND_PATH "' \"$@\"\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

int startsOf(const QString& folder)
{
    QFile starts(folder + u"/starts"_s);
    return starts.open(QIODevice::ReadOnly) ? int(starts.readAll().count('\n')) : 0;
}

// After it gave up, the watch keeps trying once a minute: once the backend can start again it is back
// on its port, the synchronisation hears of it (restarted) and what it said is taken back (backAgain);
// a later end gets a new round of tries, not a second notice at once.
TEST(LocalBackendWatch, IsBackAfterGivingUpOnceTheBackendCanStartAgain)
{
    QTemporaryDir home;
    const QString bin = home.path();
    LocalBackendProcess::Settings settings = backendIn(home.path() + u"/local-backend"_s);
    settings.program = blockableBackend(bin);
    ASSERT_FALSE(settings.program.isEmpty());
    LocalBackendProcess backend(settings);
    QString error;
    ASSERT_TRUE(backend.attach(&error)) << error.toStdString();
    const QString url = backend.url();
    RecordingClock clock;
    const LocalBackendWatch::Limits limits;
    LocalBackendWatch watch(backend, clock, limits);
    QSignalSpy restarted(&watch, &LocalBackendWatch::restarted);
    QSignalSpy gaveUp(&watch, &LocalBackendWatch::gaveUp);
    QSignalSpy backAgain(&watch, &LocalBackendWatch::backAgain);
    LogLines log;
    watch.start();

    ASSERT_TRUE(writeFile(bin + u"/blocked"_s, {}));
    ASSERT_EQ(::kill(pid_t(backend.pid()), SIGKILL), 0);
    ASSERT_TRUE(driveUntil(clock, [&] { return !gaveUp.isEmpty(); })) << log.joined().toStdString();
    EXPECT_EQ(startsOf(bin), 1 + limits.tries);
    const QString message = gaveUp.first().first().toString();
    EXPECT_TRUE(message.contains(u"the program is blocked"_s)) << message.toStdString();
    EXPECT_TRUE(message.contains(u"Corvane keeps trying, and this notice goes when it is"_s)) << message.toStdString();

    // Quietly once a minute: the same reason is not logged again.
    clock.manual.advance(limits.afterGivingUp);
    ASSERT_TRUE(QTest::qWaitFor([&] { return startsOf(bin) == 2 + limits.tries; }, 10000));
    ASSERT_TRUE(driveUntil(clock, [&] { return clock.manual.pendingTimers() == 1 && clock.delays.back() == limits.afterGivingUp; }));
    EXPECT_EQ(log.containing(u"still cannot be started"_s), 0) << log.joined().toStdString();
    EXPECT_EQ(gaveUp.size(), 1);
    EXPECT_TRUE(backAgain.isEmpty());

    ASSERT_TRUE(QFile::remove(bin + u"/blocked"_s));
    clock.manual.advance(limits.afterGivingUp);
    ASSERT_TRUE(driveUntil(clock, [&] { return !backAgain.isEmpty(); })) << log.joined().toStdString();
    EXPECT_EQ(restarted.size(), 1);
    EXPECT_FALSE(watch.hasGivenUp());
    EXPECT_EQ(backend.url(), url);
    EXPECT_TRUE(answersOn(backend.port()));

    ASSERT_EQ(::kill(pid_t(backend.pid()), SIGKILL), 0);
    ASSERT_TRUE(driveUntil(clock, [&] { return restarted.size() == 2; })) << log.joined().toStdString();
    EXPECT_EQ(gaveUp.size(), 1);
    watch.stop();
    backend.stop();
}

// Failed starts before a start that answered say nothing of that backend's end: killed 18 s into a good
// start that followed four failed ones, it gets a new round of tries instead of being given up at once.
TEST(LocalBackendWatch, AGoodStartGivesTheNextEndFreshTries)
{
    QTemporaryDir home;
    const QString bin = home.path();
    LocalBackendProcess::Settings settings = backendIn(home.path() + u"/local-backend"_s);
    settings.program = blockableBackend(bin);
    ASSERT_FALSE(settings.program.isEmpty());
    LocalBackendProcess backend(settings);
    QString error;
    ASSERT_TRUE(backend.attach(&error)) << error.toStdString();
    RecordingClock clock;
    const LocalBackendWatch::Limits limits;
    LocalBackendWatch watch(backend, clock, limits);
    QSignalSpy restarted(&watch, &LocalBackendWatch::restarted);
    QSignalSpy gaveUp(&watch, &LocalBackendWatch::gaveUp);
    LogLines log;
    watch.start();

    ASSERT_TRUE(writeFile(bin + u"/blocked"_s, {}));
    ASSERT_EQ(::kill(pid_t(backend.pid()), SIGKILL), 0);
    const std::chrono::milliseconds beforeLastTry = limits.firstDelay * (1 << (limits.tries - 2));
    ASSERT_TRUE(driveUntil(clock, [&] {
        return startsOf(bin) == limits.tries && !clock.delays.empty() && clock.delays.back() == beforeLastTry;
    })) << log.joined().toStdString();
    ASSERT_TRUE(QFile::remove(bin + u"/blocked"_s));
    ASSERT_TRUE(driveUntil(clock, [&] { return restarted.size() == 1; })) << log.joined().toStdString();
    EXPECT_TRUE(gaveUp.isEmpty());

    clock.manual.advance(std::chrono::seconds(18));
    ASSERT_EQ(::kill(pid_t(backend.pid()), SIGKILL), 0);
    ASSERT_TRUE(driveUntil(clock, [&] { return restarted.size() == 2 || !gaveUp.isEmpty(); })) << log.joined().toStdString();
    EXPECT_TRUE(gaveUp.isEmpty()) << log.joined().toStdString();
    EXPECT_EQ(restarted.size(), 2);
    EXPECT_EQ(log.containing(u"app: the local backend is started again in 0.5 s (it ended again 18 s after it was "
                             "started"_s),
              1)
        << log.joined().toStdString();
    watch.stop();
    backend.stop();
}

}  // namespace
}  // namespace corvane::test
