// The screenshot page over the screenshot controller, its folder chooser answered by the test.
#include "SettingsFixture.h"

#include "settings/ScreenshotSettings.h"
#include "settings/SettingRow.h"
#include "ui/CorvaneButton.h"
#include "ui/Switch.h"

#include <QDir>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

// Checks the screenshot page against the screenshot controller in both directions: a click on a
// switch has to reach the controller and the stored defaults, and a change at the controller has
// to reach the switch. Choosing a folder does two things at once, naming the folder in the row and
// turning downloading on. showScreenshotPage brings the controller into being before the view, and
// the last test leaves that step out.
class ScreenshotSettingsTest : public SettingsFixture {
protected:
    ScreenshotSettings* showScreenshotPage()
    {
        capture();
        storeSettingsPage(defaults, SettingsPage::Screenshot);
        return qobject_cast<ScreenshotSettings*>(showView().content());
    }
};

TEST_F(ScreenshotSettingsTest, AFreshInstallCopiesAndDoesNotDownload)
{
    ScreenshotSettings* page = showScreenshotPage();
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->copySwitch()->isChecked());
    EXPECT_FALSE(page->downloadSwitch()->isChecked());
    EXPECT_EQ(page->downloadRow()->title(), u"Download automatically"_s);
    // The folder's name is computed, as the system's screenshot folder can differ from computer to
    // computer.
    EXPECT_EQ(page->downloadRow()->detail(),
              u"Every screenshot is saved to your account. Turn this on to also save a copy to "_s
                  + QDir(CaptureController::systemScreenshotFolder()).dirName() + u" on this computer."_s);
    // The button stands before the switch.
    EXPECT_EQ(page->downloadRow()->controls(), (QList<QWidget*>{page->chooseFolderButton(), page->downloadSwitch()}));
    EXPECT_EQ(page->chooseFolderButton()->style().kind, CorvaneButtonStyle::Kind::Secondary);
    EXPECT_EQ(page->chooseFolderButton()->style().size, CorvaneButtonStyle::Size::Small);
}

TEST_F(ScreenshotSettingsTest, TheSwitchesGoThroughTheControllerAndFollowIt)
{
    ScreenshotSettings* page = showScreenshotPage();
    ASSERT_NE(page, nullptr);
    // On a fresh install copying is on and downloading off, so one click on each turns them the
    // other way round.
    page->copySwitch()->click();
    page->downloadSwitch()->click();
    EXPECT_FALSE(capture().copiesToClipboard());
    EXPECT_TRUE(capture().savesToFile());
    EXPECT_EQ(defaults.value(u"capture.copy"_s), QVariant(false));
    EXPECT_EQ(defaults.value(u"capture.download"_s), QVariant(true));
    // A change made elsewhere shows at once.
    capture().setCopiesToClipboard(true);
    capture().setSavesToFile(false);
    EXPECT_TRUE(page->copySwitch()->isChecked());
    EXPECT_FALSE(page->downloadSwitch()->isChecked());
}

TEST_F(ScreenshotSettingsTest, ChoosingAFolderNamesItAndTurnsDownloadingOn)
{
    const QString start = capture().folder();
    struct Case {
        std::optional<QString> answer;
        bool downloads;
        QString named;
    };
    // Order matters: the cancelled case expects the starting folder's name, and the later cases
    // replace that folder.
    const Case cases[] = {
        {std::nullopt, false, QDir(start).dirName()},  // cancelled: nothing changes
        {root.path() + u"/Shots of the week"_s, true, u"Shots of the week"_s},
        {u"/"_s, true, u"/"_s},  // the root has no last component
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named.toStdString());
        ScreenshotSettings* page = showScreenshotPage();
        ASSERT_NE(page, nullptr);
        // Downloading starts off in each case, so a true afterwards comes from the choice and not
        // from the case before.
        capture().setSavesToFile(false);
        const QString before = capture().folder();
        chosenFolder = c.answer;
        page->chooseFolderButton()->click();
        EXPECT_EQ(chooserStarts.last(), before);
        EXPECT_EQ(page->downloadSwitch()->isChecked(), c.downloads);
        EXPECT_EQ(defaults.value(u"capture.download"_s), QVariant(c.downloads));
        EXPECT_TRUE(page->downloadRow()->detail().endsWith(u" to "_s + c.named + u" on this computer."_s))
            << page->downloadRow()->detail().toStdString();
        // A chosen folder is compared in its cleaned form, while a cancelled chooser must leave
        // the folder as it was.
        EXPECT_EQ(capture().folder(), c.answer ? QDir::cleanPath(*c.answer) : before);
        closeViews();
    }
    EXPECT_EQ(defaults.string(u"capture.folder"_s), u"/"_s);
}

TEST_F(ScreenshotSettingsTest, WithoutAScreenshotControllerThePageIsItsTitleAlone)
{
    // Without a call to capture() there is no controller, so content() is null while the title is
    // still there.
    storeSettingsPage(defaults, SettingsPage::Screenshot);
    SettingsView& view = showView();
    EXPECT_EQ(view.pageTitle(), u"Screenshot"_s);
    EXPECT_EQ(view.content(), nullptr);
}

}  // namespace
}  // namespace corvane::test
