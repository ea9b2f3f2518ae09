#include "NotetakerHarness.h"

#include "capture/SplitDesktop.h"
#include "notetaker/panels/MeetingPromptPanel.h"
#include "notetaker/panels/MeetingPromptView.h"
#include "ui/PillControls.h"

#include <QApplication>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

// Last: the X11 headers define names that Qt uses.
#include "support/X11OtherProgram.h"

// The prompt against a real X server and window manager: this program starts its own Xvfb split
// into two monitors side by side (800 × 900 each) and openbox, before it makes the application.

namespace corvane::test {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

class MeetingPromptX11 : public ::testing::Test {
protected:
    MeetingPromptX11()
    {
        h.controller->setPromptFactory(
            [](NotetakerController& controller) { return std::make_unique<MeetingPromptPanel>(controller); });
    }

    // Offered, shown and mapped by the window manager (clicks go where the server has the window).
    MeetingPromptPanel* offer()
    {
        h.clock.advance(3min);  // past any snooze
        h.controller->meetingStarted(NotetakerHarness::zoomCall());
        auto* panel = static_cast<MeetingPromptPanel*>(h.controller->existingPrompt());
        EXPECT_TRUE(panel && QTest::qWaitFor([&] { return other.isViewable(Window(panel->winId())); }, 10000));
        EXPECT_TRUE(QTest::qWaitForWindowExposed(panel, 10000));
        return panel;
    }
    // Where the server has the window, and where Qt has it too: clicks are aimed by Qt's geometry,
    // which follows the server's only once its configure event is read.
    bool settlesAt(MeetingPromptPanel* panel, QPoint origin)
    {
        return QTest::qWaitFor([&] {
            return other.origin(Window(panel->winId())) == origin && panel->mapToGlobal(QPoint(0, 0)) == origin;
        }, 10000);
    }
    static QPoint centreOf(QWidget* widget) { return widget->mapToGlobal(widget->rect().center()); }

    OtherProgram other;
    NotetakerHarness h;
};

TEST_F(MeetingPromptX11, ShowsAtTheBottomCentreOfTheMonitorUnderThePointer)
{
    const struct {
        QPoint pointer;
        QPoint origin;
    } monitors[] = {
        {{1200, 450}, {800 + 400 - 240, 900 - 64 - 60}},
        {{300, 200}, {400 - 240, 900 - 64 - 60}},
    };
    for (const auto& [pointer, origin] : monitors) {
        SCOPED_TRACE(pointer.x());
        other.pointTo(pointer);
        MeetingPromptPanel* panel = offer();
        ASSERT_TRUE(panel);
        EXPECT_TRUE(settlesAt(panel, origin)) << other.origin(Window(panel->winId())).x() << ","
                                              << other.origin(Window(panel->winId())).y();
        h.controller->dismissPrompt();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !panel->isVisible(); }, 10000));
    }
}

TEST_F(MeetingPromptX11, TheCallsWindowKeepsTheKeyboardThroughEveryButton)
{
    ASSERT_TRUE(other.openEditor());
    other.pointTo({300, 300});
    MeetingPromptPanel* panel = offer();
    ASSERT_TRUE(panel);
    ASSERT_TRUE(settlesAt(panel, {160, 776}));
    EXPECT_EQ(other.active(), other.editor());
    EXPECT_TRUE(other.editorGetsKeys());

    // Start Notetaker.
    other.clickAt(centreOf(panel->view()->startButton()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.controller->state() == NotetakerController::State::Recording; }, 10000));
    EXPECT_EQ(other.active(), other.editor());
    EXPECT_EQ(other.focus(), other.editor());
    EXPECT_TRUE(other.editorGetsKeys());
    h.controller->finishNote(u"encerrada"_s);

    // The options menu, then its snooze.
    panel = offer();
    ASSERT_TRUE(settlesAt(panel, {160, 776}));
    QMenu* menu = panel->view()->optionsMenu();
    other.clickAt(centreOf(panel->view()->optionsButton()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 10000));
    QAction* snooze = menu->actions().at(0);
    other.clickAt(menu->mapToGlobal(menu->actionGeometry(snooze).center()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !menu->isVisible() && !h.controller->detected(); }, 10000));
    EXPECT_EQ(other.active(), other.editor());
    EXPECT_EQ(other.focus(), other.editor());
    EXPECT_TRUE(other.editorGetsKeys());

    // Dismiss.
    panel = offer();
    ASSERT_TRUE(settlesAt(panel, {160, 776}));
    other.clickAt(centreOf(panel->view()->dismissButton()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !h.controller->detected(); }, 10000));
    EXPECT_EQ(other.active(), other.editor());
    EXPECT_EQ(other.focus(), other.editor());
    EXPECT_TRUE(other.editorGetsKeys());
}

TEST_F(MeetingPromptX11, ADragStaysInsideTheMonitorUnderThePointer)
{
    other.pointTo({300, 300});
    MeetingPromptPanel* panel = offer();
    ASSERT_TRUE(panel);
    ASSERT_TRUE(settlesAt(panel, {160, 776}));
    const auto window = Window(panel->winId());
    // Grabbed by its caption, past the left monitor's bottom-left corner.
    const QPoint grab = centreOf(panel->view()->caption());
    other.pointTo(grab);
    other.button(true);
    for (const QPoint at : {grab + QPoint(-10, 0), QPoint(100, 880), QPoint(0, 899)})
        other.pointTo(at);
    EXPECT_TRUE(QTest::qWaitFor([&] { return other.origin(window) == QPoint(0, 900 - 60); }, 10000))
        << other.origin(window).x() << "," << other.origin(window).y();
    // Over to the right monitor's top-right corner.
    for (const QPoint at : {QPoint(800, 500), QPoint(1400, 100), QPoint(1599, 0)})
        other.pointTo(at);
    EXPECT_TRUE(QTest::qWaitFor([&] { return other.origin(window) == QPoint(1600 - 480, 0); }, 10000))
        << other.origin(window).x() << "," << other.origin(window).y();
    other.button(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel->isDragging(); }, 10000));
    EXPECT_EQ(h.controller->state(), NotetakerController::State::Idle);
    EXPECT_TRUE(h.controller->detected());  // a drag is no answer

    // The next offer puts it back at the bottom centre.
    h.controller->dismissPrompt();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel->isVisible(); }, 10000));
    other.pointTo({300, 300});
    panel = offer();
    EXPECT_TRUE(settlesAt(panel, {160, 776}));
}

TEST_F(MeetingPromptX11, AnOfferDuringTheFadeOutStaysOnScreen)
{
    other.claimCompositor(true);
    other.pointTo({300, 300});
    MeetingPromptPanel* panel = offer();
    ASSERT_TRUE(panel);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->windowOpacity() == 1.0; }, 10000));
    h.controller->dismissPrompt();
    ASSERT_TRUE(panel->isFadingOut());
    h.controller->meetingStarted(NotetakerHarness::meetCall());
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->windowOpacity() == 1.0; }, 10000));
    QCoreApplication::processEvents();
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(other.isViewable(Window(panel->winId())));
    EXPECT_EQ(panel->view()->caption()->title(), u"Google Meet · Chromium"_s);

    // Without the offer, it goes at the end of its fade.
    h.controller->dismissPrompt();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !other.isViewable(Window(panel->winId())); }, 10000));
    other.claimCompositor(false);
}

}  // namespace
}  // namespace corvane::test

int main(int argc, char** argv)
{
    return corvane::test::runOnSplitDesktop(argc, argv);
}
