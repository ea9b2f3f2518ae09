/*
 * Checks how the recording controller turns a mode and a choice into a target: what the lists
 * offer, how rows and targets are labelled, and when a target is kept or dropped. The tests of the
 * Targets fixture share a fake desktop of two screens and four windows, filled in before the
 * controller is configured. Each then drives the controller as a user would, by choosing a mode
 * and selecting a row or ending a pick on screen, and reads back its state, its target and the log
 * of panels. Previews and time move only when a test delivers or advances them.
 */
#include "recording/RecordingFixture.h"

namespace corvane::test {
namespace {

using Kind = RecordingState::Kind;

ScreenWindow window(std::uint32_t id, std::int32_t pid, const QString& owner, const QString& title, QRectF bounds)
{
    // Filled by position: the bounds come before the two names here, although they are the last
    // parameter. Owner and title are both strings, so swapping them would still compile.
    return {id, pid, 0, std::nullopt, bounds, owner, title};
}

// Two screens stacked in Qt's space: "Top" at scale 2 above "Bottom" at scale 1.
class Targets : public ControllerFixture {
protected:
    // The two screens are declared further down but have initialisers of their own, so they are
    // ready before this body runs. Only window 501 gets an icon, which lets a test tell a row with
    // an icon from one without.
    Targets()
    {
        screen.displayList = {top, bottom};
        screen.windowList = {
            window(501, 10, u"Editor"_s, u"Notes.txt"_s, {100, 100, 600, 400}),
            window(502, 10, u"Editor"_s, QString(), {120, 120, 600, 400}),       // a second, nameless: left out
            window(503, 20, u"Player"_s, QString(), {200, 1000, 800, 600}),      // its app's only window: kept
            window(504, 30, u"Chat"_s, u"Team"_s, {0, 950, 40, 40}),             // too small to pick
        };
        QImage icon(32, 32, QImage::Format_ARGB32);
        icon.fill(Qt::red);
        screen.icons.insert(501, icon);
    }

    // Rectangles are in points of one shared space, so Bottom starts at y = 900, where Top ends.
    // The differing scales show whether pixels were worked out with the right screen: 1440 × 900
    // at 2 gives 2880 × 1800.
    const ScreenDisplay top{1, u"Top"_s, QRect(0, 0, 1440, 900), 2.0, true};
    const ScreenDisplay bottom{2, u"Bottom"_s, QRect(0, 900, 1920, 1080), 1.0, false};
};

TEST_F(Targets, ChoosingAModeOpensClosesOrPicks)
{
    RecordingController& subject = configuring();
    EXPECT_FALSE(subject.target());  // two screens: nothing chosen for the user
    subject.choose(RecordingMode::Screen);
    EXPECT_EQ(subject.listing(), RecordingMode::Screen);
    ASSERT_EQ(subject.options().size(), 2);
    EXPECT_EQ(subject.options()[0].title, u"Top"_s);
    EXPECT_EQ(subject.options()[0].subtitle, u"1440 × 900"_s);
    EXPECT_EQ(subject.options()[0].symbol, u"display"_s);
    EXPECT_EQ(subject.options()[1].target.screenPixels, QSizeF(1920, 1080));
    EXPECT_EQ(subject.options()[0].target.screenPixels, QSizeF(2880, 1800));
    // One entry for two rows: opening the list asks for the previews of both screens in a single
    // request.
    EXPECT_EQ(thumbnailWidths, QList<double>{360});

    subject.choose(RecordingMode::Screen);  // again: the list closes
    EXPECT_FALSE(subject.listing());
    subject.choose(RecordingMode::Screen);
    subject.select(subject.options()[1]);
    // The id is "d" and the display's number; windows use "w" in the same way, so display 2 and
    // window 2 can't be confused.
    EXPECT_EQ(subject.target()->id, u"d2"_s);
    EXPECT_EQ(subject.target()->label, u"Bottom"_s);
    EXPECT_FALSE(subject.listing());

    subject.choose(RecordingMode::Window);  // the screen stays chosen until a window is
    EXPECT_EQ(subject.listing(), RecordingMode::Window);
    EXPECT_EQ(subject.target()->id, u"d2"_s);
    // The mode is stored as soon as it is chosen, before there is a window to go with it.
    EXPECT_EQ(defaults.string(u"recording.mode"_s), u"window"_s);

    subject.toggleOptions();  // list and options popover are never open together
    EXPECT_TRUE(subject.showingOptions());
    EXPECT_FALSE(subject.listing());
    subject.choose(RecordingMode::NoScreen);
    EXPECT_FALSE(subject.showingOptions());
    EXPECT_FALSE(subject.target());
    EXPECT_EQ(subject.noScreenLabel(), u"Audio only"_s);
}

TEST_F(Targets, WindowRowsKeepNamelessWindowsOnlyWhenAloneInTheirApplication)
{
    RecordingController& subject = configuring();
    subject.choose(RecordingMode::Window);
    const QList<TargetOption>& rows = subject.options();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].title, u"Notes.txt"_s);
    EXPECT_EQ(rows[0].subtitle, u"Editor"_s);
    EXPECT_EQ(rows[0].symbol, u"macwindow"_s);
    EXPECT_EQ(rows[0].icon.size(), QSize(32, 32));
    EXPECT_EQ(rows[0].target.label, u"Editor — Notes.txt"_s);
    EXPECT_EQ(rows[0].target.source, RecordingSource(WindowSource{501}));
    // These are the pixels of the whole screen the window lies on, not of the window: the middle
    // of 501 is (400, 300), on Top.
    EXPECT_EQ(rows[0].target.screenPixels, QSizeF(2880, 1800));
    // Without a title the owner's name stands in, both as the row's title and as the whole label,
    // with no dash.
    EXPECT_EQ(rows[1].title, u"Player"_s);
    EXPECT_EQ(rows[1].target.label, u"Player"_s);
    EXPECT_TRUE(rows[1].icon.isNull());
    EXPECT_EQ(rows[1].target.screenPixels, QSizeF(1920, 1080));  // its middle lies on the lower screen
}

