/*
 * Runs microphone capture and device listing against a real PulseAudio server with virtual
 * devices. sox writes a tone, paplay plays it into a sink whose monitor feeds an input, and the
 * tests measure what the capture callbacks receive. pactl changes the server's set-up and reports
 * which streams and sources it sees. Server changes arrive with a delay, so the tests poll with
 * waitUntil before they compare. Audio is delivered on another thread, which is why the onAudio
 * callbacks write under a mutex or to an atomic.
 */
#include "audio/AudioDevices.h"
#include "audio/LevelMeter.h"
#include "audio/MicCapture.h"
#include "platform/linux/PulseAudioSystem.h"
#include "PulseTestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace corvane {
namespace {

using test::run;
using test::waitUntil;

// The private server that scripts/test starts: sinks "speaker" and "micfeed", input "vmic" fed from micfeed.
class PulseTest : public ::testing::Test {
protected:
    // A fatal failure here skips the test body, but TearDown still runs. The default input is
    // awaited too, because being reachable does not yet mean that the device list has arrived.
    void SetUp() override
    {
        ASSERT_TRUE(waitUntil([this] { return system.isReachable() && system.defaultInput().has_value(); }))
            << "no sound server: run through scripts/test";
    }

    // One test makes a monitor the default source, which counts as no default input. Without
    // setting vmic again, the next SetUp would wait in vain.
    void TearDown() override
    {
        for (const QString& module : loadedModules)
            run(u"pactl"_s, {u"unload-module"_s, module});
        run(u"pactl"_s, {u"set-default-source"_s, u"vmic"_s});
    }

    // pactl prints the index of the new module, which is what unload-module takes. Keeping it lets
    // TearDown remove the module even when an assertion ends the test early.
    QString loadModule(const QStringList& arguments)
    {
        const QString index = run(u"pactl"_s, QStringList{u"load-module"_s} + arguments);
        loadedModules << index;
        return index;
    }

    // Plays a tone into a sink; amplitude as a fraction of full scale.
    void playTone(const QString& sink, double amplitude, double seconds = 2.0, const QStringList& options = {})
    {
        // One path and one process serve each call, so a tone must have finished before the next
        // one starts. The call returns once paplay has started; callers wait on player for the
        // end. A failed assertion here leaves only this helper, not the test.
        const QString path = folder.filePath(u"tone.wav"_s);
        ASSERT_EQ(QProcess::execute(u"sox"_s, {u"-n"_s, u"-r"_s, u"48000"_s, u"-c"_s, u"1"_s, u"-e"_s, u"float"_s,
                                               u"-b"_s, u"32"_s, path, u"synth"_s, QString::number(seconds),
                                               u"sine"_s, u"440"_s, u"vol"_s, QString::number(amplitude)}),
                  0);
        player.start(u"paplay"_s, options + QStringList{u"-d"_s, sink, path});
        ASSERT_TRUE(player.waitForStarted());
    }

    // Our own recording streams, as the server lists them.
    int ownStreams()
    {
        const auto document = QJsonDocument::fromJson(
            run(u"pactl"_s, {u"--format=json"_s, u"list"_s, u"source-outputs"_s}).toUtf8());
        int count = 0;
        for (const auto& entry : document.array()) {
            const QString pid = entry.toObject()[u"properties"_s].toObject()[u"application.process.id"_s].toString();
            // The server gives the process id as a string; a missing one converts to 0, which is
            // not our pid.
            count += pid.toInt() == getpid();
        }
        return count;
    }

