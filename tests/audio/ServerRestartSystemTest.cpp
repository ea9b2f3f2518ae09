#include "audio/MicCapture.h"
#include "audio/SystemAudioCapture.h"
#include "platform/linux/PulseAudioSystem.h"
#include "PulseTestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace corvane {
namespace {

using test::waitUntil;

// A sound server of the test's own, which it may stop and start again without touching the one the
// other tests share: a speaker and a microphone fed from the "micfeed" sink, as scripts/test sets up.
class PrivateSoundServer {
public:
    explicit PrivateSoundServer(const QString& folder) : m_folder(folder)
    {
        QDir(folder).mkpath(u"runtime"_s);
        QDir(folder).mkpath(u"home"_s);
        QFile::setPermissions(folder + u"/runtime"_s, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert(u"XDG_RUNTIME_DIR"_s, folder + u"/runtime"_s);
        m_environment.insert(u"HOME"_s, folder + u"/home"_s);
        m_environment.insert(u"PULSE_SERVER"_s, address());
        m_daemon.setProcessEnvironment(m_environment);
        m_daemon.setStandardErrorFile(folder + u"/pulse.log"_s, QIODevice::Append);
    }

    ~PrivateSoundServer() { stop(); }

    [[nodiscard]] QString address() const { return u"unix:"_s + m_folder + u"/native"_s; }

    [[nodiscard]] bool start()
    {
        m_daemon.start(u"pulseaudio"_s,
                       {u"--daemonize=no"_s, u"--exit-idle-time=-1"_s, u"--disallow-exit"_s, u"-n"_s,
                        u"--use-pid-file=no"_s, u"--log-target=stderr"_s,
                        u"--load=module-native-protocol-unix socket=%1/native auth-anonymous=1"_s.arg(m_folder),
                        u"--load=module-null-sink sink_name=speaker sink_properties=device.description=Speaker"_s,
                        u"--load=module-null-sink sink_name=micfeed sink_properties=device.description=MicFeed"_s,
                        u"--load=module-remap-source source_name=vmic master=micfeed.monitor "
                        "source_properties=device.description=VirtualMic"_s});
        if (!m_daemon.waitForStarted())
            return false;
        const bool up = waitUntil([this] { return tool(u"pactl"_s, {u"info"_s}) == 0; });
        return up && tool(u"pactl"_s, {u"set-default-sink"_s, u"speaker"_s}) == 0 &&
               tool(u"pactl"_s, {u"set-default-source"_s, u"vmic"_s}) == 0;
    }

    void stop()
    {
        if (m_daemon.state() == QProcess::NotRunning)
            return;
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(10000)) {
            m_daemon.kill();
            m_daemon.waitForFinished();
        }
    }

    // A client of this server; program names the binary, which is what a capture filter matches.
    void play(QProcess& process, const QString& program, const QString& sink)
    {
        process.setProcessEnvironment(m_environment);
        process.start(program, {u"--playback"_s, u"-d"_s, sink, u"--latency-msec=20"_s, u"--raw"_s,
                                u"--format=s16le"_s, u"--rate=48000"_s, u"--channels=2"_s, u"/dev/urandom"_s});
    }

private:
    int tool(const QString& program, const QStringList& arguments)
    {
        QProcess process;
        process.setProcessEnvironment(m_environment);
        process.start(program, arguments);
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished();
            return -1;
        }
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    QString m_folder;
    QProcessEnvironment m_environment;
    QProcess m_daemon;
};

// What a capture delivered since the last reset.
struct Heard {
    std::mutex mutex;
    std::int64_t frames = 0;
    std::int64_t soundingFrames = 0;
    float peak = 0;

    void add(const AudioBuffer& buffer)
    {
        std::lock_guard lock(mutex);
        frames += buffer.frameCount;
        float bufferPeak = 0;
        for (const float sample : buffer.floatSamples())
            bufferPeak = std::max(bufferPeak, std::abs(sample));
        if (bufferPeak > 0)
            soundingFrames += buffer.frameCount;
        peak = std::max(peak, bufferPeak);
    }
    void reset()
    {
        std::lock_guard lock(mutex);
        frames = soundingFrames = 0;
        peak = 0;
    }
    std::int64_t sounding()
    {
        std::lock_guard lock(mutex);
        return soundingFrames;
    }
    std::int64_t total()
    {
        std::lock_guard lock(mutex);
        return frames;
    }
    float loudest()
    {
        std::lock_guard lock(mutex);
        return peak;
    }
};

class ServerRestartTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        server = std::make_unique<PrivateSoundServer>(folder.path());
        ASSERT_TRUE(server->start()) << "pulseaudio could not start a private server";
        // The program the capture follows: the stream's binary name is what the filter matches.
        program = folder.filePath(u"toneplay"_s);
        ASSERT_TRUE(QFile::copy(QStandardPaths::findExecutable(u"pacat"_s), program));
        ASSERT_TRUE(QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        system = std::make_unique<PulseAudioSystem>(nullptr, server->address());
        ASSERT_TRUE(waitUntil([this] { return system->isReachable() && system->defaultInput().has_value(); }));
    }

