/*
 * Checks, row by row, how a size in points becomes the pixel size of a recording.
 */
#include "capture/ScreenRecorder.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(ScreenRecorder, PixelSizeFollowsTheSizeRule)
{
    // Points times scale, shrunk to fit the short side, never enlarged, then rounded down to even:
    // 1512 by 982 at 2 is 3024 by 1964, and limited to 1080 becomes 1662 by 1080.
    const struct {
        QSizeF points;
        double scale;
        std::optional<int> maxShortSide;
        QSize pixels;
    } cases[] = {
        {{1512, 982}, 2, 1080, {1662, 1080}},
        {{1512, 982}, 2, 2160, {3024, 1964}},
        {{1920, 1080}, 1, 720, {1280, 720}},
        {{801.3, 600.7}, 2, 1080, {1440, 1080}},
        {{333, 333}, 1, std::nullopt, {332, 332}},
        {{1280, 800}, 1, std::nullopt, {1280, 800}},
        {{900, 2100}, 1, 720, {720, 1680}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(testing::Message() << row.points.width() << "×" << row.points.height() << "@" << row.scale);
        EXPECT_EQ(ScreenRecorder::pixelSize(row.points, row.scale, row.maxShortSide), row.pixels);
    }
}

}  // namespace
}  // namespace corvane
