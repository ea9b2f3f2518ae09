#include "PanelsFixture.h"

#include "capture/AreaSelection.h"
#include "capture/ScreenCapture.h"
#include "capture/SplitDesktop.h"
#include "recording/panels/BarButtons.h"
#include "recording/panels/CountdownPanel.h"
#include "recording/panels/RecordingControls.h"
#include "recording/panels/RecordingOptionsView.h"
#include "recording/panels/RecordingToolbar.h"
#include "recording/panels/TargetList.h"
#include "ui/CorvaneButton.h"
#include "ui/PillControls.h"

#include <QApplication>
#include <QLabel>

#include <gtest/gtest.h>

#include "support/X11OtherProgram.h"

// The recording windows against a real X server and window manager: this program starts its own Xvfb
// split into two monitors side by side (800 × 900 each) and openbox, before it makes the application.
// Another program holds a large window under everything, with the keyboard.

namespace corvane::test {
namespace {

class PanelsX11 : public ::testing::Test, public PanelsRig {
protected:
    PanelsX11()
    {
        screen.displayList = FakeScreenSource::fromQtScreens();
        controller().setCountdown(0);
    }

    bool shows(QWidget* window)
    {
        // Clicks are aimed by Qt's geometry, which follows the server's only once its configure event is read.
        return window && QTest::qWaitFor([&] { return other.isViewable(Window(window->winId())); }, 10000)
               && QTest::qWaitForWindowExposed(window, 10000) && QTest::qWaitFor([&] {
                      return window->mapToGlobal(QPoint(0, 0)) == other.origin(Window(window->winId()));
                  }, 10000);
    }
    // The toolbar open on the left monitor, where the server has it.
    RecordingToolbar* openToolbar()
    {
        other.pointTo({400, 450});
        controller().toggle();
        RecordingToolbarPanel* panel = windows->toolbar();
        if (!shows(panel))
            return nullptr;
        return panel->toolbar();
    }
    static QPoint centreOf(QWidget* widget) { return widget->mapToGlobal(widget->rect().center()); }
    // A click on a control, then the other program must still be the active one.
    void clickKeepingActive(QWidget* control, const char* name)
    {
        SCOPED_TRACE(name);
        other.clickAt(centreOf(control));
        QTest::qWait(150);
        EXPECT_EQ(other.active(), other.editor());
        EXPECT_FALSE(other.editorGotPress());
    }

    // The other program's window over the whole left monitor, active and focused.
    bool openEditor() { return other.openEditor(QRect(0, 0, 798, 875)); }

    OtherProgram other;
};

TEST_F(PanelsX11, ClicksOnEveryControlLeaveTheOtherProgramActive)
{
    addWindows({u"notes.txt"_s});
    ASSERT_TRUE(openEditor());
    RecordingToolbar* toolbar = openToolbar();
    ASSERT_TRUE(toolbar);
    EXPECT_EQ(other.active(), other.editor());

    clickKeepingActive(toolbar->modeButton(RecordingMode::Window), "window mode");
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller().listing() == RecordingMode::Window; }, 5000));
    clickKeepingActive(toolbar->modeButton(RecordingMode::Window), "window mode again");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller().listing(); }, 5000));
    clickKeepingActive(toolbar->systemAudioToggle(), "system audio");
    EXPECT_FALSE(controller().systemAudio());
    clickKeepingActive(toolbar->microphoneToggle(), "microphone");
    EXPECT_FALSE(controller().microphone());
    clickKeepingActive(toolbar->cameraToggle(), "camera");
    clickKeepingActive(toolbar->cameraToggle(), "camera again");
    // Back to the screen: its list, then its one display.
    clickKeepingActive(toolbar->modeButton(RecordingMode::Screen), "screen mode");
    auto* list = qobject_cast<TargetList*>(toolbar->popover());
    ASSERT_TRUE(list);
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->isVisible() && !list->rows().isEmpty(); }, 5000));
    clickKeepingActive(list->rows().constFirst(), "a display");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller().listing(); }, 5000));
    EXPECT_EQ(controller().mode(), RecordingMode::Screen);
    clickKeepingActive(toolbar->optionsButton(), "options");
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller().showingOptions(); }, 5000));
    auto* options = qobject_cast<RecordingOptionsView*>(toolbar->popover());
    ASSERT_TRUE(options);
    ASSERT_TRUE(QTest::qWaitFor([&] { return options->isVisible(); }, 5000));
    clickKeepingActive(options->countdownSegments().at(2), "countdown segment");
    EXPECT_EQ(controller().countdownSeconds(), 5);
    clickKeepingActive(options->countdownSegments().at(0), "countdown off");
    clickKeepingActive(toolbar->optionsButton(), "options again");

    // Record: no countdown, the pill.
    ASSERT_EQ(kind(), RecordingState::Kind::Configuring);
    clickKeepingActive(toolbar->recordButton(), "record");
    ASSERT_TRUE(QTest::qWaitFor([&] { return kind() == RecordingState::Kind::Recording; }, 5000))
        << int(kind()) << " " << feedback.join(u'|').toStdString();
    RecordingControlsPanel* pill = windows->controls();
    ASSERT_TRUE(shows(pill));
    const QList<PillIconButton*> buttons = pill->controls()->controls()->buttons();
    clickKeepingActive(buttons.at(1), "pause");
    ASSERT_TRUE(QTest::qWaitFor([&] { return kind() == RecordingState::Kind::Paused; }, 5000));
    clickKeepingActive(buttons.at(1), "resume");
    ASSERT_TRUE(QTest::qWaitFor([&] { return kind() == RecordingState::Kind::Recording; }, 5000));
    clickKeepingActive(buttons.at(3), "delete");
    ASSERT_TRUE(QTest::qWaitFor([&] { return pill->controls()->card() && pill->controls()->card()->isVisible(); }, 5000));
    clickKeepingActive(pill->controls()->card()->cancelButton(), "keep recording");
    ASSERT_TRUE(QTest::qWaitFor([&] { return kind() == RecordingState::Kind::Recording; }, 5000));
    clickKeepingActive(buttons.at(0), "stop");
    ASSERT_TRUE(QTest::qWaitFor([&] { return kind() == RecordingState::Kind::Idle; }, 5000));
    EXPECT_EQ(saved.size(), 1);
}

