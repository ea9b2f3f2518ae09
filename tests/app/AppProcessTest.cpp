// The process plumbing across processes: a second launch handing its link to the first over the
// per-user socket, and SIGTERM reaching the orderly quit.
#include "foundation/AppPaths.h"
#include "stores/FakeClipTranscriber.h"
#include "stores/IdeaStore.h"
#include "support/FakeSyncEngine.h"
#include "support/TemporaryRoot.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#include <csignal>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

// Runs the helper program and reads its line protocol. waitFor consumes output up to a matching
// line, and finished() collects the rest, so lines() holds the full output in order.
class Helper {
public:
    explicit Helper(const QStringList& arguments)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(APP_PROCESS_HELPER_PATH), arguments);
    }
    // Closing standard input ends an "instance" helper. A "terminate" helper does not watch its
    // input, so one still running after a failed assertion is killed after 10 seconds.
    ~Helper()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }

    // The next line that starts with prefix, without it; empty when none comes in time.
    QByteArray waitFor(const QByteArray& prefix, int milliseconds = 30000)
    {
        QDeadlineTimer deadline(milliseconds);
        for (;;) {
            while (m_process.canReadLine()) {
                // Lines that do not match are consumed too and remain only in lines(), so callers
                // must wait for prefixes in the order the helper prints them.
                const QByteArray line = m_process.readLine().trimmed();
                m_lines.append(line);
                // A line equal to the prefix returns "<empty>", so that "primary" on its own can
                // be told from a timeout.
                if (line.startsWith(prefix))
                    return line.size() == prefix.size() ? QByteArray("<empty>") : line.mid(prefix.size());
            }
            // Checked after the buffered lines are drained, so output written just before the
            // helper exits is still found.
            if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
                return {};
            // At least 1 ms, as the remaining time can reach 0 after the check above.
            m_process.waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 1)));
        }
    }

    // Waits for the end; true for a normal exit with status 0. Every line is in lines() afterwards.
    bool finished()
    {
        const bool ended = m_process.waitForFinished(30000);
        // Output can still be buffered after the process has ended; without this loop the last
        // effects would be missing.
        while (m_process.canReadLine())
            m_lines.append(m_process.readLine().trimmed());
        return ended && m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }
    void closeInput() { m_process.closeWriteChannel(); }
    [[nodiscard]] qint64 pid() const { return m_process.processId(); }
    [[nodiscard]] const QByteArrayList& lines() const { return m_lines; }

private:
    QProcess m_process;
    QByteArrayList m_lines;
};

class SingleInstanceProcesses : public ::testing::Test {
protected:
    QTemporaryDir runtime;
    // The "corvane" folder does not exist yet: the first instance has to create it, which is why
    // its permissions can be checked. Declared after runtime, whose path it uses.
    const QString socket = runtime.path() + u"/corvane/instance"_s;
};

TEST_F(SingleInstanceProcesses, ASecondLaunchHandsItsLinkToTheFirst)
{
    Helper first({u"instance"_s, socket});
    // Waiting for "primary" makes sure the socket is claimed before the second process tries it;
    // otherwise the two could race for the role.
    ASSERT_EQ(first.waitFor("primary"), "<empty>");
    // Only the user can reach the socket: its folder is closed to everyone else.
    EXPECT_EQ(QFileInfo(runtime.path() + u"/corvane"_s).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther |
                                                                          QFileDevice::ExeGroup | QFileDevice::ExeOther),
              QFileDevice::Permissions());

    Helper second({u"instance"_s, socket, u"corvane://auth-callback?code=abc"_s});
    EXPECT_EQ(second.waitFor("forwarded"), "<empty>");
    EXPECT_TRUE(second.finished());
    EXPECT_EQ(first.waitFor("received:"), R"(["corvane://auth-callback?code=abc"])");

    Helper third({u"instance"_s, socket});
    EXPECT_EQ(third.waitFor("forwarded"), "<empty>");
    EXPECT_TRUE(third.finished());
    // A launch without arguments still sends a message, an empty list, so the first instance
    // learns that it was started again.
    EXPECT_EQ(first.waitFor("received:"), "[]");
    first.closeInput();
    EXPECT_TRUE(first.finished());
}

