/*
 * Drives the settings screen through the shared fixture and checks what it shows, stores and
 * reads: the open page, the selected and badged navigation items, the permission and camera reads,
 * and the place of the content column. A test changes a fake or the stored defaults, triggers a
 * read by showing the screen, calling refresh() or emitting an application signal, and compares
 * the result. Loops that build a new screen for each case close the previous one first, because
 * the stored page and the window size are taken up when a screen is shown.
 */
#include "SettingsFixture.h"

#include "app/AppRouter.h"
#include "app/RootView.h"
#include "settings/SettingsNavItem.h"
#include "support/TitledPage.h"

#include <QScrollArea>
#include <QSignalSpy>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

class SettingsViewTest : public SettingsFixture {};

// Gives the raw names of the badged items in navigation order. Comparing with a one-element list
// therefore also proves that no other item has a badge.
QStringList badged(const SettingsView& view)
{
    QStringList pages;
    for (SettingsNavItem* item : view.navItems()) {
        if (item->needsAttention())
            pages.append(rawValue(item->page()));
    }
    return pages;
}

// Same form as badged(): a comparison with one name fails both when nothing is selected and when
// the old item stays selected beside the new one.
QStringList selected(const SettingsView& view)
{
    QStringList pages;
    for (SettingsNavItem* item : view.navItems()) {
        if (item->isSelected())
            pages.append(rawValue(item->page()));
    }
    return pages;
}

TEST_F(SettingsViewTest, OpensOnThePageLastPickedAlsoAfterARelaunch)
{
    SettingsView& first = showView();
    EXPECT_EQ(first.page(), SettingsPage::General);
    EXPECT_EQ(first.pageTitle(), u"General"_s);
    EXPECT_EQ(selected(first), QStringList{u"general"_s});
    // The check after this click opens a second Defaults on the same file, so a value held only in
    // the fixture's object would not pass.
    QTest::mouseClick(first.navItem(SettingsPage::Recording), Qt::LeftButton);
    // Stored at once, not when the screen goes.
    EXPECT_EQ(Defaults(defaults.filePath()).string(settingsPageKey), u"recording"_s);
    EXPECT_EQ(first.pageTitle(), u"Recording"_s);
    EXPECT_EQ(selected(first), QStringList{u"recording"_s});
    closeViews();

    // The next launch reads the file afresh.
    Defaults relaunched(defaults.filePath());
    // Everything but the defaults comes from the fixture's environment, so the page can reach the
    // second screen only through the file. That screen is built but never shown, which means
    // construction alone has to apply the stored page.
    SettingsEnvironment settings = environment();
    SettingsView second({relaunched, settings.clock, settings.coordinator, settings.account, settings.sync,
                         settings.auth, settings.shareBase});
    EXPECT_EQ(second.page(), SettingsPage::Recording);
    EXPECT_EQ(selected(second), QStringList{u"recording"_s});
}

TEST_F(SettingsViewTest, AStoredValueThatNamesNoPageShowsGeneralAndStaysUntilAPick)
{
    for (const QVariant& stored : {QVariant(u"General"_s), QVariant(qint64(3))}) {
        SCOPED_TRACE(stored.toString().toStdString());
        ASSERT_TRUE(defaults.set(settingsPageKey, stored));
        SettingsView& view = showView();
        EXPECT_EQ(view.page(), SettingsPage::General);
        EXPECT_EQ(selected(view), QStringList{u"general"_s});
        // Falling back to General must not write General: the unusable value is still there until
        // the click below replaces it.
        EXPECT_EQ(defaults.value(settingsPageKey), stored);
        view.navItem(SettingsPage::Account)->click();
        EXPECT_EQ(defaults.value(settingsPageKey), QVariant(u"account"_s));
        // The next case needs a new screen, since one that is already open ignores a stored value
        // that names no page.
        closeViews();
    }
}

