/*
 * Drives NoScreenRecorder from sync through start, pause and resume to stop or discard, with a
 * fake audio system, a hand-fed camera and a manual clock. speak and film deliver sound and frames
 * stamped with that clock and then advance it, so a recording of seconds takes no real waiting and
 * its length is known exactly. The saved files are then probed and decoded to check codecs,
 * lengths and tones. Other tests cover failures, such as a missing folder or a full disk, after
 * which the tracks must survive, and the export on its own.
 */
#include "capture/NoScreenRecorder.h"

#include "capture/CameraCapture.h"
#include "capture/CaptureController.h"
#include "capture/MediaFixtures.h"
#include "foundation/AudioBuffer.h"
#include "audio/AudioDevices.h"
#include "audio/TrackWriter.h"
#include "audio/WavFile.h"
#include "speech/MediaAudioReader.h"
#include "audio/PulseTestSupport.h"
#include "support/Async.h"
#include "support/FakeAudioSystem.h"
#include "support/SmallDisk.h"
#include "support/TemporaryRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

using test::powerAt;

// Float tone of frames frames at 48 kHz, stamped with its capture time.
AudioBuffer tone(double frequency, std::int64_t frames, int channels, std::uint64_t at, std::int64_t start = 0)
{
    // Channels are interleaved and carry the same value. start is the first frame's place in the
    // whole tone, so consecutive buffers continue the wave without a jump: the third buffer of
    // 4800 frames starts at frame 9600.
    std::vector<float> samples(static_cast<std::size_t>(frames * channels));
    for (std::int64_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            samples[static_cast<std::size_t>(i * channels + c)] =
                0.4f * float(std::sin(2 * std::numbers::pi * frequency * double(start + i) / 48000.0));
    return AudioBuffer::copy(samples.data(), frames, AudioBuffer::SampleFormat::Float32, channels, 48000, at);
}

const AudioInputDevice builtIn{1, u"builtin"_s, u"Built-in"_s};

// The recorder is declared last because it refers to the system, the camera and the clock; it is
// built after them and destroyed before them.
class NoScreenRecorderTest : public test::WithTemporaryRoot {
protected:
    // The microphone is listed and made the default before a test's first sync looks for one.
    NoScreenRecorderTest() { system.setInputs({builtIn}, builtIn.uid); }

    // Feeds seconds of a tone to the microphone, in 0.1 s buffers on the recorder's clock.
    void speak(double frequency, double seconds)
    {
        // Length is counted in whole tenths of a second: 0.5 gives five buffers of 4800 frames.
        for (int i = 0; i < int(seconds * 10); ++i) {
            // The stamp is the time at which the buffer starts, so the clock moves on after the
            // delivery.
            system.deliver(tone(frequency, 4800, 1, clock.uptimeNanoseconds(), i * 4800));
            clock.advance(std::chrono::milliseconds(100));
        }
    }

    // Seconds of camera frames at 30 per second, with the microphone's tone when speaking.
    void film(double seconds, bool speaking)
    {
        // One frame serves for the whole film; the pictures differ in their time alone.
        const QVideoFrame frame = test::solidFrame({160, 120}, QVideoFrameFormat::Format_NV12, QColor(40, 160, 90));
        for (int i = 0; i < int(seconds * 10); ++i) {
            if (speaking)
                system.deliver(tone(440, 4800, 1, clock.uptimeNanoseconds(), i * 4800));
            // Three frames at 0, 33.3 and 66.7 ms fill the tenth of a second that the sound buffer
            // covers, so film(1.5, ...) delivers 15 times 3, or 45 frames.
            for (int f = 0; f < 3; ++f) {
                camera.deliver(frame, clock.uptimeNanoseconds() + std::uint64_t(f) * 33'333'333);
                (void)recorder.cameraFrameCount();  // none waits, so none is dropped
            }
            clock.advance(std::chrono::milliseconds(100));
        }
    }

    // Builds the path without creating the folder, so tests that save here make it first.
    QString output(const QString& name) const { return root.path() + u"/out/"_s + name; }

    test::FakeAudioSystem system;
    ManualClock clock;
    CameraCapture camera;
    NoScreenRecorder recorder{system, &camera, clock};
};

TEST_F(NoScreenRecorderTest, MicrophoneOnlySavesAnM4AAtTheRequestedPathAndRemovesTheFolder)
{
    ASSERT_TRUE(QDir().mkpath(root.path() + u"/out"_s));
    recorder.sync({.microphone = true});
    speak(880, 0.5);  // standby: not recorded
    ASSERT_TRUE(recorder.start().ok());
    speak(440, 1.0);
    const Result<QString> saved = test::runToCompletion(recorder.stop(output(u"talk.m4a"_s)));
    ASSERT_TRUE(saved.ok()) << saved.error().detail.toStdString();
    EXPECT_EQ(saved.value(), output(u"talk.m4a"_s));
    // folder() still gives the path after the folder is gone, which is what lets the tests check
    // its removal.
    EXPECT_FALSE(QFileInfo::exists(recorder.folder()));
    EXPECT_FALSE(recorder.isCapturing());

    const std::optional<test::Probe> probed = test::probe(saved.value());
    ASSERT_TRUE(probed);
    ASSERT_EQ(probed->streams.size(), 1);
    EXPECT_EQ(probed->streams[0].codec, AV_CODEC_ID_AAC);
    EXPECT_NEAR(probed->seconds, 1.0, 0.1);
    const Result<QByteArray> sound = MediaAudioReader::read(saved.value());
    ASSERT_TRUE(sound.ok());
    // Standby had 880 Hz and the recording 440 Hz, so a high ratio shows that nothing heard before
    // start was kept.
    EXPECT_GT(powerAt(sound.value(), 440), 20 * powerAt(sound.value(), 880));
}

TEST_F(NoScreenRecorderTest, WithoutCameraPictureAnMp4RequestBecomesANewRecordingM4AWithACounterWhenTaken)
{
    ASSERT_TRUE(QDir().mkpath(root.path() + u"/out"_s));
    const QDateTime date(QDate(2026, 3, 4), QTime(5, 6, 7));
    // Fixes the time used for the name the recorder makes up itself, so the test can occupy
    // exactly that name beforehand.
    recorder.now = [date] { return date; };
    const QString taken = CaptureController::nextFileURL(root.path() + u"/out"_s, u"Recording"_s, u"m4a"_s, date);
    {
        QFile existing(taken);
        ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
        existing.write("keep");
    }
    recorder.sync({.microphone = true, .camera = true});
    // The extension follows what was asked for in sync: with a camera it is mp4, although no frame
    // has come yet.
    EXPECT_EQ(recorder.fileExtension(), u"mp4"_s);
    ASSERT_TRUE(recorder.start().ok());
    speak(440, 0.5);
    // No camera frame was delivered, so the requested mp4 name does not fit the result. The
    // recorder picks a Recording name in the same folder, finds it taken and moves on to (2).
    const Result<QString> saved = test::runToCompletion(recorder.stop(output(u"talk.mp4"_s)));
    ASSERT_TRUE(saved.ok()) << saved.error().detail.toStdString();
    EXPECT_NE(saved.value(), output(u"talk.mp4"_s));
    EXPECT_EQ(QFileInfo(saved.value()).absolutePath(), root.path() + u"/out"_s);
    EXPECT_TRUE(saved.value().endsWith(u" (2).m4a"_s)) << saved.value().toStdString();
    EXPECT_TRUE(QFileInfo(saved.value()).fileName().startsWith(u"Recording "_s));
    EXPECT_EQ(test::contents(taken), "keep");
    EXPECT_FALSE(QFileInfo::exists(output(u"talk.mp4"_s)));
}

TEST_F(NoScreenRecorderTest, NothingRecordedLeavesNoFileAndNoFolder)
{
    ASSERT_TRUE(QDir().mkpath(root.path() + u"/out"_s));
    recorder.sync({.microphone = true});
    ASSERT_TRUE(recorder.start().ok());
    // The folder exists as soon as recording starts, which gives the check for its removal below a
    // meaning.
    EXPECT_TRUE(QFileInfo::exists(recorder.folder()));
    // The microphone was open but delivered no buffer, so stop reports an error instead of saving
    // a silent file.
    const Result<QString> saved = test::runToCompletion(recorder.stop(output(u"talk.m4a"_s)));
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().serviceCode, u"nothingRecorded"_s);
    EXPECT_FALSE(QFileInfo::exists(recorder.folder()));
    EXPECT_TRUE(test::entries(root.path() + u"/out"_s).isEmpty());
}

