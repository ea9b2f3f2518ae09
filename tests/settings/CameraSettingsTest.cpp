// The camera page over the fake camera backend and the recording controller that keeps the choice.
#include "SettingsFixture.h"

#include "settings/CameraSettings.h"
#include "ui/MenuPicker.h"

#include <QLabel>
#include <QMenu>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

const Camera deskCamera{u"/dev/video0"_s, u"Desk Camera"_s};
const Camera usbCamera{u"/dev/video2"_s, u"USB Camera"_s};
const QString cameraIDKey = u"recording.cameraID"_s;

class CameraSettingsTest : public SettingsFixture {
protected:
    // The page once the screen has read the camera list.
    CameraSettings* showCameraPage()
    {
        recording();
        storeSettingsPage(defaults, SettingsPage::Camera);
        SettingsView& view = showView();
        settleView();
        return qobject_cast<CameraSettings*>(view.content());
    }

    static QStringList titles(const MenuPicker& picker)
    {
        QStringList shown;
        for (const MenuPicker::Item& item : picker.items())
            shown << (item.isSeparator() ? u"-"_s : item.title);
        return shown;
    }
};

TEST_F(CameraSettingsTest, ListsTheSystemDefaultThenEachCameraAndStoresTheChoice)
{
    cameras.list = {deskCamera, usbCamera};
    cameras.defaultCamera = usbCamera;
    CameraSettings* page = showCameraPage();
    ASSERT_NE(page, nullptr);
    MenuPicker& picker = *page->picker();
    EXPECT_EQ(titles(picker), (QStringList{u"System default (USB Camera)"_s, u"-"_s, u"Desk Camera"_s, u"USB Camera"_s}));
    EXPECT_EQ(picker.currentText(), u"System default (USB Camera)"_s);

    choose(picker, u"Desk Camera"_s);
    EXPECT_EQ(recording().cameraID(), deskCamera.id);
    EXPECT_EQ(defaults.string(cameraIDKey), deskCamera.id);
    EXPECT_EQ(picker.currentText(), u"Desk Camera"_s);
    // The recording bar's choice shows at once.
    recording().setCameraID(usbCamera.id);
    EXPECT_EQ(picker.currentText(), u"USB Camera"_s);
    choose(picker, u"System default (USB Camera)"_s);
    EXPECT_EQ(recording().cameraID(), std::nullopt);
    EXPECT_FALSE(defaults.contains(cameraIDKey));
}

// With no camera at all the page says so in the picker's place, in the words of the Permissions page;
// with one, the picker is there and the words are not.
TEST_F(CameraSettingsTest, WithoutACameraThePageSaysSoAsThePermissionsPageDoes)
{
    struct Case {
        QList<Camera> list;
        std::optional<Camera> systemDefault;
        bool found;
    };
    const Case cases[] = {
        {{}, std::nullopt, false},
        {{deskCamera}, std::nullopt, true},
        {{}, usbCamera, true},
        {{deskCamera, usbCamera}, usbCamera, true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.list.size());
        cameras.list = test.list;
        cameras.defaultCamera = test.systemDefault;
        CameraSettings* page = showCameraPage();
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->absentLabel()->isVisibleTo(page), !test.found);
        EXPECT_EQ(page->picker()->isVisibleTo(page), test.found);
        EXPECT_EQ(page->absentLabel()->text(), u"No camera found"_s);

        // The Permissions page of the same screen, on the same state.
        storeSettingsPage(defaults, SettingsPage::Permissions);
        SettingsView& view = showView();
        settleView();
        QStringList shown;
        for (const QLabel* label : view.content()->findChildren<QLabel*>())
            if (label->isVisibleTo(view.content()))
                shown << label->text();
        EXPECT_EQ(shown.contains(u"No camera found"_s), !test.found) << shown.join(u" | "_s).toStdString();
    }
}

TEST_F(CameraSettingsTest, WithoutCamerasThePickerKeepsOnlyTheSystemDefault)
{
    CameraSettings* page = showCameraPage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(titles(*page->picker()), (QStringList{u"System default"_s, u"-"_s}));
    EXPECT_EQ(page->picker()->currentIndex(), 0);
}

// An unplugged camera: recordings use the system's default, and so does the picker; the stored choice
// stays until the user picks.
TEST_F(CameraSettingsTest, AStoredCameraThatIsNotListedShowsTheSystemDefault)
{
    cameras.list = {deskCamera};
    cameras.defaultCamera = deskCamera;
    defaults.set(cameraIDKey, usbCamera.id);
    CameraSettings* page = showCameraPage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->picker()->currentIndex(), 0);
    EXPECT_EQ(page->picker()->currentText(), u"System default (Desk Camera)"_s);
    EXPECT_EQ(defaults.string(cameraIDKey), usbCamera.id);
    EXPECT_EQ(recording().cameraID(), usbCamera.id);
}

TEST_F(CameraSettingsTest, WithoutARecordingControllerThePageIsItsTitleAlone)
{
    storeSettingsPage(defaults, SettingsPage::Camera);
    SettingsView& view = showView();
    EXPECT_EQ(view.pageTitle(), u"Camera"_s);
    EXPECT_EQ(view.content(), nullptr);
}

}  // namespace
}  // namespace corvane::test
