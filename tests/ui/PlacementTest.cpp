/*
 * Checks where a window's top-left corner lands once it is pulled into a screen's available area,
 * shrunk by a margin. The first two tests feed made-up screens from twoScreens into
 * originOnScreen, so their numbers hold on any machine; the last one goes through the overload
 * that takes a widget and compares with the screen Qt reports.
 */
#include "ui/Placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

using namespace corvane;

namespace {

// Two screens side by side; the first has a 32-pixel panel at its top, the second is taller and
// reaches higher than the first (its top at -200).
PlacementScreens twoScreens(QPointF pointer)
{
    PlacementScreens screens;
    // Each pair is the full geometry, then the available one; they differ just on the first
    // screen, where the panel takes the top 32 pixels.
    screens.screens = {{QRectF(0, 0, 1920, 1080), QRectF(0, 32, 1920, 1048)},
                       {QRectF(1920, -200, 1280, 1400), QRectF(1920, -200, 1280, 1400)}};
    screens.pointer = pointer;
    screens.windowScreen = 0;
    screens.primaryScreen = 0;
    return screens;
}

}  // namespace

TEST(OriginOnScreen, KeepsTheWindowOnTheScreenUnderThePointer)
{
    const QPointF onFirst(500, 500);
    const QPointF onSecond(2500, -100);
    // With margin 8 the first screen leaves x from 8 to 1912 and y from 40 to 1072. Overhang
    // loosens the vertical limits alone: 20 moves the top limit from 40 to 20, so 25 stays. A
    // window too wide keeps its right edge in view (1920 - 16 - 2000 = -96), one too tall its top.
    const struct {
        const char* name;
        QPointF origin;
        QSizeF size;
        qreal margin;
        qreal overhang;
        QPointF pointer;
        QPointF expected;
    } cases[] = {
        {"inside stays", {100, 200}, {400, 300}, 8, 0, onFirst, {100, 200}},
        {"left edge", {-50, 200}, {400, 300}, 8, 20, onFirst, {8, 200}},
        {"right edge, no sideways overhang", {5000, 200}, {400, 300}, 8, 20, onFirst, {1920 - 8 - 400, 200}},
        {"wider than the area: right edge on the area", {50, 200}, {2000, 300}, 16, 0, onFirst,
         {1920 - 16 - 2000, 200}},
        {"overhang above the top", {100, -500}, {400, 300}, 8, 20, onFirst, {100, 32 + 8 - 20}},
        {"overhang below the bottom", {100, 5000}, {400, 300}, 8, 20, onFirst, {100, 1080 - 8 - 300 + 20}},
        {"within the overhang stays", {100, 25}, {400, 300}, 8, 20, onFirst, {100, 25}},
        {"taller than the area: top in view", {100, 400}, {400, 2000}, 8, 0, onFirst, {100, 40}},
        {"camera bubble margin, no overhang", {-10, -10}, {200, 200}, 16, 0, onFirst, {16, 48}},
        {"pointer on the second screen", {100, 100}, {400, 300}, 8, 0, onSecond, {1928, 100}},
        {"second screen reaches higher", {2000, -500}, {400, 300}, 8, 0, onSecond, {2000, -192}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(originOnScreen(c.origin, c.size, c.margin, c.overhang, twoScreens(c.pointer)), c.expected);
    }
}

TEST(OriginOnScreen, FallsBackToTheWindowScreenThenThePrimaryThenNothing)
{
    PlacementScreens screens = twoScreens(QPointF(-5000, -5000));  // the pointer on no screen
    screens.windowScreen = 1;
    // Screen 1 starts at x 1920, so x becomes 1928, while y 0 is already below its top limit of
    // -192.
    EXPECT_EQ(originOnScreen({0, 0}, {400, 300}, 8, 0, screens), QPointF(1928, 0));
    screens.windowScreen.reset();
    EXPECT_EQ(originOnScreen({-100, 0}, {400, 300}, 8, 0, screens), QPointF(8, 40));
    screens.primaryScreen.reset();
    // With no screen left to choose, the origin comes back unchanged.
    EXPECT_EQ(originOnScreen({-100, 0}, {400, 300}, 8, 0, screens), QPointF(-100, 0));
    EXPECT_EQ(originOnScreen({-100, 0}, {400, 300}, 8, 0, PlacementScreens{}), QPointF(-100, 0));
}

TEST(OriginOnScreen, ReadsTheRealScreens)
{
    QWidget window;
    window.resize(200, 100);
    const QPointF placed = originOnScreen(&window, QPointF(-10000, -10000), 8, 0);
    const QRectF area = QRectF(QGuiApplication::primaryScreen()->availableGeometry()).adjusted(8, 8, -8, -8);
    EXPECT_EQ(placed, area.topLeft());
}