TEST_F(NoScreenRecorderTest, SyncAfterStartChangesNothingAndDiscardLeavesNothing)
{
    recorder.sync({.microphone = true});
    ASSERT_TRUE(recorder.start().ok());
    // Had this sync counted, the extension would be mp4 and the microphone would be closed.
    recorder.sync({.camera = true});
    EXPECT_EQ(recorder.fileExtension(), u"m4a"_s);
    EXPECT_TRUE(recorder.isCapturing()) << "the microphone stays open";
    speak(440, 0.3);
    test::runToCompletion(recorder.discard());
    EXPECT_FALSE(QFileInfo::exists(recorder.folder()));
    EXPECT_FALSE(recorder.isCapturing());
}

// The standby's microphone only holds its device and its system sound waits with long reads; the
// recording's streams read the sound in the server's short pieces, as a stop that waits for no long read
// needs, the microphone's opened before its hold closed.
TEST_F(NoScreenRecorderTest, StandbyStreamsHoldOrReadLongAndTheRecordingReadsShort)
{
    system.setDefaultOutput(AudioSystem::OutputDevice{7, u"speaker"_s, false});
    recorder.sync({.systemAudio = true, .microphone = true});
    // The parts of a stream's settings that matter here; the defaulted comparison lets whole lists
    // be compared, order included.
    struct Open {
        bool isInput;
        bool holdOnly;
        std::chrono::milliseconds interval;
        bool operator==(const Open&) const = default;
    };
    // Closed streams stay in the system's list, so they are skipped here but still count in its
    // size.
    const auto open = [this] {
        std::vector<Open> streams;
        for (const auto& stream : system.streams())
            if (stream->isOpen)
                streams.push_back({stream->isInput, stream->callbacks.holdOnly, stream->callbacks.readInterval});
        return streams;
    };
    using std::chrono::milliseconds;
    // In standby the microphone's stream is hold-only, while the system sound is read at the long
    // standby interval.
    EXPECT_EQ(open(), (std::vector<Open>{{true, true, milliseconds::zero()},
                                         {false, false, NoScreenRecorder::standbyReadInterval}}));
    const std::size_t openedBefore = system.streams().size();
    ASSERT_TRUE(recorder.start().ok());
    // The system sound's stream now comes first, as the microphone's hold has closed and its
    // recording stream was added at the end.
    EXPECT_EQ(open(), (std::vector<Open>{{false, false, milliseconds::zero()}, {true, false, milliseconds::zero()}}));
    // One more stream than before: the microphone's. The system sound keeps the stream it had,
    // switched to the short interval.
    EXPECT_EQ(system.streams().size(), openedBefore + 1);
    speak(440, 0.5);
    const Result<QString> saved = test::runToCompletion(recorder.stop(root.path() + u"/talk.m4a"_s));
    ASSERT_TRUE(saved.ok()) << saved.error().detail.toStdString();
    const Result<QByteArray> sound = MediaAudioReader::read(saved.value());
    ASSERT_TRUE(sound.ok());
    EXPECT_GT(powerAt(sound.value(), 440), 20 * powerAt(sound.value(), 880));
}

