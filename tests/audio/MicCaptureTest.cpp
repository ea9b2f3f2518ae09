/*
 * Drives MicCapture with a fake audio system and a manual clock, so that buffers, device changes,
 * failed openings and timeouts happen exactly where a test puts them. The fixture records what the
 * callbacks report. system.deliver() hands a buffer to the capture and clock.advance() lets the
 * watchdog's timers run. onAudio is called within deliver(), while the tests call runPosted()
 * before they read what the first-buffer, first-audio and level callbacks recorded. Two further
 * tests check LevelMeter on its own.
 */
#include "audio/LevelMeter.h"
#include "audio/MicCapture.h"
#include "foundation/Log.h"
#include "support/FakeAudioSystem.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <vector>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace corvane {
namespace {

using test::FakeAudioSystem;

// With all samples equal, the peak and the RMS are both the magnitude of value. 480 frames at the
// default rate last 10 ms.
AudioBuffer constant(std::int64_t frames, float value, int rate = 48000)
{
    std::vector<float> samples(static_cast<std::size_t>(frames), value);
    return AudioBuffer::copy(samples.data(), frames, AudioBuffer::SampleFormat::Float32, 1, rate, 0);
}

void runPosted()
{
    QCoreApplication::sendPostedEvents();
}

const AudioInputDevice builtIn{1, u"builtin"_s, u"Built-in"_s};
const AudioInputDevice headset{2, u"headset"_s, u"Headset"_s};

class MicCaptureTest : public ::testing::Test {
protected:
    MicCaptureTest()
    {
        Log::setSink([this](Log::Level, const QString& line) { logs << line; });
        system.setInputs({builtIn, headset}, builtIn.uid);
        capture.onFirstBuffer = [this](std::uint64_t time) { firstBuffers.push_back(time); };
        capture.onFirstAudio = [this](std::uint64_t time) { firstAudio.push_back(time); };
        capture.onLevel = [this](float level) { levels.push_back(level); };
        // Stamped with the manual clock, so the time between two restarts can be compared exactly.
        capture.onRestart = [this] { restartTimes.push_back(clock.uptimeNanoseconds()); };
    }
    // The log sink is static and its lambda holds this fixture. Left in place, the next log line
    // would write into a destroyed object.
    ~MicCaptureTest() override { Log::setSink({}); }

