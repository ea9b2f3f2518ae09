#include "audio/MediaDuringDictation.h"
#include "audio/MicCapture.h"
#include "audio/MicHolders.h"
#include "audio/SystemAudioCapture.h"
#include "foundation/Defaults.h"
#include "platform/linux/PulseAudioSystem.h"
#include "PulseTestSupport.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <complex>
#include <mutex>
#include <numbers>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace corvane {
namespace {

using test::run;
using test::waitUntil;

// Against the private server of scripts/test: default output "speaker", microphone "vmic".
class PulseServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(waitUntil([this] { return system.isReachable() && system.defaultOutput().has_value(); }))
            << "no sound server: run through scripts/test";
        // An idle null sink renders in blocks of up to 2 s, which the capture's watchdog would take for a
        // stall; a silent stream keeps it prompt, as a real output is.
        keepAlive.start(u"pacat"_s, {u"--playback"_s, u"-d"_s, u"speaker"_s, u"--latency-msec=20"_s, u"--raw"_s,
                                     u"--format=s16le"_s, u"--rate=48000"_s, u"--channels=2"_s, u"/dev/zero"_s});
        ASSERT_TRUE(keepAlive.waitForStarted());
        QThread::msleep(500);
    }

    void TearDown() override
    {
        for (QProcess* process : {&first, &second, &keepAlive}) {
            process->kill();
            process->waitForFinished();
        }
        run(u"pactl"_s, {u"set-sink-mute"_s, u"speaker"_s, u"0"_s});
    }

    QString tone(double frequency, double amplitude, double seconds)
    {
        const QString path = folder.filePath(u"tone-%1.wav"_s.arg(frequency));
        QProcess::execute(u"sox"_s, {u"-n"_s, u"-r"_s, u"48000"_s, u"-c"_s, u"2"_s, u"-e"_s, u"float"_s, u"-b"_s,
                                     u"32"_s, path, u"synth"_s, QString::number(seconds), u"sine"_s,
                                     QString::number(frequency), u"vol"_s, QString::number(amplitude)});
        return path;
    }

    bool speakerMuted() { return run(u"pactl"_s, {u"get-sink-mute"_s, u"speaker"_s}).endsWith(u"yes"_s); }

    PulseAudioSystem system;
    QTemporaryDir folder;
    QProcess first;
    QProcess second;
    QProcess keepAlive;
};

TEST_F(PulseServiceTest, MicHoldersReportARecordingChildAndItsEnd)
{
    MicHolders holders(system);
    QList<MicHolder> opened;
    QList<MicHolder> closed;
    holders.onOpen = [&opened](const MicHolder& holder) { opened << holder; };
    holders.onClose = [&closed](const MicHolder& holder) { closed << holder; };
    holders.start();

    MicCapture own(system);  // our own capture never counts
    own.start();
    second.start(u"parecord"_s, {u"-d"_s, u"speaker.monitor"_s, u"/dev/null"_s});  // nor do monitor recorders
    first.start(u"parecord"_s, {u"-d"_s, u"vmic"_s, u"/dev/null"_s});
    ASSERT_TRUE(waitUntil([&] { return !opened.isEmpty(); }));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0].pid, first.processId());
    EXPECT_EQ(opened[0].name, u"parecord"_s);
    EXPECT_EQ(opened[0].bundleID, u"pacat"_s);
    EXPECT_TRUE(closed.isEmpty());

    first.terminate();
    ASSERT_TRUE(waitUntil([&] { return !closed.isEmpty(); }));
    EXPECT_EQ(closed, QList<MicHolder>{opened[0]});
    EXPECT_TRUE(holders.holders().isEmpty());
    EXPECT_EQ(opened.size(), 1);
}

TEST_F(PulseServiceTest, MediaDuringDictationMutesAndUnmutesTheSpeaker)
{
    QTemporaryDir config;
    Defaults defaults(config.filePath(u"defaults.json"_s));
    defaults.set(u"dictation.media"_s, u"mute"_s);
    MediaDuringDictation media(system, defaults);
    media.begin();
    ASSERT_TRUE(waitUntil([this] { return speakerMuted(); }));
    media.end();
    ASSERT_TRUE(waitUntil([this] { return !speakerMuted(); }));
}

