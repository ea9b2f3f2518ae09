// Recordings made with our recording windows shown, against another program's windows on the test's
// desktop: every picture of the movie shows the screen as it was.
#include "PatternScreen.h"
#include "RecordingDesktopFixture.h"

#include "capture/MediaFixtures.h"
#include "recording/panels/CountdownPanel.h"
#include "recording/panels/RecordingControls.h"
#include "recording/panels/RecordingWindows.h"

extern "C" {
#include <libavutil/avutil.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace corvane::test {
namespace {

// Recordings of the left monitor and of an area of it with our recording windows shown and hidden over
// the pattern: the movie shows the screen as it was, with our windows taken out.
class RecordedPixels : public RecordingOnTheDesktop {
protected:
    void SetUp() override
    {
        RecordingOnTheDesktop::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(pattern.display);
        keepRecordingsHere();
        windows = std::make_unique<RecordingWindows>(*controller, *screen, audio);
        controller->setPanels(windows.get());
        controller->setShowsCursor(false);
        pattern.pointTo({780, 880});
    }
    void TearDown() override
    {
        if (controller)
            controller->setPanels(nullptr);
        windows.reset();
        RecordingOnTheDesktop::TearDown();
    }

    // Records a second and a half, with the countdown card shown over the pattern and hidden again in
    // the middle, and gives the filed movie.
    QString recordWithPanels(RecordingController& subject)
    {
        record(subject);
        keepRunningFor(400ms);
        windows->showCountdown(leftDisplay());
        keepRunningFor(500ms);
        countdownFrame = windows->countdown()->frameGeometry();
        windows->hideCountdown();
        keepRunningFor(600ms);
        if (windows->controls())
            controlsFrame = windows->controls()->frameGeometry();
        stopAndWait(subject);
        if (recordingLibrary->records().size() != 1)
            return {};
        (void)waitUntil([this] { return recordingLibrary->processing().isEmpty(); }, 60s);
        return recordingLibrary->records().constFirst().path;
    }

    // Every picture of the movie: nothing black, the pattern's bars where they are on screen (origin: the
    // recorded rectangle's top-left in the root).
    static void expectTheScreen(const QString& movie, QPoint origin, int& pictures)
    {
        eachPicture(movie, [&](double seconds, const QImage& picture) {
            ++pictures;
            const QList<QRect> black = blackBlocks(picture);
            EXPECT_TRUE(black.isEmpty()) << "at " << seconds << " s: " << black.size() << " black blocks from ("
                                         << black.value(0).x() << ", " << black.value(0).y() << ")";
            for (int i = 0; i < 4; ++i) {
                const QPoint centre = PatternScreen::pattern.topLeft() +
                                      QPoint(40 + i * 80, PatternScreen::pattern.height() / 2) - origin;
                EXPECT_TRUE(isNear(picture.pixel(centre), PatternScreen::bars[std::size_t(i)]))
                    << "bar " << i << " at " << seconds << " s: " << std::hex << picture.pixel(centre);
            }
            return !::testing::Test::HasFailure();
        });
    }

    PatternScreen pattern;
    std::unique_ptr<RecordingWindows> windows;
    QRect countdownFrame;
    QRect controlsFrame;
};

TEST_F(RecordedPixels, AnAreaRecordingShowsWhatIsUnderItsOutline)
{
    RecordingController& subject = configured();
    const QRectF area(80, 280, 400, 300);  // points of the left monitor, which starts at the root's origin
    const RecordingTarget target{u"area"_s, AreaSource{leftDisplay(), area}, u"Area"_s, area, std::nullopt};
    subject.select({u"Area"_s, QString(), QImage(), u"display"_s, target});
    windows->showOutline(area.adjusted(-3, -3, 3, 3).toAlignedRect());
    const QString movie = recordWithPanels(subject);
    ASSERT_FALSE(movie.isEmpty());
    const auto probed = probe(movie);
    ASSERT_TRUE(probed);
    ASSERT_EQ(probed->ofType(AVMEDIA_TYPE_VIDEO).size(), 1);
    EXPECT_EQ(QSize(probed->ofType(AVMEDIA_TYPE_VIDEO)[0].width, probed->ofType(AVMEDIA_TYPE_VIDEO)[0].height),
              QSize(400, 300));
    int pictures = 0;
    expectTheScreen(movie, area.topLeft().toPoint(), pictures);
    EXPECT_GT(pictures, 20);
}

TEST_F(RecordedPixels, AFullScreenRecordingShowsTheScreenWhereOurWindowsWere)
{
    RecordingController& subject = configured();
    const QString movie = recordWithPanels(subject);
    ASSERT_FALSE(movie.isEmpty());
    ASSERT_TRUE(controlsFrame.isValid()) << "the controls were not shown";
    ASSERT_TRUE(countdownFrame.isValid());
    int pictures = 0;
    expectTheScreen(movie, QPoint(0, 0), pictures);
    EXPECT_GT(pictures, 20);
    // Where our windows were the canvas shows, in the middle of the movie as at its end.
    std::optional<std::pair<double, QImage>> middle;
    std::optional<std::pair<double, QImage>> last;
    eachPicture(movie, [&](double seconds, const QImage& picture) {
        if (!middle && seconds >= 0.7)
            middle.emplace(seconds, picture);
        last.emplace(seconds, picture);
        return true;
    });
    ASSERT_TRUE(middle && last);
    for (const auto& [seconds, picture] : {*middle, *last}) {
        for (const QRect& frame : {controlsFrame, countdownFrame}) {
            const QPoint right(frame.right() - 4, frame.center().y());
            EXPECT_TRUE(isNear(picture.pixel(right), PatternScreen::canvas))
                << seconds << " s, (" << right.x() << ", " << right.y() << "): " << std::hex << picture.pixel(right);
        }
        const QPoint top(controlsFrame.center().x(), controlsFrame.top() + 6);
        EXPECT_TRUE(isNear(picture.pixel(top), PatternScreen::canvas)) << std::hex << picture.pixel(top);
    }
}

// Speech played at a moment marked on screen: the transcript's first line starts where the movie shows
// the mark, after a countdown and after a restart.

}  // namespace
}  // namespace corvane::test