TEST_F(SettingsViewTest, StoringThePageFromOutsideShowsIt)
{
    SettingsView& view = showView();
    // Attached once the screen is up, so only the store below is counted. No event loop runs
    // between the store and the checks, so the screen has to follow at once.
    QSignalSpy changed(&view, &SettingsView::pageChanged);
    storeSettingsPage(defaults, SettingsPage::Notetaker);
    EXPECT_EQ(view.page(), SettingsPage::Notetaker);
    EXPECT_EQ(changed.count(), 1);
    // An open screen keeps its current page here; only a newly built one falls back to General.
    defaults.set(settingsPageKey, u"nonsense"_s);
    EXPECT_EQ(view.page(), SettingsPage::Notetaker);
}

TEST_F(SettingsViewTest, ShowingActivatingAndRemoteSettingsEachReReadThePermissionsOnce)
{
    // The application is already in front, so showing the screen is the one trigger: the platform
    // otherwise makes it active on the first window, when it pleases.
    QWidget front;
    front.show();
    front.activateWindow();
    QTRY_COMPARE(qApp->applicationState(), Qt::ApplicationActive);
    // Lets the activation's pending work finish before the counters are taken, so that it isn't
    // counted as a read by the screen.
    settleView();
    loginReads = 0;
    // The probe's and the permissions' counters keep running, so the checks use differences from
    // these starting values.
    const int checksBefore = probe.silentChecks;
    const int audioBefore = permissions.systemAudioReads;
    SettingsView& view = showView();
    EXPECT_EQ(probe.silentChecks - checksBefore, 1);
    EXPECT_EQ(permissions.systemAudioReads - audioBefore, 1);
    EXPECT_EQ(loginReads, 2);  // built, then shown

    // The Dock choice changed behind the screen's back is not re-read; the login item is.
    defaults.set(u"showInDock"_s, true);
    loginItem = true;
    const struct {
        const char* trigger;
        std::function<void()> fire;
    } triggers[] = {
        {"active", [] { Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive); }},
        {"remote settings", [this] { Q_EMIT settingsSync.preferencesChangedRemotely(); }},
    };
    // Only the first trigger can show through launchesAtLogin() that the login item was read
    // again. At the second the value is already true, and the counters carry the proof.
    for (const auto& [trigger, fire] : triggers) {
        SCOPED_TRACE(trigger);
        const int checks = probe.silentChecks;
        const int audioReads = permissions.systemAudioReads;
        fire();
        EXPECT_EQ(probe.silentChecks - checks, 1);
        EXPECT_EQ(permissions.systemAudioReads - audioReads, 1);
        EXPECT_FALSE(view.state().showsInDock());
        EXPECT_TRUE(view.state().launchesAtLogin());
    }
    // Becoming inactive reads nothing.
    const int checks = probe.silentChecks;
    Q_EMIT qApp->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_EQ(probe.silentChecks, checks);
}

TEST_F(SettingsViewTest, OnlyThePermissionsItemCarriesTheBadge)
{
    SettingsView& view = showView();
    EXPECT_TRUE(badged(view).isEmpty());

    // Revoked in the system, seen when the application comes back to the front.
    probe.microphone = PlatformProbe::MicrophoneStatus::Denied;
    Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_EQ(badged(view), QStringList{u"permissions"_s});
    probe.microphone = PlatformProbe::MicrophoneStatus::Authorized;
    view.refresh();
    EXPECT_TRUE(badged(view).isEmpty());

    // Unknown is not a refusal: system audio raises the badge only once it is Denied.
    permissions.systemAudio = SystemAudioPermission::Unknown;
    view.refresh();
    EXPECT_TRUE(badged(view).isEmpty());
    permissions.systemAudio = SystemAudioPermission::Denied;
    view.refresh();
    EXPECT_EQ(badged(view), QStringList{u"permissions"_s});
    // Put back without a refresh; the coordinator's flag below is then the one permission still
    // missing.
    permissions.systemAudio = SystemAudioPermission::Granted;

    // The flag alone, from wherever it changes, moves the badge.
    probe.trusted = false;
    // view.refresh() is left out on purpose: the badge has to follow the coordinator's own change.
    coordinator().refreshPermissions();
    EXPECT_EQ(badged(view), QStringList{u"permissions"_s});
}