TEST_F(PulseServiceTest, MediaDuringDictationLeavesTheUsersMuteAlone)
{
    QTemporaryDir config;
    Defaults defaults(config.filePath(u"defaults.json"_s));
    defaults.set(u"dictation.media"_s, u"mute"_s);
    run(u"pactl"_s, {u"set-sink-mute"_s, u"speaker"_s, u"1"_s});
    ASSERT_TRUE(waitUntil([this] { return system.defaultOutput()->isMuted; }));
    MediaDuringDictation media(system, defaults);
    media.begin();
    media.end();
    EXPECT_EQ(media.mutedDevice(), std::nullopt);
    QCoreApplication::processEvents();
    EXPECT_TRUE(speakerMuted());
}

// A note's capture of the output asks for long reads, and with nothing else hurrying it the output renders
// in blocks of that length, so the server holds up to a read of sound at any moment: closing the capture
// still hands that over, up to the close.
TEST_F(PulseServiceTest, ClosingARecordingCaptureHandsOverItsSoundUpToTheClose)
{
    keepAlive.kill();
    keepAlive.waitForFinished();
    first.start(u"paplay"_s, {u"-d"_s, u"speaker"_s, tone(440, 0.5, 10.0)});
    // Closed at a few points of the read cycle: what the server holds at a close varies with it.
    for (int close = 0; close < 4; ++close) {
        SCOPED_TRACE(close);
        std::mutex mutex;
        std::uint64_t heardUntil = 0;
        SystemAudioCapture capture(system);
        capture.readInterval = 50ms;
        capture.onAudio = [&](const AudioBuffer& buffer, std::uint64_t capturedAt) {
            std::lock_guard lock(mutex);
            heardUntil = std::max(heardUntil, capturedAt + static_cast<std::uint64_t>(buffer.frameCount) *
                                                               1'000'000'000 / static_cast<std::uint64_t>(buffer.sampleRate));
        };
        ASSERT_FALSE(capture.start());
        ASSERT_TRUE(waitUntil([&] {
            std::lock_guard lock(mutex);
            return heardUntil != 0;
        }));
        QThread::msleep(static_cast<unsigned long>(700 + 13 * close));
        const std::uint64_t closedAt = Clock::system().uptimeNanoseconds();
        capture.stop();
        std::lock_guard lock(mutex);
        EXPECT_GE(heardUntil + 5'000'000, closedAt)
            << double(closedAt - heardUntil) / 1e6 << " ms before the close never arrived";
    }
}

// A capture told to read in short pieces while open gets them from then on, as a standby that becomes a
// recording does; until then the server gathers the long reads it was asked for.
TEST_F(PulseServiceTest, AnOpenCaptureTakesANewReadInterval)
{
    keepAlive.kill();
    keepAlive.waitForFinished();
    first.start(u"paplay"_s, {u"-d"_s, u"speaker"_s, tone(440, 0.5, 10.0)});
    std::mutex mutex;
    std::int64_t largest = 0;
    const auto takeLargest = [&] {
        std::lock_guard lock(mutex);
        return std::exchange(largest, 0);
    };
    SystemAudioCapture capture(system);
    capture.readInterval = 200ms;
    capture.onAudio = [&](const AudioBuffer& buffer, std::uint64_t) {
        std::lock_guard lock(mutex);
        largest = std::max(largest, buffer.frameCount);
    };
    ASSERT_FALSE(capture.start());
    std::int64_t longest = 0;
    EXPECT_TRUE(waitUntil([&] { return (longest = std::max(longest, takeLargest())) >= 4800; }))
        << "reads of 0.2 s, longest " << longest;
    capture.setReadInterval(0ms);
    QThread::msleep(500);
    (void)takeLargest();  // what the server gathered before the change
    QThread::msleep(1000);
    EXPECT_LE(takeLargest(), 2400) << "reads of the server's short default";
}

TEST_F(PulseServiceTest, SystemAudioCaptureHearsAToneAndSilence)
{
    std::vector<float> levels;  // outlives the capture, whose thread may report until it is destroyed
    SystemAudioCapture capture(system);
    capture.onLevel = [&levels](float level) { levels.push_back(level); };
    const QString path = folder.filePath(u"system.wav"_s);
    ASSERT_FALSE(capture.start(path));
    ASSERT_TRUE(waitUntil([&] { return levels.size() >= 5; }));
    EXPECT_EQ(std::ranges::max(levels), 0.0f) << "nothing plays yet";

    // A full-scale sine has an RMS of -3 dBFS, far above the top of the meter.
    first.start(u"paplay"_s, {u"-d"_s, u"speaker"_s, tone(440, 1.0, 1.0)});
    ASSERT_TRUE(waitUntil([&] { return levels.back() == 1.0f; }));
    ASSERT_TRUE(waitUntil([&] { return first.state() == QProcess::NotRunning; }));
    ASSERT_TRUE(waitUntil([&] { return levels.back() == 0.0f; }));
    capture.stop();
    // A busy machine can stall the stream long enough for the watchdog to rebuild the capture,
    // which continues in a further segment: the run starts at the given path and holds the audio.
    const QStringList recordings = capture.recordings();
    ASSERT_FALSE(recordings.isEmpty());
    EXPECT_EQ(recordings.front(), path);
    qint64 bytes = 0;
    for (const QString& recording : recordings)
        bytes += QFileInfo(recording).size() - 44;
    EXPECT_GT(bytes, 48000 * 8 / 2);
}

// What a capture of one program playing one tone delivered, with the three things that can spoil it told
// apart: the tone itself (its frequency, and how much of another program's 440 Hz is in it); stretches
// of silence the server put in where the player gave it nothing (a player starved, or not yet started,
// on a loaded machine), which are the player's and not the capture's; and seams between the capture's
// reads where the tone does not go on, or stamps that jump, which mean the capture lost or reordered sound.
struct ToneCapture {
    std::mutex mutex;
    std::vector<float> samples;  // first channel
    std::vector<std::size_t> seams;  // where each read after the first begins
    std::int64_t stampJumps = 0;     // reads stamped away from where the one before ended
    std::uint64_t nextStamp = 0;
    std::int64_t tail = 0;  // frames in the last silent run so far

    void add(const AudioBuffer& buffer, std::uint64_t capturedAt)
    {
        std::lock_guard lock(mutex);
        if (!samples.empty()) {
            seams.push_back(samples.size());
            const std::uint64_t gap = capturedAt > nextStamp ? capturedAt - nextStamp : nextStamp - capturedAt;
            if (gap > 20'000'000)
                ++stampJumps;
        }
        nextStamp = capturedAt + static_cast<std::uint64_t>(buffer.frameCount) * 1'000'000'000 / 48000;
        for (std::int64_t i = 0; i < buffer.frameCount; ++i)
            samples.push_back(buffer.sample(i, 0));
    }

    struct Reading {
        double frequency = 0;          // over the tone's own samples
        double share440 = 0;           // of another program's tone against this one's, in power
        std::int64_t toneFrames = 0;
        std::int64_t silentFrames = 0;  // inside or before the tone: the player gave the server nothing
        std::int64_t brokenSeams = 0;   // the capture lost or reordered sound there
        std::int64_t stampJumps = 0;    // reads placed away from the end of the one before
    };

    // Silence is a run of at least a millisecond of exact zeros: a sine has no such run.
    Reading read()
    {
        std::lock_guard lock(mutex);
        Reading reading;
        reading.stampJumps = stampJumps;
        std::vector<bool> silent(samples.size(), false);
        for (std::size_t i = 0; i < samples.size();) {
            std::size_t end = i;
            while (end < samples.size() && samples[end] == 0.0f)
                ++end;
            if (end - i >= 48) {
                std::fill(silent.begin() + std::ptrdiff_t(i), silent.begin() + std::ptrdiff_t(end), true);
                reading.silentFrames += std::int64_t(end - i);
            }
            i = end == i ? i + 1 : end;
        }
        std::int64_t crossings = 0;
        std::complex<double> at440;
        std::complex<double> at1000;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            if (silent[i])
                continue;
            ++reading.toneFrames;
            if (i > 0 && !silent[i - 1] && samples[i - 1] <= 0 && samples[i] > 0)
                ++crossings;
            const double t = double(i) / 48000;
            at440 += double(samples[i]) * std::polar(1.0, -2 * std::numbers::pi * 440 * t);
            at1000 += double(samples[i]) * std::polar(1.0, -2 * std::numbers::pi * 1000 * t);
        }
        reading.frequency = reading.toneFrames ? double(crossings) * 48000 / double(reading.toneFrames) : 0;
        reading.share440 = std::norm(at1000) > 0 ? std::norm(at440) / std::norm(at1000) : 1;
        // A 1000 Hz sine goes on by x[n] = 2 cos(w) x[n-1] - x[n-2]; a seam where it does not is sound
        // the capture dropped or put out of order.
        const double step = 2 * std::cos(2 * std::numbers::pi * 1000 / 48000);
        for (const std::size_t seam : seams) {
            if (seam < 2 || seam >= samples.size() || silent[seam] || silent[seam - 1] || silent[seam - 2])
                continue;
            const double expected = step * samples[seam - 1] - samples[seam - 2];
            if (std::abs(expected - samples[seam]) > 0.05)
                ++reading.brokenSeams;
        }
        return reading;
    }
    std::int64_t frames()
    {
        std::lock_guard lock(mutex);
        return std::int64_t(samples.size());
    }
    // Frames that are not exactly zero: about the tone's, cheaply.
    std::int64_t nonzero()
    {
        std::lock_guard lock(mutex);
        return std::ranges::count_if(samples, [](float value) { return value != 0.0f; });
    }
};