TEST_F(NoScreenRecorderTest, DiscardBeforeStartIsSilent)
{
    recorder.sync({.microphone = true});
    // Discarding without a start closes the microphone and has no folder to remove, yet it uses
    // the recorder up.
    test::runToCompletion(recorder.discard());
    EXPECT_FALSE(recorder.isCapturing());
    EXPECT_FALSE(QFileInfo::exists(recorder.folder()));
    EXPECT_FALSE(recorder.start().ok()) << "a recorder records once";
}

TEST_F(NoScreenRecorderTest, AFailedExportKeepsTheTracks)
{
    recorder.sync({.microphone = true});
    ASSERT_TRUE(recorder.start().ok());
    speak(440, 0.5);
    // The destination's folder does not exist.
    const Result<QString> saved = test::runToCompletion(recorder.stop(root.path() + u"/missing/talk.m4a"_s));
    ASSERT_FALSE(saved.ok());
    // The raw track is the only copy of the sound after a failed export, so the folder has to
    // stay.
    EXPECT_TRUE(QFileInfo::exists(recorder.folder() + u"/mic.wav"_s));
    // The recorder leaves the folder in place, so the test clears it away.
    QDir(recorder.folder()).removeRecursively();
}

TEST_F(NoScreenRecorderTest, CameraAndMicrophoneGiveAnH264AndAacMp4WhoseTracksAgree)
{
    ASSERT_TRUE(QDir().mkpath(root.path() + u"/out"_s));
    recorder.sync({.microphone = true, .camera = true});
    // The camera is connected from sync on, so frames already arrive in standby; those are not
    // counted below.
    EXPECT_TRUE(camera.hasFrameHandler());
    film(0.3, true);  // standby: not recorded
    ASSERT_TRUE(recorder.start().ok());
    speak(440, 1.0);  // the camera's first frame comes 1 s late
    film(1.5, true);
    // 1.5 s at 30 frames per second; the nine frames of the standby film are not among them.
    EXPECT_EQ(recorder.cameraFrameCount(), 45);
    const Result<QString> saved = test::runToCompletion(recorder.stop(output(u"talk.mp4"_s)));
    ASSERT_TRUE(saved.ok()) << saved.error().detail.toStdString();
    EXPECT_EQ(saved.value(), output(u"talk.mp4"_s));
    EXPECT_FALSE(camera.hasFrameHandler());
    EXPECT_FALSE(QFileInfo::exists(recorder.folder()));
    EXPECT_EQ(test::entries(root.path() + u"/out"_s), QStringList{u"talk.mp4"_s}) << "the scratch mix stays behind";

    const std::optional<test::Probe> probed = test::probe(saved.value());
    ASSERT_TRUE(probed);
    const QList<test::ProbedStream> video = probed->ofType(AVMEDIA_TYPE_VIDEO);
    const QList<test::ProbedStream> audio = probed->ofType(AVMEDIA_TYPE_AUDIO);
    ASSERT_EQ(video.size(), 1);
    ASSERT_EQ(audio.size(), 1);
    EXPECT_EQ(video[0].codec, AV_CODEC_ID_H264);
    EXPECT_EQ(audio[0].codec, AV_CODEC_ID_AAC);
    EXPECT_EQ(video[0].width, 160);
    ASSERT_EQ(video[0].packetTimes.size(), 45);
    EXPECT_EQ(video[0].packetTimes[0], 0.0) << "the late first frame starts the picture";
    // The first frame came at 1.0 s but is moved to 0, so it stands still for the first second.
    // The second keeps its real time of 1.0 + 1/30 s, and picture and sound both last 2.5 s.
    EXPECT_NEAR(video[0].packetTimes[1], 1.0 + 1.0 / 30, 0.01);
    EXPECT_NEAR(video[0].seconds, 2.5, 0.1);
    EXPECT_NEAR(video[0].seconds, audio[0].seconds, 0.2);
    const Result<QByteArray> sound = MediaAudioReader::read(saved.value());
    ASSERT_TRUE(sound.ok());
    EXPECT_GT(powerAt(sound.value(), 440), 0.001);
}

