// The local backend as the application runs it, with the real backend program: started once per data
// folder, found again by the next instance, left running on a hand-over and stopped on a quit; a folder
// it cannot use is named.
#include "app/LocalBackendProcess.h"
#include "app/LocalBackendWatch.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/syscall.h>
#include <unistd.h>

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
    EXPECT_EQ(settings->arguments, (QStringList{u"--port"_s, u"0"_s, u"--keep-port"_s, u"--auth-rate-limit"_s, u"60"_s,
                                                u"--chat-url"_s, u"http://127.0.0.1:9/v1"_s, u"--chat-key-file"_s,
                                                u"/home/ann/chat-key"_s}));

    environment.insert(u"XDG_DATA_HOME"_s, u"/data"_s);
    environment.insert(u"CORVANE_LOCAL_PORT"_s, u"5123"_s);
    const auto moved = LocalBackendProcess::fromEnvironment(environment);
    EXPECT_EQ(moved->dataFolder, u"/data/Corvane/local-backend"_s);
    // A port asked for is used as it stands, not kept.
    EXPECT_EQ(moved->arguments.mid(0, 3), (QStringList{u"--port"_s, u"5123"_s, u"--auth-rate-limit"_s}));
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
    EXPECT_TRUE(error.startsWith(u"the local backend did not start: it exited with status 1, and the last line of "
                                 "its log reads \""_s))
        << error.toStdString();
    EXPECT_FALSE(QFile::exists(home.path() + u"/other/run.info.starting"_s));
}

// A child of this process that is not a zombie: the backend being started.
qint64 runningChild()
{
    const QByteArray parent = QByteArray::number(qint64(::getpid()));
    for (const QString& entry : QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        QFile stat(u"/proc/%1/stat"_s.arg(pid));
        if (!number || !stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');  // state, parent, ...
        if (fields.size() > 1 && fields[1] == parent && fields[0] != "Z")
            return pid;
    }
    return 0;
}

// How a backend that did not start ended is said, not "no reason given": the signal that ended it or its
// exit status, and the last line it logged.
TEST(LocalBackendProcess, SaysWhatEndedABackendThatDidNotStart)
{
    QTemporaryDir home;
    const struct {
        const char* name;
        QByteArray script;
        QString said;
    } programs[] = {
        {"killed after a line", "echo 'corvane-local-backend: opening the database' >&2\nkill -KILL $$\n",
         u"it was killed by signal SIGKILL, and the last line of its log reads \"opening the database\""_s},
        {"exits without a word", "exit 3\n", u"it exited with status 3; see "_s},
        {"crashes", "kill -SEGV $$\n", u"it was killed by signal SIGSEGV; see "_s},
    };
    for (const auto& program : programs) {
        SCOPED_TRACE(program.name);
        const QString path = home.filePath(QString::fromLatin1(program.name).replace(u' ', u'-'));
        QFile script(path);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\n" + program.script);
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        LocalBackendProcess::Settings settings = backendIn(path + u".data"_s);
        settings.program = path;
        LocalBackendProcess failing(settings);
        QString error;
        EXPECT_FALSE(failing.attach(&error));
        EXPECT_TRUE(error.startsWith(u"the local backend did not start: "_s + program.said)) << error.toStdString();
    }

    // The real backend killed while it starts again (the end of the last one is said too).
    const QString data = home.path() + u"/local-backend"_s;
    LocalBackendProcess backend(backendIn(data));
    QString error;
    ASSERT_TRUE(backend.attach(&error)) << error.toStdString();
    const qint64 first = backend.pid();
    ASSERT_EQ(::kill(pid_t(first), SIGKILL), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !runs(first); }, 20000));
    EXPECT_TRUE(backend.howItEnded().startsWith(u"it was killed by signal SIGKILL"_s)) << backend.howItEnded().toStdString();
    ASSERT_TRUE(backend.relaunch(&error)) << error.toStdString();
    const qint64 starting = runningChild();
    ASSERT_GT(starting, 0);
    ASSERT_EQ(::kill(pid_t(starting), SIGKILL), 0);
    LocalBackendProcess::Relaunch state = LocalBackendProcess::Relaunch::Starting;
    for (QDeadlineTimer deadline(30000); state == LocalBackendProcess::Relaunch::Starting && !deadline.hasExpired();
         QThread::msleep(20))
        state = backend.relaunched(&error);
    EXPECT_EQ(state, LocalBackendProcess::Relaunch::Failed);
    EXPECT_TRUE(error.startsWith(u"the local backend did not start: it was killed by signal SIGKILL"_s))
        << error.toStdString();
    EXPECT_EQ(runningChild(), 0) << "a backend still runs";
}

bool answersOn(int port)
{
    QTcpSocket socket;
    socket.connectToHost(u"127.0.0.1"_s, quint16(port));
    return socket.waitForConnected(2000);
}