// Stereo float samples at 48 kHz of a sine, as a player hands them to the server.
QByteArray toneSamples(double frequency, double amplitude, double seconds)
{
    const auto frames = static_cast<qsizetype>(seconds * 48000);
    QByteArray bytes(frames * 2 * qsizetype(sizeof(float)), Qt::Uninitialized);
    auto* values = reinterpret_cast<float*>(bytes.data());
    for (qsizetype i = 0; i < frames; ++i)
        values[2 * i] = values[2 * i + 1] = float(amplitude * std::sin(2 * std::numbers::pi * frequency * double(i) / 48000));
    return bytes;
}

// The capture follows one program by its process: only its 1000 Hz tone, never the 440 Hz one another
// program plays beside it. Stretches where the player gave the server nothing (it had not started, or a
// loaded machine starved it) come as silence from the server; they are the player's, left out of the
// measure and named, and the second row makes one on purpose: the player is connected but plays only
// once the capture has heard a fifth of a second of it. Sound the capture itself lost or reordered
// fails the test in either row.
TEST_F(PulseServiceTest, AppFilterCapturesOnlyThatProgramsStream)
{
    for (const bool lateStart : {false, true}) {
        SCOPED_TRACE(lateStart ? "a player that starts late" : "a player that plays at once");
        first.start(u"paplay"_s, {u"-d"_s, u"speaker"_s, tone(440, 0.5, 6.0)});
        second.start(u"pacat"_s, {u"--playback"_s, u"-d"_s, u"speaker"_s, u"--raw"_s, u"--format=float32le"_s,
                                  u"--rate=48000"_s, u"--channels=2"_s});
        ASSERT_TRUE(second.waitForStarted());
        if (!lateStart)
            second.write(toneSamples(1000, 0.5, 6.0));
        ASSERT_TRUE(waitUntil([&] {
            return std::ranges::any_of(system.players(), [&](const auto& player) { return player.pid == second.processId(); });
        }));
        ToneCapture heard;
        {
            SystemAudioCapture capture(system);
            capture.onlyApp = SystemAudioCapture::AppFilter{u"no-such-program"_s, static_cast<std::int32_t>(second.processId())};
            capture.onAudio = [&heard](const AudioBuffer& buffer, std::uint64_t capturedAt) { heard.add(buffer, capturedAt); };
            ASSERT_FALSE(capture.start());
            ASSERT_EQ(capture.tappedProcesses().size(), 1);
            if (lateStart) {
                ASSERT_TRUE(waitUntil([&] { return heard.frames() >= 9600; }));
                second.write(toneSamples(1000, 0.5, 6.0));
            }
            ASSERT_TRUE(waitUntil([&] { return heard.nonzero() > 48000; }, 15s))
                << "a second of the tone never came: " << heard.read().silentFrames << " frames of silence";
        }
        const ToneCapture::Reading reading = heard.read();
        // What the server filled in for the player, and the reads the capture placed away from where the
        // one before ended (by the server's clock, which a loaded machine blurs), go to the report.
        const QString noted = u"the player gave the server nothing for %1 ms; %2 read(s) stamped apart"_s
                                  .arg(reading.silentFrames / 48)
                                  .arg(reading.stampJumps);
        RecordProperty(lateStart ? "late_player_silence_ms" : "player_silence_ms", int(reading.silentFrames / 48));
        RecordProperty(lateStart ? "late_stamp_jumps" : "stamp_jumps", int(reading.stampJumps));
        EXPECT_NEAR(reading.frequency, 1000.0, 30.0) << "only the 1000 Hz program; " << noted.toStdString();
        EXPECT_LT(reading.share440, 0.01) << "the 440 Hz program was captured too";
        EXPECT_EQ(reading.brokenSeams, 0) << "the capture lost or reordered sound between its reads; "
                                          << noted.toStdString();
        if (lateStart) {
            EXPECT_GE(reading.silentFrames, 9600) << "the late player's silence was not told apart";
        }
        for (QProcess* process : {&first, &second}) {
            process->kill();
            process->waitForFinished();
        }
    }
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

// How far ahead of now the speaker has rendered, in microseconds, as the server reports it.
long long speakerRenderedAhead()
{
    const QString sinks = test::run(u"pactl"_s, {u"list"_s, u"sinks"_s});
    const QString speaker = sinks.mid(sinks.indexOf(u"Name: speaker"_s));
    const QRegularExpressionMatch latency = QRegularExpression(u"Latency: (\\d+) usec"_s).match(speaker);
    return latency.hasMatch() ? latency.captured(1).toLongLong() : -1;
}

// With nothing playing, the private server's null output renders two seconds at a time, so a capture
// would hear nothing until that stretch ends. The capture restarts the output onto its own short
// latency, and the suspension that takes is not an interruption to rebuild from.
TEST(SystemAudioCaptureAtRest, AnOutputRenderingAheadIsRestartedWithoutARebuild)
{
    PulseAudioSystem system;
    ASSERT_TRUE(test::waitUntil([&] { return system.isReachable() && system.defaultOutput().has_value(); }))
        << "no sound server: run through scripts/test";
    ASSERT_TRUE(test::waitUntil([] { return speakerRenderedAhead() > 100'000; }, 5s)) << "the output never rested";

    std::vector<float> levels;
    int rebuilds = 0;
    SystemAudioCapture capture(system);
    capture.onLevel = [&levels](float level) { levels.push_back(level); };
    capture.onRestart = [&rebuilds] { ++rebuilds; };
    ASSERT_FALSE(capture.start());
    QTemporaryDir folder;
    const QString tone = folder.filePath(u"tone.wav"_s);
    QProcess::execute(u"sox"_s, {u"-n"_s, u"-r"_s, u"48000"_s, u"-c"_s, u"2"_s, tone, u"synth"_s, u"1"_s, u"sine"_s,
                                 u"440"_s});
    QProcess player;
    player.start(u"paplay"_s, {u"-d"_s, u"speaker"_s, tone});
    ASSERT_TRUE(test::waitUntil([&] { return !levels.empty() && levels.back() == 1.0f; }));
    ASSERT_TRUE(test::waitUntil([&] { return player.state() == QProcess::NotRunning; }));
    EXPECT_EQ(rebuilds, 0);
    EXPECT_LE(speakerRenderedAhead(), 100'000) << "the output now renders at the capture's latency";
    capture.stop();
}

}  // namespace
}  // namespace corvane
