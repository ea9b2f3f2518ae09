/*
 * Checks that a part being recorded gets its pictures and sounds at the right times, and that a
 * refused write is reported and leaves no file. The tests feed small grey frames to a writer while
 * stepping a clock by hand, so three seconds of recording pass in far less real time. The first
 * test also mixes in two audio sources and reads the finished file back to see where the sound
 * lies. The second refuses writes early and counts the failure reports.
 */
#include "capture/RecordingPartWriter.h"

#include "audio/PulseTestSupport.h"
#include "audio/RecordingTimeline.h"
#include "audio/TrackFile.h"
#include "audio/TrackWriter.h"
#include "capture/MediaFixtures.h"
#include "foundation/Clock.h"
#include "speech/MediaAudioReader.h"

#include <QTemporaryDir>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace corvane {
namespace {

// Size and format must be set before the buffer is requested, because the allocation is worked out
// from them.
media::Frame grey(QSize size)
{
    media::Frame frame = media::makeFrame();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = size.width();
    frame->height = size.height();
    EXPECT_GE(av_frame_get_buffer(frame.get(), 0), 0);
    // The chroma planes have half the rows: 48 for plane 0 of a 64 by 48 frame, 24 for planes 1
    // and 2. Whole rows are filled, padding included.
    for (int plane = 0; plane < 3; ++plane)
        std::memset(frame->data[plane], 128, std::size_t(frame->linesize[plane]) * size.height() / (plane ? 2 : 1));
    return frame;
}

// Mean square of the 16 kHz samples between two times.
double energy(const QByteArray& pcm, double from, double to)
{
    const auto* samples = reinterpret_cast<const qint16*>(pcm.constData());
    const auto first = qsizetype(from * MediaAudioReader::sampleRate);
    // Each sample takes two bytes, and the end is held to the data present, so a file that is too
    // short is not read past its end.
    const auto last = std::min(pcm.size() / 2, qsizetype(to * MediaAudioReader::sampleRate));
    double sum = 0;
    for (qsizetype i = first; i < last; ++i)
        sum += double(samples[i]) * samples[i] / (32768.0 * 32768.0);
    // A range with no samples gives 0 instead of a division by zero.
    return last > first ? sum / double(last - first) : 0;
}

TEST(RecordingPartWriter, AQuietSourceIsPaddedAndThePartEndsAtItsEnd)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(u"part-1.mp4"_s);
    test::SteppedClock clock;  // read by the writer's threads
    auto timeline = std::make_shared<RecordingTimeline>(clock);
    auto created = RecordingPartWriter::create(path, {QSize(64, 48), 30, true}, timeline, clock);
    ASSERT_TRUE(created.ok()) << created.error().detail.toStdString();
    auto& writer = *created.value();
    // Each source gets an input of its own from the part's writer, yet the finished file must hold
    // a single audio track.
    const auto track = [&](const QString& name) {
        return TrackWriter::writingTo(writer.makeAudioInput(), name, timeline, name, 48000, 2);
    };
    std::unique_ptr<TrackWriter> speaking = track(u"speaking"_s);
    std::unique_ptr<TrackWriter> quiet = track(u"quiet"_s);  // never hands in a buffer

    // A second of a tone stamped at 1 s on the first source, pictures for three seconds.
    std::vector<float> tone(48000);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.4f * float(std::sin(2 * M_PI * 440 * double(i) / 48000));
    for (int frame = 0; frame < 90; ++frame) {
        writer.appendVideo(grey({64, 48}), clock.uptimeNanoseconds());
        if (frame == 30)
            speaking->append(AudioBuffer::copy(tone.data(), 48000, AudioBuffer::SampleFormat::Float32, 1, 48000,
                                               clock.uptimeNanoseconds()),
                             clock.uptimeNanoseconds());
        // A step is 33,333,333 ns, so frame 30 falls 10 ns short of 1 s and the 90 steps end just
        // short of 3 s.
        clock.advance(std::chrono::nanoseconds(1'000'000'000 / 30));
        QThread::msleep(1);  // the queue keeps up; a full queue would drop pictures
    }
    // Both sources are closed before the part is finished, so nothing is handed in after its end.
    speaking.reset();
    quiet.reset();
    ASSERT_TRUE(writer.finish(clock.uptimeNanoseconds()).ok());

    const auto probed = test::probe(path);
    ASSERT_TRUE(probed);
    ASSERT_EQ(probed->ofType(AVMEDIA_TYPE_AUDIO).size(), 1);
    EXPECT_NEAR(probed->seconds, 3.0, 0.1);
    const Result<QByteArray> sound = MediaAudioReader::read(path);
    ASSERT_TRUE(sound.ok());
    // Two bytes a sample: the length in bytes, halved and divided by the rate, gives seconds.
    EXPECT_NEAR(double(sound.value().size()) / 2 / MediaAudioReader::sampleRate, 3.0, 0.1);
    // The tone sits where it was stamped (1 s to 2 s); the rest is silence.
    EXPECT_GT(energy(sound.value(), 1.1, 1.9), 0.01);
    // A sine of amplitude 0.4 has a mean square of 0.08, well above the 0.01 asked for the tone.
    // The windows stay 0.1 s clear of its edges, where encoding may smear the sound.
    EXPECT_LT(energy(sound.value(), 0.1, 0.9), 1e-5);
    EXPECT_LT(energy(sound.value(), 2.1, 2.9), 1e-5);
}

TEST(RecordingPartWriter, AFailedWriteIsReportedOnceAndFailsTheEnd)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(u"part-1.mp4"_s);
    ManualClock clock;
    auto timeline = std::make_shared<RecordingTimeline>(clock);
    // The gate turns down whatever would end at byte 600 or later, far less than thirty pictures
    // need.
    auto created = RecordingPartWriter::create(path, {QSize(64, 48), 30, false}, timeline, clock,
                                               [](std::int64_t position, std::int64_t size) { return position + size < 600; });
    ASSERT_TRUE(created.ok());
    auto& writer = *created.value();
    // Atomic, because the report may come from one of the writer's threads.
    std::atomic<int> failures{0};
    writer.onFailure = [&failures](const Error&) { ++failures; };
    for (int frame = 0; frame < 30; ++frame) {
        writer.appendVideo(grey({64, 48}), clock.uptimeNanoseconds());
        clock.advance(std::chrono::nanoseconds(1'000'000'000 / 30));
        QThread::msleep(1);
    }
    // The earlier failure must still show in the result of finish, and finish must not report it a
    // second time.
    EXPECT_FALSE(writer.finish(clock.uptimeNanoseconds()).ok());
    EXPECT_EQ(failures.load(), 1);
    EXPECT_FALSE(QFile::exists(path));
}

}  // namespace
}  // namespace corvane
