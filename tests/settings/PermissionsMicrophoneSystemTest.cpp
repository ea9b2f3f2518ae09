// The permissions and microphone pages on a real sound server of the test's own: the server stops
// and comes back, and a microphone is unplugged and plugged in again.
#include "SettingsFixture.h"

#include "invocation/DesktopPlatformProbe.h"
#include "platform/linux/PulseAudioSystem.h"
#include "platform/linux/PulsePermissions.h"
#include "settings/MicrophoneSettings.h"
#include "settings/PermissionsSettings.h"
#include "settings/SettingRow.h"
#include "settings/SettingsNavItem.h"
#include "support/PrivateSoundServer.h"
#include "ui/BasicViews.h"
#include "ui/CorvaneButton.h"

#include "../audio/PulseTestSupport.h"

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

// Runs the permissions and microphone pages against a private PulseAudio server, while the
// cameras, the clock and the other services stay the base fixture's. SetUp builds a chain on that
// server: the audio system, then the permissions, probe and session made from it, then the
// coordinator the view is given. configureSettings hands the session and the permissions to the
// settings. Each test opens its page with showPage, disturbs the server and waits until the audio
// system or the page has noticed, since news from the server arrives asynchronously.
class PulseSettingsTest : public SettingsFixture {
protected:
    void SetUp() override
    {
        SettingsFixture::SetUp();
        ASSERT_TRUE(server.start()) << server.log().toStdString();
        pulse = std::make_unique<PulseAudioSystem>(nullptr, server.address());
        // A started server is not yet a connected one. The objects below and the tests build on a
        // connection with a default microphone, so this waits for both.
        ASSERT_TRUE(waitUntil([this] { return pulse->isReachable() && pulse->defaultInput().has_value(); }));
        pulsePermissions = std::make_unique<PulsePermissions>(*pulse);
        pulseProbe = std::make_unique<DesktopPlatformProbe>(*pulse, *pulsePermissions);
        session = std::make_unique<SystemAudioSession>(*pulse, *pulsePermissions, clock);
        // The fields are matched by position, so a new or moved field in InvocationEnvironment
        // shifts the ones here. Sound goes to the real objects, pulse and pulseProbe.
        InvocationEnvironment environment{defaults, clock,      *pulse,  speech,  paster,       *pulseProbe,
                                          sync,     transcriber, nullptr, nullptr, nullptr,      {}};
        pulseCoordinator = std::make_unique<InvocationCoordinator>(std::move(environment),
                                                                   std::make_unique<FakeKeyEventTap>());
        pulseCoordinator->start();
        configureSettings = [this](SettingsEnvironment& settings) {
            settings.systemAudio = session.get();
            settings.permissions = pulsePermissions.get();
        };
    }
    void TearDown() override
    {
        // Teardown runs from the user inwards: the view goes before the coordinator it was given,
        // and both go before the session and the audio system underneath.
        closeViews();
        pulseCoordinator.reset();
        session.reset();
        pulse.reset();
    }

    SettingsView& showPage(SettingsPage page)
    {
        storeSettingsPage(defaults, page);
        auto view = std::make_unique<SettingsView>(environment(pulseCoordinator.get()));
        view->resize(1100, 760);
        view->show();
        settleView();
        m_view = std::move(view);
        return *m_view;
    }
    void closeViews() { m_view.reset(); }

    // Asks whether the label is hidden inside the row, not whether it is on the screen, so the
    // answer doesn't depend on the page or window around the row.
    static bool granted(const PermissionRow& row) { return row.grantedLabel()->isVisibleTo(&row); }

    PrivateSoundServer server;
    std::unique_ptr<PulseAudioSystem> pulse;
    std::unique_ptr<PulsePermissions> pulsePermissions;
    std::unique_ptr<DesktopPlatformProbe> pulseProbe;
    std::unique_ptr<SystemAudioSession> session;
    std::unique_ptr<InvocationCoordinator> pulseCoordinator;

private:
    std::unique_ptr<SettingsView> m_view;
};

