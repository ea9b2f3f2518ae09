/*
 * Records real sound through a sound server and checks what ends up in the saved file. Each phase
 * plays a tone of its own: 1500 Hz in standby, 440 Hz on the speaker and 660 Hz on the microphone
 * while recording, and 2000 Hz in the pause. The power of each tone in the decoded file then shows
 * which phases were recorded. Times are taken from a real clock, so lengths are compared with some
 * tolerance.
 */
#include "capture/NoScreenRecorder.h"

#include "audio/PulseTestSupport.h"
#include "capture/MediaFixtures.h"
#include "capture/SoundServerTest.h"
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

using test::keepRunning;
using test::powerAt;
using test::waitUntil;

using NoScreenRecorderSystemTest = test::SoundServerTest;

TEST_F(NoScreenRecorderSystemTest, MicrophoneAndSystemSoundAreMixedAndAPauseLeavesNoTrace)
{
    NoScreenRecorder recorder(audio, nullptr);
    recorder.sync({.systemAudio = true, .microphone = true});
    // The streams open some time after sync returns, so the test waits for them before it plays
    // anything.
    ASSERT_TRUE(waitUntil([&] { return recorder.isCapturing(); }));
    play(player, u"speaker"_s, 1500, 0.6);  // standby: not recorded

    ASSERT_TRUE(recorder.start().ok());
    QElapsedTimer stretch;
    stretch.start();
    // start returns at once, so the microphone's tone sounds beside the speaker's instead of
    // before it.
    microphonePlayer.start(u"paplay"_s, {u"-d"_s, u"micfeed"_s, tone(660, 0.8)});
    play(player, u"speaker"_s, 440, 0.8);
    // recorded adds up the stretches outside the pause; the file's length must match that sum
    // within 0.2 s, so a pause of 1 s left in the file would show.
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
    // Levels depend on the playback chain, so the tones are compared with each other: a recorded
    // one must have over 20 times the power of one that should be absent.
    EXPECT_GT(system, 20 * paused) << system << " " << paused;
    EXPECT_GT(microphone, 20 * paused) << microphone << " " << paused;
    EXPECT_GT(system, 20 * standby) << system << " " << standby;
    // Both tracks start at the recording's start: the two tones sound in its first second.
    const QByteArray first = sound.value().first(std::min<qsizetype>(sound.value().size(), 16000 * 2));
    // 16000 samples of two bytes make the first second. A track placed late in the mix would be
    // missing from it.
    EXPECT_GT(powerAt(first, 440), 20 * powerAt(first, 2000));
    EXPECT_GT(powerAt(first, 660), 20 * powerAt(first, 2000));
}

}  // namespace
}  // namespace corvane