    PulseAudioSystem system;
    QTemporaryDir folder;
    // Destroyed before folder, so a paplay still running is killed before the file it plays is
    // removed.
    QProcess player;
    QStringList loadedModules;
};

TEST_F(PulseTest, ListsInputsWithoutMonitorsAndFollowsTheDefaultInput)
{
    const AudioDevices devices(system);
    QStringList uids;
    for (const auto& device : devices.inputDevices())
        uids << device.uid;
    EXPECT_TRUE(uids.contains(u"vmic"_s));
    for (const QString& uid : uids)
        EXPECT_FALSE(uid.endsWith(u".monitor"_s)) << uid.toStdString();
    ASSERT_TRUE(devices.defaultInput());
    EXPECT_EQ(devices.defaultInput()->name, u"VirtualMic"_s);
    EXPECT_EQ(devices.systemDefaultLabel(), u"System default (VirtualMic)"_s);

    int changes = 0;
    devices.observeChanges([&changes] { ++changes; });
    run(u"pactl"_s, {u"set-default-source"_s, u"micfeed.monitor"_s});  // a monitor is no input device
    // A change alone does not tell which update it reports, so the missing default is part of the
    // condition.
    ASSERT_TRUE(waitUntil([&] { return changes > 0 && !devices.defaultInput(); }));
    EXPECT_EQ(devices.systemDefaultLabel(), u"System default"_s);
}

TEST_F(PulseTest, MicCaptureMeasuresATonePlayedIntoTheMicrophone)
{
    // What the callbacks write outlives the capture, whose thread may deliver until it is destroyed.
    std::vector<float> levels;
    std::vector<std::uint64_t> firstAudio;
    std::mutex mutex;
    int rate = 0;
    std::int64_t frames = 0;
    MicCapture capture(system);
    capture.onLevel = [&levels](float level) { levels.push_back(level); };
    capture.onFirstAudio = [&firstAudio](std::uint64_t time) { firstAudio.push_back(time); };
    capture.onAudio = [&](const AudioBuffer& buffer, std::uint64_t) {
        std::lock_guard lock(mutex);
        rate = buffer.sampleRate;
        frames += buffer.frameCount;
    };
    capture.start();
    ASSERT_TRUE(capture.isCapturing());
    ASSERT_TRUE(waitUntil([&] { return !levels.empty(); }));
    EXPECT_TRUE(firstAudio.empty()) << "the microphone is silent until something plays";
    // Levels arrive during silence too. Those counted here came before the tone and must be
    // exactly zero.
    const std::size_t silentLevels = levels.size();
    for (std::size_t i = 0; i < silentLevels; ++i)
        EXPECT_EQ(levels[i], 0.0f);

    playTone(u"micfeed"_s, 0.1);
    ASSERT_TRUE(waitUntil([&] { return !firstAudio.empty(); }));
    ASSERT_TRUE(waitUntil([&] { return player.state() == QProcess::NotRunning; }));  // levels keep coming meanwhile
    // A sine of amplitude 0.1 has an RMS of 0.0707, about -23 dBFS.
    EXPECT_NEAR(std::ranges::max(levels), LevelMeter::level(0.0707f), 0.03);
    // The capture is still running here. The lock is declared after it and so released before the
    // capture is destroyed, which lets a callback waiting for the mutex finish.
    std::lock_guard lock(mutex);
    // The tone file has 48000 Hz, so this rate cannot come from the player's side.
    EXPECT_EQ(rate, 44100) << "the device's own rate";
    EXPECT_GT(frames, 0);
}

TEST_F(PulseTest, MicCaptureStartedTwiceKeepsOneStream)
{
    MicCapture capture(system);
    capture.start();
    capture.start();
    // The server lists a stream some time after start() returns and drops it some time after
    // stop(), hence the polling at both ends.
    ASSERT_TRUE(waitUntil([this] { return ownStreams() >= 1; }));
    EXPECT_EQ(ownStreams(), 1);
    capture.stop();
    EXPECT_TRUE(waitUntil([this] { return ownStreams() == 0; }));
}

// A hold keeps the microphone running as a level meter's stream would (the server's peak detection, a
// few values a second), and none of its sound reaches us; the capture that takes over reads it.
TEST_F(PulseTest, AHeldMicrophoneRunsWithoutItsSoundUntilTheCaptureTakesOver)
{
    // Collects one property from a pactl list: for sources only from vmic, for other lists from
    // the entries of this process. Comparing the result with a list of one value therefore checks
    // the number of streams as well as the value.
    const auto field = [](const QString& list, const QString& key) {
        QStringList values;
        const auto document = QJsonDocument::fromJson(run(u"pactl"_s, {u"--format=json"_s, u"list"_s, list}).toUtf8());
        for (const auto& entry : document.array()) {
            const QJsonObject object = entry.toObject();
            const bool ours = object[u"properties"_s].toObject()[u"application.process.id"_s].toString().toInt() ==
                              getpid();
            if (list == u"sources"_s ? object[u"name"_s].toString() == u"vmic"_s : ours)
                values << object[key].toString();
        }
        return values;
    };
    test::SteppedClock clock;
    std::atomic<std::int64_t> frames{0};
    int firstBuffers = 0;
    int restarts = 0;
    MicCapture capture(system, clock);
    capture.onAudio = [&frames](const AudioBuffer& buffer, std::uint64_t) { frames += buffer.frameCount; };
    capture.onFirstBuffer = [&firstBuffers](std::uint64_t) { ++firstBuffers; };
    capture.onRestart = [&restarts] { ++restarts; };
    // Set as a plain field before start(); on a running capture the change goes through
    // setHoldsOnly(), which swaps the streams.
    capture.holdsOnly = true;
    capture.start();
    ASSERT_TRUE(capture.isCapturing());
    ASSERT_TRUE(waitUntil([&] { return field(u"source-outputs"_s, u"resample_method"_s) == QStringList{u"peaks"_s}; }))
        << field(u"source-outputs"_s, u"resample_method"_s).join(u' ').toStdString();
    EXPECT_TRUE(waitUntil([&] { return field(u"sources"_s, u"state"_s) == QStringList{u"RUNNING"_s}; }))
        << field(u"sources"_s, u"state"_s).join(u' ').toStdString();
    // The tone does reach the microphone, so the zero counts below show that the hold passes
    // nothing on, not that there was nothing to hear.
    playTone(u"micfeed"_s, 0.1, 0.5);
    ASSERT_TRUE(waitUntil([&] { return player.state() == QProcess::NotRunning; }));
    clock.advance(5s);  // no watchdog looks for silence in a hold
    EXPECT_EQ(frames.load(), 0);
    EXPECT_EQ(firstBuffers, 0);
    EXPECT_EQ(restarts, 0);

    capture.setHoldsOnly(false);
    ASSERT_TRUE(capture.isCapturing());
    // The tone is over by now and these frames are silence: the test counts samples, not sound.
    ASSERT_TRUE(waitUntil([&] { return firstBuffers == 1 && frames.load() > 0; }));
    // Both streams may be listed for a moment during the handover, so the single entry is awaited
    // before its method is compared.
    EXPECT_TRUE(waitUntil([&] { return field(u"source-outputs"_s, u"resample_method"_s).size() == 1; }))
        << "the hold closed once the capture opened";
    EXPECT_NE(field(u"source-outputs"_s, u"resample_method"_s), QStringList{u"peaks"_s});
}

TEST_F(PulseTest, AllSilentMicrophoneIsRestartedThreeTimesThenKeptOn)
{
    test::SteppedClock clock;
    int firstBuffers = 0;
    int restarts = 0;
    MicCapture capture(system, clock);
    capture.onFirstBuffer = [&firstBuffers](std::uint64_t) { ++firstBuffers; };
    capture.onRestart = [&restarts] { ++restarts; };
    capture.start();
    // Opening 1 has no restart at 1.5 s and one at 1.75 s, and openings 2 and 3 each add another.
    // At opening 4 the count is already 3 and min(4, 3) keeps it there.
    for (int opening = 1; opening <= 4; ++opening) {
        ASSERT_TRUE(waitUntil([&] { return firstBuffers == opening; })) << "opening " << opening;
        clock.advance(1500ms);
        EXPECT_EQ(restarts, opening - 1) << "not before 1.5 s have passed";
        clock.advance(250ms);
        EXPECT_EQ(restarts, std::min(opening, 3));
    }
    clock.advance(10s);
    EXPECT_EQ(restarts, 3);
    EXPECT_TRUE(capture.isCapturing());
    EXPECT_TRUE(waitUntil([this] { return ownStreams() == 1; }));
}

TEST_F(PulseTest, UnpluggedPreferredMicrophoneMovesToTheDefault)
{
    // Gives the server a second input, fed from the same sink, that can be removed while it is
    // being captured.
    loadModule({u"module-remap-source"_s, u"source_name=spare"_s, u"master=micfeed.monitor"_s,
                u"source_properties=device.description=Spare"_s});
    ASSERT_TRUE(waitUntil([this] {
        return std::ranges::any_of(system.inputDevices(), [](const auto& device) { return device.uid == u"spare"_s; });
    }));
    int restarts = 0;
    MicCapture capture(system);
    capture.onRestart = [&restarts] { ++restarts; };
    capture.setPreferredDeviceUID(u"spare"_s);
    capture.start();
    ASSERT_EQ(capture.device()->uid, u"spare"_s);

    // takeLast() also removes the index from the list, so TearDown does not unload the module a
    // second time.
    run(u"pactl"_s, {u"unload-module"_s, loadedModules.takeLast()});
    // device() is tested before it is dereferenced because it can be empty.
    ASSERT_TRUE(waitUntil([&] { return capture.device() && capture.device()->uid == u"vmic"_s; }));
    EXPECT_TRUE(capture.isCapturing());
    EXPECT_GE(restarts, 1);
    EXPECT_TRUE(waitUntil([this] { return ownStreams() == 1; }));
}

// What one capture of the tone received: the pieces' sizes and stamps, in order.
struct ToneReads {
    // frames[i] and starts[i] describe the same buffer, and rate is that of the latest one.
    std::vector<std::int64_t> frames;
    std::vector<std::uint64_t> starts;
    int rate = 0;

