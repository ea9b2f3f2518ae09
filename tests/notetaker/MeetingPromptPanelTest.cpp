/*
 * Tests the meeting prompt as a real window, driven by a real controller from the harness. offer()
 * tells the controller that a meeting started and returns the window the controller then shows;
 * clicks and drags are sent to the native window, and their effect is read back from the
 * controller's state. Hiding is a fade that needs the event loop, so tests wait for it to end
 * before they rely on the window being gone. The last test checks the placement arithmetic alone,
 * with no window.
 */
#include "NotetakerHarness.h"

#include "DesktopRender.h"

#include "notetaker/panels/MeetingPromptPanel.h"
#include "notetaker/panels/MeetingPromptView.h"
#include "ui/PillControls.h"

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

using test::NotetakerHarness;
using Meeting = MeetingDetector::Meeting;

// A controller whose prompt is the real window.
class MeetingPrompt : public ::testing::Test {
protected:
    MeetingPrompt()
    {
        // offer() casts the controller's prompt without a check, which holds because this factory
        // makes a MeetingPromptPanel.
        h.controller->setPromptFactory(
            [](NotetakerController& controller) { return std::make_unique<MeetingPromptPanel>(controller); });
    }

    MeetingPromptPanel* offer(const Meeting& meeting)
    {
        h.controller->meetingStarted(meeting);
        return static_cast<MeetingPromptPanel*>(h.controller->existingPrompt());
    }

    // Through the window, as the pointer does: the window sees a press before its widgets.
    static QPoint inWindow(QWidget* widget, QPoint offset = {})
    {
        // Gives the widget's centre, moved by the offset, in window coordinates, the ones mouse
        // events sent to a QWindow are read in.
        return widget->mapTo(widget->window(), widget->rect().center() + offset);
    }
    static void click(QWidget* widget)
    {
        QTest::mouseClick(widget->window()->windowHandle(), Qt::LeftButton, {}, inWindow(widget));
    }

    NotetakerHarness h;
};

// The window over a desktop-like backdrop at twice the pixel density, saved for a person to look at.
void saveRender(MeetingPromptPanel& panel, bool lightDesktop, const QString& name)
{
    const QString folder = QStringLiteral(PROMPT_RENDER_DIR);
    // A failed ASSERT returns from this helper alone: the failure is recorded, but the calling
    // test goes on with its next checks.
    ASSERT_TRUE(QDir().mkpath(folder));
    const QImage composed = test::overDesktop(test::renderWindow(panel), lightDesktop);
    // The three values go in with one arg() call, so a percent sign in the folder's path is not
    // taken for a placeholder. The result is a name such as prompt-call-light.png.
    const QString path = u"%1/prompt-%2-%3.png"_s.arg(folder, name, lightDesktop ? u"light"_s : u"dark"_s);
    EXPECT_TRUE(composed.save(path)) << path.toStdString();
}