TEST_F(PanelsX11, EmptyBlocksTheCountdownAndTheOutlineLetClicksThrough)
{
    ASSERT_TRUE(openEditor());
    RecordingToolbar* toolbar = openToolbar();
    ASSERT_TRUE(toolbar);
    other.editorGotPress();
    // Where none of ours is, the other program gets the press.
    other.clickAt({700, 200});
    ASSERT_TRUE(QTest::qWaitFor([&] { return other.editorGotPress(); }, 5000)) << other.describe(other.editor()).toStdString();
    // The block above the bar, where no popover is open.
    const QPoint aboveBar = toolbar->mapToGlobal(QPoint(toolbar->barRect().center().x() + 200, toolbar->barRect().top() - 100));
    ASSERT_GT(aboveBar.x(), 0);
    other.clickAt(aboveBar);
    EXPECT_TRUE(QTest::qWaitFor([&] { return other.editorGotPress(); }, 5000));
    // The bar itself does not.
    other.clickAt(centreOf(toolbar->targetLabel()));
    QTest::qWait(150);
    EXPECT_FALSE(other.editorGotPress());
    ASSERT_EQ(kind(), RecordingState::Kind::Configuring);

    // Two monitors: a display is chosen before Record.
    controller().choose(RecordingMode::Screen);
    ASSERT_FALSE(controller().options().isEmpty());
    controller().select(controller().options().constFirst());
    controller().setCountdown(10);
    controller().record();
    CountdownPanel* countdown = windows->countdown();
    ASSERT_TRUE(countdown) << int(kind());
    ASSERT_TRUE(shows(countdown)) << int(kind()) << countdown->isVisible() << " " << countdown->x() << "," << countdown->y();
    other.clickAt(centreOf(countdown));
    EXPECT_TRUE(QTest::qWaitFor([&] { return other.editorGotPress(); }, 5000));
    controller().escape();
    ASSERT_TRUE(QTest::qWaitFor([&] { return kind() == RecordingState::Kind::Configuring; }, 5000));

    windows->showOutline(QRect(97, 97, 306, 206));
    ASSERT_TRUE(shows(windows->outline()));
    other.clickAt({98, 150});  // on the dashed line
    EXPECT_TRUE(QTest::qWaitFor([&] { return other.editorGotPress(); }, 5000));
    other.clickAt({250, 200});  // inside it
    EXPECT_TRUE(QTest::qWaitFor([&] { return other.editorGotPress(); }, 5000));

    // The pill's window is larger than the pill: beside it the press reaches the window below.
    windows->showControls();
    ASSERT_TRUE(shows(windows->controls()));
    QWidget* pill = windows->controls()->controls()->pill();
    const QPoint besidePill = pill->mapToGlobal(QPoint(pill->width() / 2, pill->height() + 20));
    const Window pillWindow = Window(windows->controls()->winId());
    ASSERT_TRUE(QTest::qWaitFor([&] { return other.letsPressThrough(pillWindow, besidePill); }, 10000))
        << "pill window " << other.describe(pillWindow).toStdString() << " input "
        << other.describeInputShape(pillWindow).toStdString() << "; frame "
        << other.describe(other.topLevel(pillWindow)).toStdString() << " input "
        << other.describeInputShape(other.topLevel(pillWindow)).toStdString() << "; press at " << besidePill.x() << ","
        << besidePill.y();
    other.clickAt(besidePill);
    EXPECT_TRUE(QTest::qWaitFor([&] { return other.editorGotPress(); }, 5000));
}

