/*
 * Checks how stored settings become the controller's preferences, how its setters write them back,
 * and which qualities fit a screen. The order in each test matters: the controller reads the store
 * when controller() first builds it, so values meant for the start are written before that call.
 * Later changes to the store reach it through reloadPreferences(), and then only while it is idle.
 * The table tests make a new rig per row, so no stored value or controller carries over to the
 * next.
 */
#include "recording/RecordingFixture.h"

#include "capture/CaptureController.h"

namespace corvane::test {
namespace {

using Kind = RecordingState::Kind;

// The store is a new file in the rig's temporary folder, so no key is set and each getter has to
// supply its own default.
TEST_F(ControllerFixture, EmptySettingsGiveTheDefaults)
{
    const RecordingController& subject = controller();
    EXPECT_EQ(subject.mode(), RecordingMode::Screen);
    EXPECT_EQ(subject.countdownSeconds(), 3);
    EXPECT_TRUE(subject.showsCursor());
    EXPECT_FALSE(subject.showsCorvane());
    EXPECT_EQ(subject.quality(), RecordingQuality::Fhd);
    EXPECT_TRUE(subject.systemAudio());
    EXPECT_TRUE(subject.microphone());
    EXPECT_FALSE(subject.camera());
    EXPECT_FALSE(subject.cameraID());
    EXPECT_TRUE(subject.copiesToClipboard());
    EXPECT_FALSE(subject.savesToFile());
    // Compared with CaptureController's answer instead of a fixed path, which ties the default
    // folder of recordings to that of screenshots.
    EXPECT_EQ(subject.folder(), CaptureController::systemScreenshotFolder());
    EXPECT_TRUE(subject.isIdle());
}

// No value is converted to the wanted kind: the text "5" is not 5, 5.5 is not cut to 5, and the
// number 0 is not false. Text of the right kind but with an unknown word, such as "8k" or "movie",
// also gives the default.
TEST(RecordingPreferences, ValuesOfAnotherKindReadAsTheDefault)
{
    const struct {
        const char* key;
        QVariant stored;
        // A predicate rather than an expected value, because the rows ask getters of different
        // types.
        std::function<bool(const RecordingController&)> holdsDefault;
    } table[] = {
        {"recording.countdown", u"5"_s, [](const RecordingController& c) { return c.countdownSeconds() == 3; }},
        {"recording.countdown", 5.5, [](const RecordingController& c) { return c.countdownSeconds() == 3; }},
        {"recording.camera", u"true"_s, [](const RecordingController& c) { return !c.camera(); }},
        {"recording.showsCursor", QVariant::fromValue<qint64>(0), [](const RecordingController& c) { return c.showsCursor(); }},
        {"recording.quality", u"8k"_s, [](const RecordingController& c) { return c.quality() == RecordingQuality::Fhd; }},
        {"recording.quality", true, [](const RecordingController& c) { return c.quality() == RecordingQuality::Fhd; }},
        {"recording.mode", u"movie"_s, [](const RecordingController& c) { return c.mode() == RecordingMode::Screen; }},
        {"recording.copy", u"no"_s, [](const RecordingController& c) { return c.copiesToClipboard(); }},
        {"recording.folder", true,
         [](const RecordingController& c) { return c.folder() == CaptureController::systemScreenshotFolder(); }},
        {"recording.cameraID", QVariant::fromValue<qint64>(2), [](const RecordingController& c) { return !c.cameraID(); }},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.key);
        ControllerRig rig;
        // A refused write would leave the key unset, and the row would then pass without testing
        // anything; hence the assertion.
        ASSERT_TRUE(rig.defaults.set(QString::fromUtf8(row.key), row.stored));
        EXPECT_TRUE(row.holdsDefault(rig.controller()));
    }
}

TEST_F(ControllerFixture, StoredValuesAreReadAndSettersStoreAtOnce)
{
    // Each value differs from its default, so a key that was not read would show up below.
    defaults.set(u"recording.mode"_s, u"window"_s);
    defaults.set(u"recording.quality"_s, u"uhd"_s);
    defaults.set(u"recording.countdown"_s, QVariant::fromValue<qint64>(10));
    defaults.set(u"recording.folder"_s, userFolder);
    defaults.set(u"recording.cameraID"_s, sideCamera.id);
    RecordingController& subject = controller();
    EXPECT_EQ(subject.mode(), RecordingMode::Window);
    EXPECT_EQ(subject.quality(), RecordingQuality::Uhd);
    EXPECT_EQ(subject.countdownSeconds(), 10);
    EXPECT_EQ(subject.folder(), userFolder);
    EXPECT_EQ(subject.cameraID(), sideCamera.id);

    subject.setCountdown(-2);  // no bounds: stored as it is, and no countdown follows
    subject.setQuality(RecordingQuality::Hd);
    subject.setShowsCorvane(true);
    subject.setCopiesToClipboard(false);
    EXPECT_EQ(defaults.integer(u"recording.countdown"_s), -2);
    // The kind matters as much as the number: a countdown stored as another kind would read as the
    // default 3 next time.
    EXPECT_EQ(defaults.kind(u"recording.countdown"_s), Defaults::Kind::Integer);
    EXPECT_EQ(defaults.string(u"recording.quality"_s), u"hd"_s);
    EXPECT_TRUE(defaults.boolValue(u"showCorvaneeInRecordings"_s));
    // Asked with true as the fallback, so that a key never written can't pass for a stored false.
    EXPECT_FALSE(defaults.boolValue(u"recording.copy"_s, true));
}

// The camera's on/off switch does follow a reload; what a reload leaves alone is the choice of
// camera device and the folder. Those two are read when the controller is built and afterwards
// change through their setters.
TEST_F(ControllerFixture, AReloadWhileBusyWaitsForIdleAndNeverTouchesFolderOrCamera)
{
    defaults.set(u"recording.folder"_s, userFolder);
    RecordingController& subject = configuring();
    // Written behind the controller's back, past its setters, so only the reload can bring these
    // values in.
    defaults.set(u"recording.quality"_s, u"hd"_s);
    defaults.set(u"recording.camera"_s, true);
    defaults.set(u"recording.folder"_s, u"/elsewhere"_s);
    defaults.set(u"recording.cameraID"_s, sideCamera.id);
    subject.reloadPreferences();
    EXPECT_EQ(subject.quality(), RecordingQuality::Fhd);  // the open toolbar keeps its values
    EXPECT_FALSE(subject.camera());
    subject.close();
    EXPECT_EQ(subject.quality(), RecordingQuality::Hd);  // replayed on the return to idle
    EXPECT_TRUE(subject.camera());
    EXPECT_EQ(subject.folder(), userFolder);
    EXPECT_FALSE(subject.cameraID());

    // The controller is idle by now, so this reload takes effect at once, with no close in
    // between.
    defaults.set(u"recording.mode"_s, u"area"_s);
    subject.reloadPreferences();
    EXPECT_EQ(subject.mode(), RecordingMode::Area);
}

// The same setter behaves in two ways: while idle it only stores the device, while the toolbar is
// open it also turns the camera on and stores that.
TEST_F(ControllerFixture, CameraChoiceStoresAndTurnsTheCameraOnOnlyInTheToolbar)
{
    RecordingController& subject = controller();
    subject.setCameraID(sideCamera.id);  // the settings page
    EXPECT_EQ(defaults.string(u"recording.cameraID"_s), sideCamera.id);
    EXPECT_FALSE(subject.camera());
    subject.toggle();
    // No ID means the key is removed, not stored as empty text; a missing key is what reads back
    // as no chosen camera.
    subject.setCameraID(std::nullopt);  // the toolbar's menu: the system default
    EXPECT_FALSE(defaults.contains(u"recording.cameraID"_s));
    EXPECT_TRUE(subject.camera());
    EXPECT_TRUE(defaults.boolValue(u"recording.camera"_s));
}

// `chosenFolder` is still empty at the first call, which plays the cancelled panel; the second
// call gets a folder.
TEST_F(ControllerFixture, ChoosingAFolderTurnsSavingToItOnAndCancellingChangesNothing)
{
    RecordingController& subject = controller();
    subject.chooseFolderPanel();
    EXPECT_FALSE(subject.savesToFile());
    EXPECT_FALSE(defaults.contains(u"recording.download"_s));
    // The chooser opens at the folder now in use. This is checked before the second call, which
    // adds an entry of its own.
    EXPECT_EQ(chooserStarts, QStringList{subject.folder()});
    chosenFolder = userFolder;
    subject.chooseFolderPanel();
    EXPECT_EQ(subject.folder(), userFolder);
    EXPECT_EQ(subject.folderName(), u"Movies"_s);
    EXPECT_EQ(defaults.string(u"recording.folder"_s), userFolder);
    EXPECT_TRUE(subject.savesToFile());
    EXPECT_TRUE(defaults.boolValue(u"recording.download"_s));
}

// The height in pixels decides, rounded to a whole number: 2159.5 gives 2160 and fits uhd, though
// the width is only 3839. A display's pixels are its frame times its scale, so 1080 at scale 2 is
// 2160. Of two displays the larger counts: 1200 pixels are too few for qhd and enough for fhd.
// With no screen known, every quality fits.
TEST(RecordingPreferences, QualityFitsTheTargetsScreenElseTheLargestScreen)
{
    const auto display = [](std::uint32_t id, QRect frame, double scale) {
        return ScreenDisplay{id, u"D%1"_s.arg(id), frame, scale, id == 1};
    };
    const struct {
        const char* name;
        QList<ScreenDisplay> displays;
        // The pixel size put into the selected target; without one nothing is selected, and the
        // displays decide.
        std::optional<QSizeF> target;
        QList<bool> fits;  // uhd, qhd, fhd, hd
    } table[] = {
        {"no screen", {}, std::nullopt, {true, true, true, true}},
        {"4k", {display(1, {0, 0, 1920, 1080}, 2.0)}, std::nullopt, {true, true, true, true}},
        {"1440p target beside a 4k screen", {display(1, {0, 0, 1920, 1080}, 2.0)}, QSizeF(2560, 1440),
         {false, true, true, true}},
        {"2159.5 counts as 2160", {}, QSizeF(3839, 2159.5), {true, true, true, true}},
        {"2159.4 does not", {}, QSizeF(3839, 2159.4), {false, true, true, true}},
        {"largest of two", {display(1, {0, 0, 1280, 800}, 1.0), display(2, {1280, 0, 1920, 1200}, 1.0)},
         std::nullopt, {false, false, true, true}},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        ControllerRig rig;
        rig.screen.displayList = row.displays;
        RecordingController& subject = rig.controller();
        if (row.target) {
            // An area target carries the pixels of its screen.
            rig.screen.displayList = {display(1, {0, 0, 100, 100}, 1.0), display(2, {100, 0, 100, 100}, 1.0)};
            // Finishing an area selection is the way to a genuine target with its pixel size
            // filled in. The row's size then replaces that one, and select() hands the target
            // back.
            subject.toggle();
            subject.choose(RecordingMode::Area);
            subject.areaSelection().finish(AreaSelection::Selection{1, QRect(0, 0, 50, 50)});
            ASSERT_TRUE(subject.target());
            RecordingTarget target = *subject.target();
            ASSERT_TRUE(target.screenPixels);
            // The row's displays return before the check, so that the 1440p target really competes
            // with a 4k display and wins.
            rig.screen.displayList = row.displays;
            target.screenPixels = row.target;
            subject.select({u"t"_s, QString(), QImage(), u"display"_s, target});
        }
        QList<bool> fits;
        // The lists are compared by position, so the expected values must follow the order of
        // allRecordingQualities.
        for (const RecordingQuality quality : allRecordingQualities)
            fits << subject.fits(quality);
        EXPECT_EQ(fits, row.fits);
    }
}

}  // namespace
}  // namespace corvane::test