// The port is chosen on the first start and kept with the data folder; a later start takes it again.
// When another program holds it, a free one serves that run, the kept one stays kept and is named, and
// the next start after the program lets go is back on it.
TEST(LocalBackendProcess, KeepsItsPortWithTheDataFolder)
{
    QTemporaryDir home;
    const QString data = home.path() + u"/local-backend"_s;
    QString error;
    int kept = 0;
    {
        LocalBackendProcess first(backendIn(data));
        ASSERT_TRUE(first.attach(&error)) << error.toStdString();
        kept = first.port();
        EXPECT_GT(kept, 0);
        EXPECT_EQ(first.keptPort(), kept);
        first.stop();
        ASSERT_TRUE(endsSoon(first.pid()));
    }
    QFile ports(data + u"/ports"_s);
    ASSERT_TRUE(ports.open(QIODevice::ReadOnly));
    EXPECT_TRUE(ports.readAll().startsWith("port=" + QByteArray::number(kept) + '\n'));
    ports.close();

    LocalBackendProcess again(backendIn(data));
    ASSERT_TRUE(again.attach(&error)) << error.toStdString();
    EXPECT_EQ(again.port(), kept);
    EXPECT_EQ(again.url(), u"http://127.0.0.1:%1"_s.arg(kept));
    again.stop();
    ASSERT_TRUE(endsSoon(again.pid()));

    // Another program takes the port in between.
    auto other = std::make_unique<QTcpServer>();
    ASSERT_TRUE(other->listen(QHostAddress::LocalHost, quint16(kept)));
    LocalBackendProcess displaced(backendIn(data));
    ASSERT_TRUE(displaced.attach(&error)) << error.toStdString();
    EXPECT_NE(displaced.port(), kept);
    EXPECT_EQ(displaced.keptPort(), kept);
    EXPECT_TRUE(answersOn(displaced.port()));
    const auto [title, message] = LocalBackendProcess::portHeldNotice(displaced.keptPort(), displaced.port());
    EXPECT_FALSE(title.isEmpty());
    EXPECT_TRUE(message.contains(QString::number(kept)) && message.contains(QString::number(displaced.port())))
        << message.toStdString();
    displaced.stop();
    ASSERT_TRUE(endsSoon(displaced.pid()));

    other.reset();
    LocalBackendProcess back(backendIn(data));
    ASSERT_TRUE(back.attach(&error)) << error.toStdString();
    EXPECT_EQ(back.port(), kept);
    back.stop();
    EXPECT_TRUE(endsSoon(back.pid()));
}

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// A kept ports file that the backend cannot read is not replaced without a word: what it held is kept
// beside it, the backend's log says so, and the application learns where it went, for its card. The
// backend runs on new ports, kept from then on.
TEST(PortsFileUnreadable, IsSaidAndKeptAside)
{
    const struct {
        const char* name;
        QByteArray content;
    } files[] = {
        {"garbage", QByteArray("\x89PNG\r\n\x1a\n\0\0\xff not ports", 21)},
        {"empty", ""},
        {"a bare 0", "0\n"},
        {"a port out of range", "port=99999\nrealtime_port=45000\n"},
        {"a 20-digit number", "port=12345678901234567890\n"},
        {"the realtime port alone", "realtime_port=45000\n"},
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        QTemporaryDir home;
        const QString data = home.path() + u"/local-backend"_s;
        ASSERT_TRUE(QDir().mkpath(data));
        ASSERT_TRUE(writeFile(data + u"/ports"_s, file.content));

        LocalBackendProcess backend(backendIn(data));
        QString error;
        ASSERT_TRUE(backend.attach(&error)) << error.toStdString();
        const QString keptIn = data + u"/ports.unreadable"_s;
        EXPECT_EQ(backend.unreadablePortsKeptIn(), keptIn);
        EXPECT_EQ(contentOf(keptIn), file.content);
        EXPECT_TRUE(contentOf(data + u"/ports"_s).startsWith("port=" + QByteArray::number(backend.port()) + '\n'));
        EXPECT_TRUE(answersOn(backend.port()));
        const QByteArray log = contentOf(data + u"/backend.log"_s);
        EXPECT_TRUE(log.contains("the kept ports in " + QFile::encodeName(data) + "/ports cannot be read"))
            << log.toStdString();
        EXPECT_TRUE(log.contains("kept in " + QFile::encodeName(keptIn))) << log.toStdString();
        const auto [title, message] = LocalBackendProcess::portsUnreadableNotice(keptIn, backend.port());
        EXPECT_EQ(title, u"Links copied before may not open"_s);
        EXPECT_TRUE(message.contains(keptIn) && message.contains(QString::number(backend.port())))
            << message.toStdString();
        backend.stop();
        EXPECT_TRUE(endsSoon(backend.pid()));
    }
}