TEST_F(Targets, AnAreaIsLabelledInPointsAndOutlinedOnItsOwnScreen)
{
    // Worked through for the first row: (10, 20) on Bottom is (10, 920) in global points; 3 more
    // on each side gives the corner (7, 917) and the size 646 × 486. The pixels are again those of
    // the whole screen.
    const struct {
        std::uint32_t display;
        QRect rect;
        QString label;
        QString outline;  // the outline window: the area in global points, grown by 3
        QSizeF pixels;
    } table[] = {
        {2, QRect(10, 20, 640, 480), u"640 × 480"_s, u"outline:7,917,646,486"_s, QSizeF(1920, 1080)},
        {1, QRect(100, 50, 640, 480), u"640 × 480"_s, u"outline:97,47,646,486"_s, QSizeF(2880, 1800)},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.display);
        // A fresh rig for each row, so no target or log carries over. The fixture's constructor
        // filled only its own screen, so the displays are set again here.
        ControllerRig rig;
        rig.screen.displayList = {top, bottom};
        RecordingController& subject = rig.configuring();
        subject.choose(RecordingMode::Area);
        EXPECT_EQ(subject.state().kind, Kind::Selecting);
        // Drops what opening the pick logged; the comparison below then sees just what finishing
        // it does.
        rig.panels.log.clear();
        subject.areaSelection().finish(AreaSelection::Selection{row.display, row.rect});
        EXPECT_EQ(subject.state().kind, Kind::Configuring);
        ASSERT_TRUE(subject.target());
        EXPECT_EQ(subject.target()->label, row.label);
        EXPECT_EQ(subject.target()->screenPixels, row.pixels);
        // The source keeps the area relative to its own screen; only the outline is moved into
        // global points.
        EXPECT_EQ(subject.target()->source, RecordingSource(AreaSource{row.display, QRectF(row.rect)}));
        EXPECT_EQ(rig.panels.log, QStringList{row.outline});
    }
}

TEST_F(Targets, AnAreaOnAScreenThatLeftHasNoOutline)
{
    RecordingController& subject = configuring();
    subject.choose(RecordingMode::Area);
    // No display has the number 9. The target is still made, but what depends on the screen's
    // position and scale stays empty.
    subject.areaSelection().finish(AreaSelection::Selection{9, QRect(0, 0, 100, 100)});
    ASSERT_TRUE(subject.target());
    EXPECT_FALSE(subject.target()->outline);
    EXPECT_FALSE(subject.target()->screenPixels);
    EXPECT_TRUE(panels.log.filter(u"outline:"_s).isEmpty());
}

TEST_F(Targets, AModeChosenDuringAPickAppliesOnceThePickEnded)
{
    RecordingController& subject = configuring();
    subject.choose(RecordingMode::Area);
    ASSERT_TRUE(subject.areaSelection().isActive());
    // No event loop runs between this call and the checks: ending the pick, going back to
    // configuring and opening the new list all happen within it.
    subject.choose(RecordingMode::Window);
    EXPECT_FALSE(subject.areaSelection().isActive());
    EXPECT_EQ(subject.state().kind, Kind::Configuring);
    EXPECT_EQ(subject.mode(), RecordingMode::Window);
    EXPECT_EQ(subject.listing(), RecordingMode::Window);
    EXPECT_FALSE(subject.target());
}

