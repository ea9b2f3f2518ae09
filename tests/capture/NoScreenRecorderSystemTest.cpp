#include "capture/NoScreenRecorder.h"

#include "audio/PulseTestSupport.h"
#include "capture/MediaFixtures.h"
#include "platform/linux/PulseAudioSystem.h"
#include "speech/MediaAudioReader.h"
#include "support/Async.h"
#include "support/TemporaryRoot.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace corvane {
namespace {

using test::waitUntil;

void keepRunning(std::chrono::milliseconds length)
{
    (void)waitUntil([] { return false; }, length);
}

// Power of one frequency in 16 kHz mono samples (Goertzel), per sample squared.
double powerAt(const QByteArray& pcm, double frequency)
{
    const auto* samples = reinterpret_cast<const qint16*>(pcm.constData());
    const qsizetype count = pcm.size() / 2;
    const double coefficient = 2 * std::cos(2 * std::numbers::pi * frequency / MediaAudioReader::sampleRate);
    double previous = 0;
    double beforePrevious = 0;
    for (qsizetype i = 0; i < count; ++i) {
        const double current = samples[i] / 32768.0 + coefficient * previous - beforePrevious;
        beforePrevious = previous;
        previous = current;
    }
    const double power = previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious;
    return count ? power / (double(count) * double(count)) : 0;
}

// Against the private sound server of scripts/test: output "speaker", microphone fed by "micfeed".
class NoScreenRecorderSystemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(waitUntil([this] { return audio.isReachable() && audio.defaultOutput().has_value(); }))
            << "no sound server: run through scripts/test";
        // An idle null sink renders in large blocks; a silent stream keeps its monitor prompt.
        keepAlive.start(u"pacat"_s, {u"--playback"_s, u"-d"_s, u"speaker"_s, u"--latency-msec=20"_s, u"--raw"_s,
                                     u"--format=s16le"_s, u"--rate=48000"_s, u"--channels=2"_s, u"/dev/zero"_s});
        ASSERT_TRUE(keepAlive.waitForStarted());
        keepRunning(500ms);
    }

    void TearDown() override
    {
        for (QProcess* process : {&player, &microphonePlayer, &keepAlive}) {
            process->kill();
            process->waitForFinished();
        }
    }

    QString tone(double frequency, double seconds)
    {
        const QString path = folder.filePath(u"tone-%1.wav"_s.arg(frequency));
        QProcess::execute(u"sox"_s, {u"-n"_s, u"-r"_s, u"48000"_s, u"-c"_s, u"2"_s, u"-b"_s, u"16"_s, path,
                                     u"synth"_s, QString::number(seconds), u"sine"_s, QString::number(frequency),
                                     u"vol"_s, u"0.5"_s});
        return path;
    }

    // Plays a tone into a sink and waits until it has been heard out.
    void play(QProcess& process, const QString& sink, double frequency, double seconds)
    {
        process.start(u"paplay"_s, {u"-d"_s, sink, tone(frequency, seconds)});
        ASSERT_TRUE(process.waitForStarted());
        ASSERT_TRUE(waitUntil([&] { return process.state() == QProcess::NotRunning; }, 20s));
        keepRunning(300ms);  // the monitor's latency
    }

    test::TemporaryRoot root;  // the working folder lives under its cache folder
    PulseAudioSystem audio;
    QTemporaryDir folder;
    QProcess player;
    QProcess microphonePlayer;
    QProcess keepAlive;
};

TEST_F(NoScreenRecorderSystemTest, MicrophoneAndSystemSoundAreMixedAndAPauseLeavesNoTrace)
{
    NoScreenRecorder recorder(audio, nullptr);
    recorder.sync({.systemAudio = true, .microphone = true});
    ASSERT_TRUE(waitUntil([&] { return recorder.isCapturing(); }));
    play(player, u"speaker"_s, 1500, 0.6);  // standby: not recorded

    ASSERT_TRUE(recorder.start().ok());
    QElapsedTimer stretch;
    stretch.start();
    microphonePlayer.start(u"paplay"_s, {u"-d"_s, u"micfeed"_s, tone(660, 0.8)});
    play(player, u"speaker"_s, 440, 0.8);
    double recorded = stretch.elapsed() / 1000.0;
    ASSERT_TRUE(test::runToCompletion(recorder.pause()).ok());
    play(player, u"speaker"_s, 2000, 1.0);
    ASSERT_TRUE(test::runToCompletion(recorder.resume()).ok());
    stretch.restart();
    keepRunning(600ms);
    recorded += stretch.elapsed() / 1000.0;

    const QString saved = folder.filePath(u"voice.m4a"_s);
    const Result<QString> stopped = test::runToCompletion(recorder.stop(saved));
    ASSERT_TRUE(stopped.ok()) << stopped.error().detail.toStdString();
    EXPECT_EQ(stopped.value(), saved);
    EXPECT_FALSE(QFileInfo::exists(recorder.folder()));
    EXPECT_FALSE(recorder.isCapturing());

    const auto probed = test::probe(saved);
    ASSERT_TRUE(probed);
    ASSERT_EQ(probed->streams.size(), 1);
    EXPECT_EQ(probed->streams[0].codec, AV_CODEC_ID_AAC);
    EXPECT_NEAR(probed->seconds, recorded, 0.2);

    const Result<QByteArray> sound = MediaAudioReader::read(saved);
    ASSERT_TRUE(sound.ok());
    const double system = powerAt(sound.value(), 440);
    const double microphone = powerAt(sound.value(), 660);
    const double paused = powerAt(sound.value(), 2000);
    const double standby = powerAt(sound.value(), 1500);
    EXPECT_GT(system, 20 * paused) << system << " " << paused;
    EXPECT_GT(microphone, 20 * paused) << microphone << " " << paused;
    EXPECT_GT(system, 20 * standby) << system << " " << standby;
    // Both tracks start at the recording's start: the two tones sound in its first second.
    const QByteArray first = sound.value().first(std::min<qsizetype>(sound.value().size(), 16000 * 2));
    EXPECT_GT(powerAt(first, 440), 20 * powerAt(first, 2000));
    EXPECT_GT(powerAt(first, 660), 20 * powerAt(first, 2000));
}

}  // namespace
}  // namespace corvane