TEST_F(PanelsX11, DuringAnAreaSelectionTheModeButtonsStillWork)
{
    ASSERT_TRUE(openEditor());
    RecordingToolbar* toolbar = openToolbar();
    ASSERT_TRUE(toolbar);
    other.clickAt(centreOf(toolbar->modeButton(RecordingMode::Area)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return kind() == RecordingState::Kind::Selecting; }, 5000));
    QList<QWidget*> overlays = controller().areaSelection().panels();
    ASSERT_FALSE(overlays.isEmpty());
    ASSERT_TRUE(shows(overlays.constFirst()));
    // The toolbar sits above the overlays: the Screen button takes the click.
    const QList<Window> order = other.stacking();
    EXPECT_GT(order.indexOf(Window(windows->toolbar()->winId())), order.indexOf(Window(overlays.constFirst()->winId())));
    other.clickAt(centreOf(toolbar->modeButton(RecordingMode::Screen)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller().mode() == RecordingMode::Screen; }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return controller().areaSelection().panels().isEmpty(); }, 5000));
}

TEST_F(PanelsX11, TheToolbarStaysOnTopOfARaisedWindow)
{
    ASSERT_TRUE(openEditor());
    RecordingToolbar* toolbar = openToolbar();
    ASSERT_TRUE(toolbar);
    const Window bar = Window(windows->toolbar()->winId());
    const Window frame = other.topLevel(other.editor());
    other.request(other.editor(), "_NET_RESTACK_WINDOW", {2, 0, Above});
    other.raise(frame);
    // Kept above: whenever the window manager has restacked them, the bar ends up on top.
    const auto barOnTop = [&] {
        const QList<Window> order = other.stacking();
        return order.indexOf(bar) > order.indexOf(frame);
    };
    EXPECT_TRUE(QTest::qWaitFor(barOnTop, 5000));
    // And the bar still takes its clicks.
    other.clickAt(centreOf(toolbar->systemAudioToggle()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !controller().systemAudio(); }, 5000));
}

TEST_F(PanelsX11, OurOwnCapturesLeaveEveryPanelOut)
{
    ASSERT_TRUE(openEditor());
    RecordingToolbar* toolbar = openToolbar();
    ASSERT_TRUE(toolbar);
    windows->showControls();
    windows->showCountdown(std::nullopt);
    windows->showOutline(QRect(97, 97, 306, 206));
    ASSERT_TRUE(shows(windows->controls()));
    ASSERT_TRUE(shows(windows->countdown()));
    ASSERT_TRUE(shows(windows->outline()));
    const std::unique_ptr<ScreenSource> real = makeScreenSource();
    ASSERT_TRUE(real->isAvailable());
    const ScreenDisplay left = real->displays().constFirst();
    const QColor under(0x30, 0x60, 0xa0);
    // The server has drawn the other program's window once a plain grab shows it beside our windows.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const QImage all = real->grabDisplay(left.id, QRect(QPoint(0, 0), left.pixelFrame().size()), {});
        return !all.isNull() && all.pixelColor(700, 200) == under;
    }, 10000));
    const QImage image = real->grabDisplay(left.id, QRect(QPoint(0, 0), left.pixelFrame().size()),
                                           ScreenCapture::ownWindowsExcept({}));
    ASSERT_FALSE(image.isNull());
    const struct {
        const char* name;
        QPoint at;
    } points[] = {
        {"bar", centreOf(toolbar->bar())},
        {"pill", centreOf(windows->controls()->controls()->pill())},
        {"countdown", centreOf(windows->countdown())},
        {"outline", {98, 150}},
    };
    for (const auto& point : points) {
        SCOPED_TRACE(point.name);
        ASSERT_TRUE(image.rect().contains(point.at));
        EXPECT_EQ(image.pixelColor(point.at), under);
    }
}

}  // namespace
}  // namespace corvane::test

int main(int argc, char** argv)
{
    return corvane::test::runOnSplitDesktop(argc, argv);
}
