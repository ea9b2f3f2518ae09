/*
 * Checks how screens and windows are turned into images and which windows can be picked with the
 * pointer. A fake screen source supplies the displays, windows, pointer position and failures, and
 * records the grabs asked of it. The image tests share one fixture and compare pixel sizes,
 * thumbnails and error values. The picking tests first put single windows through the filter, then
 * move the pointer over a stack of overlapping ones.
 */
#include "capture/ScreenCapture.h"
#include "capture/TargetPicker.h"
#include "support/FakeScreenSource.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace corvane::test {
namespace {

using namespace Qt::StringLiterals;

class ScreenImages : public ::testing::Test {
protected:
    ScreenImages()
    {
        // Origins count pixels while sizes count points: display 1 is 1440 points wide at scale 2,
        // so display 2 starts at 2880, and display 3 at 2880 + 1024 = 3904.
        source.displayList = {{1, u"A"_s, QRect(0, 0, 1440, 900), 2.0, true},
                              {2, u"B"_s, QRect(2880, 0, 1024, 768), 1.0, false},
                              {3, u"C"_s, QRect(3904, 0, 300, 200), 1.0, false}};
        source.windowList = {{50, 4242, 0, std::nullopt, QRectF(10, 10, 100.3, 60.9), u"Editor"_s, u"a"_s},
                             {51, 4242, 0, std::nullopt, QRectF(0, 0, 1440, 900), u"Editor"_s, u"b"_s}};
    }
    FakeScreenSource source;
    // Declared after the source it is built on, since members are constructed in the order of
    // their declaration.
    ScreenCapture capture{source};
};

TEST_F(ScreenImages, PixelSizesRoundForAreasAndCutForWindows)
{
    const CaptureResult<QImage> area = capture.displayImage(1, QRectF(10, 20, 100.3, 50.2));
    ASSERT_TRUE(std::holds_alternative<QImage>(area));
    // At scale 2 the area is 200.6 by 100.4 pixels, which rounds to 201 by 100; its corner (10,
    // 20) becomes (20, 40).
    EXPECT_EQ(std::get<QImage>(area).size(), QSize(201, 100));
    EXPECT_EQ(source.displayGrabs.last().pixels, QRect(20, 40, 201, 100));
    // Pixels at (20, 40) of display 1 (blue 0): the fake paints positions into its pixels.
    EXPECT_EQ(std::get<QImage>(area).pixel(0, 0), qRgb(20, 40, 0));

    const CaptureResult<QImage> whole = capture.displayImage(2, std::nullopt);
    ASSERT_TRUE(std::holds_alternative<QImage>(whole));
    EXPECT_EQ(std::get<QImage>(whole).size(), QSize(1024, 768));

    const CaptureResult<WindowImage> window = capture.windowImage(50);
    ASSERT_TRUE(std::holds_alternative<WindowImage>(window));
    // 100.3 by 60.9 points at scale 2 are 200.6 by 121.8 pixels, and the fractions are dropped.
    // Rounding would give 201 by 122.
    EXPECT_EQ(std::get<WindowImage>(window).image.size(), QSize(200, 121));
    // The width in points keeps its fraction, so it cannot be had back from the 200 pixels.
    EXPECT_DOUBLE_EQ(std::get<WindowImage>(window).pointWidth, 100.3);
}

TEST_F(ScreenImages, ThumbnailsAreAtMostTheWidthAndNeverEnlarged)
{
    const QHash<QString, ScreenImage> images = capture.thumbnails(
        {{u"window"_s, {ThumbnailSource::Kind::Window, 51}},
         {u"display"_s, {ThumbnailSource::Kind::Display, 2}},
         {u"small"_s, {ThumbnailSource::Kind::Display, 3}},
         {u"gone"_s, {ThumbnailSource::Kind::Window, 99}}},
        360);
    // The height follows the width: 900 × 360 / 1440 = 225, and for display 2 below, 768 × 360 /
    // 1024 = 270.
    EXPECT_EQ(images.value(u"window"_s).image.size(), QSize(360, 225));
    EXPECT_EQ(images.value(u"display"_s).image.size(), QSize(360, 270));
    // Display 3 is only 300 wide, less than the limit of 360, so it keeps its size.
    EXPECT_EQ(images.value(u"small"_s).image.size(), QSize(300, 200));
    // A target that is not found is left out of the result and does not spoil the others.
    EXPECT_FALSE(images.contains(u"gone"_s));
    EXPECT_TRUE(capture.thumbnails({}, 360).isEmpty());
}

TEST_F(ScreenImages, MissingTargetsAndAccessHaveTheirErrors)
{
    EXPECT_EQ(std::get<ScreenCaptureError>(capture.displayImage(99, std::nullopt)), ScreenCaptureError::DisplayNotFound);
    EXPECT_EQ(std::get<ScreenCaptureError>(capture.windowImage(99)), ScreenCaptureError::WindowNotShareable);
    source.failGrabs = true;
    EXPECT_EQ(std::get<ScreenCaptureError>(capture.displayImage(1, std::nullopt)), ScreenCaptureError::CaptureFailed);
    // Grabs are still set to fail here, so getting NoPermission shows that access is checked
    // before a grab is tried.
    source.available = false;
    // Emptied so that the last check sees only grabs made without access.
    source.displayGrabs.clear();
    EXPECT_EQ(std::get<ScreenCaptureError>(capture.displayImage(1, std::nullopt)), ScreenCaptureError::NoPermission);
    EXPECT_EQ(std::get<ScreenCaptureError>(capture.windowImage(50)), ScreenCaptureError::NoPermission);
    EXPECT_TRUE(capture.thumbnails({{u"d"_s, {ThumbnailSource::Kind::Display, 1}}}, 360).isEmpty());
    EXPECT_TRUE(source.displayGrabs.isEmpty());
}

TEST(WindowList, OnlyOtherProgramsVisibleNormalWindowsOfFiftyPointsArePickable)
{
    const auto own = std::int32_t(getpid());
    // Apart from the size rows, each rejected row departs from the plain one in the field its name
    // gives, so a failure points at one rule. Both sides must reach 50, and a missing opacity
    // counts as visible while a missing id, process, layer or bounds rules the window out.
    const struct {
        const char* name;
        ScreenWindow window;
        bool kept;
    } cases[] = {
        {"plain", {1, 10, 0, std::nullopt, QRectF(0, 0, 300, 200), u"A"_s, u"t"_s}, true},
        {"exactly 50 × 50", {2, 10, 0, std::nullopt, QRectF(0, 0, 50, 50), {}, {}}, true},
        {"49 × 49", {3, 10, 0, std::nullopt, QRectF(0, 0, 49, 49), {}, {}}, false},
        {"50 × 49", {4, 10, 0, std::nullopt, QRectF(0, 0, 50, 49), {}, {}}, false},
        {"own process", {5, own, 0, std::nullopt, QRectF(0, 0, 300, 200), {}, {}}, false},
        {"dock or menu layer", {6, 10, 1, std::nullopt, QRectF(0, 0, 300, 200), {}, {}}, false},
        {"fully transparent", {7, 10, 0, 0.0, QRectF(0, 0, 300, 200), {}, {}}, false},
        {"half transparent", {8, 10, 0, 0.5, QRectF(0, 0, 300, 200), {}, {}}, true},
        {"no id", {std::nullopt, 10, 0, std::nullopt, QRectF(0, 0, 300, 200), {}, {}}, false},
        {"no pid", {9, std::nullopt, 0, std::nullopt, QRectF(0, 0, 300, 200), {}, {}}, false},
        {"no layer", {10, 10, std::nullopt, std::nullopt, QRectF(0, 0, 300, 200), {}, {}}, false},
        {"no bounds", {11, 10, 0, std::nullopt, std::nullopt, {}, {}}, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(TargetPicker::pickable({row.window}, own).size(), row.kept ? 1 : 0);
    }
}

TEST(WindowList, TheFrontWindowUnderThePointerIsPicked)
{
    FakeScreenSource source;
    source.displayList = {{1, u"A"_s, QRect(0, 0, 800, 600), 1.0, true}};
    const auto own = std::int32_t(getpid());
    // The list runs from front to back, so the first window that qualifies and holds the pointer
    // wins.
    source.windowList = {
        {30, own, 0, std::nullopt, QRectF(0, 0, 800, 600), u"Corvane"_s, {}},  // ours, in front: skipped
        {31, 10, 0, std::nullopt, QRectF(100, 100, 200, 200), u"Front"_s, u"front"_s},
        {32, 11, 0, std::nullopt, QRectF(50, 50, 400, 400), u"Back"_s, u"back"_s},
    };
    TargetPicker picker(source);
    (void)picker.run(TargetPicker::Kind::Window, u"capture"_s);
    source.pointerAt = QPoint(150, 150);
    // (150, 150) lies in both windows 31 and 32, and the one in front is taken.
    EXPECT_EQ(picker.hit(), (TargetPicker::Picked{TargetPicker::Kind::Window, 31, {}, u"Front"_s, u"front"_s}));
    source.pointerAt = QPoint(60, 60);
    // (60, 60) is outside window 31, which starts at 100, but inside window 32, which starts at
    // 50.
    EXPECT_EQ(picker.hit()->id, 32u);
    source.pointerAt = QPoint(700, 550);
    // Only our own window covers this point, and it does not count as a hit.
    EXPECT_FALSE(picker.hit());
    picker.finish(std::nullopt);
}

}  // namespace
}  // namespace corvane::test
