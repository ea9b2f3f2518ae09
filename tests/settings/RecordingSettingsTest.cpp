// The recording page over the recording controller, its folder chooser answered by the test.
#include "SettingsFixture.h"

#include "settings/RecordingSettings.h"
#include "settings/SettingRow.h"
#include "ui/CorvaneButton.h"
#include "ui/SegmentedPicker.h"
#include "ui/Switch.h"

#include <QDir>
#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

// Tests the recording page as a view onto the recording controller and the stored defaults. In one
// direction a value is stored, the controller reads it with reloadPreferences, and the page is
// opened and compared; in the other a control is used, and the controller and the stored key are
// checked. The largest part concerns the quality picker, whose titles and turned-off items depend
// on the screens and on the chosen quality. Table cases share one fixture, so stored values and
// the folder carry over from case to case unless the loop resets them.
class RecordingSettingsTest : public SettingsFixture {
protected:
    RecordingSettings* showRecordingPage()
    {
        // The call is made for its effect: it brings the controller into being before the view is
        // built. Without it the page has no content, as the last test shows.
        recording();
        storeSettingsPage(defaults, SettingsPage::Recording);
        return qobject_cast<RecordingSettings*>(showView().content());
    }

    static QStringList qualityItems(const MenuPicker& picker)
    {
        QStringList shown;
        for (const MenuPicker::Item& item : picker.items())
            shown << item.title + (item.enabled ? u""_s : u" [off]"_s);
        return shown;
    }
};

TEST_F(RecordingSettingsTest, AFreshInstallShowsTheDefaults)
{
    RecordingSettings* page = showRecordingPage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->qualityPicker()->currentText(), u"1080p"_s);
    // The index is optional because a stored countdown may match no segment; 3 seconds is the
    // second segment, index 1.
    ASSERT_EQ(page->countdownPicker()->currentIndex(), std::optional<qsizetype>(1));
    EXPECT_EQ(page->countdownPicker()->segment(1)->text(), u"3 s"_s);
    const std::pair<Switch*, bool> switches[] = {
        {page->cursorSwitch(), true},     {page->copyLinkSwitch(), true},     {page->transcribeSwitch(), true},
        {page->summarizeSwitch(), true},  {page->downloadSwitch(), false},    {page->systemAudioSwitch(), true},
        {page->microphoneSwitch(), true}, {page->cameraSwitch(), false},
    };
    for (const auto& [control, on] : switches)
        EXPECT_EQ(control->isChecked(), on) << control->accessibleName().toStdString();
    EXPECT_EQ(page->downloadRow()->detail(), u"Also save the video to "_s
                                                 + QDir(CaptureController::systemScreenshotFolder()).dirName()
                                                 + u" on this computer."_s);
    EXPECT_EQ(page->downloadRow()->controls(), (QList<QWidget*>{page->chooseFolderButton(), page->downloadSwitch()}));
}