TEST_F(Targets, ACancelledPickKeepsOnlyATargetOfTheCurrentMode)
{
    RecordingController& subject = configuring();
    subject.choose(RecordingMode::Screen);
    subject.select(subject.options()[0]);
    subject.choose(RecordingMode::Window);
    // The pick follows the current mode, Window, even though the target is still the screen chosen
    // before.
    subject.pickOnScreen();
    EXPECT_EQ(subject.picker().kind(), TargetPicker::Kind::Window);
    subject.escape();
    EXPECT_EQ(subject.state().kind, Kind::Configuring);
    EXPECT_FALSE(subject.target());  // a screen in window mode goes

    subject.pickOnScreen();
    subject.picker().finish(TargetPicker::Picked{TargetPicker::Kind::Window, 503, {}, u"Player"_s, {}});
    ASSERT_TRUE(subject.target());
    EXPECT_EQ(subject.target()->label, u"Player"_s);
    EXPECT_EQ(subject.target()->screenPixels, QSizeF(1920, 1080));
    subject.pickOnScreen();
    subject.escape();
    EXPECT_EQ(subject.target()->id, u"w503"_s);  // a window in window mode stays
}

TEST_F(Targets, RecordWithoutATargetPicksTheScreenAndCountsDownOnIt)
{
    RecordingController& subject = configuring();
    subject.record();
    ASSERT_EQ(subject.state().kind, Kind::Selecting);
    EXPECT_EQ(subject.picker().kind(), TargetPicker::Kind::Screen);
    panels.log.clear();
    subject.picker().finish(TargetPicker::Picked{TargetPicker::Kind::Screen, 2, u"Bottom"_s, {}, {}});
    // Lets work queued by the end of the pick run before the state is read.
    QCoreApplication::processEvents();
    EXPECT_EQ(subject.state(), RecordingState::countdown(3));
    // The order matters: the toolbar goes before the countdown appears, and the countdown is on
    // display 2, the one picked.
    EXPECT_EQ(panels.log, (QStringList{u"-toolbar"_s, u"countdown:2"_s}));
    EXPECT_EQ(subject.target()->id, u"d2"_s);
}

TEST_F(Targets, ClosingTheToolbarDuringAPickLeavesItIdle)
{
    RecordingController& subject = configuring();
    subject.record();
    ASSERT_EQ(subject.state().kind, Kind::Selecting);
    subject.close();
    EXPECT_EQ(subject.state().kind, Kind::Idle);
    EXPECT_FALSE(subject.picker().isActive());
    EXPECT_FALSE(subject.target());
    EXPECT_EQ(closedWithoutSaving, 1);
    // Long enough for a countdown from 3 to run out, so one left behind by the closed pick would
    // show in the count below.
    advance(5s);
    EXPECT_EQ(script.made, 0);
}

TEST_F(Targets, PreviewsOfAListClosedMeanwhileAreDropped)
{
    RecordingController& subject = configuring();
    subject.choose(RecordingMode::Screen);
    subject.choose(RecordingMode::Screen);  // closed before the previews came
    deliverThumbnails();
    EXPECT_TRUE(subject.thumbnails().isEmpty());
    subject.choose(RecordingMode::Screen);
    // Nothing was kept from the dropped previews, so reopening asks again, for two screens each
    // time.
    EXPECT_EQ(thumbnailRequests, (QList<int>{2, 2}));
    deliverThumbnails();
    EXPECT_EQ(subject.thumbnails().keys().size(), 2);
    EXPECT_TRUE(subject.thumbnails().contains(u"d1"_s));
}

// One audio source is enough to count as audio: the first row has system sound but no microphone.
// The label is read without choosing the mode without a screen first.
TEST(RecordingTargets, VoiceOnlyLabelBySources)
{
    const struct {
        bool camera;
        bool systemAudio;
        bool microphone;
        QString label;
    } table[] = {
        {true, true, false, u"Camera and audio"_s},
        {true, false, false, u"Camera only"_s},
        {false, false, true, u"Audio only"_s},
        {false, false, false, u"Turn on audio or camera"_s},
    };
    for (const auto& row : table) {
        ControllerRig rig;
        // The sources are stored before the controller is asked for, and nothing is switched on it
        // afterwards, so the label has to come from the stored settings.
        rig.defaults.set(u"recording.camera"_s, row.camera);
        rig.defaults.set(u"recording.systemAudio"_s, row.systemAudio);
        rig.defaults.set(u"recording.microphone"_s, row.microphone);
        EXPECT_EQ(rig.controller().noScreenLabel(), row.label);
    }
}

}  // namespace
}  // namespace corvane::test
