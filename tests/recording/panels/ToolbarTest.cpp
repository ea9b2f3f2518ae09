/*
 * Checks the toolbar from its texts up to its clicks: first the PanelText functions on their own,
 * then the open bar together with its controller. Changes come from either side, by a controller
 * call or by a click on a widget, and the other side is then read to see that it followed. Each
 * fixture test calls openToolbar() before it looks at a widget. choose() and toggleOptions() open
 * a popover that has to be fetched from the toolbar afterwards, and choosing the listed mode again
 * closes its list.
 */
#include "PanelsFixture.h"

#include "recording/panels/BarButtons.h"
#include "recording/panels/PanelText.h"
#include "recording/panels/RecordingOptionsView.h"
#include "recording/panels/RecordingToolbar.h"
#include "recording/panels/TargetList.h"
#include "ui/Switch.h"

#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QScrollArea>
#include <QStandardItemModel>
#include <QTextDocument>

#include <gtest/gtest.h>

namespace corvane::test {
namespace {

TEST(ToolbarText, TheTargetLabelNamesTheTargetOrAsksForOne)
{
    const RecordingTarget window{u"w5"_s, WindowSource{5}, u"Editor — notes.txt"_s, std::nullopt, std::nullopt};
    // The two NoScreen rows differ only in the target: a window left over from an earlier mode
    // must not show through. The last three rows have no target, so they give the prompt at the
    // lower opacity and no tooltip.
    const struct {
        RecordingMode mode;
        std::optional<RecordingTarget> target;
        QString text;
        double opacity;
        QString tooltip;
    } rows[] = {
        {RecordingMode::NoScreen, std::nullopt, u"Audio only"_s, 0.85, u"Audio only"_s},
        {RecordingMode::NoScreen, window, u"Audio only"_s, 0.85, u"Audio only"_s},
        {RecordingMode::Window, window, u"Editor — notes.txt"_s, 0.85, u"Editor — notes.txt"_s},
        {RecordingMode::Window, std::nullopt, u"Click Window to choose"_s, 0.45, {}},
        {RecordingMode::Screen, std::nullopt, u"Click Screen to choose"_s, 0.45, {}},
        {RecordingMode::Area, std::nullopt, u"Click Area to choose"_s, 0.45, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        // The same summary goes in with every row, yet only NoScreen may show it; the other modes
        // take their text from the target or the prompt.
        const PanelText::TargetLabel label = PanelText::targetLabel(row.mode, row.target, u"Audio only"_s);
        EXPECT_EQ(label.text, row.text);
        EXPECT_EQ(label.opacity, row.opacity);
        EXPECT_EQ(label.tooltip, row.tooltip);
    }
    // The open list's mode wins over the current one.
    EXPECT_EQ(PanelText::selectedMode(RecordingMode::Area, RecordingMode::Screen), RecordingMode::Area);
    // With no list open the first argument is empty, and the current mode decides which button is
    // selected.
    EXPECT_EQ(PanelText::selectedMode(std::nullopt, RecordingMode::Window), RecordingMode::Window);
    EXPECT_EQ(PanelText::modeTooltip(RecordingMode::Area), u"Choose an area to record"_s);
    EXPECT_EQ(PanelText::modeTooltip(RecordingMode::Window), u"Choose a window to record"_s);
}

TEST(ToolbarText, OutsideTextIsShownLiterallyOnOneLine)
{
    // Each breaking character becomes one space and runs are not merged: the carriage return and
    // the line separator before "d" leave two spaces.
    EXPECT_EQ(PanelText::oneLine(u"a\nb\tc\r\u2028d"_s), u"a b c  d"_s);
    // Qt menus read a single & as the mark of a shortcut letter and a tab as the start of the
    // shortcut column, so the first is doubled and the second turned into a space.
    EXPECT_EQ(PanelText::menuItem(u"Mic & Cam\tx"_s), u"Mic && Cam x"_s);
    // Qt renders this tooltip as rich text whose visible text is the title itself.
    QTextDocument shown;
    shown.setHtml(PanelText::tooltip(u"<b>x</b>"_s));
    EXPECT_EQ(shown.toPlainText(), u"<b>x</b>"_s);
    // An empty title has to stay empty and not become empty markup, because Qt shows no tooltip
    // only for an empty string.
    EXPECT_TRUE(PanelText::tooltip({}).isEmpty());
}

class Toolbar : public ::testing::Test, public PanelsRig {
protected:
    // toggle() opens the toolbar only from the closed state, so a test calls this once. The check
    // is an EXPECT because gtest's ASSERT macros return without a value and cannot stand in a
    // function that returns a reference.
    RecordingToolbar& openToolbar()
    {
        controller().toggle();
        QCoreApplication::processEvents();
        RecordingToolbarPanel* panel = windows->toolbar();
        EXPECT_TRUE(panel && panel->isVisible());
        return *panel->toolbar();
    }
    // The label's opacity is carried by the alpha of its text colour. QColor stores alpha as an
    // integer, so 0.85 does not come back exactly and the callers compare within 0.01.
    static double alphaOf(QLabel* label) { return label->palette().color(QPalette::WindowText).alphaF(); }
};

TEST_F(Toolbar, TheBarFollowsTheController)
{
    addWindows({u"notes.txt"_s});
    RecordingToolbar& toolbar = openToolbar();
    // The only display is the default target.
    EXPECT_EQ(toolbar.targetLabel()->text(), controller().target()->label);
    EXPECT_NEAR(alphaOf(toolbar.targetLabel()), 0.85, 0.01);
    EXPECT_TRUE(toolbar.modeButton(RecordingMode::Screen)->isSelected());

    // The window list open: its button is the selected one, and the display stays the target.
    controller().choose(RecordingMode::Window);
    // Opening a list changes mode() at once but keeps the target, so for a while the mode is
    // Window and the target is still the display.
    EXPECT_EQ(controller().mode(), RecordingMode::Window);
    EXPECT_TRUE(toolbar.modeButton(RecordingMode::Window)->isSelected());
    EXPECT_FALSE(toolbar.modeButton(RecordingMode::Screen)->isSelected());
    ASSERT_TRUE(qobject_cast<TargetList*>(toolbar.popover()));
    EXPECT_EQ(toolbar.targetLabel()->text(), controller().target()->label);

    // Without a target: the prompt, dimmed, without a tooltip.
    controller().choose(RecordingMode::NoScreen);
    // The detour through NoScreen is what leaves the controller without a target: Window chosen
    // straight from Screen kept the display above.
    controller().choose(RecordingMode::Window);
    ASSERT_FALSE(controller().target());
    EXPECT_EQ(toolbar.targetLabel()->text(), u"Click Window to choose"_s);
    EXPECT_NEAR(alphaOf(toolbar.targetLabel()), 0.45, 0.01);
    EXPECT_TRUE(toolbar.targetLabel()->toolTip().isEmpty());

    // No screen: the controller's summary, with its tooltip.
    controller().choose(RecordingMode::NoScreen);
    EXPECT_EQ(toolbar.targetLabel()->text(), u"Audio only"_s);
    EXPECT_NEAR(alphaOf(toolbar.targetLabel()), 0.85, 0.01);
    EXPECT_FALSE(toolbar.targetLabel()->toolTip().isEmpty());
    // The window list was still open when NoScreen was chosen; that mode has no list of its own,
    // so the popover must be gone.
    EXPECT_EQ(toolbar.popover(), nullptr);

    // The switches name their state.
    controller().setSystemAudio(false);
    EXPECT_EQ(toolbar.systemAudioToggle()->symbol(), u"speaker.slash.fill"_s);
    EXPECT_EQ(toolbar.systemAudioToggle()->accessibleName(), u"System audio off"_s);
    // System audio was just set to off, so this click has to turn it on. The toggle's name must
    // follow the controller after a click as it does after a direct call.
    clickThroughWindow(toolbar.systemAudioToggle());
    EXPECT_TRUE(controller().systemAudio());
    EXPECT_EQ(toolbar.systemAudioToggle()->accessibleName(), u"System audio on"_s);
    clickThroughWindow(toolbar.microphoneToggle());
    EXPECT_FALSE(controller().microphone());
    EXPECT_EQ(toolbar.microphoneToggle()->symbol(), u"mic.slash.fill"_s);
    EXPECT_EQ(toolbar.targetLabel()->text(), u"Audio only"_s);
}

TEST_F(Toolbar, DeviceMenusMarkTheChoiceAndFallBackToTheSystemDefault)
{
    RecordingToolbar& toolbar = openToolbar();
    // Collects every marked title, so comparing with a list of one also fails when a second item
    // is marked, and an empty list means that nothing is.
    const auto checked = [](QMenu* menu) {
        QStringList titles;
        for (QAction* action : menu->actions()) {
            if (action->isChecked())
                titles << action->text();
        }
        return titles;
    };
    const QString systemDefault = u"System default (Desk Mic)"_s;
    const struct {
        std::optional<QString> uid;
        QStringList checked;
        QString tooltip;
    } microphones[] = {
        {std::nullopt, {systemDefault}, systemDefault},
        {headset.uid, {u"Headset"_s}, u"Headset"_s},
        {u"alsa_input.unplugged"_s, {}, systemDefault},  // gone: nothing marked
    };
    for (const auto& row : microphones) {
        SCOPED_TRACE(row.uid.value_or(u"none"_s).toStdString());
        controller().selectMicrophone(row.uid);
        // The menu is fetched again for each row, since it is filled from the choice and devices
        // of the moment.
        EXPECT_EQ(checked(toolbar.microphoneMenu()), row.checked);
        QTextDocument tooltip;
        // The tooltip is rich text with the title escaped, so it is read back through a document
        // to compare what a person sees and not the markup.
        tooltip.setHtml(toolbar.microphoneChevron()->toolTip());
        EXPECT_EQ(tooltip.toPlainText(), row.tooltip);
    }
    // The last item flips the microphone; a device picked there turns it back on.
    QMenu* menu = toolbar.microphoneMenu();
    EXPECT_EQ(menu->actions().constLast()->text(), u"Turn off microphone"_s);
    menu->actions().constLast()->trigger();
    EXPECT_FALSE(controller().microphone());
    // Fetched again because the last item's wording depends on whether the microphone is on, and
    // the click above has just changed that.
    menu = toolbar.microphoneMenu();
    EXPECT_EQ(menu->actions().constLast()->text(), u"Turn on microphone"_s);
    for (QAction* action : menu->actions()) {
        if (action->text() == u"Headset"_s)
            action->trigger();
    }
    // The stored uid was still the unplugged one from the last row above, so the headset's can
    // only come from the item just triggered.
    EXPECT_EQ(controller().microphoneUID(), headset.uid);
    EXPECT_TRUE(controller().microphone());

    const QString defaultCamera = u"System default (Desk Camera)"_s;
    const struct {
        std::optional<QString> id;
        QStringList checked;
        QString tooltip;
    } cameraRows[] = {
        {std::nullopt, {defaultCamera}, defaultCamera},
        {sideCamera.id, {u"Side Camera"_s}, u"Side Camera"_s},
        {u"/dev/video9"_s, {}, defaultCamera},
    };
    // Cameras follow the microphones' rules: no id marks the system default, a known id marks its
    // device, and an id that no device has marks nothing while the tooltip falls back to the
    // default.
    for (const auto& row : cameraRows) {
        SCOPED_TRACE(row.id.value_or(u"none"_s).toStdString());
        controller().setCameraID(row.id);
        EXPECT_EQ(checked(toolbar.cameraMenu()), row.checked);
        QTextDocument tooltip;
        tooltip.setHtml(toolbar.cameraChevron()->toolTip());
        EXPECT_EQ(tooltip.toPlainText(), row.tooltip);
    }
}

TEST_F(Toolbar, AMenuOpenWhileADeviceGoesChangesNoChoiceAndListsTheNewOnesNextTime)
{
    RecordingToolbar& toolbar = openToolbar();
    controller().selectMicrophone(headset.uid);
    QMenu* menu = toolbar.microphoneMenu();
    // The count is taken before the device goes, because the items of an open menu must not shift
    // under the pointer.
    const qsizetype before = menu->actions().size();
    audio.setInputs({deskMic}, deskMic.uid);  // the headset is unplugged while the menu is open
    QCoreApplication::processEvents();
    EXPECT_EQ(menu->actions().size(), before);
    // Losing the device does not clear the choice: the uid stays stored even though no input has
    // it now.
    EXPECT_EQ(controller().microphoneUID(), headset.uid);
    const AudioInputDevice usb{9, u"alsa_input.usb"_s, u"USB Mic"_s};
    audio.setInputs({deskMic, usb}, deskMic.uid);
    QCoreApplication::processEvents();
    QStringList titles;
    // Only this new request shows the changed devices: the USB microphone is in and the headset is
    // out.
    for (QAction* action : toolbar.microphoneMenu()->actions())
        titles << action->text();
    EXPECT_TRUE(titles.contains(u"USB Mic"_s));
    EXPECT_FALSE(titles.contains(u"Headset"_s));
    // The headset's uid has survived both device changes and a refill of the menu, so filling the
    // menu does not write a choice either.
    EXPECT_EQ(controller().microphoneUID(), headset.uid);
}

TEST_F(Toolbar, ThePopoverSitsOnItsAnchorAboveOrBelowTheBar)
{
    addWindows({u"notes.txt"_s});
    RecordingToolbar& toolbar = openToolbar();
    RecordingToolbarPanel& panel = *windows->toolbar();
    // Nothing measured yet.
    EXPECT_EQ(toolbar.popoverWidth(), 440);

    controller().toggleOptions();
    ASSERT_TRUE(qobject_cast<RecordingOptionsView*>(toolbar.popover()));
    EXPECT_EQ(toolbar.popoverWidth(), 400);
    // popoverRect() holds a value only while a popover is open. Its coordinates are the toolbar's
    // own, which is why the anchor's centre is mapped to the toolbar before the two are compared.
    const QRect options = *toolbar.popoverRect();
    const QWidget* anchor = toolbar.optionsButton();
    // QRect::center() rounds to whole pixels, so two centred rectangles may differ by one.
    EXPECT_NEAR(options.center().x(), anchor->mapTo(&toolbar, anchor->rect().center()).x(), 1);
    // At home there is room above: the popover ends where the bar area begins.
    EXPECT_TRUE(toolbar.popoverAbove());
    // QRect::bottom() is the last row inside the rectangle, top + height - 1, hence the + 1 to
    // reach the row where the bar's area begins.
    EXPECT_EQ(options.bottom() + 1, RecordingToolbar::block);
    // Its drawn shape takes the clicks: the bar and the popover, nothing else.
    EXPECT_TRUE(panel.drawnShape().contains(options.center()));
    EXPECT_TRUE(panel.drawnShape().contains(toolbar.barRect().center()));
    // The widget is larger than what it draws, as it keeps room for a popover. This corner lies in
    // that room, outside both shapes.
    EXPECT_FALSE(panel.drawnShape().contains(QPoint(5, 5)));

    // Near the top of the screen it opens below.
    panel.move(panel.x(), -RecordingToolbar::block + 40);
    QCoreApplication::processEvents();
    EXPECT_FALSE(toolbar.popoverAbove());
    // The room below the bar is block high as well, so a popover that opens downwards starts that
    // far from the widget's bottom edge.
    EXPECT_EQ(toolbar.popoverRect()->top(), toolbar.height() - RecordingToolbar::block);

    // Opening a list while the options show: only the list.
    controller().choose(RecordingMode::Window);
    EXPECT_TRUE(qobject_cast<TargetList*>(toolbar.popover()));
    EXPECT_FALSE(controller().showingOptions());
}

TEST_F(Toolbar, TheTargetListShowsRowsChecksAndTheEmptyText)
{
    RecordingToolbar& toolbar = openToolbar();
    // No window has been added yet, so the list has no rows; it still offers its header, the empty
    // text and the row for picking on screen.
    controller().choose(RecordingMode::Window);
    auto* list = qobject_cast<TargetList*>(toolbar.popover());
    ASSERT_TRUE(list);
    EXPECT_EQ(list->header(), u"Choose a window"_s);
    ASSERT_TRUE(list->emptyText());
    EXPECT_EQ(list->emptyText()->text(), u"Nothing on screen"_s);
    EXPECT_EQ(list->pickRow()->content().title, u"Pick on screen…"_s);
    controller().choose(RecordingMode::Window);  // closes it

    // One title with all the difficulties: far too wide for a row, a line break and markup in the
    // middle, and distinct words at both ends to show which part was cut.
    const QString longTitle = u"BEGIN "_s + QString(2000, u'x') + u"\nmiddle <i>line</i> "_s + u" END"_s;
    QStringList titles{u"<b>x</b>"_s, longTitle};
    for (int i = 0; i < 10; ++i)
        titles << u"window %1"_s.arg(i);
    // The windows are added while the list is closed; the next choose() builds a list with them,
    // two special titles and ten plain ones.
    addWindows(titles);
    controller().choose(RecordingMode::Window);
    list = qobject_cast<TargetList*>(toolbar.popover());
    ASSERT_TRUE(list);
    ASSERT_EQ(list->rows().size(), 12);
    // Twelve rows of 72 do not fit: the list scrolls within 320.
    EXPECT_EQ(list->scrollArea()->height(), TargetList::scrollCap);
    // The parts add up to 412: 320 for the scrolling rows and 92 for the header, the pick row, the
    // gaps and the margins around them.
    EXPECT_LE(list->sizeHint().height(), 6 + 20 + 2 + 43 + 2 + 7 + 2 + 320 + 6 + 4);

    // Rows keep their height when the thumbnails arrive.
    const int before = list->rows().at(0)->sizeHint().height();
    EXPECT_TRUE(list->rows().at(0)->content().preview.isNull());
    while (!pendingThumbnails.empty())
        deliverThumbnails();
    QCoreApplication::processEvents();
    // Without this check the equal heights below would prove nothing, as they would also hold if
    // no picture had arrived.
    EXPECT_FALSE(list->rows().at(0)->content().preview.isNull());
    EXPECT_EQ(list->rows().at(0)->sizeHint().height(), before);
    EXPECT_EQ(list->rows().at(0)->height(), before);

    // Markup shows literally; a long title loses its middle and stays on one line.
    EXPECT_EQ(list->rows().at(0)->shownTitle(), u"<b>x</b>"_s);
    const QString cut = list->rows().at(1)->shownTitle();
    EXPECT_TRUE(cut.startsWith(u"BEGIN"_s)) << cut.toStdString();
    EXPECT_TRUE(cut.endsWith(u"END"_s)) << cut.toStdString();
    EXPECT_TRUE(cut.contains(u'…'));
    EXPECT_FALSE(cut.contains(u'\n'));

    // No row is checked until a window is chosen, then that one.
    for (TargetRow* row : list->rows())
        EXPECT_FALSE(row->content().selected);
    // Saved before the click, because choosing a row closes the list.
    saveRender(*windows->toolbar(), u"toolbar-window-list"_s);
    clickThroughWindow(list->rows().at(0));
    ASSERT_TRUE(controller().target());
    EXPECT_EQ(controller().target()->id, u"w100"_s);
    // The expected text is cut with the label's own font at 150 pixels, so the check holds
    // whichever fonts the machine has.
    EXPECT_EQ(toolbar.targetLabel()->text(), toolbar.targetLabel()->fontMetrics().elidedText(
                                                 controller().target()->label, Qt::ElideMiddle, 150));
    // The mark is read from a newly opened list, as the pointers from before the click belong to a
    // popover that has closed.
    controller().choose(RecordingMode::Window);
    list = qobject_cast<TargetList*>(toolbar.popover());
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->rows().at(0)->content().selected);
    EXPECT_FALSE(list->rows().at(1)->content().selected);
    EXPECT_FALSE(list->pickRow()->content().selected);
}

TEST_F(Toolbar, OptionsEditTheStoredPreferences)
{
    RecordingToolbar& toolbar = openToolbar();
    controller().toggleOptions();
    auto* options = qobject_cast<RecordingOptionsView*>(toolbar.popover());
    ASSERT_TRUE(options);

    // The display is 2880 × 1800 pixels: 4K is above it, 2K is not; 4K is how to record all of its 1800.
    auto* model = static_cast<QStandardItemModel*>(options->qualityMenu()->model());
    EXPECT_EQ(model->item(0)->text(), u"4K (2160p) — records at 1800p"_s);
    EXPECT_TRUE(model->item(0)->isEnabled());
    EXPECT_EQ(model->item(1)->text(), u"2K (1440p)"_s);
    EXPECT_TRUE(model->item(1)->isEnabled());
    EXPECT_EQ(options->qualityMenu()->currentText(), u"1080p"_s);
    // Set through the controller and not the menu, to see that the open menu follows. The current
    // text carries the same note as the item.
    controller().setQuality(RecordingQuality::Uhd);
    EXPECT_EQ(options->qualityMenu()->currentText(), u"4K (2160p) — records at 1800p"_s);

    EXPECT_EQ(options->folderText()->text(), u"Only in the cloud"_s);

    // The countdown: four segments for 0, 3, 5 and 10.
    QStringList segments;
    for (QAbstractButton* segment : options->countdownSegments())
        segments << segment->text();
    EXPECT_EQ(segments, (QStringList{u"Off"_s, u"3 s"_s, u"5 s"_s, u"10 s"_s}));
    EXPECT_TRUE(options->countdownSegments().at(1)->isChecked());
    const int seconds[] = {0, 3, 5, 10};
    for (int i = 0; i < 4; ++i) {
        // A segment's place gives its value, so index 3 stores 10 seconds. The stored preference
        // is read as well as the controller, since the choice must not live in the controller
        // alone.
        clickThroughWindow(options->countdownSegments().at(i));
        EXPECT_EQ(controller().countdownSeconds(), seconds[i]);
        EXPECT_EQ(defaults.value(u"recording.countdown"_s).value_or(QVariant()).toInt(), seconds[i]);
        EXPECT_TRUE(options->countdownSegments().at(i)->isChecked());
    }

    // "Hide Corvane" is on while our windows are left out, and stores the opposite.
    EXPECT_TRUE(options->hideSwitch()->isChecked());
    clickThroughWindow(options->hideSwitch());
    EXPECT_TRUE(controller().showsCorvane());
    EXPECT_FALSE(options->hideSwitch()->isChecked());
    clickThroughWindow(options->cursorSwitch());
    EXPECT_FALSE(controller().showsCursor());
    saveRender(*windows->toolbar(), u"toolbar-options"_s);
}

TEST_F(Toolbar, TheFolderChooserTakesTheToolbarAwayAndBringsItBack)
{
    RecordingToolbar& toolbar = openToolbar();
    controller().toggleOptions();
    auto* options = qobject_cast<RecordingOptionsView*>(toolbar.popover());
    ASSERT_TRUE(options);
    RecordingToolbarPanel& panel = *windows->toolbar();
    // The chooser runs while the toolbar is away, cancelled and then confirmed.
    QList<bool> visibleWhileChoosing;
    QObject::connect(&controller(), &RecordingController::folderChanged, &panel,
                     [&] { visibleWhileChoosing << panel.isVisible(); });
    // An empty chosenFolder makes the chooser answer as if it had been cancelled. The options then
    // have to be as they were: still open, with the old folder text.
    chosenFolder.reset();
    clickThroughWindow(options->chooseButton());
    EXPECT_EQ(chooserStarts.size(), 1);
    EXPECT_TRUE(panel.isVisible());
    EXPECT_EQ(options->folderText()->text(), u"Only in the cloud"_s);
    EXPECT_TRUE(controller().showingOptions());

    QDir().mkpath(userFolder);
    chosenFolder = userFolder;
    clickThroughWindow(options->chooseButton());
    EXPECT_EQ(chooserStarts.size(), 2);
    // One entry covers both runs: the cancelled chooser sent no folderChanged, and the confirmed
    // one sent it once, while the panel was still hidden.
    EXPECT_EQ(visibleWhileChoosing, QList<bool>{false});
    EXPECT_TRUE(panel.isVisible());
    EXPECT_EQ(options->folderText()->text(), u"Movies"_s);
    // The folder text depends on whether files are saved at all, so turning that off brings the
    // cloud text back although a folder has been chosen.
    controller().setSavesToFile(false);
    EXPECT_EQ(options->folderText()->text(), u"Only in the cloud"_s);
}

TEST_F(Toolbar, AllSettingsClosesTheToolbarThenOpensSettings)
{
    RecordingToolbar& toolbar = openToolbar();
    // Both values start out wrong on purpose, no state and visible, so the checks after the click
    // fail if the hook never runs.
    std::optional<RecordingState::Kind> stateWhenOpened;
    bool toolbarVisibleWhenOpened = true;
    // State and visibility are noted inside the hook, since after the click the toolbar is closed
    // whichever came first and the order could no longer be told.
    controller().setOnOpenSettings([&] {
        stateWhenOpened = kind();
        toolbarVisibleWhenOpened = windows->toolbar()->isVisible();
    });
    controller().toggleOptions();
    auto* options = qobject_cast<RecordingOptionsView*>(toolbar.popover());
    ASSERT_TRUE(options);
    clickThroughWindow(options->allSettingsButton());
    EXPECT_EQ(stateWhenOpened, RecordingState::Kind::Idle);
    EXPECT_FALSE(toolbarVisibleWhenOpened);

    // Without the hook only the close happens.
    controller().setOnOpenSettings({});
    // The close left the controller idle, so toggle() opens the toolbar again. The same toolbar
    // object is used on, but its options view is fetched anew.
    controller().toggle();
    controller().toggleOptions();
    options = qobject_cast<RecordingOptionsView*>(toolbar.popover());
    ASSERT_TRUE(options);
    clickThroughWindow(options->allSettingsButton());
    EXPECT_EQ(kind(), RecordingState::Kind::Idle);
}

}  // namespace
}  // namespace corvane::test