TEST_F(NoScreenRecorderTest, CameraAloneGivesAVideoOnlyMp4WithoutThePausedFrames)
{
    ASSERT_TRUE(QDir().mkpath(root.path() + u"/out"_s));
    recorder.sync({.microphone = true});
    EXPECT_FALSE(camera.hasFrameHandler());
    // Before start a later sync replaces the earlier choice: the microphone goes and the camera
    // comes.
    recorder.sync({.camera = true});
    ASSERT_TRUE(recorder.start().ok());
    film(1.0, false);
    test::runToCompletion(recorder.pause());
    film(1.0, false);
    // 30 frames came before the pause, and the 30 delivered during it leave the count unchanged.
    EXPECT_EQ(recorder.cameraFrameCount(), 30) << "paused frames are dropped";
    test::runToCompletion(recorder.resume());
    film(0.5, false);
    const Result<QString> saved = test::runToCompletion(recorder.stop(output(u"face.mp4"_s)));
    ASSERT_TRUE(saved.ok()) << saved.error().detail.toStdString();
    EXPECT_EQ(saved.value(), output(u"face.mp4"_s));
    const std::optional<test::Probe> probed = test::probe(saved.value());
    ASSERT_TRUE(probed);
    ASSERT_EQ(probed->streams.size(), 1);
    EXPECT_EQ(probed->streams[0].codec, AV_CODEC_ID_H264);
    // 30 frames before the pause and 15 after it give 45, which last 1.5 s once the paused second
    // is taken out.
    EXPECT_EQ(probed->streams[0].packetTimes.size(), 45);
    EXPECT_NEAR(probed->streams[0].seconds, 1.5, 0.1) << "the pause leaves no gap";
}