// Camera access matters only while screen recordings use the camera: the badge follows the recording
// controller's flag as it changes, and without a recording controller the camera never counts.
TEST_F(SettingsViewTest, TheCameraCountsOnlyWhileRecordingsUseIt)
{
    const Camera desk{u"/dev/video0"_s, u"Desk Camera"_s};
    cameras.list = {desk};
    cameras.defaultCamera = desk;
    cameras.refused = {desk.id};
    {
        // The default camera is refused, so cameraGranted() is false, yet no badge appears because
        // nothing records with it.
        SettingsView& alone = showView();
        EXPECT_FALSE(alone.state().cameraGranted());
        EXPECT_TRUE(badged(alone).isEmpty());
        closeViews();
    }
    // The controller comes after the first screen is closed, so the two screens cover the cases
    // without and with one. With its camera flag still off, the refusal again gives no badge.
    RecordingController& recordings = recording();
    SettingsView& view = showView();
    EXPECT_TRUE(badged(view).isEmpty());
    recordings.setCamera(true);
    EXPECT_EQ(badged(view), QStringList{u"permissions"_s});
    // Allowed in the system, seen on the next activation.
    cameras.refused.clear();
    Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_TRUE(badged(view).isEmpty());
    // Refused once more so that the badge is up when the flag goes off; otherwise the last check
    // would pass without the flag doing anything.
    cameras.refused = {desk.id};
    view.refresh();
    EXPECT_EQ(badged(view), QStringList{u"permissions"_s});
    recordings.setCamera(false);
    EXPECT_TRUE(badged(view).isEmpty());
}

TEST_F(SettingsViewTest, CameraAccessIsTheDefaultCamerasElseTheFirstOnes)
{
    const Camera desk{u"/dev/video0"_s, u"Desk Camera"_s};
    const Camera usb{u"/dev/video2"_s, u"USB Camera"_s};
    // The refused set holds camera ids. With usb as default and desk refused, access is granted
    // although desk is first in the list; take the default away and the same refusal gives false.
    // An empty list counts as granted, so a machine without a camera has nothing to complain
    // about.
    const struct {
        const char* name;
        QList<Camera> list;
        std::optional<Camera> fallback;
        QSet<QString> refused;
        bool granted;
    } cases[] = {
        {"no camera at all", {}, std::nullopt, {}, true},
        {"default refused", {desk, usb}, usb, {usb.id}, false},
        {"default allowed, first refused", {desk, usb}, usb, {desk.id}, true},
        {"no default, first refused", {desk, usb}, std::nullopt, {desk.id}, false},
        {"no default, first allowed", {desk, usb}, std::nullopt, {usb.id}, true},
    };
    SettingsView& view = showView();
    for (const auto& [name, list, fallback, refused, granted] : cases) {
        SCOPED_TRACE(name);
        cameras.list = list;
        cameras.defaultCamera = fallback;
        cameras.refused = refused;
        view.refresh();
        EXPECT_EQ(view.state().cameraGranted(), granted);
    }
}

TEST_F(SettingsViewTest, TheCameraListIsReadEachTimeTheCameraPageOpensAndOnlyThen)
{
    cameras.list = {{u"/dev/video0"_s, u"Desk Camera"_s}};
    cameras.defaultCamera = cameras.list.first();
    SettingsView& view = showView();
    view.setPage(SettingsPage::Microphone);
    settleView();
    // Neither showing the screen nor opening the microphone page may list the cameras.
    EXPECT_EQ(view.state().cameraReads(), 0);
    view.setPage(SettingsPage::Camera);
    settleView();
    EXPECT_EQ(view.state().cameraReads(), 1);
    EXPECT_EQ(view.state().cameras(), cameras.list);
    EXPECT_EQ(view.state().defaultCamera(), cameras.defaultCamera);
    view.setPage(SettingsPage::General);
    // A refresh away from the camera page leaves the count at 1, although it does read camera
    // access again.
    view.refresh();
    settleView();
    EXPECT_EQ(view.state().cameraReads(), 1);
    cameras.list.append({u"/dev/video2"_s, u"USB Camera"_s});
    view.setPage(SettingsPage::Camera);
    settleView();
    EXPECT_EQ(view.state().cameraReads(), 2);
    EXPECT_EQ(view.state().cameras().size(), 2);
}