TEST_F(RecordingSettingsTest, QualitiesAboveTheLargestScreenAreTurnedOff)
{
    const QRect qhd(0, 0, 2560, 1440);
    struct Case {
        const char* name;
        QList<ScreenDisplay> screens;
        // An empty value leaves the key alone and doesn't clear it, so the case without a stored
        // quality has to stay first in the table.
        std::optional<QString> stored;
        QStringList items;
        QString current;
    };
    // The limit is the short side of the largest screen. With 2560 x 1440 it is 1440: 2160p is
    // above it and turned off, while 1440p just fits. Without a screen there is no limit, and
    // nothing is turned off.
    const Case cases[] = {
        {"a 2560 x 1440 screen beside a smaller one",
         {{1, u"A"_s, QRect(0, 0, 1280, 720), 1.0, true}, {2, u"B"_s, qhd, 1.0, false}},
         std::nullopt,
         {u"4K (2160p) — above your screens [off]"_s, u"2K (1440p)"_s, u"1080p"_s, u"720p"_s},
         u"1080p"_s},
        {"no screen", {}, u"uhd"_s, {u"4K (2160p)"_s, u"2K (1440p)"_s, u"1080p"_s, u"720p"_s}, u"4K (2160p)"_s},
        {"an unknown stored quality", {}, u"8k"_s, {u"4K (2160p)"_s, u"2K (1440p)"_s, u"1080p"_s, u"720p"_s}, u"1080p"_s},
        // A stored quality that does not fit stays chosen, and says what it records.
        {"4K stored on a 2560 x 1440 screen",
         {{2, u"B"_s, qhd, 1.0, true}},
         u"uhd"_s,
         {u"4K (2160p) — records at 1440p"_s, u"2K (1440p)"_s, u"1080p"_s, u"720p"_s},
         u"4K (2160p) — records at 1440p"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        screen.displayList = c.screens;
        if (c.stored)
            defaults.set(u"recording.quality"_s, *c.stored);
        // The controller may have read its preferences in an earlier round of the loop, before
        // this case's value was stored.
        recording().reloadPreferences();
        RecordingSettings* page = showRecordingPage();
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(qualityItems(*page->qualityPicker()), c.items);
        EXPECT_EQ(page->qualityPicker()->currentText(), c.current);
        // Opening the page mustn't write: the unknown 8k stays stored although the picker shows
        // 1080p.
        EXPECT_EQ(defaults.value(u"recording.quality"_s), c.stored ? std::optional(QVariant(*c.stored)) : std::nullopt);
        closeViews();
    }
    RecordingSettings* page = showRecordingPage();
    choose(*page->qualityPicker(), u"2K (1440p)"_s);
    EXPECT_EQ(recording().quality(), RecordingQuality::Qhd);
    EXPECT_EQ(defaults.string(u"recording.quality"_s), u"qhd"_s);
    EXPECT_EQ(page->qualityPicker()->currentText(), u"2K (1440p)"_s);
}

class ChosenIsChoosable : public RecordingSettingsTest {};

// The chosen quality is never a turned-off one, on screens below and above 1080p, and what a quality is
// shown to record is what the recorder makes of the screen; every size a recording can have stays
// choosable (the screen's own size too, where no quality matches it).
TEST_F(ChosenIsChoosable, TheDefaultIsOnAndEverySizeARecordingCanHaveCanBeChosen)
{
    // A quality above the screen records at the screen's short side, after scaling. At 1440 x 900,
    // 4K, 2K and 1080p would each record at 900, and the lowest of them, 1080p, stays on. At 1512
    // x 982 with scale 2 the short side is 1964, which 4K alone reaches, so 4K stays on. 1080p is
    // the default and stays on even at 1280 x 720, where 720p gives the same size.
    const struct {
        const char* name;
        QSize pixels;
        double scale;
        QStringList items;  // with the default chosen
    } cases[] = {
        {"1440 x 900", {1440, 900}, 1.0,
         {u"4K (2160p) — above your screens [off]"_s, u"2K (1440p) — above your screens [off]"_s,
          u"1080p — records at 900p"_s, u"720p"_s}},
        {"1280 x 720", {1280, 720}, 1.0,
         {u"4K (2160p) — above your screens [off]"_s, u"2K (1440p) — above your screens [off]"_s,
          u"1080p — records at 720p"_s, u"720p"_s}},
        {"800 x 600", {800, 600}, 1.0,
         {u"4K (2160p) — above your screens [off]"_s, u"2K (1440p) — above your screens [off]"_s,
          u"1080p — records at 600p"_s, u"720p — records at 600p"_s}},
        {"1920 x 1080", {1920, 1080}, 1.0,
         {u"4K (2160p) — above your screens [off]"_s, u"2K (1440p) — above your screens [off]"_s, u"1080p"_s,
          u"720p"_s}},
        {"1512 x 982 at scale 2", {1512, 982}, 2.0,
         {u"4K (2160p) — records at 1964p"_s, u"2K (1440p)"_s, u"1080p"_s, u"720p"_s}},
        {"2560 x 1440", {2560, 1440}, 1.0,
         {u"4K (2160p) — above your screens [off]"_s, u"2K (1440p)"_s, u"1080p"_s, u"720p"_s}},
        {"3840 x 2160", {3840, 2160}, 1.0, {u"4K (2160p)"_s, u"2K (1440p)"_s, u"1080p"_s, u"720p"_s}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        screen.displayList = {{1, u"A"_s, QRect(QPoint(0, 0), row.pixels), row.scale, true}};
        // Removing the key brings the default back; otherwise the last choice made on the previous
        // screen would still be stored.
        defaults.remove(u"recording.quality"_s);
        recording().reloadPreferences();
        RecordingSettings* page = showRecordingPage();
        ASSERT_NE(page, nullptr);
        MenuPicker& picker = *page->qualityPicker();
        EXPECT_EQ(recording().quality(), RecordingQuality::Fhd);
        EXPECT_EQ(qualityItems(picker), row.items);
        // Asks for turned-off qualities too, so it gives the sizes the screen allows. For 1440 x
        // 900 these are 900 and 720.
        const auto recordedSides = [&] {
            QSet<int> all;
            for (const RecordingQuality quality : allRecordingQualities)
                all.insert(recording().recordedShortSide(quality));
            return all;
        };
        const QSet<int> possible = recordedSides();
        // Each choice in turn: the chosen one is on and is shown, and every size stays within reach.
        for (const RecordingQuality quality : allRecordingQualities) {
            // The picker's items stand in the order of allRecordingQualities, so one index serves
            // for both the quality and its item.
            const auto index = qsizetype(std::find(allRecordingQualities.begin(), allRecordingQualities.end(), quality)
                                         - allRecordingQualities.begin());
            const MenuPicker::Item item = picker.items().at(index);
            // Asked anew in each round, because which items are on depends on the chosen quality
            // as well as on the screen.
            if (!item.enabled)
                continue;
            choose(picker, item.title);
            ASSERT_EQ(recording().quality(), quality) << item.title.toStdString();
            const MenuPicker::Item chosen = picker.items().at(index);
            EXPECT_TRUE(chosen.enabled) << chosen.title.toStdString();
            EXPECT_EQ(picker.currentText(), chosen.title);
            const int side = recording().recordedShortSide(quality);
            // Title and recorded size must agree both ways: on 1440 x 900, 1080p records at 900
            // and says so, while 720p records at 720 and must not carry the ending.
            EXPECT_EQ(chosen.title.endsWith(u" — records at %1p"_s.arg(side)), side != shortSide(quality))
                << chosen.title.toStdString();
            // Gathers the sizes of the items that are on now. It must equal the set taken before
            // the choices began, so choosing one quality doesn't lock out a size.
            QSet<int> reachable;
            for (qsizetype i = 0; i < picker.items().size(); ++i) {
                if (picker.items().at(i).enabled)
                    reachable.insert(recording().recordedShortSide(allRecordingQualities.at(std::size_t(i))));
            }
            EXPECT_EQ(reachable, possible) << item.title.toStdString();
        }
        closeViews();
    }
}

TEST_F(RecordingSettingsTest, TheCountdownSelectsItsSegmentAndStoresAChosenOne)
{
    // 7 matches no segment and leaves the picker with none raised; -2 counts as no countdown and
    // raises the first, though -2 stays stored.
    const std::pair<int, std::optional<qsizetype>> cases[] = {{0, 0}, {3, 1}, {5, 2}, {10, 3}, {7, std::nullopt},
                                                             {-2, 0}};
    for (const auto& [stored, segment] : cases) {
        SCOPED_TRACE(stored);
        defaults.set(u"recording.countdown"_s, QVariant::fromValue<qint64>(stored));
        recording().reloadPreferences();
        RecordingSettings* page = showRecordingPage();
        ASSERT_NE(page, nullptr);
        SegmentedPicker& picker = *page->countdownPicker();
        EXPECT_EQ(picker.currentIndex(), segment);
        for (qsizetype i = 0; i < picker.items().size(); ++i)
            EXPECT_EQ(picker.segment(i)->isChecked(), segment == i);
        // Showing a value stores nothing.
        EXPECT_EQ(defaults.integer(u"recording.countdown"_s), stored);
        closeViews();
    }
    RecordingSettings* page = showRecordingPage();
    page->countdownPicker()->segment(3)->click();
    EXPECT_EQ(recording().countdownSeconds(), 10);
    EXPECT_EQ(defaults.integer(u"recording.countdown"_s), 10);
    EXPECT_EQ(page->countdownPicker()->currentIndex(), std::optional<qsizetype>(3));
    // Choosing a segment twice keeps it raised.
    for (int click = 0; click < 2; ++click) {
        // The second click is the one that matters: a plain checkable button would drop out again.
        page->countdownPicker()->segment(0)->click();
        EXPECT_EQ(defaults.integer(u"recording.countdown"_s), 0);
        EXPECT_TRUE(page->countdownPicker()->segment(0)->isChecked());
    }
}

TEST_F(RecordingSettingsTest, ChoosingAFolderNamesItAndTurnsDownloadingOn)
{
    const QString start = recording().folder();
    struct Case {
        std::optional<QString> answer;
        bool downloads;
        QString named;
    };
    // The cancelled case comes first, because it expects the name of the starting folder and the
    // later cases change the folder.
    const Case cases[] = {
        {std::nullopt, false, QDir(start).dirName()},
        {root.path() + u"/Demo videos"_s, true, u"Demo videos"_s},
        {u"/"_s, true, u"/"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named.toStdString());
        RecordingSettings* page = showRecordingPage();
        ASSERT_NE(page, nullptr);
        // Undoes the download that an earlier choice turned on, so that a true below comes from
        // this click. It also leaves a stored false for the cancelled case to find.
        recording().setSavesToFile(false);
        const QString before = recording().folder();
        chosenFolder = c.answer;
        page->chooseFolderButton()->click();
        // The chooser opens in the folder in use, so the third case starts from the Demo videos
        // chosen in the second.
        EXPECT_EQ(chooserStarts.last(), before);
        EXPECT_EQ(page->downloadSwitch()->isChecked(), c.downloads);
        EXPECT_EQ(defaults.value(u"recording.download"_s), QVariant(c.downloads));
        EXPECT_EQ(page->downloadRow()->detail(), u"Also save the video to "_s + c.named + u" on this computer."_s);
        closeViews();
    }
    EXPECT_EQ(defaults.string(u"recording.folder"_s), u"/"_s);
}

TEST_F(RecordingSettingsTest, ControlsGoThroughTheirOwnersAndFollowChangesMadeElsewhere)
{
    RecordingSettings* page = showRecordingPage();
    ASSERT_NE(page, nullptr);
    // Each click flips a control from its default, which is why download and camera end up on and
    // the others off.
    for (Switch* control : {page->cursorSwitch(), page->copyLinkSwitch(), page->transcribeSwitch(),
                            page->summarizeSwitch(), page->downloadSwitch(), page->systemAudioSwitch(),
                            page->microphoneSwitch(), page->cameraSwitch()})
        control->click();
    const std::pair<const char*, bool> stored[] = {
        {"recording.showsCursor", false}, {"recording.copy", false},         {"recording.transcribe", false},
        {"recording.summarize", false},   {"recording.download", true},      {"recording.systemAudio", false},
        {"recording.microphone", false},  {"recording.camera", true},
    };
    for (const auto& [key, on] : stored)
        EXPECT_EQ(defaults.value(QString::fromLatin1(key)), QVariant(on)) << key;
    EXPECT_FALSE(recording().showsCursor());
    EXPECT_TRUE(recording().camera());

    // The recording bar's setters, and the account's settings, show at once.
    recording().setSystemAudio(true);
    recording().setCamera(false);
    recording().setCountdown(5);
    // Written straight to the store, past the controller's setters: the two switches follow the
    // stored key without a refresh.
    defaults.set(u"recording.transcribe"_s, true);
    defaults.set(u"recording.summarize"_s, u"yes"_s);  // not a Bool: reads as on
    EXPECT_TRUE(page->systemAudioSwitch()->isChecked());
    EXPECT_FALSE(page->cameraSwitch()->isChecked());
    EXPECT_EQ(page->countdownPicker()->currentIndex(), std::optional<qsizetype>(2));
    EXPECT_TRUE(page->transcribeSwitch()->isChecked());
    EXPECT_TRUE(page->summarizeSwitch()->isChecked());
}

TEST_F(RecordingSettingsTest, WithoutARecordingControllerThePageIsItsTitleAlone)
{
    // recording() isn't called here, so there is no controller, and the view has nothing to show
    // under the title.
    storeSettingsPage(defaults, SettingsPage::Recording);
    SettingsView& view = showView();
    EXPECT_EQ(view.pageTitle(), u"Recording"_s);
    EXPECT_EQ(view.content(), nullptr);
}

}  // namespace
}  // namespace corvane::test