TEST_F(MeetingPrompt, ShowsTheCallOrThatOneWasDetectedAndCutsLongNamesAtTheirTail)
{
    const QString longService = u"meeting-room-of-the-quarterly-planning-committee.example.org"_s;
    // Guards the test's own data: the title must be too long for the pill, or the check for the
    // ellipsis would have nothing to cut.
    ASSERT_EQ(longService.size(), 60);
    Meeting longCall = NotetakerHarness::zoomCall();
    longCall.service = longService;
    longCall.app = u"Chromium"_s;
    const struct {
        const char* name;
        std::optional<Meeting> call;
        QString title;
        QString status;
    } scenes[] = {
        {"call", NotetakerHarness::zoomCall(), u"Zoom · zoom"_s, u"Meeting detected"_s},
        {"nothing-detected", std::nullopt, u"Meeting detected"_s, u"Now"_s},
        {"long-name", longCall, longService + u" · Chromium"_s, u"Meeting detected"_s},
    };
    for (const auto& scene : scenes) {
        SCOPED_TRACE(scene.name);
        MeetingPromptPanel* panel = scene.call ? offer(*scene.call) : nullptr;
        std::unique_ptr<MeetingPromptPanel> alone;
        // With no call there is nothing to offer, so the window is made here and shown directly.
        // It belongs to this round of the loop and goes away at its end.
        if (!panel) {
            alone = std::make_unique<MeetingPromptPanel>(*h.controller);
            alone->present();
            panel = alone.get();
        }
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
        MeetingPromptView* view = panel->view();
        EXPECT_EQ(panel->size(), QSize(480, 60));
        // A margin of 8 on every side: 480 - 16 = 464 and 60 - 16 = 44.
        EXPECT_EQ(view->glassRect(), QRectF(8, 8, 464, 44));
        EXPECT_EQ(view->caption()->title(), scene.title);
        EXPECT_EQ(view->caption()->status(), scene.status);
        // The buttons keep their full size; only the title gives way.
        const QRect pill = view->pill()->rect();
        // geometry() is in the parent's coordinates and rect() starts at 0,0, so this comparison
        // is meaningful as long as the buttons are direct children of the pill.
        for (QWidget* control : {static_cast<QWidget*>(view->startButton()), static_cast<QWidget*>(view->optionsButton()),
                                 static_cast<QWidget*>(view->dismissButton())}) {
            EXPECT_EQ(control->height(), 32);
            EXPECT_TRUE(pill.contains(control->geometry())) << control->geometry().x();
        }
        EXPECT_EQ(view->startButton()->width(), view->startButton()->sizeHint().width());
        const QString shown = view->caption()->shownTitle();
        // Compared as std::string: == on two char pointers would compare addresses, not text.
        if (std::string(scene.name) == "long-name") {
            EXPECT_TRUE(shown.endsWith(u'…'));
            // chopped(1) takes off the ellipsis. What is left must be a start of the service name,
            // so the application's name after it has been cut away entirely.
            EXPECT_TRUE(longService.startsWith(shown.chopped(1)));
        } else {
            EXPECT_EQ(shown, scene.title);
        }
        saveRender(*panel, true, QString::fromLatin1(scene.name));
        saveRender(*panel, false, QString::fromLatin1(scene.name));
        // Takes back this round's call, so the next scene begins without one.
        h.controller->dismissPrompt();
    }
}

TEST_F(MeetingPrompt, EachButtonReachesTheController)
{
    int settingsOpened = 0;
    h.controller->setOpenSettings([&] { ++settingsOpened; });
    // The two menu rows trigger the action itself and open no popup; they test where the action
    // leads, not the menu's own handling of the mouse.
    const struct {
        const char* name;
        std::function<void(MeetingPromptView&)> press;
        NotetakerController::State state;
    } rows[] = {
        {"Start Notetaker", [](MeetingPromptView& v) { click(v.startButton()); },
         NotetakerController::State::Recording},
        {"Dismiss", [](MeetingPromptView& v) { click(v.dismissButton()); }, NotetakerController::State::Idle},
        {"Snooze for 2 min", [](MeetingPromptView& v) { v.optionsMenu()->actions().at(0)->trigger(); },
         NotetakerController::State::Idle},
        {"Notetaker settings", [](MeetingPromptView& v) { v.optionsMenu()->actions().at(2)->trigger(); },
         NotetakerController::State::Idle},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The first row leaves the controller recording. Ending that note brings it back to idle,
        // where the states expected by the later rows begin.
        h.controller->finishNote(u"x"_s);
        h.clock.advance(std::chrono::minutes(3));  // past any snooze
        MeetingPromptPanel* panel = offer(NotetakerHarness::zoomCall());
        ASSERT_TRUE(panel && panel->isVisible());
        row.press(*panel->view());
        // Whatever the answer was, it uses up the offer.
        EXPECT_FALSE(h.controller->detected());
        EXPECT_EQ(h.controller->state(), row.state);
        // The view reads the cleared call while it fades out.
        EXPECT_EQ(panel->view()->caption()->title(), u"Meeting detected"_s);
        EXPECT_EQ(panel->view()->caption()->status(), u"Now"_s);
        // The next row offers again; waiting for the fade to end keeps this row's hiding out of
        // that one.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !panel->isVisible(); }, 5000));
    }
    // Of the four rows, the settings one alone may open the settings.
    EXPECT_EQ(settingsOpened, 1);
    // The menu's items, in order.
    const QList<QAction*> items =
        static_cast<MeetingPromptPanel*>(h.controller->existingPrompt())->view()->optionsMenu()->actions();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0]->text(), u"Snooze for 2 min"_s);
    // The separator counts as an action, which is why the settings row above triggers index 2 and
    // not 1.
    EXPECT_TRUE(items[1]->isSeparator());
    EXPECT_EQ(items[2]->text(), u"Notetaker settings"_s);
}

