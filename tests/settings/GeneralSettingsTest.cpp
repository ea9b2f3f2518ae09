// The general page over the real autostart entry (in a temporary config folder) and the real taskbar
// rule.
#include "SettingsFixture.h"

#include "app/AppPresence.h"
#include "settings/GeneralSettings.h"
#include "settings/SettingsGroup.h"
#include "ui/MenuPicker.h"
#include "ui/Switch.h"

#include <QFileInfo>
#include <QMenu>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

// These tests click through the general page while its login and taskbar hooks call the real
// AppPresence, then compare the switches with the autostart file, the stored defaults and a real
// window. The constructor points XDG_CONFIG_HOME at a temporary folder before a page exists, so
// the entry is written there, and the destructor puts the old value back. The hooks are installed
// through configureSettings, which therefore has to be set before the view is shown.
class GeneralSettingsTest : public SettingsFixture {
protected:
    // The old value is read in the initializer list, before the body overwrites the variable; the
    // temporary folder also exists by then.
    GeneralSettingsTest() : m_previousConfig(qgetenv("XDG_CONFIG_HOME"))
    {
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
        configureSettings = [this](SettingsEnvironment& settings) {
            settings.launchesAtLogin = [] { return AppPresence::launchesAtLogin(); };
            settings.setLaunchesAtLogin = [](bool on) { return AppPresence::setLaunchesAtLogin(on); };
            settings.applyDock = [this] { AppPresence::applyDock(defaults); };
        };
    }
    ~GeneralSettingsTest() override
    {
        // The taskbar test registers a window that is local to its body and already destroyed
        // here, so the pointer is cleared.
        AppPresence::setMainWindow(nullptr);
        qputenv("XDG_CONFIG_HOME", m_previousConfig);
    }

    GeneralSettings& showGeneral()
    {
        storeSettingsPage(defaults, SettingsPage::General);
        SettingsView& view = showView();
        auto* page = qobject_cast<GeneralSettings*>(view.content());
        EXPECT_NE(page, nullptr);
        return *page;
    }

    QTemporaryDir config;

private:
    QByteArray m_previousConfig;
};

TEST_F(GeneralSettingsTest, AFreshInstallShowsTheDefaults)
{
    GeneralSettings& page = showGeneral();
    EXPECT_FALSE(page.loginSwitch()->isChecked());
    EXPECT_FALSE(page.taskbarSwitch()->isChecked());
    EXPECT_EQ(page.mediaPicker()->currentText(), u"Keep playing"_s);
    EXPECT_EQ(page.systemGroup()->footer(), std::nullopt);
}

// The switch shows what the autostart folder holds after each change; a failure says why until a later
// change succeeds.
TEST_F(GeneralSettingsTest, TheLoginSwitchWritesTheAutostartEntryAndShowsAFailure)
{
    GeneralSettings& page = showGeneral();
    const QString entry = AppPresence::autostartPath();
    // Stops before the first click if the entry would land outside the temporary folder, where the
    // test would change the user's own autostart.
    ASSERT_TRUE(entry.startsWith(config.path()));
    QTest::mouseClick(page.loginSwitch(), Qt::LeftButton);
    EXPECT_TRUE(QFileInfo::exists(entry));
    EXPECT_TRUE(page.loginSwitch()->isChecked());
    QTest::mouseClick(page.loginSwitch(), Qt::LeftButton);
    EXPECT_FALSE(QFileInfo::exists(entry));
    EXPECT_FALSE(page.loginSwitch()->isChecked());

    // A plain file where the folder should be: no folder can be made, whoever runs the test.
    const QString folder = QFileInfo(entry).absolutePath();
    ASSERT_TRUE(QDir(folder).removeRecursively());
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Called directly first to learn the expected message, so the test doesn't repeat its wording.
    // An empty result would mean success.
    const std::optional<QString> failure = AppPresence::setLaunchesAtLogin(true);
    ASSERT_TRUE(failure.has_value());
    QTest::mouseClick(page.loginSwitch(), Qt::LeftButton);
    // The click asked for on, but no entry could be written, so the switch goes back to off.
    EXPECT_FALSE(page.loginSwitch()->isChecked());
    EXPECT_EQ(page.systemGroup()->footer(), failure);

    // With the plain file gone the folder can be made again, and the next click both writes the
    // entry and clears the message.
    ASSERT_TRUE(QFile::remove(folder));
    QTest::mouseClick(page.loginSwitch(), Qt::LeftButton);
    EXPECT_TRUE(page.loginSwitch()->isChecked());
    EXPECT_TRUE(QFileInfo::exists(entry));
    EXPECT_EQ(page.systemGroup()->footer(), std::nullopt);
}

TEST_F(GeneralSettingsTest, TheTaskbarSwitchStoresItsKeyAndAppliesIt)
{
    QWidget window;
    AppPresence::setMainWindow(&window);
    window.show();
    GeneralSettings& page = showGeneral();
    // Each click flips the switch, which starts off, so true has to come first.
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on);
        QTest::mouseClick(page.taskbarSwitch(), Qt::LeftButton);
        EXPECT_EQ(defaults.kind(SettingsState::showInDockKey), Defaults::Kind::Bool);
        // The fallback is the opposite of the expected value: with on true, a missing key would
        // read as false and fail.
        EXPECT_EQ(defaults.boolValue(SettingsState::showInDockKey, !on), on);
        EXPECT_EQ(page.taskbarSwitch()->isChecked(), on);
        // A tool window gets no taskbar entry.
        EXPECT_EQ(window.windowFlags().testFlag(Qt::Tool), !on);
        // Qt hides a widget when its window flags change, so applying the setting has to show the
        // window again.
        EXPECT_TRUE(window.isVisible());
    }
}

TEST_F(GeneralSettingsTest, TheMusicPickerStoresMuteOrNothingAndReadsTheOlderPauseAsMute)
{
    GeneralSettings& page = showGeneral();
    choose(*page.mediaPicker(), u"Mute"_s);
    EXPECT_EQ(defaults.string(mediaWhileDictatingKey), u"mute"_s);
    EXPECT_EQ(page.mediaPicker()->currentText(), u"Mute"_s);
    choose(*page.mediaPicker(), u"Keep playing"_s);
    // Keeping the music playing is stored as a word of its own; the key is not removed.
    EXPECT_EQ(defaults.string(mediaWhileDictatingKey), u"nothing"_s);
    EXPECT_EQ(page.mediaPicker()->currentText(), u"Keep playing"_s);

    // From the account, seen with the screen's refresh; an older client's "pause" means mute.
    defaults.set(mediaWhileDictatingKey, u"pause"_s);
    // Writing to the defaults alone is not what refreshes the page here; this signal stands for
    // the account's change arriving.
    Q_EMIT settingsSync.preferencesChangedRemotely();
    EXPECT_EQ(page.mediaPicker()->currentText(), u"Mute"_s);
    // Showing "pause" as Mute is only a reading: the stored word stays until the user picks
    // something.
    EXPECT_EQ(defaults.string(mediaWhileDictatingKey), u"pause"_s);
}

}  // namespace
}  // namespace corvane::test
