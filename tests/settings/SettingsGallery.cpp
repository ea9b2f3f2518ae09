// The settings screen drawn offscreen in both appearances at two window widths, saved as PNG files for
// a person to look at (build/tests/settings/renders).
#include "SettingsFixture.h"

#include "app/Sidebar.h"
#include "backend/SessionFixtures.h"
#include "settings/AccountSettings.h"
#include "settings/MCPLogo.h"
#include "settings/MCPSettings.h"
#include "settings/MicrophoneSettings.h"
#include "settings/NotetakerSettings.h"
#include "settings/RecordingSettings.h"
#include "settings/SettingsNavItem.h"
#include "settings/ShortcutsSettings.h"
#include "speech/LanguageModelStatus.h"
#include "support/Async.h"
#include "support/ScriptedServer.h"
#include "sync/FakeSyncSource.h"
#include "ui/BasicViews.h"
#include "ui/CorvaneField.h"
#include "ui/KitFixture.h"
#include "ui/Switch.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace corvane::test {
namespace {

bool drawnIn(const QImage& image, const QRect& area, const QColor& background)
{
    for (int y = area.top(); y <= area.bottom() && y < image.height(); y += 2)
        for (int x = area.left(); x <= area.right() && x < image.width(); x += 2)
            if (image.pixelColor(x, y) != background)
                return true;
    return false;
}

class SettingsGallery : public SettingsFixture {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.mkpath(u"."_s));
        backend = {server.url(), u"key"_s, QUrl(u"https://corvane.example"_s), {}};
        storeSession(secrets, makeSession(authClock.now(), 3600, u"access-1"_s, u"Ann Lee"_s));
        ASSERT_TRUE(accountSettled());
    }

    // Draws the screen on the page at both widths in both appearances; prepare runs once the page shows.
    void render(const QString& name, SettingsPage page, const std::function<void(SettingsView&)>& prepare = {})
    {
        for (const auto& [appearance, suffix, background] :
             {std::tuple{Appearance::Light, u"light"_s, QColor(246, 246, 248)},
              std::tuple{Appearance::Dark, u"dark"_s, QColor(38, 38, 40)}}) {
            for (const int windowWidth : {900, 1600}) {
                storeSettingsPage(defaults, page);
                Backdrop backdrop(appearance, background);
                backdrop.column()->setContentsMargins(0, 0, 0, 0);
                auto* view = new SettingsView(environment(), &backdrop);
                backdrop.column()->addWidget(view);
                // The window's sidebar and its divider take the rest of the width.
                backdrop.setFixedSize(windowWidth - Sidebar::expandedWidth - 1, 720);
                backdrop.show();
                settleView();
                if (prepare)
                    prepare(*view);
                settleView();
                QImage image = backdrop.grab().toImage();
                overlayOpenMenus(image, backdrop);
                const QString file = u"%1-%2-%3.png"_s.arg(name).arg(windowWidth).arg(suffix);
                EXPECT_TRUE(image.save(folder.filePath(file))) << file.toStdString();
                // Both columns hold something drawn.
                EXPECT_TRUE(drawnIn(image, QRect(0, 0, SettingsView::navigationWidth, 200), background)) << file.toStdString();
                EXPECT_TRUE(drawnIn(image, QRect(SettingsView::navigationWidth + 2, 0, 300, 200), background))
                    << file.toStdString();
            }
        }
    }

    // A menu opened by prepare is a window of its own: it is drawn where it stands over the screen,
    // then closed.
    static void overlayOpenMenus(QImage& image, QWidget& backdrop)
    {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            auto* menu = qobject_cast<QMenu*>(window);
            if (!menu || !menu->isVisible())
                continue;
            QPainter painter(&image);
            painter.drawPixmap(backdrop.mapFromGlobal(menu->pos()), menu->grab());
            painter.end();
            menu->hide();
        }
    }

    // The Recording page's quality menu, open under its button with its right edge on the button's, so
    // that the render holds it whole.
    static void openQualityMenu(SettingsView& view)
    {
        auto* page = qobject_cast<RecordingSettings*>(view.content());
        ASSERT_NE(page, nullptr);
        MenuPicker* picker = page->qualityPicker();
        QMenu* menu = picker->menu();
        menu->popup(picker->mapToGlobal(
            QPoint(picker->QWidget::width() - menu->sizeHint().width(), picker->QWidget::height() + 4)));
        ASSERT_TRUE(QTest::qWaitFor([&] { return picker->menu()->isVisible(); }, 5000));
    }

    QDir folder{QStringLiteral(CORVANE_SETTINGS_RENDER_DIR)};
    ManualClock serverClock;
    ScriptedServer server{serverClock};
    const QByteArray grantsPath = "/auth/v1/user/oauth/grants";
};