// The next start is on the new ports with nothing to say; a later unreadable file never replaces one
// kept aside before.
TEST(PortsFileUnreadable, TheNewPortsHoldAndWhatWasKeptAsideStays)
{
    QTemporaryDir home;
    const QString data = home.path() + u"/local-backend"_s;
    ASSERT_TRUE(QDir().mkpath(data));
    ASSERT_TRUE(writeFile(data + u"/ports.unreadable"_s, "from before\n"));
    ASSERT_TRUE(writeFile(data + u"/ports"_s, "port=0\n"));
    QString error;
    int port = 0;
    {
        LocalBackendProcess first(backendIn(data));
        ASSERT_TRUE(first.attach(&error)) << error.toStdString();
        EXPECT_EQ(first.unreadablePortsKeptIn(), data + u"/ports.unreadable-2"_s);
        port = first.port();
        first.stop();
        ASSERT_TRUE(endsSoon(first.pid()));
    }
    EXPECT_EQ(contentOf(data + u"/ports.unreadable"_s), "from before\n");
    EXPECT_EQ(contentOf(data + u"/ports.unreadable-2"_s), "port=0\n");

    LocalBackendProcess next(backendIn(data));
    ASSERT_TRUE(next.attach(&error)) << error.toStdString();
    EXPECT_EQ(next.port(), port);
    EXPECT_EQ(next.keptPort(), port);
    EXPECT_TRUE(next.unreadablePortsKeptIn().isEmpty()) << next.unreadablePortsKeptIn().toStdString();
    next.stop();
    EXPECT_TRUE(endsSoon(next.pid()));
}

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

// The manual clock, keeping every delay it is asked for in order.
class RecordingClock final : public Clock {
public:
    [[nodiscard]] std::uint64_t uptimeNanoseconds() const override { return manual.uptimeNanoseconds(); }
    [[nodiscard]] std::uint64_t continuousNanoseconds() const override { return manual.continuousNanoseconds(); }
    [[nodiscard]] QDateTime now() const override { return manual.now(); }
    TimerId schedule(std::chrono::nanoseconds delay, QObject* context, std::function<void()> fn) override
    {
        delays.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(delay));
        return manual.schedule(delay, context, std::move(fn));
    }
    void cancel(TimerId id) override { manual.cancel(id); }

    ManualClock manual;
    std::vector<std::chrono::milliseconds> delays;
};

// No loop that hammers the machine: starts that keep failing (a port that another program took while
// the backend was down), or a backend that keeps ending soon after each start, get five tries on the
// watch's clock, at once and then 0.5, 1, 2 and 4 s after the one before; then one message that says so
// and what ended the backend, and no more starts.
TEST(LocalBackendWatch, GivesUpWhenTheBackendCannotComeBack)
{
    using std::chrono::milliseconds;
    // The end is seen through a pidfd, not by looking every second on the clock.
    const int pidFd = int(::syscall(SYS_pidfd_open, ::getpid(), 0));
    ASSERT_GE(pidFd, 0) << "this kernel has no pidfd";
    ::close(pidFd);
    for (const bool crashes : {false, true}) {
        SCOPED_TRACE(crashes ? "ends after each start" : "its port taken");
        QTemporaryDir home;
        LocalBackendProcess backend(backendIn(home.path() + u"/local-backend"_s));
        QString error;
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
        if (!crashes)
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
            EXPECT_TRUE(message.contains(u"it ended again soon after it was started: it was killed by signal SIGKILL"_s))
                << message.toStdString();
        } else {
            EXPECT_TRUE(message.contains(u"it exited with status 1"_s)) << message.toStdString();
            EXPECT_TRUE(message.contains(QString::number(backend.port()))) << message.toStdString();
        }
        EXPECT_EQ(restarted.size(), crashes ? 5 : 0);

        // The waits before each try; the rest are looks at a start in progress.
        std::vector<milliseconds> waits;
        std::copy_if(clock.delays.begin(), clock.delays.end(), std::back_inserter(waits),
                     [&](milliseconds delay) { return delay != limits.poll; });
        EXPECT_EQ(waits, (std::vector<milliseconds>{milliseconds(0), milliseconds(500), milliseconds(1000),
                                                    milliseconds(2000), milliseconds(4000)}));

        EXPECT_FALSE(watch.isWatching());
        EXPECT_EQ(clock.manual.pendingTimers(), 0u) << "still trying";
        clock.manual.advance(std::chrono::minutes(5));
        QTest::qWait(200);
        EXPECT_EQ(gaveUp.size(), 1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return backend.folderLockHolder() == 0; }, 10000));
    }
}

}  // namespace
}  // namespace corvane::test