// Leaving the screen while a shortcut is being recorded gives the keyboard back: the recorder ends as
// with Escape, whichever way the screen goes.
TEST_F(SettingsViewTest, LeavingTheScreenEndsAShortcutRecording)
{
    // Declared before the window, so the window and the RootView it owns are destroyed before the
    // router they use.
    AppRouter router;
    router.setSection(AppSection::Settings);
    RootEnvironment rootEnvironment;
    rootEnvironment.pages = [this](AppSection section, QWidget* parent) -> QWidget* {
        if (section == AppSection::Settings)
            return new SettingsView(environment(), parent);
        return test::titledPage(section, parent);
    };
    QWidget window;
    auto* root = new RootView(router, rootEnvironment, &window);
    window.resize(1100, 760);
    root->resize(window.size());
    window.show();
    settleView();
    ASSERT_TRUE(coordinator().accessibilityGranted());  // the screen's refresh started the listener

    const struct {
        const char* way;
        std::function<void()> leave;
        std::function<void()> comeBack;
    } ways[] = {
        {"another section", [&] { router.setSection(AppSection::Dictation); },
         [&] { router.setSection(AppSection::Settings); }},
        {"the window closed to the tray", [&] { window.hide(); }, [&] { window.show(); }},
    };
    for (const auto& [way, leave, comeBack] : ways) {
        SCOPED_TRACE(way);
        // Each round needs the settings screen back in place, which is the work of the previous
        // round's comeBack().
        ASSERT_TRUE(qobject_cast<SettingsView*>(root->page()));
        coordinator().recordShortcut(ShortcutAction::Idea);
        // These two preconditions give the checks after leave() their meaning: without a running
        // recording they would pass on their own.
        ASSERT_EQ(coordinator().recordingAction(), ShortcutAction::Idea);
        ASSERT_TRUE(tap->capturesKeyboard);
        leave();
        settleView();
        EXPECT_FALSE(coordinator().hotkey().isRecording());
        EXPECT_EQ(coordinator().recordingAction(), std::nullopt);
        EXPECT_FALSE(tap->capturesKeyboard);
        EXPECT_EQ(coordinator().shortcuts().at(ShortcutAction::Idea), defaultShortcut(ShortcutAction::Idea));
        comeBack();
        settleView();
    }

    // Without a recording, leaving changes nothing the shortcuts page shows.
    QSignalSpy recording(&coordinator(), &InvocationCoordinator::recordingActionChanged);
    QSignalSpy conflict(&coordinator(), &InvocationCoordinator::shortcutConflictChanged);
    // Both ways out are taken in a row while the spies listen, so ending a recording that doesn't
    // exist must emit nothing.
    window.hide();
    router.setSection(AppSection::Dictation);
    settleView();
    EXPECT_EQ(recording.count(), 0);
    EXPECT_EQ(conflict.count(), 0);
}

TEST_F(SettingsViewTest, TheContentColumnStaysAtTheLeftAndAtMost720Wide)
{
    // 700 leaves the column less than its maximum once the navigation is taken off, while 1600
    // leaves more, so there the limit has to hold and the spare room has to stay on the right.
    for (const int width : {700, 1600}) {
        SCOPED_TRACE(width);
        SettingsView& view = showView({width, 700});
        const QRect column = view.contentColumn()->geometry();
        // geometry() is relative to the parent widget, so the position is mapped into the screen's
        // coordinates. The expected x leaves one pixel between navigation and column.
        const QPoint topLeft = view.contentColumn()->mapTo(&view, QPoint(0, 0));
        EXPECT_LE(column.width(), SettingsView::contentMaximumWidth);
        EXPECT_EQ(topLeft.x(), SettingsView::navigationWidth + 1);
        EXPECT_EQ(topLeft.y(), 0);
        EXPECT_EQ(view.navigation()->width(), SettingsView::navigationWidth);
        closeViews();
    }
}

}  // namespace
}  // namespace corvane::test