QByteArray assistants(int count)
{
    const QString names[] = {u"Claude"_s, QString(), u"Research Helper"_s};
    QJsonArray grants;
    for (int i = 0; i < count; ++i)
        grants.append(QJsonObject{
            {u"client"_s, QJsonObject{{u"id"_s, u"client-"_s + QString::number(i)}, {u"name"_s, names[i % 3]}}},
            {u"granted_at"_s, u"2026-0%1-1%1T0%1:30:00Z"_s.arg(i + 1)}});
    return QJsonDocument(grants).toJson();
}

TEST_F(SettingsGallery, NavigationWithTheBadgeAndAHoveredItem)
{
    probe.microphone = PlatformProbe::MicrophoneStatus::Denied;
    server.script(grantsPath, {200, "[]", "application/json", 0ms});
    render(u"navigation"_s, SettingsPage::General, [](SettingsView& view) {
        ASSERT_TRUE(view.navItem(SettingsPage::Permissions)->needsAttention());
        hover(view.navItem(SettingsPage::Shortcuts));
    });
}

TEST_F(SettingsGallery, AccountWithTheUploadWarningAndANameError)
{
    FakeSyncSource dictations(SyncKind::Dictation);
    syncEngine.registerSource(dictations);
    for (const QString& id : {u"A"_s, u"B"_s, u"C"_s})
        dictations.put(id, R"({"text":"t"})");
    syncEngine.changed(SyncKind::Dictation, QStringList{u"A"_s, u"B"_s, u"C"_s});
    syncRemote.failure = [](const QString&) { return std::optional(Error{ErrorCode::Network, u"refused"_s}); };
    syncEngine.setUserID(QUuid::createUuid());
    syncEngine.setWorkspaceID(QUuid::createUuid());
    runToCompletion(syncEngine.flush());
    render(u"account"_s, SettingsPage::Account, [](SettingsView& view) {
        auto* page = qobject_cast<AccountSettings*>(view.content());
        ASSERT_NE(page, nullptr);
        page->nameField()->setText(u"Ann Lee-Rodrigues"_s);
        view.state().setAccountError(u"No connection. Check your internet and try again."_s);
    });
}

TEST_F(SettingsGallery, NotetakerFreshAndWithOneSourceOff)
{
    server.script(grantsPath, {200, "[]", "application/json", 0ms});
    notetaker();
    render(u"notetaker-fresh"_s, SettingsPage::Notetaker,
           [](SettingsView& view) { ASSERT_NE(qobject_cast<NotetakerSettings*>(view.content()), nullptr); });
    notetaker().setRecordsSystemAudio(false);
    render(u"notetaker-one-source"_s, SettingsPage::Notetaker, [](SettingsView& view) {
        auto* page = qobject_cast<NotetakerSettings*>(view.content());
        ASSERT_NE(page, nullptr);
        ASSERT_FALSE(page->microphoneSwitch()->isEnabled());
    });
    // The foot of the page, with a length the menu has no item for.
    notetaker().setMaxLengthMinutes(90);
    render(u"notetaker-meetings"_s, SettingsPage::Notetaker, [](SettingsView& view) {
        auto* scroll = view.findChild<QScrollArea*>(u"settingsContent"_s);
        ASSERT_NE(scroll, nullptr);
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    });
}

