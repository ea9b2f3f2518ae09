#include "invocation/PillPlacement.h"

#include "foundation/Defaults.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

// A visible frame as Qt reports it (top-left origin): a screen placed at (100, 40), 1000 x 700.
// Left 100, top 40, right 1100, bottom 740. The stored y fractions count from the bottom.
const QRectF frame(100, 40, 1000, 700);

double fractionFromBottom(double y) { return (frame.bottom() - y) / frame.height(); }

TEST(PillPlacement, SavedPositionsArePlacedInsideTheVisibleFrame)
{
    struct Case {
        const char* name;
        PillPosition saved;
        QPointF centre;
        bool toastBelow;
        double roomLeft;
        double roomRight;
    };
    const Case cases[] = {
        {"home spot", {0.5, -1}, {600, 710}, false, 492, 492},
        {"left edge", {0, -1}, {232, 710}, false, 124, 860},
        {"right edge", {1, -1}, {968, 710}, false, 860, 124},
        {"quarter up", {0.5, 0.25}, {600, 565}, false, 492, 492},
        {"bottom edge", {0.5, 0}, {600, 710}, false, 492, 492},
        {"top edge", {0.5, 1}, {600, 70}, true, 492, 492},
        {"79.9 from the top", {0.5, fractionFromBottom(119.9)}, {600, 119.9}, true, 492, 492},
        {"80 from the top", {0.5, fractionFromBottom(120)}, {600, 120}, false, 492, 492},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto placement = PillGeometry::place(PillGeometry::centerFor(c.saved, frame), frame);
        EXPECT_NEAR(placement.center.x(), c.centre.x(), 1e-9);
        EXPECT_NEAR(placement.center.y(), c.centre.y(), 1e-9);
        EXPECT_EQ(placement.toastBelow, c.toastBelow);
        EXPECT_NEAR(placement.room.left, c.roomLeft, 1e-9);
        EXPECT_NEAR(placement.room.right, c.roomRight, 1e-9);
    }
}

TEST(PillPlacement, OnAFrameTooSmallTheRightAndTopBoundsWin)
{
    // 200 wide: the centre can't be 132 from both sides, so it sits at right − 132.
    const QRectF narrow(0, 300, 200, 500);
    EXPECT_DOUBLE_EQ(PillGeometry::place({10, 500}, narrow).center.x(), 68);
    EXPECT_DOUBLE_EQ(PillGeometry::place({190, 500}, narrow).center.x(), 68);
    // 40 high: the centre stays 30 below the top.
    const QRectF flat(0, 300, 800, 40);
    EXPECT_DOUBLE_EQ(PillGeometry::place({400, 340}, flat).center.y(), 330);
    EXPECT_DOUBLE_EQ(PillGeometry::place({400, 300}, flat).center.y(), 330);
}

TEST(PillPlacement, ADropNearTheHomeSpotSnapsToItAndIsSavedAsItsFractions)
{
    struct Case {
        QPointF dropped;
        bool snaps;
    };
    const QPointF home(600, 710);
    const Case cases[] = {
        {{635, 675}, true},  {{565, 745}, true},  {{600, 710}, true},
        {{636, 675}, false}, {{635, 674}, false}, {{564, 710}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dropped.x() << "," << c.dropped.y());
        const QPointF target = PillGeometry::dropTarget(c.dropped, frame);
        EXPECT_EQ(target, c.snaps ? home : c.dropped);
    }

    // The snapped spot is saved as fractions of this screen, not as the home marker, so a taller
    // screen shows the pill at the same fraction of its height.
    const PillPosition saved = PillGeometry::positionOf(home, frame);
    EXPECT_DOUBLE_EQ(saved.x, 0.5);
    EXPECT_DOUBLE_EQ(saved.y, 30.0 / 700);
    const QRectF tall(0, 0, 1000, 1400);
    EXPECT_DOUBLE_EQ(PillGeometry::centerFor(saved, tall).y(), 1400 - 60);
    EXPECT_DOUBLE_EQ(PillGeometry::centerFor(PillPosition{}, tall).y(), 1400 - 30);
}

