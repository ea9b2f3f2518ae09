/*
 * Shows a real ListeningPanel and sends it mouse events at screen points, then checks where the
 * window is and what was saved. The model decides which pill is shown and reports dragging, while
 * the position passes through the defaults under pillCenter, written by a drag and read again by
 * each present. A test has to set the state, present the panel and wait until it is exposed before
 * it can use the mouse helpers, because they need the native window.
 */
#include "invocation/ListeningModel.h"
#include "invocation/ListeningPanel.h"
#include "invocation/PillViews.h"

#include "foundation/Defaults.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QVariantAnimation>
#include <QWindow>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

class ListeningPanelTest : public ::testing::Test {
protected:
    ListeningPanelTest()
    {
        model.setOnConfirm([this] { ++confirmed; });
        QCursor::setPos(frame().center().toPoint());
    }

    static QRectF frame() { return QRectF(QGuiApplication::primaryScreen()->availableGeometry()); }
    // Goes through QRectF because the centre of an integer QRect is rounded, which would put an
    // even-sized window half a point off.
    [[nodiscard]] QPointF centre() const { return QRectF(panel.geometry()).center(); }

    // Mouse events as the window system delivers them, at screen points.
    void press(QPointF global) { QTest::mousePress(window(), Qt::LeftButton, {}, local(global)); }
    void moveTo(QPointF global) { QTest::mouseMove(window(), local(global)); }
    void release(QPointF global) { QTest::mouseRelease(window(), Qt::LeftButton, {}, local(global)); }
    // Null until the panel has a native window, so nothing may be pressed before present.
    QWindow* window() { return panel.windowHandle(); }
    QPoint local(QPointF global) { return window()->mapFromGlobal(global.toPoint()); }
    QPointF globalOf(const QWidget* widget) { return widget->mapToGlobal(widget->rect().center()); }

    QTemporaryDir folder;
    Defaults defaults{folder.filePath(u"defaults.json"_s)};
    ListeningModel model;
    // Declared after the model and the defaults it is built on, so it is destroyed before them.
    ListeningPanel panel{model, defaults};
    int confirmed = 0;
};

TEST_F(ListeningPanelTest, FirstLaunchShowsThePillAtTheHomeSpotAndPresentingReReadsThePosition)
{
    model.setState(PillState::listening(false));
    panel.present();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    // Home is the middle of the screen's free area, 30 points above its lower edge.
    EXPECT_EQ(centre(), QPointF(frame().center().x(), frame().bottom() - 30));
    // The room on each side is half the width less a margin of 8: on a frame 800 wide, 400 - 8 =
    // 392 both ways.
    EXPECT_EQ(model.room(), (PillRoom{frame().width() / 2 - 8, frame().width() / 2 - 8}));
    EXPECT_FALSE(model.toastBelow());
    EXPECT_FALSE(defaults.contains(u"pillCenter"_s)) << "presenting never saves";

    // Positions are fractions with y counted from the bottom, so 1 asks for the very top. The
    // panel keeps the centre 30 points inside the frame, and the toast moves below the pill.
    PillPosition{0.5, 1}.save(defaults);
    panel.present();
    EXPECT_EQ(centre().y(), frame().top() + 30);
    EXPECT_TRUE(model.toastBelow());
    panel.orderOut();
    EXPECT_FALSE(panel.isVisible());
}

TEST_F(ListeningPanelTest, ButtonsTakeTheirPressesAndNeverMoveThePill)
{
    model.setState(PillState::listening(true));
    panel.present();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    auto* capsule = qobject_cast<ListeningCapsule*>(panel.pillView()->pill());
    ASSERT_NE(capsule, nullptr);
    const QPointF before = centre();
    const QPointF done = globalOf(capsule->doneButton());
    press(done);
    // Far beyond the distance that starts a drag, but the press began on a button, so the pill
    // stays. Released off the button, it does not count as a click either.
    moveTo(done + QPointF(40, -40));
    release(done + QPointF(40, -40));
    press(done);
    release(done);
    EXPECT_EQ(confirmed, 1) << "the second click, released on the button, reaches it";
    EXPECT_EQ(centre(), before);
    EXPECT_FALSE(defaults.contains(u"pillCenter"_s));
}

