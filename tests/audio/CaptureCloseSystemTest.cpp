// A capture closed while its stream is still connecting, on a sound server of the test's own that the
// test holds still (as a slow server is) so the stream cannot have connected yet: once the server goes
// on, no stream of ours is left on it, holding the microphone.

#include "foundation/Log.h"
#include "platform/linux/PulseAudioSystem.h"
#include "support/PrivateSoundServer.h"
#include "PulseTestSupport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace corvane {
namespace {

// The recording streams this process holds on the server.
int streamsOfOurs(const test::PrivateSoundServer& server)
{
    const std::optional<QString> listing = server.pactl({u"list"_s, u"source-outputs"_s});
    if (!listing)
        return -1;
    return int(listing->count(u"application.process.id = \"%1\""_s.arg(getpid())));
}

class CaptureClose : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
            GTEST_SKIP() << "needs the sound server tools that scripts/test provides";
        ASSERT_TRUE(server.start()) << server.log().toStdString();
        // A player keeps the microphone's sink rendering in short steps, as a real device does.
        player.setProcessEnvironment([&] {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(u"PULSE_SERVER"_s, server.address());
            return environment;
        }());
        player.start(u"pacat"_s, {u"--playback"_s, u"-d"_s, u"micfeed"_s, u"--latency-msec=20"_s, u"--raw"_s,
                                  u"--format=s16le"_s, u"--rate=16000"_s, u"--channels=1"_s, u"/dev/zero"_s});
        ASSERT_TRUE(player.waitForStarted());
        system = std::make_unique<PulseAudioSystem>(nullptr, server.address());
        ASSERT_TRUE(test::waitUntil([&] {
            return system->isReachable() && system->defaultInput() && system->defaultOutput();
        }));
    }
    void TearDown() override
    {
        Log::setSink({});
        server.thaw();
        player.kill();
        player.waitForFinished();
        system.reset();
    }

    // Lets the held server go on, and waits for a round trip through our own connection: every answer
    // the server owed it (a stream's creation) has then reached it and been acted on.
    void thawAndCatchUp()
    {
        server.thaw();
        bool answered = false;
        system->setOutputMute(system->defaultOutput()->id, false, [&answered](bool) { answered = true; });
        ASSERT_TRUE(test::waitUntil([&] { return answered; }, 20s)) << "the server never answered";
    }

    test::PrivateSoundServer server;
    QProcess player;
    std::unique_ptr<PulseAudioSystem> system;
};

// The plain case: a capture opened and closed at once, before the server has answered.
TEST_F(CaptureClose, AStreamClosedWhileConnectingIsGoneOnceTheServerAnswers)
{
    ASSERT_TRUE(server.freeze());
    AudioSystem::StreamCallbacks callbacks;
    callbacks.readInterval = 200ms;
    {
        Result<std::unique_ptr<AudioSystem::Stream>> stream = system->openInput(*system->defaultInput(), callbacks);
        ASSERT_TRUE(stream.ok()) << stream.error().detail.toStdString();
    }
    thawAndCatchUp();
    EXPECT_TRUE(test::waitUntil([&] { return streamsOfOurs(server) == 0; }, 10s))
        << streamsOfOurs(server) << " stream(s) of ours left on the server";
}

// A note's capture whose reader falls more than 2 s behind is opened afresh; the server is held still
// from that moment, and the capture closed before the fresh stream has connected.
TEST_F(CaptureClose, ACaptureClosedRightAfterAReopenLeavesNoStreamOnTheServer)
{
    std::atomic<bool> slow{false};
    std::atomic<bool> reopened{false};
    std::atomic<bool> frozen{false};
    Log::setSink([&](Log::Level, const QString& line) {
        // On the server's thread, before the fresh stream is asked for.
        if (!line.startsWith(u"audio: a captura ficou"_s) || reopened)
            return;
        slow = false;
        frozen = server.freeze();
        reopened = true;
    });
    std::atomic<int> reads{0};
    AudioSystem::StreamCallbacks callbacks;
    callbacks.readInterval = 200ms;
    callbacks.audio = [&](const AudioBuffer&) {
        ++reads;
        if (slow)  // a reader held up on a loaded machine
            std::this_thread::sleep_for(600ms);
    };
    Result<std::unique_ptr<AudioSystem::Stream>> stream = system->openInput(*system->defaultInput(), callbacks);
    ASSERT_TRUE(stream.ok()) << stream.error().detail.toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return reads > 0; }));
    EXPECT_EQ(streamsOfOurs(server), 1);
    slow = true;
    ASSERT_TRUE(test::waitUntil([&] { return reopened.load(); }, 60s)) << "the capture never fell behind";
    ASSERT_TRUE(frozen);
    stream.value().reset();
    Log::setSink({});

    thawAndCatchUp();
    EXPECT_TRUE(test::waitUntil([&] { return streamsOfOurs(server) == 0; }, 10s))
        << streamsOfOurs(server) << " stream(s) of ours left on the server";
}

}  // namespace
}  // namespace corvane
