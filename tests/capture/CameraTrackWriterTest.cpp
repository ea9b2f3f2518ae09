/*
 * Feeds CameraTrackWriter made-up frames and judges it mostly by the finished movie, which is
 * probed for codec, size, packet times and pictures. The fixture joins a hand-moved clock to a
 * RecordingTimeline, and the tests give every frame time as an offset from the clock's first
 * reading. Most tests hand over one frame at a time and wait for it, then call finish() and read
 * the file back. The last test appends from a second thread without waiting, so there finish() has
 * to cut in on a running feed.
 */
#include "capture/CameraTrackWriter.h"

#include "audio/RecordingTimeline.h"
#include "capture/MediaFixtures.h"
#include "foundation/Clock.h"
#include "foundation/Log.h"
#include "support/TemporaryRoot.h"

#include <QDir>
#include <QFileInfo>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace corvane {
namespace {

constexpr std::uint64_t millisecond = 1'000'000;

class CameraTrackWriterTest : public test::WithTemporaryRoot {
protected:
    CameraTrackWriterTest() : origin(clock.uptimeNanoseconds()) {}

    QString moviePath(const QString& name = u"camera.mov"_s) const { return root.path() + u"/"_s + name; }

    // Appends and waits until the writer has dealt with the frame, so none is dropped for waiting.
    static void hand(CameraTrackWriter& writer, const QVideoFrame& frame, std::uint64_t at)
    {
        writer.append(frame, at);
        (void)writer.frameCount();
    }