TEST_F(SingleInstanceProcesses, AnOversizedMessageIsDroppedAndTheNextOneServed)
{
    Helper first({u"instance"_s, socket});
    ASSERT_EQ(first.waitFor("primary"), "<empty>");
    {
        QLocalSocket flood;
        flood.connectToServer(socket);
        ASSERT_TRUE(flood.waitForConnected(10000));
        QByteArray header(4, '\0');
        // The length prefix is 4 bytes, big-endian: 16 MiB is 16777216, or 01 00 00 00. Only 4096
        // bytes of body follow, so the instance has to hang up without having received the whole
        // message.
        qToBigEndian<quint32>(16u * 1024 * 1024, header.data());
        flood.write(header + QByteArray(4096, 'x'));
        flood.waitForBytesWritten(10000);
        // The instance hangs up on it.
        EXPECT_TRUE(flood.state() == QLocalSocket::UnconnectedState || flood.waitForDisconnected(10000));
    }
    // Shows that the primary survived the flood: it still accepts a connection, and the first
    // message it reports is this one.
    Helper second({u"instance"_s, socket, u"corvane://auth-callback?code=next"_s});
    EXPECT_TRUE(second.finished());
    EXPECT_EQ(first.waitFor("received:"), R"(["corvane://auth-callback?code=next"])");
}

TEST_F(SingleInstanceProcesses, ASocketLeftByACrashIsTakenOver)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(socket).path()));
    ::chmod(QFile::encodeName(QFileInfo(socket).path()).constData(), 0700);
    // Made with plain system calls because bind creates the socket file and close leaves it in
    // place, which gives a path that exists with nobody behind it.
    const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(socket);
    // The structure was zeroed above, so the copied path stays terminated.
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(stale);  // bound, never listening: what a killed instance leaves
    ASSERT_TRUE(QFileInfo::exists(socket));

    // The leftover file must not be mistaken for a running instance: the helper becomes primary,
    // not "forwarded" or "failed".
    Helper first({u"instance"_s, socket});
    EXPECT_EQ(first.waitFor("primary"), "<empty>");
}

// SIGTERM, and SIGINT as a terminal's Ctrl-C sends it, quit the same orderly way.
TEST(Termination, SigtermAndSigintWritePendingEditsAndFinishTheNote)
{
    // Each signal gets a new root and a new process, so the second pass cannot find the idea saved
    // by the first.
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        TemporaryRoot root;
        Helper app({u"terminate"_s, root.path()});
        // Read before "ready" because the helper prints it first; in the other order waitFor would
        // skip past it.
        const QByteArray child = app.waitFor("child:");
        // The helper prints "ready" only while the edit is still unsaved, so a save found later
        // was made after this point. Its event loop starts next.
        ASSERT_EQ(app.waitFor("ready"), "<empty>") << app.lines().join('\n').toStdString();
        ASSERT_EQ(::kill(pid_t(app.pid()), signal), 0);
        ASSERT_TRUE(app.finished()) << app.lines().join('\n').toStdString();

        QByteArrayList effects;
        // The effects are printed after the event loop has returned, so they are complete only
        // once finished() has drained the output.
        for (const QByteArray& line : app.lines()) {
            if (line.startsWith("effect:"))
                effects.append(line.mid(7));
        }
        EXPECT_EQ(effects, (QByteArrayList{"saveRecordingForQuit", "flushPendingEdits",
                                           "notetaker.finishNote:app fechou", "coordinator.prepareForQuit"}));

        // The edit made a moment before the signal is on disk.
        FakeSyncEngine sync;
        FakeClipTranscriber transcriber;
        const IdeaStore ideas(AppPaths::dataSubfolder(u"Ideas"_s), VoiceStoreServices{sync, transcriber});
        // Read by a fresh store after the helper has exited, so the text can come from nowhere but
        // the disk.
        ASSERT_EQ(ideas.records().size(), 1);
        EXPECT_EQ(ideas.records().first().title, u"Draft"_s);
        EXPECT_EQ(ideas.records().first().text, u"typed just before quitting"_s);

        // A program the application starts still dies on the signal: nothing ignored, nothing blocked.
        const QList<QByteArray> masks = child.split(' ');
        ASSERT_EQ(masks.size(), 2) << child.toStdString();
        // The kernel prints each mask in hexadecimal with signal n at bit n - 1: SIGTERM, 15, is
        // 0x4000 and SIGINT, 2, is 0x2.
        const quint64 bit = quint64(1) << (signal - 1);
        EXPECT_EQ(masks[0].toULongLong(nullptr, 16) & bit, 0u) << child.toStdString();
        EXPECT_EQ(masks[1].toULongLong(nullptr, 16) & bit, 0u) << child.toStdString();
    }
}

}  // namespace
}  // namespace corvane::test