    FakeAudioSystem system;
    ManualClock clock;
    // Declared after the system and the clock it uses, so it is destroyed before them and can
    // still close its stream and drop its timers.
    MicCapture capture{system, clock};
    QStringList logs;
    std::vector<std::uint64_t> firstBuffers;
    std::vector<std::uint64_t> firstAudio;
    std::vector<float> levels;
    std::vector<std::uint64_t> restartTimes;
};

TEST(LevelMeter, MapsDecibelsOntoTheMeter)
{
    // An RMS is 10 to the power of dB/20. The scale runs from -55 dB to -8 dB, and -31.5 dB lies
    // 23.5 of those 47 dB up, hence 0.5. Anything outside is clamped, including an RMS of zero,
    // whose logarithm is minus infinity.
    const struct {
        float rms;
        float level;
    } cases[] = {
        {std::pow(10.0f, -55.0f / 20), 0.0f}, {std::pow(10.0f, -8.0f / 20), 1.0f}, {std::pow(10.0f, -31.5f / 20), 0.5f},
        {1.0f, 1.0f},   {0.0000001f, 0.0f}, {0.0f, 0.0f}, {0.00000001f, 0.0f},
    };
    for (const auto& [rms, level] : cases) {
        SCOPED_TRACE(rms);
        EXPECT_NEAR(LevelMeter::level(rms), level, 1e-5);
    }
}

TEST(LevelMeter, PublishesAtMostEvery33Milliseconds)
{
    LevelMeter meter;
    const std::vector<float> loud(480, 0.5f);
    meter.add(loud.data(), loud.size());
    const std::uint64_t start = 1'000'000'000;
    ASSERT_TRUE(meter.take(start));
    meter.add(loud.data(), loud.size());
    // One nanosecond short of 33 ms. A refused take() leaves the window as it is, and only a
    // successful one empties it.
    EXPECT_FALSE(meter.take(start + 32'999'999));
    const auto level = meter.take(start + 33'000'000);
    ASSERT_TRUE(level);
    EXPECT_NEAR(*level, LevelMeter::level(0.5f), 1e-5) << "the window kept what came in between";
    // Enough time has passed, 67 ms since the last level, but nothing was added after it.
    EXPECT_FALSE(meter.take(start + 100'000'000)) << "an empty window gives no level";
}

TEST_F(MicCaptureTest, StartOpensTheDefaultInputOnceAndStartTwiceKeepsOneStream)
{
    capture.start();
    capture.start();
    ASSERT_EQ(system.openStreamCount(), 1);
    EXPECT_EQ(system.lastStream()->device, builtIn);
    EXPECT_EQ(capture.device(), builtIn);

    system.setInputs({builtIn, headset}, headset.uid);  // one listener: one switch, one log line
    EXPECT_EQ(logs, QStringList{u"mic: trocando de Built-in pra Headset"_s});
    EXPECT_EQ(system.openStreamCount(), 1);
    // A switch to another device is reported through onRestart as well.
    EXPECT_EQ(restartTimes.size(), 1u);
}

TEST_F(MicCaptureTest, WithoutAnyDeviceStartDoesNothing)
{
    system.setInputs({}, std::nullopt);
    capture.start();
    EXPECT_EQ(system.streams().size(), 0u);
    EXPECT_FALSE(capture.device());
    EXPECT_TRUE(logs.isEmpty());
}

TEST_F(MicCaptureTest, PreferredDeviceIsFollowedOnlyWhileStartedAndOnlyWhenItDiffers)
{
    capture.setPreferredDeviceUID(headset.uid);
    EXPECT_EQ(system.streams().size(), 0u) << "idle: nothing opens";

    capture.start();
    EXPECT_EQ(system.lastStream()->device, headset);
    capture.setPreferredDeviceUID(headset.uid);
    EXPECT_EQ(system.streams().size(), 1u) << "same device: no switch";
    capture.setPreferredDeviceUID(builtIn.uid);
    EXPECT_EQ(system.openStreamCount(), 1);
    EXPECT_EQ(system.lastStream()->device, builtIn);
    EXPECT_EQ(logs, QStringList{u"mic: trocando de Headset pra Built-in"_s});
}

TEST_F(MicCaptureTest, UnpluggedPreferredDeviceMovesToTheDefault)
{
    capture.setPreferredDeviceUID(headset.uid);
    capture.start();
    // The fallback does not overwrite the preference, which is why the headset is taken again
    // below without another call.
    system.setInputs({builtIn}, builtIn.uid);
    EXPECT_EQ(system.openStreamCount(), 1);
    EXPECT_EQ(system.lastStream()->device, builtIn);
    EXPECT_EQ(capture.device(), builtIn);

    system.setInputs({builtIn, headset}, builtIn.uid);  // plugged back in: the preference wins again
    EXPECT_EQ(system.lastStream()->device, headset);
}

TEST_F(MicCaptureTest, NoDeviceLeftKeepsTheCurrentStream)
{
    capture.start();
    // An empty list gives no device to move to, so the stream is left open instead of being
    // closed.
    system.setInputs({}, std::nullopt);
    EXPECT_EQ(system.openStreamCount(), 1);
    EXPECT_EQ(capture.device(), builtIn);
}

TEST_F(MicCaptureTest, FailedOpeningIsLoggedAndALaterDeviceChangeOpensAnother)
{
    // Only the next opening fails, and its code is what the log line shows in brackets.
    system.failOpenings(1, -5);
    capture.start();
    EXPECT_FALSE(capture.isCapturing());
    EXPECT_EQ(capture.device(), builtIn) << "the device stays, so a change can still open another";
    EXPECT_EQ(logs, QStringList{u"mic: não deu pra abrir Built-in (-5)"_s});

    system.setInputs({builtIn, headset}, headset.uid);
    EXPECT_TRUE(capture.isCapturing());
    EXPECT_EQ(system.lastStream()->device, headset);
}

TEST_F(MicCaptureTest, BuffersAboveTheFrameCapAreRefused)
{
    std::vector<std::int64_t> delivered;
    capture.onAudio = [&delivered](const AudioBuffer& buffer, std::uint64_t) { delivered.push_back(buffer.frameCount); };
    capture.start();
    // One frame over the limit. The whole buffer is dropped, not shortened, and it does not count
    // as the first buffer either.
    system.deliver(constant(8193, 0.5f));
    runPosted();
    EXPECT_TRUE(delivered.empty());
    EXPECT_TRUE(firstBuffers.empty());
    system.deliver(constant(8192, 0.5f));
    runPosted();
    EXPECT_EQ(delivered, std::vector<std::int64_t>{8192});
    EXPECT_EQ(firstBuffers.size(), 1u);
}

TEST_F(MicCaptureTest, AudioCarriesItsCaptureTimeAndCallbacksAreCopiedAtOpening)
{
    std::vector<std::uint64_t> times;
    capture.onAudio = [&times](const AudioBuffer&, std::uint64_t time) { times.push_back(time); };
    capture.start();
    capture.onAudio = nullptr;  // reaches only the next opening
    AudioBuffer buffer = constant(480, 0.1f);
    buffer.uptimeNanoseconds = 123'456;
    system.deliver(buffer);
    buffer.uptimeNanoseconds = 0;  // no capture time: the time of arrival
    system.deliver(buffer);
    // The manual clock has not moved since the delivery, so the time of arrival can be compared
    // exactly.
    EXPECT_EQ(times, (std::vector<std::uint64_t>{123'456, clock.uptimeNanoseconds()}));
}

TEST_F(MicCaptureTest, FirstAudioNeedsAPeakStrictlyAboveTheThreshold)
{
    // The threshold is 0.00001 and equality does not pass. The sign is ignored: -0.00002 counts as
    // much as 0.00002.
    const struct {
        float peak;
        bool fires;
    } cases[] = {{0.00002f, true}, {0.00001f, false}, {-0.00002f, true}, {0.0f, false}};
    for (const auto& [peak, fires] : cases) {
        SCOPED_TRACE(peak);
        // The report comes once however many buffers follow, so each case needs a capture of its
        // own.
        MicCapture each(system, clock);
        int fired = 0;
        each.onFirstAudio = [&fired](std::uint64_t) { ++fired; };
        each.start();
        AudioBuffer buffer = constant(480, 0.0f);
        // A single sample is enough, so the test is on the peak and not the RMS: 0.00002 in one of
        // 480 samples has an RMS of about 0.0000009, far below the threshold.
        reinterpret_cast<float*>(buffer.bytes.data())[100] = peak;  // one sample
        system.deliver(buffer);
        system.deliver(buffer);
        runPosted();
        EXPECT_EQ(fired, fires ? 1 : 0);
    }
}

TEST_F(MicCaptureTest, LevelsComeAboutThirtyTimesASecond)
{
    capture.start();
    // A level can only come with a buffer, so the 33 ms minimum becomes 40 ms on this 10 ms grid.
    // Levels at 10, 50, 90 ms and so on make 25 in the second, inside the bounds below.
    for (int i = 0; i < 100; ++i) {  // one second in 10 ms buffers at -20 dBFS
        clock.advance(10ms);
        system.deliver(constant(480, 0.1f));
    }
    runPosted();
    EXPECT_GE(levels.size(), 24u);
    EXPECT_LE(levels.size(), 31u);
    for (const float level : levels)
        EXPECT_NEAR(level, LevelMeter::level(0.1f), 1e-4);
}

TEST_F(MicCaptureTest, AllSilentDeviceIsRestartedThreeTimesThenKeptOn)
{
    capture.start();
    // After a restart the next step delivers a buffer at the same clock time, so the wait starts
    // right there. The check at 1.5 s does not act yet and the one at 1.75 s does.
    for (int step = 0; step < 80; ++step) {  // 20 s
        system.deliver(constant(480, 0.0f));  // every opening delivers exact zeros
        clock.advance(250ms);
        runPosted();
    }
    ASSERT_EQ(restartTimes.size(), 3u);
    EXPECT_EQ(capture.restarts(), 3);
    EXPECT_EQ(system.openStreamCount(), 1) << "capture stays on after the last restart";
    // The first opening and three reopenings.
    EXPECT_EQ(system.streams().size(), 4u);
    EXPECT_TRUE(firstAudio.empty());
    for (const float level : levels)
        EXPECT_EQ(level, 0.0f);
    // Each reopening's first buffer starts a new 1.5 s wait, checked every 0.25 s.
    EXPECT_EQ(restartTimes[1] - restartTimes[0], 1'750'000'000u);
    EXPECT_EQ(restartTimes[2] - restartTimes[1], 1'750'000'000u);
    EXPECT_EQ(clock.pendingTimers(), 0u) << "the watchdog of the last opening gave up";
}

TEST_F(MicCaptureTest, DeviceWithoutBuffersIsNeverRestartedByTheWatchdog)
{
    capture.start();
    clock.advance(10s);
    EXPECT_TRUE(restartTimes.empty());
    // The wait for sound counts from the first buffer. Without one the watchdog keeps its timer
    // and goes on checking, but restarts nothing.
    EXPECT_EQ(clock.pendingTimers(), 1u);
}

TEST_F(MicCaptureTest, AudioEndsTheWatchdog)
{
    capture.start();
    system.deliver(constant(480, 0.5f));
    clock.advance(5s);
    EXPECT_TRUE(restartTimes.empty());
    // One buffer with sound ends the checks for this opening, so no timer is left.
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(MicCaptureTest, DeviceSwitchGivesThreeNewRestarts)
{
    capture.start();
    // Ten seconds are ample for three restarts of 1.75 s each.
    for (int step = 0; step < 40; ++step) {
        system.deliver(constant(480, 0.0f));
        clock.advance(250ms);
    }
    ASSERT_EQ(capture.restarts(), 3);
    capture.setPreferredDeviceUID(headset.uid);
    // restarts() counts against the limit and starts again at zero for a new device, although
    // onRestart reports the switch itself.
    EXPECT_EQ(capture.restarts(), 0);
    system.deliver(constant(480, 0.0f));
    clock.advance(2s);
    EXPECT_EQ(capture.restarts(), 1);
}

TEST_F(MicCaptureTest, InterruptedStreamIsReopenedOnTheSameDevice)
{
    capture.start();
    // Reopens at once, without the clock moving, and closes the old stream: two were opened in all
    // and one is open.
    system.lastStream()->callbacks.interrupted();
    EXPECT_EQ(restartTimes.size(), 1u);
    EXPECT_EQ(system.openStreamCount(), 1);
    EXPECT_EQ(system.streams().size(), 2u);
    EXPECT_EQ(system.lastStream()->device, builtIn);
}

// Server-side restarts (suspend, move) spend the budget; a reopened device that delivers sound earns it
// back, so the silent-device watchdog can still act later.
TEST_F(MicCaptureTest, RestartThatDeliversSoundRestoresTheBudget)
{
    capture.start();
    for (int i = 0; i < 3; ++i) {
        // Each round spends one restart and earns it back with the sound that follows, so
        // restarts() ends at 0 although onRestart has fired three times.
        system.lastStream()->callbacks.interrupted();
        system.deliver(constant(480, 0.5f));
        clock.advance(250ms);
    }
    EXPECT_EQ(restartTimes.size(), 3u);
    EXPECT_EQ(capture.restarts(), 0);

    system.lastStream()->callbacks.interrupted();  // a fourth reopening, now silent
    ASSERT_EQ(restartTimes.size(), 4u);
    system.deliver(constant(480, 0.0f));
    clock.advance(2s);
    EXPECT_EQ(restartTimes.size(), 5u) << "the watchdog still reopens a silent device";
    EXPECT_EQ(system.openStreamCount(), 1);

    // Without sound the budget is not given back: three in a row, then the capture stays as it is.
    for (int step = 0; step < 40; ++step) {
        system.deliver(constant(480, 0.0f));
        clock.advance(250ms);
    }
    EXPECT_EQ(capture.restarts(), 3);
    // Since the last sound there were the interruption, the restart within the 2 s and one more in
    // the loop, which reaches the limit of 3. The three earlier rounds bring the callbacks to 6.
    EXPECT_EQ(restartTimes.size(), 6u);
}

// The server goes away under a running capture and comes back with the same device ids.
TEST_F(MicCaptureTest, ServerRestartReopensTheSameDevice)
{
    std::atomic<int> buffers = 0;
    capture.onAudio = [&buffers](const AudioBuffer&, std::uint64_t) { ++buffers; };
    capture.start();
    system.deliver(constant(480, 0.5f));
    ASSERT_EQ(buffers.load(), 1);

    system.serverGone();
    runPosted();
    EXPECT_FALSE(capture.isCapturing());
    clock.advance(2s);  // retries while the server is away open nothing
    EXPECT_EQ(system.openStreamCount(), 0);
    // The device is kept while no stream is open, since it is what gets reopened when the server
    // returns.
    EXPECT_EQ(capture.device(), builtIn);

    system.serverBack();
    runPosted();
    ASSERT_TRUE(capture.isCapturing());
    EXPECT_EQ(system.lastStream()->device, builtIn);
    EXPECT_EQ(system.openStreamCount(), 1);
    system.deliver(constant(480, 0.5f));
    // The reopened stream feeds the same onAudio, set once before start().
    EXPECT_EQ(buffers.load(), 2);
    EXPECT_FALSE(logs.contains(u"mic: trocando de Built-in pra Built-in"_s));

    capture.stop();
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

// A failed opening is tried again on the watchdog and on device events; only the first failure is logged.
TEST_F(MicCaptureTest, FailedOpeningIsRetriedOnTheWatchdogAndOnDeviceEvents)
{
    // The tries are start(), the check after 250 ms and the device event, and all three fail. The
    // fourth, at the next check, succeeds.
    system.failOpenings(3, -5);
    capture.start();
    clock.advance(250ms);
    EXPECT_FALSE(capture.isCapturing());
    system.setInputs({builtIn, headset}, builtIn.uid);  // a device event: the third try
    EXPECT_FALSE(capture.isCapturing());
    clock.advance(250ms);
    ASSERT_TRUE(capture.isCapturing());
    EXPECT_EQ(system.lastStream()->device, builtIn);
    EXPECT_EQ(logs, QStringList{u"mic: não deu pra abrir Built-in (-5)"_s});
    // An opening that succeeds after failures is not reported as a restart.
    EXPECT_TRUE(restartTimes.empty());

    system.failOpenings(1, -5);
    system.setInputs({builtIn, headset}, headset.uid);  // the switch fails, then a device event opens it
    EXPECT_FALSE(capture.isCapturing());
    // The list and the default are the same as in the call before. The event still opens the
    // headset, because no stream is running.
    system.setInputs({builtIn, headset}, headset.uid);
    ASSERT_TRUE(capture.isCapturing());
    EXPECT_EQ(system.lastStream()->device, headset);
}

TEST_F(MicCaptureTest, StopAfterASwitchOrRestartLeavesNothingBehind)
{
    for (const bool switchFirst : {true, false}) {
        SCOPED_TRACE(switchFirst);
        capture.start();
        if (switchFirst)
            capture.setPreferredDeviceUID(headset.uid);
        else
            system.lastStream()->callbacks.interrupted();
        capture.stop();
        EXPECT_EQ(system.openStreamCount(), 0);
        EXPECT_EQ(clock.pendingTimers(), 0u);
        EXPECT_FALSE(capture.device());
        // Counts all streams ever opened, so one that was opened and closed again would show too.
        const std::size_t opened = system.streams().size();
        system.setInputs({builtIn, headset}, headset.uid);  // no listener left
        EXPECT_EQ(system.streams().size(), opened);
        // Puts the preference and the default back, so the second round starts as the first did.
        capture.setPreferredDeviceUID(std::nullopt);
        system.setInputs({builtIn, headset}, builtIn.uid);
    }
}

TEST_F(MicCaptureTest, ReleasingARunningCaptureClosesItsStream)
{
    {
        // The fixture's own capture is never started here, so the stream and timer counts belong
        // to this one.
        MicCapture owned(system, clock);
        owned.start();
        ASSERT_EQ(system.openStreamCount(), 1);
    }
    EXPECT_EQ(system.openStreamCount(), 0);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

}  // namespace
}  // namespace corvane