TEST_F(NoScreenRecorderTest, TracksCutByAFullDiskStayPlayableAndALaterStopSavesThem)
{
    // A disk of 1 MiB, small enough to be filled on purpose, set up before the recorder starts
    // writing.
    test::SmallDisk disk(root.path() + u"/cache"_s, 1 << 20);
    recorder.sync({.microphone = true, .camera = true});
    ASSERT_TRUE(recorder.start().ok());
    film(1.5, true);
    // The sound is written on the track's own queue: all of it but what the writer still gathers is on the
    // disk before the disk fills.
    const QString sound = recorder.folder() + u"/mic.wav"_s;
    // The writer may still be gathering its last handOffSeconds, so no more than the rest can be
    // waited for.
    const double written = 1.5 - TrackWriter::handOffSeconds;
    // Mono 16-bit sound at 48 kHz takes 96000 bytes a second, so the full 1.5 s would be 144000
    // bytes after the header. Filling the disk before the queue has caught up would cut the track
    // at an unpredictable point.
    ASSERT_TRUE(test::waitUntil([&] { return QFileInfo(sound).size() >= WavFile::headerSize + written * 48000 * 2; }));
    disk.fill();
    // This second finds no room, so the tracks should end near 1.5 s although 2.5 s were
    // delivered.
    film(1.0, true);

    // The saved file would go onto the same full disk.
    const QString movie = disk.folder() + u"/talk.mp4"_s;
    const Result<QString> failed = test::runToCompletion(recorder.stop(movie));
    ASSERT_FALSE(failed.ok());
    EXPECT_TRUE(failed.error().detail.contains(recorder.folder())) << "the error says where the recording is";
    const std::optional<test::Probe> track = test::probe(sound);
    ASSERT_TRUE(track) << "the sound track plays";
    EXPECT_NEAR(track->seconds, 1.5, 0.15);
    // The camera track ends in a fragment cut short, so its length is measured by the packets that
    // can be read rather than by a stored duration.
    const double filmed = test::playableSeconds(recorder.folder() + u"/camera.mov"_s);
    EXPECT_GE(filmed, 1.0) << "the camera track keeps its whole fragments";

    disk.makeRoom();
    // The failed stop did not use the recorder up: the same one can be stopped again and saves
    // from the tracks it kept.
    const Result<QString> saved = test::runToCompletion(recorder.stop(movie));
    ASSERT_TRUE(saved.ok()) << saved.error().detail.toStdString();
    EXPECT_EQ(saved.value(), movie);
    EXPECT_FALSE(QFileInfo::exists(recorder.folder()));
    const std::optional<test::Probe> probed = test::probe(movie);
    ASSERT_TRUE(probed);
    ASSERT_EQ(probed->ofType(AVMEDIA_TYPE_VIDEO).size(), 1);
    EXPECT_NEAR(probed->ofType(AVMEDIA_TYPE_AUDIO).value(0).seconds, 1.5, 0.15);
    // The saved movie must play at least as long as the camera track did, so the export may not
    // lose any whole fragment.
    EXPECT_GE(test::playableSeconds(movie), filmed);
}

TEST_F(NoScreenRecorderTest, TwoStopsAtOnceRunOneAfterTheOtherAndBothGetTheSavedFile)
{
    ASSERT_TRUE(QDir().mkpath(root.path() + u"/out"_s));
    recorder.sync({.microphone = true});
    ASSERT_TRUE(recorder.start().ok());
    speak(440, 0.5);
    // Both tasks are created before either is waited for, so the second request arrives while the
    // first is not yet finished.
    QCoro::Task<Result<QString>> first = recorder.stop(output(u"talk.m4a"_s));
    QCoro::Task<Result<QString>> second = recorder.stop(output(u"other.m4a"_s));
    const Result<QString> one = test::runToCompletion(std::move(first));
    const Result<QString> two = test::runToCompletion(std::move(second));
    ASSERT_TRUE(one.ok()) << one.error().detail.toStdString();
    ASSERT_TRUE(two.ok()) << two.error().detail.toStdString();
    EXPECT_EQ(one.value(), output(u"talk.m4a"_s));
    // The second caller asked for other.m4a but gets the path that was saved, and no second file
    // is written.
    EXPECT_EQ(two.value(), output(u"talk.m4a"_s));
    EXPECT_EQ(test::entries(root.path() + u"/out"_s), QStringList{u"talk.m4a"_s});
    EXPECT_NEAR(test::probe(one.value())->seconds, 0.5, 0.1);
}