    // Counts the buffers by size, smallest first: pieces of 441, 882 and 441 frames give "441x2
    // 882x1 ".
    [[nodiscard]] std::string sizes() const
    {
        std::map<std::int64_t, int> counts;
        for (const std::int64_t each : frames)
            ++counts[each];
        std::string text;
        for (const auto& [size, count] : counts)
            text += std::to_string(size) + "x" + std::to_string(count) + " ";
        return text;
    }
    // How far the last stamp lies from where the samples before it put it, in milliseconds.
    [[nodiscard]] double drift() const
    {
        // The last buffer is left out because a stamp marks where a buffer begins. With three
        // buffers of 441 frames at 44100 Hz, 882 frames come before the last, which makes 20 ms;
        // stamps 25 ms apart would give a drift of 5. There must be at least one buffer and a rate
        // above zero, which the caller's check for more than ten buffers ensures.
        std::int64_t before = 0;
        for (std::size_t i = 0; i + 1 < frames.size(); ++i)
            before += frames[i];
        const double expected = static_cast<double>(before) / rate * 1000;
        return static_cast<double>(starts.back() - starts.front()) / 1e6 - expected;
    }
};

// Whether a capture takes the server's short reads (a dictation's) or asks for long ones (a note's), the
// stamps of its buffers follow their samples: the virtual microphone hands out pieces of a few frames to a
// few milliseconds, many to one read.
TEST_F(PulseTest, StampsFollowTheSamplesWhateverTheReadInterval)
{
    // Makes one recording of a two-second tone. The capture lives in an inner scope, so it is
    // destroyed before reads is returned and no callback can still be adding to it.
    const auto record = [this](std::chrono::milliseconds interval) {
        std::mutex mutex;
        ToneReads reads;
        {
            MicCapture capture(system);
            capture.readInterval = interval;
            capture.onAudio = [&](const AudioBuffer& buffer, std::uint64_t capturedAt) {
                std::lock_guard lock(mutex);
                reads.frames.push_back(buffer.frameCount);
                reads.starts.push_back(capturedAt);
                reads.rate = buffer.sampleRate;
            };
            capture.start();
            playTone(u"micfeed"_s, 0.3, 2.0);
            EXPECT_TRUE(player.waitForFinished(20000));
        }
        std::lock_guard lock(mutex);
        return reads;
    };
    const ToneReads lively = record(0ms);
    const ToneReads patient = record(50ms);
    ASSERT_GT(lively.frames.size(), 10U);
    ASSERT_GT(patient.frames.size(), 10U);
    for (const ToneReads* reads : {&lively, &patient})
        EXPECT_NEAR(reads->drift(), 0.0, 30.0) << "pieces seen: " << reads->sizes();
}

// A null sink that nothing hurries renders in large blocks, and its monitor hands them out whole: reads
// far above the frame cap.
TEST_F(PulseTest, LargeReadsArriveSplitAndComplete)
{
    loadModule({u"module-null-sink"_s, u"sink_name=slow"_s, u"format=u8"_s, u"channels=1"_s, u"channel_map=mono"_s});
    // Monitors are left out of the input list, so the sink's monitor needs a remapped source in
    // front of it to be selectable as a microphone.
    loadModule({u"module-remap-source"_s, u"source_name=slowmic"_s, u"master=slow.monitor"_s, u"format=u8"_s, u"channels=1"_s, u"channel_map=mono"_s});
    ASSERT_TRUE(waitUntil([this] {
        return std::ranges::any_of(system.inputDevices(), [](const auto& device) { return device.uid == u"slowmic"_s; });
    }));
    // Set before the capture opens its stream. One second at 44100 Hz, cut at 8192 frames, would
    // make five full pieces and one of 3140.
    system.setCaptureFragment(1000ms);  // reads of about 44,000 frames, several times the cap
    std::mutex mutex;
    std::map<std::int64_t, int> sizes;
    std::int64_t total = 0;
    int rate = 0;
    MicCapture capture(system);
    capture.onAudio = [&](const AudioBuffer& buffer, std::uint64_t) {
        std::lock_guard lock(mutex);
        ++sizes[buffer.frameCount];
        total += buffer.frameCount;
        rate = buffer.sampleRate;
    };
    capture.setPreferredDeviceUID(u"slowmic"_s);
    capture.start();
    // A player that wants low latency makes the sink render small blocks; two seconds of latency
    // leave it free to render large ones.
    playTone(u"slow"_s, 0.5, 3.0, {u"--latency-msec=2000"_s});
    ASSERT_TRUE(player.waitForFinished(20000));
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(mutex);
        // Three seconds of samples must arrive, so frames lost in splitting would keep this false.
        // Without the test for a rate above zero, it would hold before the first buffer, as 0 >=
        // 0.
        return rate > 0 && total >= rate * 3;
    }, 20s)) << "frames: " << total << " at " << rate;
    std::lock_guard lock(mutex);
    std::string seen;
    for (const auto& [frames, count] : sizes)
        seen += std::to_string(frames) + "x" + std::to_string(count) + " ";
    // The map is ordered, so its last key is the largest piece. A larger value would mean an
    // unsplit read, a smaller one that no read was long enough to be split at the cap.
    EXPECT_EQ(sizes.rbegin()->first, AudioSystem::maximumFrames) << "long reads arrive in pieces of the cap; seen " << seen;
}

}  // namespace
}  // namespace corvane
