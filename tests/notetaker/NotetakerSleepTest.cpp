// The computer going to sleep during a note, on a private message bus with a small stand-in for the
// session manager: it answers Inhibit with one end of a pipe and announces the sleep.

#include "notetaker/NotetakerHarness.h"
#include "platform/linux/LogindSleepWatcher.h"
#include "speech/ScriptedRealtime.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

class FakeLogind final : public QDBusVirtualObject {
public:
    ~FakeLogind() override
    {
        for (const int fd : std::as_const(m_kept))
            ::close(fd);
    }

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.member() != u"Inhibit"_s)
            return false;
        calls << message.arguments();
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return false;
        m_kept << fds[0];
        connection.send(message.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(fds[1]))));
        ::close(fds[1]);  // the reply carried its own copy
        return true;
    }
    // Whether the last inhibitor handed out is still held: its other end is open somewhere.
    [[nodiscard]] bool lastHeld() const
    {
        if (m_kept.isEmpty())
            return false;
        pollfd probe{m_kept.last(), POLLIN, 0};
        return ::poll(&probe, 1, 0) == 0;
    }

    QList<QVariantList> calls;

private:
    QList<int> m_kept;
};

// A message bus of this test's own, ended with it.
class PrivateBus {
public:
    PrivateBus()
    {
        m_daemon.start(u"dbus-daemon"_s, {u"--session"_s, u"--nofork"_s, u"--print-address"_s});
        if (m_daemon.waitForReadyRead(5000))
            address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    ~PrivateBus()
    {
        m_daemon.terminate();
        m_daemon.waitForFinished(3000);
    }
    QString address;

private:
    QProcess m_daemon;
};

TEST(NotetakerSleep, ARecordingNoteHoldsTheSleepUntilItHasPausedAndPausedChangesNothing)
{
    if (QStandardPaths::findExecutable(u"dbus-daemon"_s).isEmpty())
        GTEST_SKIP() << "no dbus-daemon on this machine";
    PrivateBus bus;
    ASSERT_FALSE(bus.address.isEmpty());
    QDBusConnection logindSide = QDBusConnection::connectToBus(bus.address, u"logind-side"_s);
    QDBusConnection appSide = QDBusConnection::connectToBus(bus.address, u"app-side"_s);
    ASSERT_TRUE(logindSide.isConnected() && appSide.isConnected());
    FakeLogind logind;
    ASSERT_TRUE(logindSide.registerService(u"org.freedesktop.login1"_s));
    ASSERT_TRUE(logindSide.registerVirtualObject(u"/org/freedesktop/login1"_s, &logind));
    const auto announceSleep = [&] {
        QDBusMessage signal = QDBusMessage::createSignal(u"/org/freedesktop/login1"_s,
                                                         u"org.freedesktop.login1.Manager"_s, u"PrepareForSleep"_s);
        signal << true;
        logindSide.send(signal);
    };

    {
        LogindSleepWatcher watcher(appSide);
        NotetakerHarness h(NotetakerOptions{.sleep = &watcher});

        h.controller->begin(std::nullopt);
        ASSERT_TRUE(runUntil([&] { return watcher.holdsInhibitor(); }));
        ASSERT_EQ(logind.calls.size(), 1);
        EXPECT_EQ(logind.calls[0], (QVariantList{u"sleep"_s, u"Corvane"_s, u"A meeting note is recording"_s, u"delay"_s}));
        EXPECT_TRUE(logind.lastHeld());

        announceSleep();
        ASSERT_TRUE(runUntil([&] { return h.controller->state() == NotetakerController::State::Paused; }));
        EXPECT_TRUE(h.controller->pausedBySleep());
        EXPECT_FALSE(watcher.holdsInhibitor());
        // The bus library lets go of its own copies of the descriptor on its thread, a moment later.
        EXPECT_TRUE(runUntil([&] { return !logind.lastHeld(); })) << "the pipe is closed once the note has paused";

        // Asleep again while paused: nothing changes, nothing more is asked.
        const QStringList calls = h.capture.calls;
        announceSleep();
        runUntil([] { return false; }, 300);
        EXPECT_EQ(h.controller->state(), NotetakerController::State::Paused);
        EXPECT_EQ(h.capture.calls, calls);
        EXPECT_EQ(logind.calls.size(), 1);

        // Back to recording, the sleep is held again; the end lets it go.
        h.controller->resume();
        ASSERT_TRUE(runUntil([&] { return watcher.holdsInhibitor(); }));
        EXPECT_TRUE(logind.lastHeld());
        h.controller->endNote();
        EXPECT_FALSE(watcher.holdsInhibitor());
        EXPECT_TRUE(runUntil([&] { return !logind.lastHeld(); }));
    }
    logindSide.unregisterObject(u"/org/freedesktop/login1"_s);
    QDBusConnection::disconnectFromBus(u"logind-side"_s);
    QDBusConnection::disconnectFromBus(u"app-side"_s);
}

// Without the session manager on the bus nothing happens, and the log says so once.
TEST(NotetakerSleep, WithoutLogindTheWatcherDoesNothingAndSaysSoOnce)
{
    if (QStandardPaths::findExecutable(u"dbus-daemon"_s).isEmpty())
        GTEST_SKIP() << "no dbus-daemon on this machine";
    PrivateBus bus;
    QDBusConnection appSide = QDBusConnection::connectToBus(bus.address, u"lonely"_s);
    ASSERT_TRUE(appSide.isConnected());
    QStringList logs;
    Log::setSink([&](Log::Level, const QString& line) { logs << line; });
    {
        LogindSleepWatcher watcher(appSide);
        for (int i = 0; i < 2; ++i) {
            watcher.setDelaysSleep(true);
            runUntil([&] { return !logs.filter(u"sleep:"_s).isEmpty(); }, 5000);
            watcher.setDelaysSleep(false);
        }
        EXPECT_FALSE(watcher.holdsInhibitor());
    }
    Log::setSink({});
    EXPECT_EQ(logs.filter(u"sleep: logind indisponível"_s).size(), 1) << logs.join(u'\n').toStdString();
    QDBusConnection::disconnectFromBus(u"lonely"_s);
}

}  // namespace
}  // namespace corvane::test