    // Members are built in the order they are declared: the clock first, then origin read from it,
    // then the timeline on the same clock. Nothing advances the clock in between, so origin is the
    // very time at which the timeline is made. Moving origin above the clock would read a clock
    // that does not exist yet.
    ManualClock clock;
    std::uint64_t origin;
    std::shared_ptr<RecordingTimeline> timeline = std::make_shared<RecordingTimeline>(clock);
    const QVideoFrame grey = test::solidFrame({64, 48}, QVideoFrameFormat::Format_XRGB8888, QColor(128, 128, 128));
};

TEST_F(CameraTrackWriterTest, FirstFrameSitsAtZeroAndLaterOnesAtTheirOffsetsWhileTimesIncrease)
{
    CameraTrackWriter writer(moviePath(), timeline);
    hand(writer, grey, origin - 100 * millisecond);  // before the origin
    EXPECT_FALSE(QFileInfo::exists(moviePath())) << "no file before the first frame";
    hand(writer, grey, origin + 1000 * millisecond);  // late first frame: at zero
    hand(writer, grey, origin + 1100 * millisecond);
    hand(writer, grey, origin + 1100 * millisecond);  // same time
    hand(writer, grey, origin + 1050 * millisecond);  // earlier
    // The timeline pauses at 1300 ms and resumes at 1800 ms, so 500 ms drop out of the movie: the
    // frame stamped 1900 ms lands at 1400 ms, the 1.4 s expected below.
    clock.advance(1300ms);
    timeline->pause();
    hand(writer, grey, origin + 1400 * millisecond);  // paused
    clock.advance(500ms);
    timeline->resume();  // the origin moves 0.5 s on
    hand(writer, grey, origin + 1900 * millisecond);
    // Kept are the frames at 1000, 1100 and 1900 ms. The one before the origin, the repeated time,
    // the earlier time and the paused one are not counted.
    EXPECT_EQ(writer.frameCount(), 3);
    writer.finish();
    hand(writer, grey, origin + 2000 * millisecond);  // after finish
    EXPECT_EQ(writer.frameCount(), 3);

    const std::optional<test::Probe> probed = test::probe(moviePath());
    ASSERT_TRUE(probed);
    ASSERT_EQ(probed->streams.size(), 1);
    const test::ProbedStream& video = probed->streams[0];
    EXPECT_EQ(video.codec, AV_CODEC_ID_H264);
    ASSERT_EQ(video.packetTimes.size(), 3);
    EXPECT_NEAR(video.packetTimes[0], 0.0, 1e-4);
    // Only the first frame is pulled to zero. The second keeps its own offset of 1.1 s instead of
    // 0.1 s, so a late camera does not shift the rest of the movie against the timeline.
    EXPECT_NEAR(video.packetTimes[1], 1.1, 1e-4);
    EXPECT_NEAR(video.packetTimes[2], 1.4, 1e-4);
}

TEST_F(CameraTrackWriterTest, EveryCameraFormatIsConvertedAndLaterSizesAreScaledToTheFirst)
{
    using F = QVideoFrameFormat;
    const QColor orange(230, 120, 40);
    const struct {
        F::PixelFormat format;
        QSize size;
        // Y8 carries brightness alone, so its row uses a grey; orange could not come back from it.
        QColor color;
        // The size expected of the movie, with odd sides rounded down: 65x49 becomes 64x48.
        QSize movie;
    } cases[] = {
        {F::Format_XRGB8888, {64, 48}, orange, {64, 48}},  {F::Format_ARGB8888, {64, 48}, orange, {64, 48}},
        {F::Format_BGRA8888, {64, 48}, orange, {64, 48}},  {F::Format_BGRX8888, {64, 48}, orange, {64, 48}},
        {F::Format_ABGR8888, {64, 48}, orange, {64, 48}},  {F::Format_XBGR8888, {64, 48}, orange, {64, 48}},
        {F::Format_RGBA8888, {64, 48}, orange, {64, 48}},  {F::Format_RGBX8888, {64, 48}, orange, {64, 48}},
        {F::Format_YUV420P, {64, 48}, orange, {64, 48}},   {F::Format_YV12, {64, 48}, orange, {64, 48}},
        {F::Format_NV12, {64, 48}, orange, {64, 48}},
        {F::Format_NV21, {64, 48}, orange, {64, 48}},      {F::Format_UYVY, {64, 48}, orange, {64, 48}},
        {F::Format_YUYV, {64, 48}, orange, {64, 48}},      {F::Format_Y8, {64, 48}, QColor(90, 90, 90), {64, 48}},
        {F::Format_XRGB8888, {65, 49}, orange, {64, 48}},  // odd sides are made even
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(testing::Message() << "format " << int(row.format) << ", " << row.size.width() << "x"
                                        << row.size.height());
        // The width is part of the name because XRGB8888 appears twice, at 64 and at 65 pixels;
        // with the format alone both rows would write to one file.
        const QString path = moviePath(u"camera-%1-%2.mov"_s.arg(int(row.format)).arg(row.size.width()));
        {
            CameraTrackWriter writer(path, timeline);
            hand(writer, test::solidFrame(row.size, row.format, row.color), origin);
            // A later frame of another size and format is scaled to the first one's size.
            hand(writer, test::solidFrame({160, 120}, F::Format_NV12, Qt::blue), origin + 100 * millisecond);
            writer.finish();
            EXPECT_EQ(writer.frameCount(), 2);
        }
        const std::optional<test::Probe> probed = test::probe(path);
        ASSERT_TRUE(probed);
        ASSERT_EQ(probed->streams.size(), 1);
        EXPECT_EQ(probed->streams[0].width, row.movie.width());
        EXPECT_EQ(probed->streams[0].height, row.movie.height());
        const QImage first = test::pictureAt(path, 0);
        ASSERT_FALSE(first.isNull());
        const QColor seen = first.pixelColor(first.width() / 2, first.height() / 2);
        // H.264 and the conversion to and from YUV lose a little, so each channel may be off by
        // 12. Swapped red and blue would still show: orange has 230 against 40.
        EXPECT_NEAR(seen.red(), row.color.red(), 12);
        EXPECT_NEAR(seen.green(), row.color.green(), 12);
        EXPECT_NEAR(seen.blue(), row.color.blue(), 12);
        // The second frame was handed in 100 ms after the origin, so 0.1 s shows the blue one.
        const QImage second = test::pictureAt(path, 0.1);
        ASSERT_FALSE(second.isNull());
        EXPECT_GT(second.pixelColor(second.width() / 2, second.height() / 2).blue(), 200);
    }
}

TEST_F(CameraTrackWriterTest, FramesThatCannotBeReadAreDroppedAndTheFirstGoodOneOpensTheMovie)
{
    // A frame that claims to be JPEG but holds one repeated byte: it has a size and a format, yet
    // its data is no picture.
    QVideoFrame garbage{QVideoFrameFormat({64, 48}, QVideoFrameFormat::Format_Jpeg)};
    if (garbage.map(QVideoFrame::WriteOnly)) {
        std::fill_n(garbage.bits(0), garbage.mappedBytes(0), uchar(0x5a));
        garbage.unmap();
    }
    // Sides of 1 belong here because rounding down to an even number leaves 0, and no movie can
    // have that size.
    const QVideoFrame unreadable[] = {
        QVideoFrame(),
        test::solidFrame({1, 1}, QVideoFrameFormat::Format_XRGB8888, Qt::red),
        test::solidFrame({1, 40}, QVideoFrameFormat::Format_NV12, Qt::red),
        QVideoFrame(QVideoFrameFormat({0, 0}, QVideoFrameFormat::Format_XRGB8888)),
        garbage,
    };
    CameraTrackWriter writer(moviePath(), timeline);
    std::uint64_t at = origin;
    // The time grows by 10 ms before each call, so no frame here can be dropped for its time. The
    // grey one comes at 60 ms and must still sit at 0 in the movie.
    for (const QVideoFrame& frame : unreadable)
        hand(writer, frame, at += 10 * millisecond);
    EXPECT_EQ(writer.frameCount(), 0);
    EXPECT_FALSE(QFileInfo::exists(moviePath()));
    hand(writer, grey, at += 10 * millisecond);
    writer.finish();
    EXPECT_EQ(writer.frameCount(), 1);
    const std::optional<test::Probe> probed = test::probe(moviePath());
    ASSERT_TRUE(probed);
    ASSERT_EQ(probed->streams.size(), 1);
    ASSERT_EQ(probed->streams[0].packetTimes.size(), 1);
    EXPECT_EQ(probed->streams[0].packetTimes[0], 0.0);
}

TEST_F(CameraTrackWriterTest, AMovieThatCannotStartIsLoggedAndTriedAgainWithTheNextFrame)
{
    QStringList logged;
    Log::setSink([&logged](Log::Level, const QString& line) { logged << line; });
    // The folder "later" does not exist yet, so the movie cannot be opened until mkpath() makes it
    // below.
    const QString path = root.path() + u"/later/camera.mov"_s;
    CameraTrackWriter writer(path, timeline);
    hand(writer, grey, origin + 10 * millisecond);
    EXPECT_EQ(writer.frameCount(), 0);
    ASSERT_EQ(logged.size(), 1);
    EXPECT_TRUE(logged[0].startsWith(u"camera track: não deu pra começar ("_s)) << logged[0].toStdString();
    ASSERT_TRUE(QDir().mkpath(root.path() + u"/later"_s));
    hand(writer, grey, origin + 20 * millisecond);
    hand(writer, grey, origin + 30 * millisecond);
    writer.finish();
    // The sink refers to the local list, so it has to be taken off while that list still exists.
    Log::setSink({});
    // Of three frames the first is lost with the failed start. The one at 20 ms opens the movie
    // and becomes its time zero.
    EXPECT_EQ(writer.frameCount(), 2);
    EXPECT_EQ(logged.size(), 1);
    const std::optional<test::Probe> probed = test::probe(path);
    ASSERT_TRUE(probed);
    ASSERT_EQ(probed->streams.size(), 1);
    // value() yields -1 when there are no packets, so an empty stream fails the check instead of
    // reading past the end.
    EXPECT_EQ(probed->streams[0].packetTimes.value(0, -1), 0.0);
}

TEST_F(CameraTrackWriterTest, FinishWithoutFramesLeavesNoFile)
{
    CameraTrackWriter writer(moviePath(), timeline);
    writer.finish();
    // A second finish() must change nothing, even when no movie was ever opened.
    writer.finish();
    EXPECT_EQ(writer.frameCount(), 0);
    EXPECT_FALSE(QFileInfo::exists(moviePath()));
}

TEST_F(CameraTrackWriterTest, FinishCompletesTheMovieWhileAnotherThreadKeepsAppending)
{
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        const QString path = moviePath(u"camera-%1.mov"_s.arg(round));
        CameraTrackWriter writer(path, timeline);
        std::atomic<bool> running = true;
        std::atomic<int> appended = 0;
        std::thread feeder([&] {
            for (std::uint64_t i = 0; running; ++i) {
                writer.append(grey, origin + i * 33 * millisecond);
                // Counts calls, not frames kept: append() is not waited for here, so frames may be
                // dropped. That is why the packets are compared with frameCount() further down.
                ++appended;
            }
        });
        // Each round lets the feeder get further before finish(): 0 calls in round 0, 3 in round
        // 1, up to 21 in round 7. This moves finish() from around the opening of the movie to the
        // middle of it.
        while (appended < round * 3)
            std::this_thread::yield();
        writer.finish();
        const QByteArray finished = test::contents(path);
        // The feeder still holds the writer and goes on appending after finish().
        const int before = appended;
        while (appended < before + 20)
            std::this_thread::yield();
        running = false;
        // Joined ahead of the checks that can leave the test early, since destroying a thread that
        // is still joinable ends the process.
        feeder.join();
        EXPECT_EQ(test::contents(path), finished) << "nothing is written after finish()";
        // finish() may win against the very first frame, above all in round 0. Then there must be
        // no file at all, and nothing to probe.
        if (writer.frameCount() == 0) {
            EXPECT_FALSE(QFileInfo::exists(path));
            continue;
        }
        const std::optional<test::Probe> probed = test::probe(path);
        ASSERT_TRUE(probed);
        ASSERT_EQ(probed->streams.size(), 1);
        EXPECT_EQ(probed->streams[0].packetTimes.size(), writer.frameCount());
    }
}

}  // namespace
}  // namespace corvane