TEST_F(ListeningPanelTest, GlassDragsBeyondThreePointsSnapsHomeAndSavesTheFractions)
{
    model.setState(PillState::listening(false));
    panel.present();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    const QPointF home = centre();
    auto* capsule = qobject_cast<ListeningCapsule*>(panel.pillView()->pill());
    ASSERT_NE(capsule, nullptr);
    // Four points in from the left end at half height, on the glass and clear of the buttons.
    const QPointF grip = capsule->mapToGlobal(QPointF(4, capsule->height() / 2.0));

    // A 3-point wobble is still a click: nothing moves, nothing is saved.
    press(grip);
    moveTo(grip + QPointF(3, 0));
    release(grip + QPointF(3, 0));
    EXPECT_EQ(centre(), home);
    EXPECT_FALSE(model.isDragging());
    EXPECT_FALSE(defaults.contains(u"pillCenter"_s));

    // A real drag moves the window with the mouse and is saved where it was dropped.
    press(grip);
    moveTo(grip + QPointF(-50, -200));
    EXPECT_TRUE(model.isDragging());
    EXPECT_EQ(centre(), home + QPointF(-50, -200));
    release(grip + QPointF(-50, -200));
    EXPECT_FALSE(model.isDragging());
    const PillPosition dropped = PillPosition::load(defaults);
    // On an 800 by 600 frame at the origin home is (400, 570), so the drop is at (350, 370): x is
    // 350 / 800 = 0.4375 and y is (600 - 370) / 600, about 0.383.
    EXPECT_NEAR(dropped.x, (home.x() - 50 - frame().left()) / frame().width(), 1e-9);
    EXPECT_NEAR(dropped.y, (frame().bottom() - (home.y() - 200)) / frame().height(), 1e-9);

    // Dropped 20 from home: it snaps back, saved as the home spot's fractions on this screen.
    const QPointF grip2 = grip + QPointF(-50, -200);
    press(grip2);
    // Measured from the first grip, not the second, so the window would land 20 points right of
    // home and 20 above it, close enough to snap.
    moveTo(grip + QPointF(20, -20));
    release(grip + QPointF(20, -20));
    EXPECT_EQ(centre(), home);
    EXPECT_EQ(PillPosition::load(defaults), (PillPosition{0.5, 30 / frame().height()}));
}

TEST_F(ListeningPanelTest, OrderedOutItHidesOnceTheLeavingPillHasGone)
{
    // Jumps the running animations to their end, so the test need not wait for them. It works on
    // its own copy of the list, because parts drop out of leaving() as they finish.
    auto finish = [this] {
        QList<QWidget*> parts = panel.pillView()->leaving();
        parts << panel.pillView()->pill();
        for (QWidget* part : parts)
            if (QVariantAnimation* animation = PillView::presenceAnimation(part))
                animation->setCurrentTime(animation->duration());
    };
    model.setState(PillState::listening(false));
    panel.present();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    QWidget* capsule = panel.pillView()->pill();
    ASSERT_NE(PillView::presenceAnimation(capsule), nullptr) << "the pill enters with the window";
    finish();

    model.setState(PillState::idle());
    // Ordering out only asks for the hiding; the window has to stay until the fading capsule is
    // done, or the fade would be cut off.
    panel.orderOut();
    EXPECT_TRUE(panel.isVisible()) << "the capsule is still fading";
    finish();
    EXPECT_FALSE(panel.isVisible());
    EXPECT_TRUE(panel.pillView()->leaving().isEmpty());

    // Presented again while leaving: it stays, with the new capsule.
    model.setState(PillState::listening(true));
    panel.present();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    finish();
    model.setState(PillState::idle());
    panel.orderOut();
    model.setState(PillState::listening(false));
    panel.present();
    // This also ends the first capsule's fade, which would have hidden the window had it not been
    // presented again in between.
    finish();
    EXPECT_TRUE(panel.isVisible());
    EXPECT_NE(qobject_cast<ListeningCapsule*>(panel.pillView()->pill()), nullptr);
    EXPECT_FALSE(panel.pillView()->isTransitioning());
}

// No state is set, so no hit regions are published. A movement of 60 points, enough for a drag on
// the glass, must then neither move the window nor save a position.
TEST_F(ListeningPanelTest, WithoutPublishedRegionsEveryPressGoesToTheViews)
{
    panel.present();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    ASSERT_TRUE(model.hitRects().isEmpty());
    const QPointF before = centre();
    press(before);
    moveTo(before + QPointF(60, -60));
    release(before + QPointF(60, -60));
    EXPECT_EQ(centre(), before);
    EXPECT_FALSE(defaults.contains(u"pillCenter"_s));
}

}  // namespace
}  // namespace corvane