TEST_F(SettingsGallery, ShortcutsIdleRecordingAndInConflict)
{
    coordinator().setShortcut({{ModifierKey::LeftControl, ModifierKey::LeftOption}, 40}, ShortcutAction::Task);
    render(u"shortcuts"_s, SettingsPage::Shortcuts,
           [](SettingsView& view) { ASSERT_NE(qobject_cast<ShortcutsSettings*>(view.content()), nullptr); });
    // The foot of the page: the changed task shortcut with its Reset.
    render(u"shortcuts-foot"_s, SettingsPage::Shortcuts, [](SettingsView& view) {
        auto* scroll = view.findChild<QScrollArea*>(u"settingsContent"_s);
        ASSERT_NE(scroll, nullptr);
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    });
    render(u"shortcuts-recording"_s, SettingsPage::Shortcuts, [this](SettingsView&) {
        coordinator().recordShortcut(ShortcutAction::CaptureWindow);
        ASSERT_EQ(coordinator().recordingAction(), ShortcutAction::CaptureWindow);
    });
    render(u"shortcuts-conflict"_s, SettingsPage::Shortcuts, [this](SettingsView& view) {
        coordinator().setShortcut(defaultShortcut(ShortcutAction::Task), ShortcutAction::Notetaker);
        auto* page = qobject_cast<ShortcutsSettings*>(view.content());
        ASSERT_NE(page, nullptr);
        page->row(ShortcutAction::Task).reset->click();
        ASSERT_FALSE(page->conflictLine()->isHidden());
        // The refusal is said in the task row, at the foot of the page.
        auto* scroll = view.findChild<QScrollArea*>(u"settingsContent"_s);
        ASSERT_NE(scroll, nullptr);
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    });
    // Saved shortcuts from the account that are not used: one nobody can record, one another action has.
    defaults.set(u"shortcut.captureWindow"_s, QByteArray(R"({"modifiers":[],"keyCode":53})"));
    defaults.set(u"shortcut.notetaker"_s, defaultShortcut(ShortcutAction::CaptureScreen).storedForm());
    coordinator().reloadPreferences();
    render(u"shortcuts-refused"_s, SettingsPage::Shortcuts, [](SettingsView& view) {
        auto* page = qobject_cast<ShortcutsSettings*>(view.content());
        ASSERT_NE(page, nullptr);
        ASSERT_FALSE(page->refusalLines()->isHidden());
    });
}

TEST_F(SettingsGallery, GeneralPrivacyAndCamera)
{
    render(u"general-login-error"_s, SettingsPage::General, [](SettingsView& view) {
        view.state().setLoginError(u"Cannot create /home/ann/.config/autostart: Not a directory"_s);
    });
    render(u"privacy"_s, SettingsPage::Privacy);
    cameras.list = {{u"/dev/video0"_s, u"Desk Camera"_s}, {u"/dev/video2"_s, u"USB Camera"_s}};
    cameras.defaultCamera = cameras.list.first();
    recording().setCameraID(u"/dev/video2"_s);
    render(u"camera"_s, SettingsPage::Camera,
           [](SettingsView& view) { ASSERT_EQ(view.state().cameras().size(), 2); });
    // No camera at all: said as the Permissions page says it.
    cameras.list.clear();
    cameras.defaultCamera.reset();
    render(u"camera-none"_s, SettingsPage::Camera,
           [](SettingsView& view) { ASSERT_FALSE(view.state().cameraFound()); });
}

// The two "Auto summary" rows while no language-model service is set up.
TEST_F(SettingsGallery, AutoSummaryWithoutALanguageModelService)
{
    server.script(grantsPath, {200, "[]", "application/json", 0ms});
    notetaker();
    recording();
    LanguageModelStatus::shared().setMissing(true);
    const auto restore = qScopeGuard([] { LanguageModelStatus::shared().setMissing(false); });
    render(u"notetaker-no-language-model"_s, SettingsPage::Notetaker,
           [](SettingsView& view) { ASSERT_NE(qobject_cast<NotetakerSettings*>(view.content()), nullptr); });
    render(u"recording-no-language-model"_s, SettingsPage::Recording, [](SettingsView& view) {
        auto* scroll = view.findChild<QScrollArea*>(u"settingsContent"_s);
        ASSERT_NE(scroll, nullptr);
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum() / 2);
    });
}

