// The local backend as the application runs it, with the real backend program: started once per data
// folder, found again by the next instance, left running on a hand-over and stopped on a quit; a folder
// it cannot use is named.
#include "LocalBackendTesting.h"
#include "app/BackendProcessControl.h"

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
    const std::vector<Child> starting = children();
    ASSERT_EQ(starting.size(), 1u);
    ASSERT_FALSE(starting.front().zombie);
    ASSERT_EQ(::kill(pid_t(starting.front().pid), SIGKILL), 0);
    LocalBackendProcess::Relaunch state = LocalBackendProcess::Relaunch::Starting;
    for (QDeadlineTimer deadline(30000); state == LocalBackendProcess::Relaunch::Starting && !deadline.hasExpired();
         QThread::msleep(20))
        state = backend.relaunched(&error);
    EXPECT_EQ(state, LocalBackendProcess::Relaunch::Failed);
    EXPECT_TRUE(error.startsWith(u"the local backend did not start: it was killed by signal SIGKILL"_s))
        << error.toStdString();
    EXPECT_TRUE(children().empty()) << "a backend still runs, or was never collected";
}

// A start that never says where it listens is told to end, and leaves nothing behind: collected the
// moment it ends, not left a zombie until the application exits; one that ignores being told is ended
// by the stop.
TEST(LocalBackendProcess, AStartThatNeverListensLeavesNoChildBehind)
{
    QTemporaryDir home;
    const struct {
        const char* name;
        QByteArray script;
        bool endsWhenTold;
    } programs[] = {
        {"ends when told", "exec sleep 600\n", true},
        {"ignores being told", "trap '' TERM\nexec sleep 600\n", false},
    };
    for (const auto& program : programs) {
        SCOPED_TRACE(program.name);
        const QString path = home.filePath(QString::fromLatin1(program.name).replace(u' ', u'-'));
        ASSERT_TRUE(writeFile(path, "#!/bin/sh\n" + program.script));
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        LocalBackendProcess::Settings settings = backendIn(path + u".data"_s);
        settings.program = path;
        settings.startupWait = std::chrono::milliseconds(500);
        LocalBackendProcess silent(settings);
        QString error;
        EXPECT_FALSE(silent.attach(&error));
        EXPECT_TRUE(error.startsWith(u"the local backend did not say where it listens within 0.5 s"_s))
            << error.toStdString();
        if (program.endsWhenTold) {
            // Nothing but the event loop runs meanwhile: no later start or stop collects it.
            EXPECT_TRUE(QTest::qWaitFor([] { return children().empty(); }, 20000)) << "left a zombie";
            EXPECT_EQ(silent.strays(), 0u);
        } else {
            QTest::qWait(200);
            ASSERT_EQ(children().size(), 1u);
            EXPECT_FALSE(children().front().zombie);
        }
        silent.stop();
        EXPECT_TRUE(children().empty()) << "the stop left a child behind";
        EXPECT_EQ(silent.strays(), 0u);
    }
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

// A kept ports file that the backend cannot read is not replaced without a word: what it held is kept
// beside it, the backend's log says so, and the application learns where it went, for its card. The
// backend runs on new ports, kept from then on.
TEST(PortsFileUnreadable, IsSaidAndKeptAside)
{
    const struct {
        const char* name;
        QByteArray content;
        const char* linkTo = nullptr;  // the file is a link to this name, which does not exist
    } files[] = {
        {"garbage", QByteArray("\x89PNG\r\n\x1a\n\0\0\xff not ports", 21)},
        {"empty", ""},
        {"a bare 0", "0\n"},
        {"a port out of range", "port=99999\nrealtime_port=45000\n"},
        {"a 20-digit number", "port=12345678901234567890\n"},
        {"the realtime port alone", "realtime_port=45000\n"},
        {"a link that leads nowhere", {}, "ports-on-a-disk-now-gone"},
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        QTemporaryDir home;
        const QString data = home.path() + u"/local-backend"_s;
        ASSERT_TRUE(QDir().mkpath(data));
        if (file.linkTo) {
            ASSERT_EQ(::symlink(file.linkTo, QFile::encodeName(data + u"/ports"_s).constData()), 0);
        } else {
            ASSERT_TRUE(writeFile(data + u"/ports"_s, file.content));
        }

        LocalBackendProcess backend(backendIn(data));
        QString error;
        ASSERT_TRUE(backend.attach(&error)) << error.toStdString();
        const QString keptIn = data + u"/ports.unreadable"_s;
        EXPECT_EQ(backend.unreadablePortsKeptIn(), keptIn);
        if (file.linkTo) {  // the link itself, as it was
            EXPECT_EQ(QFile::symLinkTarget(keptIn), data + u'/' + QString::fromLatin1(file.linkTo));
        } else {
            EXPECT_EQ(contentOf(keptIn), file.content);
        }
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

// A stand-in for a backend Corvane started in `folder`: `program` (a copy of sleep), its output in the
// folder's run.info, the folder's lock open. Ended with the process.
struct StandIn {
    QProcess process;
    StandIn(const QString& program, const QString& folder)
    {
        process.setStandardOutputFile(folder + u"/run.info"_s);
        process.start(u"/bin/sh"_s, {u"-c"_s, u"exec 3<'%1/server.lock'; exec '%2' 600"_s.arg(folder, program)});
    }
    ~StandIn()
    {
        process.kill();
        process.waitForFinished(5000);
    }
};

// The identity of a process Corvane would end is learnt while its descriptor holds it: once it has ended,
// another process that took its pid and looks just like it is neither taken for it nor signalled.
TEST(LocalBackendProcess, AProcessIsCheckedAndEndedOnlyWhileItIsHeld)
{
    QTemporaryDir home;
    const QString folder = QFileInfo(home.path()).canonicalFilePath();
    const QString program = folder + u"/corvane-local-backend"_s;
    ASSERT_TRUE(QFile::copy(u"/bin/sleep"_s, program));
    ASSERT_TRUE(writeFile(folder + u"/server.lock"_s, {}));

    auto first = std::make_unique<StandIn>(program, folder);
    ASSERT_TRUE(first->process.waitForStarted(5000));
    const qint64 pid = first->process.processId();
    ASSERT_TRUE(QTest::qWaitFor([&] { QString why; return BackendProcessControl::isStartedFor(HeldProcess(pid), program, folder, &why); }, 5000));
    const HeldProcess held(pid);
    QString why;
    ASSERT_TRUE(BackendProcessControl::isStartedFor(held, program, folder, &why)) << why.toStdString();

    // It ends; a look-alike takes its pid (the kernel's next pid set just before it is made).
    first.reset();
    QFile lastPid(u"/proc/sys/kernel/ns_last_pid"_s);
    std::unique_ptr<StandIn> second;
    for (int attempt = 0; attempt < 50 && !second; ++attempt) {
        if (!lastPid.open(QIODevice::WriteOnly))
            GTEST_SKIP() << "the next pid cannot be set here";
        lastPid.write(QByteArray::number(pid - 1));
        lastPid.close();
        auto made = std::make_unique<StandIn>(program, folder);
        if (made->process.waitForStarted(5000) && made->process.processId() == pid)
            second = std::move(made);
    }
    if (!second)
        GTEST_SKIP() << "no process took the pid again (others start processes too)";
    ASSERT_TRUE(QTest::qWaitFor([&] { QString ignored; return BackendProcessControl::isStartedFor(HeldProcess(pid), program, folder, &ignored); }, 5000))
        << "by its pid, the newcomer looks like the backend";

    EXPECT_FALSE(BackendProcessControl::isStartedFor(held, program, folder, &why));
    EXPECT_EQ(why, u"it has ended"_s);
    EXPECT_TRUE(BackendProcessControl::end(held, std::chrono::milliseconds(200), false));
    QTest::qWait(300);
    EXPECT_EQ(second->process.state(), QProcess::Running) << "the newcomer was signalled";
}

}  // namespace
}  // namespace corvane::test