TEST(PillPlacement, APressDragsOnlyOnGlassAndNeverNearAControl)
{
    const QList<PillHitRect> rects = {
        {PillHitRect::Kind::Surface, QRectF(10, 10, 100, 44)},
        {PillHitRect::Kind::Control, QRectF(60, 16, 32, 32)},
    };
    struct Case {
        QPointF point;
        bool drags;
    };
    const Case cases[] = {
        {{20, 20}, true},     // glass
        {{70, 30}, false},    // the button
        {{58.5, 30}, false},  // within 2 outside the button
        {{93.5, 30}, false},  // the same on its right
        {{57.5, 30}, true},   // beyond the margin, on glass
        {{200, 100}, false},  // outside the pill
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.point.x() << "," << c.point.y());
        EXPECT_EQ(PillGeometry::startsDrag(c.point, rects), c.drags);
    }
    // Before the views have published anything, nothing drags.
    EXPECT_FALSE(PillGeometry::startsDrag({20, 20}, {}));
}

TEST(PillPlacement, APressBecomesADragOnlyBeyondThreePoints)
{
    const QList<PillHitRect> glass = {{PillHitRect::Kind::Surface, QRectF(0, 0, 100, 44)}};
    PillDrag drag;
    ASSERT_TRUE(drag.press({5, 5}, glass, {500, 500}, {600, 700}));
    EXPECT_EQ(drag.move({503, 500}), std::nullopt);
    EXPECT_EQ(drag.move({502.1, 502.1}), std::nullopt);
    EXPECT_FALSE(drag.isDragging());
    EXPECT_FALSE(drag.release()) << "a press released within 3 points does nothing";
    EXPECT_FALSE(drag.isPressing());

    ASSERT_TRUE(drag.press({5, 5}, glass, {500, 500}, {600, 700}));
    EXPECT_EQ(drag.move({502.2, 502.2}), QPointF(602.2, 702.2));
    EXPECT_TRUE(drag.isDragging());
    // Once dragging, even a small move follows the mouse.
    EXPECT_EQ(drag.move({501, 500}), QPointF(601, 700));
    EXPECT_TRUE(drag.release());

    // A press outside the glass starts nothing, and later moves are not the panel's.
    EXPECT_FALSE(drag.press({200, 200}, glass, {500, 500}, {600, 700}));
    EXPECT_EQ(drag.move({600, 600}), std::nullopt);
    EXPECT_FALSE(drag.release());
}

TEST(PillPlacement, TheSavedPositionIsCompactJsonAndAnythingElseIsTheHomeSpot)
{
    QTemporaryDir folder;
    Defaults defaults(folder.filePath(u"defaults.json"_s));
    EXPECT_EQ(PillPosition::load(defaults), PillPosition{}) << "first launch";

    PillPosition{0.5, 0.25}.save(defaults);
    EXPECT_EQ(defaults.data(u"pillCenter"_s), QByteArray(R"({"x":0.5,"y":0.25})"));
    EXPECT_EQ(PillPosition::load(defaults), (PillPosition{0.5, 0.25}));
    // Other computers may write the members in another order or with spaces.
    defaults.set(u"pillCenter"_s, QByteArray(R"({ "y": 0.75, "x": 0.125 })"));
    EXPECT_EQ(PillPosition::load(defaults), (PillPosition{0.125, 0.75}));

    for (const QByteArray& bad : {QByteArray(R"({"x":0.5})"), QByteArray(R"({"x":"0.5","y":0.2})"),
                                 QByteArray("[0.5,0.2]"), QByteArray("not json"), QByteArray()}) {
        SCOPED_TRACE(bad.constData());
        defaults.set(u"pillCenter"_s, bad);
        EXPECT_EQ(PillPosition::load(defaults), PillPosition{});
    }
    defaults.set(u"pillCenter"_s, u"{\"x\":0.5,\"y\":0.2}"_s);  // a string, not data
    EXPECT_EQ(PillPosition::load(defaults), PillPosition{});

    // A value that can't be written as JSON leaves the old one.
    PillPosition{0.5, 0.25}.save(defaults);
    PillPosition{std::nan(""), 0.1}.save(defaults);
    EXPECT_EQ(PillPosition::load(defaults), (PillPosition{0.5, 0.25}));
}

}  // namespace
}  // namespace corvane