TEST_F(SettingsGallery, PermissionsWithTwoRowsMissingAndMicrophoneWithAMissingDevice)
{
    probe.microphone = PlatformProbe::MicrophoneStatus::Denied;
    permissions.systemAudio = SystemAudioPermission::Unknown;
    render(u"permissions-two-missing"_s, SettingsPage::Permissions,
           [](SettingsView& view) { ASSERT_TRUE(view.navItem(SettingsPage::Permissions)->needsAttention()); });
    probe.microphone = PlatformProbe::MicrophoneStatus::Authorized;
    const AudioInputDevice webcam{8, u"alsa_input.webcam"_s, u"Webcam Microphone"_s};
    audio.setInputs({deskMic, webcam, {9, u"usb-headset"_s, u"USB Headset"_s}}, deskMic.uid);
    coordinator().refreshDevices();
    coordinator().setMicrophone(u"usb-headset"_s);
    audio.setInputs({deskMic, webcam}, deskMic.uid);
    coordinator().refreshDevices();
    render(u"microphone-missing"_s, SettingsPage::Microphone, [](SettingsView& view) {
        auto* page = qobject_cast<MicrophoneSettings*>(view.content());
        ASSERT_NE(page, nullptr);
        MenuPicker* picker = page->picker();
        ASSERT_EQ(picker->currentText(), u"USB Headset (disconnected)"_s);
        QMenu* menu = picker->menu();
        menu->popup(picker->mapToGlobal(
            QPoint(picker->QWidget::width() - menu->sizeHint().width(), picker->QWidget::height() + 4)));
        ASSERT_TRUE(QTest::qWaitFor([&] { return picker->menu()->isVisible(); }, 5000));
    });
}

TEST_F(SettingsGallery, Screenshot)
{
    capture().setSavesToFile(true);
    render(u"screenshot"_s, SettingsPage::Screenshot,
           [](SettingsView& view) { ASSERT_NE(view.content(), nullptr); });
}

TEST_F(SettingsGallery, RecordingOnA1440pScreenWithTheQualityMenuOpen)
{
    screen.displayList = {{1, u"A"_s, QRect(0, 0, 2560, 1440), 1.0, true}};
    recording();
    render(u"recording"_s, SettingsPage::Recording, [](SettingsView& view) { ASSERT_NE(view.content(), nullptr); });
    // The foot of the page, with a source turned off in the recording bar.
    recording().setMicrophone(false);
    render(u"recording-sources"_s, SettingsPage::Recording, [](SettingsView& view) {
        auto* scroll = view.findChild<QScrollArea*>(u"settingsContent"_s);
        ASSERT_NE(scroll, nullptr);
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    });
    render(u"recording-quality-menu"_s, SettingsPage::Recording, openQualityMenu);
}

// A laptop's screen, below the default quality: the default stays chosen and says what it records.
TEST_F(SettingsGallery, RecordingOnA900pScreenWithTheQualityMenuOpen)
{
    screen.displayList = {{1, u"A"_s, QRect(0, 0, 1440, 900), 1.0, true}};
    recording();
    render(u"recording-quality-menu-900p"_s, SettingsPage::Recording, openQualityMenu);
}

TEST_F(SettingsGallery, ConnectorsLoadingListedAndFailed)
{
    server.script(grantsPath, {200, "[]", "application/json", 3600s});
    render(u"connectors-loading"_s, SettingsPage::Mcp);
    server.script(grantsPath, {200, assistants(3), "application/json", 0ms});
    render(u"connectors-three"_s, SettingsPage::Mcp, [](SettingsView& view) {
        auto* page = qobject_cast<MCPSettings*>(view.content());
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return page->grants().has_value(); }, 10000));
        ASSERT_EQ(page->connectedRows().size(), 3);
    });
    server.script(grantsPath, {500, R"({"message":"down"})", "application/json", 0ms});
    render(u"connectors-failed"_s, SettingsPage::Mcp, [](SettingsView& view) {
        auto* page = qobject_cast<MCPSettings*>(view.content());
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return page->error().has_value(); }, 10000));
    });
}

TEST_F(SettingsGallery, TheConnectorIconAtBothSizes)
{
    for (const auto& [appearance, suffix, background] :
         {std::tuple{Appearance::Light, u"light"_s, QColor(246, 246, 248)},
          std::tuple{Appearance::Dark, u"dark"_s, QColor(38, 38, 40)}}) {
        Backdrop backdrop(appearance, background);
        auto* row = new QHBoxLayout();
        row->setSpacing(24);
        for (const qreal size : {14.0, 64.0})
            row->addWidget(new MCPIcon(size), 0, Qt::AlignVCenter);
        backdrop.column()->addLayout(row);
        const QImage image = backdrop.render();
        EXPECT_TRUE(image.save(folder.filePath(u"mcp-icon-"_s + suffix + u".png"_s)));
        // The big one's stroke crosses its frame's middle row somewhere.
        bool drawn = false;
        for (int x = 0; x < image.width(); ++x)
            drawn = drawn || image.pixelColor(x, image.height() / 2) != background;
        EXPECT_TRUE(drawn);
    }
}

}  // namespace
}  // namespace corvane::test
