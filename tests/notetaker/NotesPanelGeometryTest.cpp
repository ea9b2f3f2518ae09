#include "notetaker/panels/NotesPanelGeometry.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

using Geometry = NotesPanelGeometry;
using Screen = NotesPanelGeometry::Screen;

// A 1920 × 1080 screen with a 32-high bar at its top, and one to its left at negative x.
const Screen mainScreen{{0, 0, 1920, 1080}, {0, 32, 1920, 1048}};
const Screen leftScreen{{-1280, 0, 1280, 1024}, {-1280, 0, 1280, 1024}};

TEST(NotesPanelGeometry, PlacesThePanelFromItsSavedCornerWithinTheScreens)
{
    struct Row {
        const char* name;
        std::optional<QString> stored;
        qreal height;
        QList<Screen> screens;
        int primary;
        QRectF expected;
    };
    const QList<Row> rows = {
        // Centred at the top of the main screen's area, 8 below it.
        {"first use", std::nullopt, 660, {mainScreen}, 0, {690, 40, 540, 660}},
        {"kept", u"{300, 200}"_s, 660, {mainScreen}, 0, {300, 200, 540, 660}},
        // Within reach of the screen but off it: kept, then pulled 8 inside.
        {"kept and clamped", u"{1700, 20}"_s, 56, {mainScreen}, 0, {1372, 40, 540, 56}},
        {"kept and clamped left", u"{-400, 500}"_s, 56, {mainScreen}, 0, {8, 500, 540, 56}},
        // Farther than a panel away: the display it was on is gone.
        {"far away", u"{5000, 300}"_s, 660, {mainScreen}, 0, {690, 40, 540, 660}},
        // No numbers read as the origin, which the main screen accepts: its top-left corner.
        {"garbage", u"{garbage}"_s, 660, {mainScreen}, 0, {8, 40, 540, 660}},
        {"one number", u"{120}"_s, 56, {mainScreen}, 0, {120, 40, 540, 56}},
        // Grown from the pill near the bottom: moved up to stay inside.
        {"grown near the bottom", u"{400, 1000}"_s, 660, {mainScreen}, 0, {400, 412, 540, 660}},
        {"pill near the bottom", u"{400, 1000}"_s, 56, {mainScreen}, 0, {400, 1000, 540, 56}},
        // The left screen holds the corner, so its own area clamps it.
        {"left screen", u"{-1000, 100}"_s, 660, {mainScreen, leftScreen}, 0, {-1000, 100, 540, 660}},
        {"left screen edge", u"{-1279, 900}"_s, 660, {mainScreen, leftScreen}, 0, {-1272, 356, 540, 660}},
        // Only the screen under the point just inside the corner counts; left of every screen, the
        // primary one takes the panel.
        {"left of every screen", u"{-1300, 600}"_s, 660, {mainScreen, leftScreen}, 0, {8, 412, 540, 660}},
        {"no screen", u"{10, 10}"_s, 660, {}, -1, {450, 8, 540, 660}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QPointF corner = Geometry::savedCorner(row.stored, row.screens, row.primary);
        EXPECT_EQ(Geometry::frame(corner, row.height, row.screens, row.primary), row.expected);
    }
}

TEST(NotesPanelGeometry, WithoutAnyScreenTheDefaultCornerComesFromTheFallbackArea)
{
    EXPECT_EQ(Geometry::savedCorner(std::nullopt, {}, -1), QPointF(450, 8));
    EXPECT_EQ(Geometry::frame({450, 8}, 56, {}, -1), QRectF(450, 8, 540, 56));
}

TEST(NotesPanelGeometry, TheCornerIsWrittenAsTextAndReadBackLeniently)
{
    EXPECT_EQ(Geometry::writeCorner({-1272, 356.5}), u"{-1272, 356.5}"_s);
    const QList<std::pair<QString, QPointF>> reads = {
        {u"{-1272, 356.5}"_s, {-1272, 356.5}}, {u"{1e2, 7}"_s, {100, 7}}, {u"{x}"_s, {0, 0}},
        {u""_s, {0, 0}},                        {u"{5, nan}"_s, {5, 0}},   {u"12 34 56"_s, {12, 34}},
    };
    for (const auto& [text, point] : reads)
        EXPECT_EQ(Geometry::readCorner(text), point) << text.toStdString();
}

TEST(NotesPanelGeometry, HeightFollowsTheControllerState)
{
    EXPECT_EQ(Geometry::height(true, true, false), 660);
    EXPECT_EQ(Geometry::height(true, true, true), 660);
    EXPECT_EQ(Geometry::height(true, false, true), 232);
    EXPECT_EQ(Geometry::height(true, false, false), 56);
    EXPECT_EQ(Geometry::height(false, false, false), 660);
}

}  // namespace
}  // namespace corvane