    void TearDown() override
    {
        mic.reset();
        capture.reset();
        for (QProcess* process : {&followed, &other, &micFeed}) {
            process->kill();
            process->waitForFinished();
        }
        server.reset();
        system.reset();
    }

    // Noise feeds the microphone, and a program the filter does not match plays noise to the speaker
    // (which also keeps the null sink prompt).
    void startFeeds()
    {
        server->play(micFeed, u"pacat"_s, u"micfeed"_s);
        server->play(other, u"pacat"_s, u"speaker"_s);
    }

    bool isPlaying(const QProcess& process)
    {
        return std::ranges::any_of(system->players(), [&](const auto& player) { return player.pid == process.processId(); });
    }

    QTemporaryDir folder;
    std::unique_ptr<PrivateSoundServer> server;
    QString program;
    std::unique_ptr<PulseAudioSystem> system;
    // Declared before the captures, whose threads deliver into them until they are destroyed.
    Heard micHeard;
    Heard captured;
    std::unique_ptr<MicCapture> mic;
    std::unique_ptr<SystemAudioCapture> capture;
    QProcess followed;
    QProcess other;
    QProcess micFeed;
};

// The server restarts under a running microphone and a one-program capture; it comes back with the
// same devices under the same ids. The microphone delivers sound again, and the capture waits for its
// program in silence, never taking in what the rest of the computer plays; likewise when the program
// quits later.
TEST_F(ServerRestartTest, MicrophoneComesBackAndOneProgramCaptureNeverCapturesEverything)
{
    startFeeds();
    server->play(followed, program, u"speaker"_s);
    ASSERT_TRUE(waitUntil([&] { return isPlaying(followed) && isPlaying(other); }));

    mic = std::make_unique<MicCapture>(*system);
    mic->onAudio = [this](const AudioBuffer& buffer, std::uint64_t) { micHeard.add(buffer); };
    mic->start();
    capture = std::make_unique<SystemAudioCapture>(*system);
    capture->onlyApp = SystemAudioCapture::AppFilter{u"toneplay"_s, {}};
    capture->onAudio = [this](const AudioBuffer& buffer, std::uint64_t) { captured.add(buffer); };
    ASSERT_FALSE(capture->start());
    ASSERT_EQ(capture->tappedProcesses().size(), 1);
    ASSERT_TRUE(waitUntil([&] { return micHeard.sounding() > 4800 && captured.sounding() > 4800; }));
    const std::uint32_t micId = mic->device()->id;

    server->stop();
    ASSERT_TRUE(waitUntil([&] { return !system->isReachable(); }));
    for (QProcess* process : {&followed, &other, &micFeed})
        process->waitForFinished(5000);  // the server's clients end with it
    ASSERT_TRUE(server->start());
    startFeeds();
    ASSERT_TRUE(waitUntil([&] { return system->isReachable() && isPlaying(other) && isPlaying(micFeed); }));
    ASSERT_EQ(system->defaultInput()->id, micId) << "the fault shows when the device keeps its id";

    micHeard.reset();
    EXPECT_TRUE(waitUntil([&] { return micHeard.sounding() > 4800; }, 15s)) << "the microphone never came back";
    EXPECT_TRUE(mic->isCapturing());

    // Give the capture time to rebuild, then listen for a second while the other program plays noise.
    ASSERT_TRUE(waitUntil([&] { return capture->isRunning() && captured.total() > 0; }, 15s));
    waitUntil([] { return false; }, 1s);
    captured.reset();
    ASSERT_TRUE(waitUntil([&] { return captured.total() >= 48000; }, 15s));
    EXPECT_EQ(captured.loudest(), 0.0f) << "the rest of the computer was captured";
    EXPECT_TRUE(capture->tappedProcesses().isEmpty());

    server->play(followed, program, u"speaker"_s);
    EXPECT_TRUE(waitUntil([&] { return captured.sounding() > 4800; }, 15s)) << "the program was not captured again";
    EXPECT_EQ(capture->tappedProcesses().size(), 1);

    // The program quits: the server ends our monitor stream, and the capture waits in silence again.
    followed.terminate();
    ASSERT_TRUE(followed.waitForFinished(5000));
    ASSERT_TRUE(waitUntil([&] { return !isPlaying(followed); }));
    waitUntil([] { return false; }, 1s);
    captured.reset();
    ASSERT_TRUE(waitUntil([&] { return captured.total() >= 48000; }, 15s));
    EXPECT_EQ(captured.loudest(), 0.0f) << "the rest of the computer was captured after the program quit";
    EXPECT_TRUE(capture->tappedProcesses().isEmpty());
    capture->stop();
    mic->stop();
}

}  // namespace
}  // namespace corvane