TEST_F(MeetingPrompt, PresentSitsAtTheBottomCentreAndStopsAFadeOut)
{
    MeetingPromptPanel* panel = offer(NotetakerHarness::zoomCall());
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen->availableGeometry();
    // Half the width of 480 is 240, and the window's height of 60 sits above a gap of 64. In an
    // area of 800 × 860 at 0,0 that gives 400 - 240 = 160 and 860 - 64 - 60 = 736.
    EXPECT_EQ(panel->pos(), QPoint(area.x() + area.width() / 2 - 240, area.y() + area.height() - 64 - 60));
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->windowOpacity() == 1.0; }, 5000));

    // hide() only begins the fade; the window stays visible until it ends, which leaves time for
    // present() to call it off.
    panel->hide();
    EXPECT_TRUE(panel->isFadingOut());
    panel->present();  // before the fade-out ends
    EXPECT_FALSE(panel->isFadingOut());
    // The fade-in ends after the moment the fade-out would have ended.
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->windowOpacity() == 1.0; }, 5000));
    // Lets anything still queued by the stopped fade-out run before the window is checked.
    QCoreApplication::processEvents();
    EXPECT_TRUE(panel->isVisible());

    panel->hide();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel->isVisible(); }, 5000));
    panel->hide();  // not shown: nothing
    EXPECT_FALSE(panel->isFadingOut());
}

TEST_F(MeetingPrompt, ADragMovesThePromptAndClicksNothing)
{
    MeetingPromptPanel* panel = offer(NotetakerHarness::zoomCall());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    const QPoint start = panel->pos();
    QWidget* button = panel->view()->startButton();
    QWindow* window = panel->windowHandle();
    // The press begins on a button on purpose: the window has to let the button have it and still
    // be able to turn it into a drag.
    QTest::mousePress(window, Qt::LeftButton, {}, inWindow(button));
    EXPECT_TRUE(static_cast<QAbstractButton*>(button)->isDown());
    QTest::mouseMove(window, inWindow(button, {2, 0}));  // under the threshold: not a drag yet
    EXPECT_EQ(panel->pos(), start);
    QTest::mouseMove(window, inWindow(button, {-40, -30}));
    EXPECT_TRUE(panel->isDragging());
    EXPECT_EQ(panel->pos(), start + QPoint(-40, -30));
    // Once it is a drag the button is let go, so the release over it below does not count as a
    // click.
    EXPECT_FALSE(static_cast<QAbstractButton*>(button)->isDown());
    // The window moved with the pointer: the release lands where the press began, on the button.
    QTest::mouseRelease(window, Qt::LeftButton, {}, inWindow(button));
    EXPECT_EQ(h.controller->state(), NotetakerController::State::Idle);  // no note began
    EXPECT_TRUE(h.controller->detected());

    // The button's place inside the window did not change with the drag, so the same window
    // coordinates reach it.
    click(button);  // a click still works
    EXPECT_EQ(h.controller->state(), NotetakerController::State::Recording);
}

// The left edge may lie between 800 and 800 + 800 - 480 = 1120, the top between 0 and 860 - 60 =
// 800. When the area is smaller than the window both limits cannot hold: the right edge wins, 100
// + 300 - 480 = -80, and so does the top, 100 rather than 100 + 40 - 60 = 80.
TEST(MeetingPromptGeometry, DragsStayInsideTheAreaAndTheRightAndTopEdgesWin)
{
    const QRect area(800, 0, 800, 860);
    const QSize size(480, 60);
    const struct {
        QPoint origin;
        QPoint expected;
    } cases[] = {
        {{900, 500}, {900, 500}},
        {{-300, 500}, {800, 500}},     // beyond the left edge
        {{1500, 500}, {1120, 500}},    // beyond the right edge
        {{900, -20}, {900, 0}},        // above the top
        {{900, 2000}, {900, 800}},     // below the bottom
    };
    for (const auto& [origin, expected] : cases) {
        SCOPED_TRACE(origin.x());
        EXPECT_EQ(MeetingPromptPanel::clamped(origin, size, area), expected);
    }
    // An area smaller than the window.
    EXPECT_EQ(MeetingPromptPanel::clamped({0, 0}, size, QRect(100, 100, 300, 40)), QPoint(-80, 100));
    // The area's own origin counts: 800 + 400 - 240 = 960 across and 860 - 64 - 60 = 736 down.
    EXPECT_EQ(MeetingPromptPanel::homePosition(QRect(800, 0, 800, 860)), QPoint(960, 736));
}

}  // namespace
}  // namespace corvane
