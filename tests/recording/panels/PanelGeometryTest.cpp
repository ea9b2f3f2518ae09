#include "recording/panels/PanelGeometry.h"

#include <gtest/gtest.h>

// Where the recording panels go, on fake screens in Qt's top-left space. The toolbar's window is 1400
// wide and 420 + 84 + 420 high; the controls' 340 × 232; the countdown's 280 × 210.

namespace corvane {
namespace {

const QSizeF toolbar(1400, 924);
const QSizeF controls(340, 232);
const QSizeF countdown(280, 210);

// A 1440 × 900 screen with a 25-high top bar, and a 1920 × 1080 one to its right with a 40-high dock.
PlacementScreens twoScreens(QPointF pointer)
{
    PlacementScreens screens;
    screens.screens = {{QRectF(0, 0, 1440, 900), QRectF(0, 25, 1440, 875)},
                       {QRectF(1440, 0, 1920, 1080), QRectF(1440, 0, 1920, 1040)}};
    screens.pointer = pointer;
    screens.primaryScreen = 0;
    return screens;
}

TEST(PanelPresent, CentresOnTheScreenUnderThePointerAtItsDistance)
{
    const struct {
        const char* name;
        QSizeF size;
        std::optional<qreal> bottom;
        std::optional<qreal> top;
        qreal overhang;
        QPointF pointer;
        QPointF origin;
    } rows[] = {
        // The bar area's lower edge 78 above the visible bottom, 420 of transparency below it.
        {"toolbar", toolbar, 78, std::nullopt, 420, {100, 100}, {720 - 700, 900 - 78 - 924 + 420}},
        {"controls", controls, std::nullopt, 8, 0, {100, 100}, {720 - 170, 25 + 8}},
        {"top wins over bottom", controls, 78, 8, 0, {100, 100}, {720 - 170, 33}},
        {"neither: on the visible bottom, lowered", controls, std::nullopt, std::nullopt, 10, {5, 5},
         {550, 900 - 232 + 10}},
        {"second screen under the pointer", toolbar, 78, std::nullopt, 420, {2000, 500},
         {1440 + 960 - 700, 1040 - 78 - 924 + 420}},
        {"pointer off every screen: the primary one", controls, std::nullopt, 8, 0, {-500, -500}, {550, 33}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::optional<QPointF> origin =
            PanelGeometry::presentOrigin(row.size, row.bottom, row.top, row.overhang, twoScreens(row.pointer));
        ASSERT_TRUE(origin);
        EXPECT_EQ(*origin, row.origin);
    }
    // The toolbar's bar area: its lower edge 78 above the visible bottom.
    const QPointF home = *PanelGeometry::presentOrigin(toolbar, 78, std::nullopt, 420, twoScreens({1, 1}));
    EXPECT_EQ(home.y() + toolbar.height() - 420, 900 - 78);
}

TEST(PanelPresent, WithoutAScreenNothingIsPlaced)
{
    PlacementScreens none;
    none.pointer = {10, 10};
    EXPECT_FALSE(PanelGeometry::presentOrigin(controls, std::nullopt, 8, 0, none));
    // Screens but no primary one and the pointer outside them all.
    PlacementScreens orphan = twoScreens({-10, -10});
    orphan.primaryScreen.reset();
    EXPECT_FALSE(PanelGeometry::presentOrigin(controls, std::nullopt, 8, 0, orphan));
    EXPECT_FALSE(PanelGeometry::screenUnderPointer(orphan));
}

TEST(PanelPresent, TheCountdownIsCentredOnTheFullFrame)
{
    // The top bar and the dock are ignored: the middle of the whole screen.
    EXPECT_EQ(PanelGeometry::centredOrigin(countdown, QRectF(0, 0, 1440, 900)), QPointF(720 - 140, 450 - 105));
    EXPECT_EQ(PanelGeometry::centredOrigin(countdown, QRectF(1440, 0, 1920, 1080)), QPointF(2400 - 140, 540 - 105));
}

TEST(PanelMover, KeepsThePointersDistanceAndClampsToTheScreen)
{
    const PlacementScreens screens = twoScreens({300, 300});
    const struct {
        const char* name;
        qreal overhang;
        QSizeF size;
        QPointF start;     // the window's origin at the first move
        QPointF pointer;   // the pointer at the first move
        QPointF to;        // the pointer at the last move
        QPointF expected;  // the origin after the last move
    } rows[] = {
        {"follows the pointer", 0, controls, {500, 33}, {600, 40}, {650, 140}, {550, 133}},
        // The bar area's lower edge stops 8 above the visible bottom: the window 420 further down.
        {"toolbar towards the bottom", 420, toolbar, {20, 318}, {700, 750}, {700, 2000}, {20, 900 - 8 - 924 + 420}},
        {"toolbar towards the top", 420, toolbar, {20, 318}, {700, 750}, {700, -2000}, {20, 25 + 8 - 420}},
        {"pill towards the bottom right", 0, controls, {500, 33}, {600, 40}, {1439, 899}, {1440 - 8 - 340, 900 - 8 - 232}},
        {"pill towards the top left", 0, controls, {500, 33}, {600, 40}, {0, 0}, {8, 25 + 8}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PanelMover mover(row.overhang);
        PlacementScreens moved = screens;
        moved.pointer = row.pointer;
        QPointF origin = mover.drag(false, row.pointer, row.start, row.size, moved);
        EXPECT_TRUE(mover.isDragging());
        // Later moves: the origin the window has now does not matter, the start does.
        moved.pointer = QPointF(std::clamp(row.to.x(), 0.0, 1439.0), std::clamp(row.to.y(), 0.0, 899.0));
        origin = mover.drag(false, row.to, origin, row.size, moved);
        origin = mover.drag(true, row.to, origin, row.size, moved);
        EXPECT_FALSE(mover.isDragging());
        EXPECT_EQ(origin, row.expected);
    }
}

TEST(PanelMover, ADragWithOnlyItsFinalEventStaysPut)
{
    PanelMover mover(420);
    const PlacementScreens screens = twoScreens({700, 750});
    EXPECT_EQ(mover.drag(true, {700, 750}, {20, 318}, toolbar, screens), QPointF(20, 318));
    EXPECT_FALSE(mover.isDragging());
    // The next drag starts afresh from where the pointer is then.
    EXPECT_EQ(mover.drag(false, {100, 100}, {20, 318}, toolbar, screens), QPointF(20, 318));
}

TEST(ToolbarPopover, PlacedOnItsAnchorEightInsideTheStack)
{
    const struct {
        qreal centre;
        qreal width;
        qreal left;
    } rows[] = {
        {700, 440, 480},    // centred on its anchor
        {150, 440, 8},      // near the left end: 8 from the window's edge
        {1350, 440, 952},   // near the right end: 8 from the other edge
        {700, 1500, -108},  // wider than the stack: its right edge wins
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.centre);
        EXPECT_EQ(PanelGeometry::popoverLeft(row.centre, row.width, 1400), row.left);
    }
}

TEST(ToolbarPopover, OpensBelowWhenLessThan420RemainAbove)
{
    const QRectF visible(0, 25, 1440, 875);
    // The bar area starts 420 below the window's top.
    EXPECT_TRUE(PanelGeometry::popoverOpensAbove(visible, 25));        // exactly 420 above
    EXPECT_FALSE(PanelGeometry::popoverOpensAbove(visible, 24));       // 419
    EXPECT_TRUE(PanelGeometry::popoverOpensAbove(visible, 318));       // at home
    EXPECT_FALSE(PanelGeometry::popoverOpensAbove(visible, 33 - 420));  // dragged to the top
    EXPECT_TRUE(PanelGeometry::popoverOpensAbove(std::nullopt, -400));  // no screen: above
}

}  // namespace
}  // namespace corvane