// A track as the recorder writes it: 16-bit, 48 kHz.
bool writeTone(const QString& path, double frequency, double seconds, int channels)
{
    auto file = WavFile::create(path, AudioBuffer::SampleFormat::Int16, channels, 48000);
    if (!file.ok())
        return false;
    // The count is in frames, one sample for each channel: 0.71 s are 34080 frames, or 68160
    // samples in stereo.
    const auto frames = static_cast<std::int64_t>(seconds * 48000);
    std::vector<std::int16_t> samples(static_cast<std::size_t>(frames * channels));
    for (std::int64_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            samples[static_cast<std::size_t>(i * channels + c)] =
                std::int16_t(12000 * std::sin(2 * std::numbers::pi * frequency * double(i) / 48000.0));
    // write returns 0 on success. At a peak of 12000, two such tones add up to 24000 at most,
    // which still fits 16 bits without clipping.
    return file.value()->write(samples.data(), frames) == 0;
}

TEST_F(NoScreenRecorderTest, ExportMixesTheTracksIntoStereoAacAndNeverReplacesAFile)
{
    const QString mic = root.path() + u"/mic.wav"_s;
    const QString loud = root.path() + u"/system.wav"_s;
    // The tracks differ in channels and in length, so the mix has to widen the mono one and go on
    // after it ends.
    ASSERT_TRUE(writeTone(mic, 440, 1.0, 1));
    ASSERT_TRUE(writeTone(loud, 2000, 2.0, 2));
    const QString destination = root.path() + u"/mixed.m4a"_s;
    const Result<Done> exported = NoScreenRecorder::exportAudio({mic, loud}, destination);
    ASSERT_TRUE(exported.ok()) << exported.error().detail.toStdString();

    const std::optional<test::Probe> probed = test::probe(destination);
    ASSERT_TRUE(probed);
    ASSERT_EQ(probed->streams.size(), 1);
    EXPECT_EQ(probed->streams[0].codec, AV_CODEC_ID_AAC);
    EXPECT_NEAR(probed->seconds, 2.0, 0.1) << "as long as the longest track";
    // Opened directly because the probe carries neither sample rate nor channel count.
    AVFormatContext* format = nullptr;
    ASSERT_EQ(avformat_open_input(&format, QFile::encodeName(destination).constData(), nullptr, nullptr), 0);
    EXPECT_EQ(format->streams[0]->codecpar->sample_rate, 48000);
    EXPECT_EQ(format->streams[0]->codecpar->ch_layout.nb_channels, 2);
    avformat_close_input(&format);
    const Result<QByteArray> sound = MediaAudioReader::read(destination);
    ASSERT_TRUE(sound.ok());
    // The first second is where both tracks sound; the mono one is over after it.
    const QByteArray first = sound.value().first(16000 * 2);
    EXPECT_GT(powerAt(first, 440), 0.001) << "the mono track is in the mix";
    EXPECT_GT(powerAt(first, 2000), 0.001);

    EXPECT_FALSE(NoScreenRecorder::exportAudio({mic}, destination).ok()) << "an existing file is never replaced";
    // The refused export must also leave the old file as it was; a mix of mic alone would last 1 s
    // instead of 2.
    EXPECT_EQ(test::probe(destination)->seconds, probed->seconds);
}

// The tracks are read and mixed beside the encoder, with frames going round between them: every run must
// still hand it the same samples in the same order, down to a last frame cut short mid-track.
TEST_F(NoScreenRecorderTest, ExportWritesTheSameFileEveryTime)
{
    const QString mic = root.path() + u"/mic.wav"_s;
    const QString loud = root.path() + u"/system.wav"_s;
    // AAC packs 1024 samples into a frame, and neither track fills a whole number of them: 62400
    // samples are 60.9 frames and 34080 are 33.3. The shorter track thus ends inside a frame while
    // the longer one goes on.
    ASSERT_TRUE(writeTone(mic, 440, 1.3, 1));
    ASSERT_TRUE(writeTone(loud, 2000, 0.71, 2));
    QByteArray first;
    for (int run = 0; run < 3; ++run) {
        // Each run needs a name of its own, as the export refuses to replace a file.
        const QString destination = root.path() + u"/mixed-%1.m4a"_s.arg(run);
        const Result<Done> exported = NoScreenRecorder::exportAudio({mic, loud}, destination);
        ASSERT_TRUE(exported.ok()) << exported.error().detail.toStdString();
        QFile file(destination);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // The first run's bytes are the reference for the others, so a single sample out of order
        // would show.
        if (run == 0)
            first = bytes;
        else
            EXPECT_EQ(bytes, first) << "run " << run;
    }
    EXPECT_NEAR(test::probe(root.path() + u"/mixed-0.m4a"_s)->seconds, 1.3, 0.05);
}

}  // namespace
}  // namespace corvane