TEST_F(PulseSettingsTest, CheckAgainShowsTheSoundServerGoneAndBack)
{
    // A refused camera keeps one "Check again" on the page while everything else is granted: the page
    // reads the system only when asked, so that is how the user looks again.
    const Camera camera{u"/dev/video0"_s, u"Desk Camera"_s};
    cameras.list = {camera};
    cameras.refused.insert(camera.id);
    SettingsView& view = showPage(SettingsPage::Permissions);
    auto* page = qobject_cast<PermissionsSettings*>(view.content());
    ASSERT_NE(page, nullptr);
    PermissionRow& microphone = *page->rows().at(0);
    PermissionRow& cameraRow = *page->rows().at(1);
    PermissionRow& systemAudio = *page->rows().at(2);
    ASSERT_EQ(systemAudio.row()->title(), u"System audio"_s);
    ASSERT_TRUE(waitUntil([&] { return granted(microphone) && granted(systemAudio); }));
    // The camera is refused at this point, yet the navigation item asks for nothing: a refused
    // camera alone doesn't raise the badge. The same holds at the end of the test.
    EXPECT_FALSE(view.navItem(SettingsPage::Permissions)->needsAttention());

    server.stop();
    // The click must come after the connection is known to be lost; an earlier one could read the
    // old answer and leave the rows granted.
    ASSERT_TRUE(waitUntil([&] { return !pulse->isReachable(); }));
    ASSERT_TRUE(cameraRow.checkAgainButton()->isVisibleTo(&cameraRow));
    // One row's button reads the others again too: this click on the camera's row is what changes
    // the microphone and system audio rows.
    cameraRow.checkAgainButton()->click();
    settleView();
    // The sound server has no privacy pane: the rows say why and offer to look again.
    for (PermissionRow* row : {&microphone, &systemAudio}) {
        SCOPED_TRACE(row->row()->title().toStdString());
        EXPECT_FALSE(granted(*row));
        EXPECT_TRUE(row->reasonLabel()->isVisibleTo(row));
        EXPECT_EQ(row->reasonLabel()->text(), u"The sound server isn't answering."_s);
        EXPECT_TRUE(row->checkAgainButton()->isVisibleTo(row));
        EXPECT_FALSE(row->openButton()->isVisibleTo(row));
    }
    EXPECT_TRUE(view.navItem(SettingsPage::Permissions)->needsAttention());

    ASSERT_TRUE(server.start()) << server.log().toStdString();
    ASSERT_TRUE(waitUntil([&] { return pulse->isReachable(); }, std::chrono::milliseconds(20000)));
    ASSERT_TRUE(systemAudio.checkAgainButton()->isVisibleTo(&systemAudio));
    systemAudio.checkAgainButton()->click();
    settleView();
    EXPECT_TRUE(granted(microphone));
    EXPECT_TRUE(granted(systemAudio));
    EXPECT_FALSE(view.navItem(SettingsPage::Permissions)->needsAttention());
}

TEST_F(PulseSettingsTest, AnUnpluggedMicrophoneStaysChosenUntilItComesBack)
{
    // A second virtual microphone, fed from a sink of its own; unloading it unplugs it.
    ASSERT_TRUE(server.pactl({u"load-module"_s, u"module-null-sink"_s, u"sink_name=feed2"_s}));
    // source_name is what the settings store as the chosen microphone, vmic2; device.description
    // is the title the picker shows, SecondMic.
    const QStringList load{u"load-module"_s, u"module-remap-source"_s, u"source_name=vmic2"_s,
                           u"master=feed2.monitor"_s, u"source_properties=device.description=SecondMic"_s};
    std::optional<QString> module = server.pactl(load);
    ASSERT_TRUE(module);
    SettingsView& view = showPage(SettingsPage::Microphone);
    auto* page = qobject_cast<MicrophoneSettings*>(view.content());
    ASSERT_NE(page, nullptr);
    MenuPicker& picker = *page->picker();
    const auto titles = [&] {
        QStringList shown;
        for (const MenuPicker::Item& item : picker.items())
            shown << (item.isSeparator() ? u"-"_s : item.title);
        return shown;
    };
    const QStringList plugged{u"System default (VirtualMic)"_s, u"-"_s, u"VirtualMic"_s, u"SecondMic"_s};
    // Unlike the permissions page, this one follows the server by itself, so waiting is enough and
    // nothing is clicked.
    ASSERT_TRUE(waitUntil([&] { return titles() == plugged; })) << titles().join(u", "_s).toStdString();
    const QString usualDetail = page->row()->detail();

    choose(picker, u"SecondMic"_s);
    // The source's name and its title are stored together, and both must outlast the unplugging
    // below, when the server no longer lists the device.
    EXPECT_EQ(defaults.string(u"microphone"_s), u"vmic2"_s);
    EXPECT_EQ(defaults.string(u"microphoneName"_s), u"SecondMic"_s);

    ASSERT_TRUE(server.pactl({u"unload-module"_s, *module}));
    const QStringList unplugged{u"System default (VirtualMic)"_s, u"-"_s, u"VirtualMic"_s,
                                u"SecondMic (disconnected)"_s};
    ASSERT_TRUE(waitUntil([&] { return titles() == unplugged; })) << titles().join(u", "_s).toStdString();
    EXPECT_EQ(picker.currentText(), u"SecondMic (disconnected)"_s);
    EXPECT_EQ(page->row()->detail(), u"Your mic is disconnected. Using the system default until it's back."_s);
    EXPECT_EQ(defaults.string(u"microphone"_s), u"vmic2"_s);
    EXPECT_EQ(defaults.string(u"microphoneName"_s), u"SecondMic"_s);

    // The same arguments give the source the same name, vmic2, so the stored choice matches again.
    // The module's number is taken anew, since a later load may get another.
    module = server.pactl(load);
    ASSERT_TRUE(module);
    ASSERT_TRUE(waitUntil([&] { return titles() == plugged; })) << titles().join(u", "_s).toStdString();
    EXPECT_EQ(picker.currentText(), u"SecondMic"_s);
    EXPECT_EQ(page->row()->detail(), usualDetail);

    choose(picker, u"System default (VirtualMic)"_s);
    // The system default is stored as the absence of both keys, not as a value of its own.
    EXPECT_FALSE(defaults.contains(u"microphone"_s));
    EXPECT_FALSE(defaults.contains(u"microphoneName"_s));
    EXPECT_EQ(picker.currentIndex(), 0);
}

}  // namespace
}  // namespace corvane::test
