// The privacy page: both switches go through the window rule, which stores them and acts on the windows.
#include "SettingsFixture.h"

#include "settings/PrivacySettings.h"
#include "settings/SettingRow.h"
#include "settings/SettingsGroup.h"
#include "ui/Switch.h"

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

// Drives the privacy page's two switches against ScreenSharePrivacy, with plain widgets as the
// main window and a floating one. A click has to reach three places: the stored setting, the state
// of the windows and the switch itself. Changes from the account come the other way, from the
// stored settings to the switches. The last test holds the page's wording.
class PrivacySettingsTest : public SettingsFixture {
protected:
    PrivacySettings& showPrivacy()
    {
        storeSettingsPage(defaults, SettingsPage::Privacy);
        SettingsView& view = showView();
        auto* page = qobject_cast<PrivacySettings*>(view.content());
        EXPECT_NE(page, nullptr);
        return *page;
    }
};

TEST_F(PrivacySettingsTest, BothSwitchesGoThroughTheWindowRule)
{
    QWidget main;
    // Registration is what tells the two windows apart: main follows the main window's switch,
    // while panel, which isn't registered, follows the one for floating windows.
    ScreenSharePrivacy::registerMainWindow(&main);
    main.show();
    QWidget panel;  // one of the floating windows
    panel.show();

    PrivacySettings& page = showPrivacy();
    // A fresh install: the floating windows hidden, the main window not.
    EXPECT_TRUE(page.hideWidgetsSwitch()->isChecked());
    EXPECT_FALSE(page.hideMainWindowSwitch()->isChecked());
    EXPECT_EQ(ScreenSharePrivacy::sharingType(&panel), ScreenSharePrivacy::SharingType::None);
    // The list holds the main window's id as long as that window isn't hidden; turning its switch
    // on below empties the list.
    EXPECT_EQ(ScreenSharePrivacy::mainWindowIDs(), QList<std::uint32_t>{std::uint32_t(main.winId())});

    QTest::mouseClick(page.hideWidgetsSwitch(), Qt::LeftButton);
    // Shows that the click stored a real Bool; reading with boolValue could hide a missing key
    // behind its fallback.
    EXPECT_EQ(defaults.kind(u"hideFromScreenSharing"_s), Defaults::Kind::Bool);
    EXPECT_FALSE(ScreenSharePrivacy::isHidden());
    EXPECT_EQ(ScreenSharePrivacy::sharingType(&panel), ScreenSharePrivacy::SharingType::ReadOnly);
    EXPECT_FALSE(page.hideWidgetsSwitch()->isChecked());

    QTest::mouseClick(page.hideMainWindowSwitch(), Qt::LeftButton);
    // The fallback is the opposite of the expected value, here false and further down true, so a
    // missing key fails the check.
    EXPECT_TRUE(defaults.boolValue(u"hideMainWindow"_s, false));
    EXPECT_TRUE(ScreenSharePrivacy::mainWindowIDs().isEmpty());
    EXPECT_EQ(ScreenSharePrivacy::sharingType(&main), ScreenSharePrivacy::SharingType::None);
    EXPECT_TRUE(page.hideMainWindowSwitch()->isChecked());

    QTest::mouseClick(page.hideMainWindowSwitch(), Qt::LeftButton);
    EXPECT_FALSE(defaults.boolValue(u"hideMainWindow"_s, true));
    EXPECT_EQ(ScreenSharePrivacy::mainWindowIDs(), QList<std::uint32_t>{std::uint32_t(main.winId())});
}

// Settings from the account reach the switches with the screen's refresh.
TEST_F(PrivacySettingsTest, ARemoteChangeShowsAfterTheRefresh)
{
    PrivacySettings& page = showPrivacy();
    defaults.set(u"hideFromScreenSharing"_s, false);
    defaults.set(u"hideMainWindow"_s, true);
    // The signal comes after both values are in place, so a single refresh has to bring both
    // switches up to date.
    Q_EMIT settingsSync.preferencesChangedRemotely();
    EXPECT_FALSE(page.hideWidgetsSwitch()->isChecked());
    EXPECT_TRUE(page.hideMainWindowSwitch()->isChecked());
}

// Linux cannot keep a window out of other programs' captures: the texts say only what is true.
TEST_F(PrivacySettingsTest, TheTextsPromiseOnlyTheApplicationsOwnCaptures)
{
    PrivacySettings& page = showPrivacy();
    QStringList details;
    // The details are collected in child order, so the expected list also fixes that the floating
    // windows come before the main window.
    for (const SettingRow* row : page.findChildren<SettingRow*>())
        details << row->detail();
    EXPECT_EQ(details, (QStringList{u"They stay on your screen, but don't show up in Corvane's own screenshots and "
                                    "recordings. Other apps that capture or share your screen still see them."_s,
                                    u"This window, with your dictations, ideas and notes. Off by default: it shows up "
                                    "like any other app."_s}));
    const auto* group = page.findChild<SettingsGroup*>();
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->footer(),
              u"Both only change what Corvane's own screenshots and recordings capture: on your screen, everything "
              "stays. The recording bar never shows up, and the camera bubble always does."_s);
}

}  // namespace
}  // namespace corvane::test
