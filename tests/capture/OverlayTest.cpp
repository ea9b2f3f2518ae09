/*
 * Drives the area selection and the target picker with synthetic mouse and key events, then checks
 * what a run returns, which panels stay open and what they draw. A test starts a run through
 * collect, which returns with the panels open and the coroutine waiting; it then acts on a panel
 * or calls finish, and reads the Outcome that the resumed coroutine filled. Both overlays share
 * one fake screen source, which supplies the displays, the windows and the pointer. Its displays
 * come from Qt's screens, so main has to set up the screen layout before it creates the
 * application.
 */
#include "capture/AreaSelection.h"
#include "capture/TargetPicker.h"
#include "platform/ScreenSharePrivacy.h"
#include "support/FakeScreenSource.h"
#include "ui/Appearance.h"

#include <QApplication>
#include <QDir>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

// Two offscreen screens side by side, the right one at scale 2. The platform reads its screens
// before the application exists, so this program has its own main.

namespace corvane::test {
namespace {

using namespace Qt::StringLiterals;
using Selection = AreaSelection::Selection;

// A cancelled run resumes with no value, so the value alone can't tell it from one still waiting.
// The counter can: 0 is waiting, 1 is ended, and 2 would be a run resumed twice or an Outcome not
// reset between runs.
template <typename T>
struct Outcome {
    int resumes = 0;
    std::optional<T> value;
};

// A QCoro task starts at once, so the panels are already open when this returns. Callers drop the
// task and the coroutine carries on by itself, which is why both references must stay valid until
// the run ends.
QCoro::Task<> collect(AreaSelection& selection, Outcome<Selection>& outcome)
{
    outcome.value = co_await selection.run();
    ++outcome.resumes;
}

// The verb is taken by value so that the coroutine keeps its own copy; a reference to the caller's
// temporary would dangle after the first suspension.
QCoro::Task<> collect(TargetPicker& picker, TargetPicker::Kind kind, QString verb,
                      Outcome<TargetPicker::Picked>& outcome)
{
    outcome.value = co_await picker.run(kind, std::move(verb));
    ++outcome.resumes;
}

// Points are in the panel's own coordinates. From (100, 50) to (300, 200), the moves go to (200,
// 125) and then to the end point, so the panel sees a drag under way before the release.
void drag(QWidget* panel, QPoint from, QPoint to)
{
    QTest::mousePress(panel, Qt::LeftButton, {}, from);
    QTest::mouseMove(panel, (from + to) / 2);
    QTest::mouseMove(panel, to);
    QTest::mouseRelease(panel, Qt::LeftButton, {}, to);
}

class Overlays : public ::testing::Test {
protected:
    Overlays()
    {
        source.displayList = FakeScreenSource::fromQtScreens();
        source.pointerAt = QPoint(10, 10);
    }
    // Outcomes outlive the overlays that write them.
    Outcome<Selection> selected;
    Outcome<TargetPicker::Picked> picked;
    // Declared before the overlays that are built on it, so it is destroyed after them.
    FakeScreenSource source;
    AreaSelection selection{source};
    TargetPicker picker{source};
};

// Guards the layout that the other tests take their numbers from. Frames are in logical points:
// the right screen is 1200 by 800 here although it has twice as many pixels each way.
TEST_F(Overlays, TheScreensAreTwoTheRightOneAtScaleTwo)
{
    ASSERT_EQ(source.displayList.size(), 2);
    EXPECT_EQ(source.displayList[1].frame, QRect(800, 0, 1200, 800));
    EXPECT_EQ(source.displayList[1].scale, 2.0);
}

TEST_F(Overlays, DragsEitherWayGiveTheSameClippedSelection)
{
    const struct {
        const char* name;
        int panel;
        QPoint from, to;
        // The display's id and a rectangle relative to that display: the second screen's row
        // expects x 10, not 810. The row that ends at (900, 700) is cut at the 800 by 600 screen,
        // which leaves 100 by 100 from (700, 500).
        Selection expected;
    } drags[] = {
        {"down right", 0, {100, 50}, {300, 200}, {100, QRect(100, 50, 200, 150)}},
        {"up left", 0, {300, 200}, {100, 50}, {100, QRect(100, 50, 200, 150)}},
        {"off the screen", 0, {700, 500}, {900, 700}, {100, QRect(700, 500, 100, 100)}},
        {"second screen", 1, {10, 20}, {110, 70}, {101, QRect(10, 20, 100, 50)}},
    };
    for (const auto& row : drags) {
        SCOPED_TRACE(row.name);
        // Without this reset the counter would reach 2 on the second row.
        selected = {};
        collect(selection, selected);
        const QList<QWidget*> panels = selection.panels();
        ASSERT_EQ(panels.size(), 2);
        EXPECT_EQ(panels[1]->geometry(), QRect(800, 0, 1200, 800));
        drag(panels[row.panel], row.from, row.to);
        ASSERT_EQ(selected.resumes, 1);
        EXPECT_EQ(selected.value, std::optional<Selection>(row.expected));
        EXPECT_FALSE(selection.isActive());
    }
}

TEST_F(Overlays, AnAreaUnderFourPointsIsRefusedAndTheOverlayStays)
{
    collect(selection, selected);
    QWidget* panel = selection.panels().first();
    // 3 points wide and 30 tall: one short side is enough to refuse it.
    drag(panel, {10, 10}, {13, 40});
    QTest::mouseClick(panel, Qt::LeftButton, {}, {50, 50});
    EXPECT_EQ(selected.resumes, 0);
    EXPECT_TRUE(selection.isActive());
    EXPECT_EQ(selection.panels().size(), 2);
    // Exactly 4 by 4 is accepted, so the limit itself is allowed. The size is the difference of
    // the end points, 14 - 10 = 4.
    drag(panel, {10, 10}, {14, 14});
    ASSERT_EQ(selected.resumes, 1);
    EXPECT_EQ(selected.value->rect, QRect(10, 10, 4, 4));
}

TEST_F(Overlays, TheSizeLabelFlipsAwayFromTheRightAndBottomEdges)
{
    collect(selection, selected);
    auto* panel = static_cast<SelectionPanel*>(selection.panels().first());
    QTest::mousePress(panel, Qt::LeftButton, {}, {100, 100});
    QTest::mouseMove(panel, {300, 200});
    QRectF box = panel->sizeLabelBox();
    // The label starts 12 points right of the pointer and 14 below it: 300 + 12 and 200 + 14.
    EXPECT_EQ(box.topLeft(), QPointF(312, 214));
    QTest::mouseMove(panel, {795, 200});
    box = panel->sizeLabelBox();
    // Starting at 795 + 12 = 807 would pass the 800-point edge, so the box ends 12 points left of
    // the pointer instead. The vertical side is judged separately and stays below.
    EXPECT_EQ(box.right(), 795 - 12);
    EXPECT_EQ(box.top(), 214);
    QTest::mouseMove(panel, {795, 595});
    box = panel->sizeLabelBox();
    EXPECT_EQ(box.right(), 795 - 12);
    EXPECT_EQ(box.bottom(), 595 - 14);
    selection.finish(std::nullopt);
}

TEST_F(Overlays, CancellingFromOutsideResumesOnceAndRemovesEveryOverlay)
{
    collect(selection, selected);
    const QList<QWidget*> panels = selection.panels();
    ASSERT_EQ(panels.size(), 2);
    for (QWidget* panel : panels) {
        EXPECT_EQ(ScreenSharePrivacy::identifier(panel), ScreenSharePrivacy::neverShared);
        EXPECT_EQ(ScreenSharePrivacy::currentSharingType(panel), ScreenSharePrivacy::SharingType::None);
    }
    // A second run while one waits gives nothing and adds no overlay.
    Outcome<Selection> second;
    collect(selection, second);
    EXPECT_EQ(second.resumes, 1);
    EXPECT_FALSE(second.value);
    EXPECT_EQ(selection.panels().size(), 2);

    selection.finish(std::nullopt);
    selection.finish(std::nullopt);
    // Read straight after finish with no event loop in between, so the coroutine has to resume
    // inside the first call, and the second call must do nothing.
    EXPECT_EQ(selected.resumes, 1);
    EXPECT_FALSE(selected.value);
    EXPECT_TRUE(selection.panels().isEmpty());
    // No event loop runs here, so deletions put off with deleteLater are carried out by hand. The
    // pointers in panels may dangle from here on.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (QWidget* window : QApplication::topLevelWidgets())
        EXPECT_FALSE(window->isVisible());
}

TEST_F(Overlays, EscapeAndRightClickCancel)
{
    collect(selection, selected);
    QTest::keyClick(selection.panels().first(), Qt::Key_Escape);
    EXPECT_EQ(selected.resumes, 1);
    EXPECT_FALSE(selected.value);

    collect(picker, TargetPicker::Kind::Window, u"capture"_s, picked);
    // Clicks the second panel, to show that a cancel on one screen closes the panels on both.
    QTest::mouseClick(picker.panels()[1], Qt::RightButton, {}, {20, 20});
    EXPECT_EQ(picked.resumes, 1);
    EXPECT_FALSE(picked.value);
    EXPECT_TRUE(picker.panels().isEmpty());
}

TEST_F(Overlays, HintsNameTheKindAndVerbOnEveryScreen)
{
    collect(picker, TargetPicker::Kind::Screen, u"capture"_s, picked);
    for (QWidget* panel : picker.panels())
        EXPECT_EQ(static_cast<PickerPanel*>(panel)->hintText(), u"Click the screen to capture · Esc to cancel"_s);
    // The same global point as the click below: the second panel starts at x 800, so its local
    // (100, 100) is (900, 100).
    source.pointerAt = QPoint(900, 100);
    QTest::mouseClick(picker.panels()[1], Qt::LeftButton, {}, {100, 100});
    ASSERT_EQ(picked.resumes, 1);
    EXPECT_EQ(picked.value, (TargetPicker::Picked{TargetPicker::Kind::Screen, 101, u"Right"_s, {}, {}}));

    picked = {};
    collect(picker, TargetPicker::Kind::Window, u"record"_s, picked);
    for (QWidget* panel : picker.panels())
        EXPECT_EQ(static_cast<PickerPanel*>(panel)->hintText(), u"Click the window to record · Esc to cancel"_s);
    // A click on nothing pickable ends the pick with nothing.
    QTest::mouseClick(picker.panels()[0], Qt::LeftButton, {}, {5, 5});
    EXPECT_EQ(picked.resumes, 1);
    EXPECT_FALSE(picked.value);
}

TEST_F(Overlays, AWindowAcrossBothScreensIsHighlightedOnEach)
{
    source.windowList = {{77, 10, 0, std::nullopt, QRectF(700, 100, 300, 200), u"Editor"_s, u"notes"_s}};
    source.pointerAt = QPoint(750, 150);
    collect(picker, TargetPicker::Kind::Window, u"capture"_s, picked);
    const QList<QWidget*> panels = picker.panels();
    ASSERT_EQ(panels.size(), 2);
    EXPECT_EQ(static_cast<PickerPanel*>(panels[0])->highlights(), QList<QRectF>{QRectF(700, 100, 300, 200)});
    // Each panel gets the whole window in its own coordinates, not cut at the screen's edge: 700 -
    // 800 = -100.
    EXPECT_EQ(static_cast<PickerPanel*>(panels[1])->highlights(), QList<QRectF>{QRectF(-100, 100, 300, 200)});
    // Moves the fake pointer off the window together with the event, so both tell of the same
    // point. The left panel starts at the origin, so local and global positions agree.
    source.pointerAt = QPoint(10, 10);
    QMouseEvent move(QEvent::MouseMove, QPointF(10, 10), QPointF(10, 10), Qt::NoButton, {}, {});
    QApplication::sendEvent(panels[0], &move);
    EXPECT_TRUE(static_cast<PickerPanel*>(panels[0])->highlights().isEmpty());
    picker.finish(std::nullopt);
}

// The overlays in both appearances, for a person to look at.
TEST_F(Overlays, Renders)
{
    const QString folder = QString::fromUtf8(CORVANE_CAPTURE_RENDER_DIR);
    QDir().mkpath(folder);
    source.windowList = {{77, 10, 0, std::nullopt, QRectF(200, 150, 360, 240), u"Editor"_s, u"notes"_s}};
    source.pointerAt = QPoint(300, 200);
    for (const Appearance appearance : {Appearance::Light, Appearance::Dark}) {
        const QString suffix = appearance == Appearance::Light ? u"light"_s : u"dark"_s;
        collect(selection, selected);
        auto* area = selection.panels().first();
        setAppearance(area, appearance);
        // The button is never released, because a release would end the run and close the panel
        // before it could be grabbed.
        QTest::mousePress(area, Qt::LeftButton, {}, {120, 90});
        QTest::mouseMove(area, {460, 330});
        const QImage areaImage = area->grab().toImage();
        EXPECT_TRUE(areaImage.save(folder + u"/area-selection-"_s + suffix + u".png"_s));
        // Inside the hole the screen shows undimmed, outside it is dimmed.
        const QImage still = static_cast<SelectionPanel*>(area)->still();
        // (300, 200) lies within the drag from (120, 90) to (460, 330), and (20, 20) does not. At
        // scale 1 a panel point is one pixel of the still, so the same coordinates serve both
        // images.
        EXPECT_EQ(areaImage.pixel(300, 200), still.pixel(300, 200));
        EXPECT_NE(areaImage.pixel(20, 20), still.pixel(20, 20));
        // The scale-2 screen draws its still at full resolution.
        auto* right = selection.panels()[1];
        setAppearance(right, appearance);
        QTest::mousePress(right, Qt::LeftButton, {}, {1000, 600});
        QTest::mouseMove(right, {1150, 760});
        const QImage rightImage = right->grab().toImage();
        EXPECT_EQ(rightImage.size(), QSize(2400, 1600));
        EXPECT_TRUE(rightImage.save(folder + u"/area-selection-scale2-"_s + suffix + u".png"_s));
        // Each run has to end before the next round, as a run started while another waits gives
        // nothing.
        selection.finish(std::nullopt);

        collect(picker, TargetPicker::Kind::Window, u"capture"_s, picked);
        auto* pick = picker.panels().first();
        setAppearance(pick, appearance);
        EXPECT_TRUE(pick->grab().toImage().save(folder + u"/target-picker-"_s + suffix + u".png"_s));
        picker.finish(std::nullopt);
    }
}

}  // namespace
}  // namespace corvane::test

int main(int argc, char** argv)
{
    // Declared before the application and so destroyed after it, which keeps the layout file in
    // place while the application lives.
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("screens.json"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return 2;
    file.write(R"({"screens":[
        {"name":"Left","x":0,"y":0,"width":800,"height":600,"logicalDpi":96,"logicalBaseDpi":96,"dpr":1},
        {"name":"Right","x":800,"y":0,"width":1200,"height":800,"logicalDpi":96,"logicalBaseDpi":96,"dpr":2}]})");
    // Closing writes out what is buffered, so the platform finds the whole layout when it reads
    // the file.
    file.close();
    // Must come before the QApplication below, whose constructor loads the platform plugin named
    // here.
    qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).toUtf8());
    ::testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
