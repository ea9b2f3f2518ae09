// The permissions page over fakes: what each row shows for each answer of the system, and what its
// buttons do.
#include "SettingsFixture.h"

#include "settings/PermissionsSettings.h"
#include "settings/SettingsNavItem.h"
#include "settings/SettingRow.h"
#include "ui/BasicViews.h"
#include "ui/CorvaneButton.h"

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

// Checks the permissions page row by row against fakes whose answers are set before the page is
// built. shownRows turns the page into text, one string per row, so a whole page is compared with
// a list at once. The page reads its answers when it is shown or when a Check again button is
// clicked, which is why the table test builds a new view for each case and the last test clicks.
// Whether the desktop has panes decides between Open Settings and a written reason for a
// permission that is not granted.
const Camera deskCamera{u"/dev/video0"_s, u"Desk Camera"_s};

// A desktop that has a pane for every permission.
class PanePermissions final : public Permissions {
public:
    // Panes in the order they were opened, repeats included, so a test can compare both which ones
    // and how often.
    QList<Pane> opened;

    void open(Pane pane) override { opened.append(pane); }
    [[nodiscard]] bool canOpen(Pane) const override { return true; }
    QCoro::Task<bool> requestMicrophone() override { co_return true; }
    // This answer isn't what the system audio row shows. With these panes in place the row still
    // follows permissions.systemAudio of the fixture: the case of unknown system audio with panes
    // expects Open Settings, not Granted.
    [[nodiscard]] SystemAudioPermission systemAudioStatus() const override { return SystemAudioPermission::Granted; }
    [[nodiscard]] bool canRequestSystemAudio() const override { return false; }
    QCoro::Task<bool> requestSystemAudio() override { co_return false; }
};

class PermissionsSettingsTest : public SettingsFixture {
protected:
    PermissionsSettings* showPermissionsPage()
    {
        storeSettingsPage(defaults, SettingsPage::Permissions);
        SettingsView& view = showView();
        // Kept for view(), which can be used once showPermissionsPage has run and until the view
        // is closed.
        m_view = &view;
        return qobject_cast<PermissionsSettings*>(view.content());
    }
    [[nodiscard]] SettingsView& view() const { return *m_view; }

    // What a row offers, as a person reads it.
    static QString shown(const PermissionRow& row)
    {
        // Parts are gathered in a fixed order, so the expected strings depend on this sequence and
        // not on the layout. A refused microphone without panes gives "The sound server isn't
        // answering. | Check again".
        QStringList parts;
        if (row.absentLabel()->isVisibleTo(&row))
            parts << row.absentLabel()->text();
        if (row.grantedLabel()->isVisibleTo(&row))
            parts << u"Granted"_s;
        if (row.openButton()->isVisibleTo(&row))
            parts << u"Open Settings"_s;
        if (row.reasonLabel()->isVisibleTo(&row))
            parts << row.reasonLabel()->text();
        if (row.checkAgainButton()->isVisibleTo(&row))
            parts << u"Check again"_s;
        return parts.join(u" | "_s);
    }
    static QStringList shownRows(const PermissionsSettings& page)
    {
        QStringList rows;
        for (const PermissionRow* row : page.rows())
            rows << row->row()->title() + u": "_s + shown(*row);
        return rows;
    }

private:
    SettingsView* m_view = nullptr;
};

TEST_F(PermissionsSettingsTest, EachAnswerOfTheSystemShowsItsControl)
{
    const QString soundServer = u"The sound server isn't answering. | Check again"_s;
    const QString needsX11 = u"Needs an X11 session. | Check again"_s;
    struct Case {
        const char* name;
        // Run after the fakes have been reset, so a case states just its difference from
        // everything granted.
        std::function<void()> arrange;
        // Chooses between PanePermissions and a null pointer for the settings; with null the rows
        // offer no Open Settings.
        bool panes;
        QStringList expected;
    };
    const QList<Case> cases{
        {"everything granted", [] {}, false,
         {u"Microphone: Granted"_s, u"Camera: Granted"_s, u"System audio: Granted"_s, u"Screen recording: Granted"_s,
          u"Accessibility: Granted"_s}},
        {"nothing granted, no panes",
         [this] {
             // The probe answers for three rows: microphone for the first, screen for Screen
             // recording and trusted for Accessibility. System audio and the camera have fakes of
             // their own.
             probe.microphone = PlatformProbe::MicrophoneStatus::Denied;
             probe.screen = false;
             probe.trusted = false;
             permissions.systemAudio = SystemAudioPermission::Denied;
             cameras.refused.insert(deskCamera.id);
         },
         false,
         {u"Microphone: "_s + soundServer, u"Camera: Corvane can't open the camera. | Check again"_s,
          u"System audio: "_s + soundServer, u"Screen recording: "_s + needsX11, u"Accessibility: "_s + needsX11}},
        {"an unknown system-audio answer is not granted",
         [this] { permissions.systemAudio = SystemAudioPermission::Unknown; }, false,
         {u"Microphone: Granted"_s, u"Camera: Granted"_s, u"System audio: "_s + soundServer,
          u"Screen recording: Granted"_s, u"Accessibility: Granted"_s}},
        {"a microphone not yet asked for, with panes",
         [this] { probe.microphone = PlatformProbe::MicrophoneStatus::NotDetermined; },
         true,
         {u"Microphone: Open Settings"_s, u"Camera: Granted"_s, u"System audio: Granted"_s,
          u"Screen recording: Granted"_s, u"Accessibility: Granted"_s}},
        {"no camera on this computer: nothing to grant, and a later one is found by checking again",
         [this] { cameras.list.clear(); }, true,
         {u"Microphone: Granted"_s, u"Camera: No camera found | Check again"_s, u"System audio: Granted"_s,
          u"Screen recording: Granted"_s, u"Accessibility: Granted"_s}},
        {"unknown system audio, with panes",
         [this] { permissions.systemAudio = SystemAudioPermission::Unknown; }, true,
         {u"Microphone: Granted"_s, u"Camera: Granted"_s, u"System audio: Open Settings"_s,
          u"Screen recording: Granted"_s, u"Accessibility: Granted"_s}},
    };
    PanePermissions panes;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The shared fakes go back to granted first; without this a refusal arranged by one case
        // would show in the next.
        probe = FakeProbe();
        permissions.systemAudio = SystemAudioPermission::Granted;
        cameras.list = {deskCamera};
        cameras.refused.clear();
        configureSettings = [&](SettingsEnvironment& settings) {
            settings.permissions = c.panes ? &panes : nullptr;
        };
        c.arrange();
        closeViews();
        PermissionsSettings* page = showPermissionsPage();
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(shownRows(*page), c.expected);
    }
}

TEST_F(PermissionsSettingsTest, OpenSettingsOpensTheRowsPane)
{
    PanePermissions panes;
    configureSettings = [&](SettingsEnvironment& settings) { settings.permissions = &panes; };
    probe.trusted = false;
    permissions.systemAudio = SystemAudioPermission::Denied;
    PermissionsSettings* page = showPermissionsPage();
    ASSERT_NE(page, nullptr);
    // Clicking from the top row down makes the order of the opened panes that of the rows: system
    // audio comes before accessibility. Granted rows have no visible button, so they add nothing.
    for (PermissionRow* row : page->rows()) {
        if (row->openButton()->isVisibleTo(row))
            row->openButton()->click();
    }
    EXPECT_EQ(panes.opened, (QList<Permissions::Pane>{Permissions::Pane::AudioCapture, Permissions::Pane::Accessibility}));
}

TEST_F(PermissionsSettingsTest, CheckAgainReadsThePermissionsAfreshAndTheRowsAndBadgeFollow)
{
    probe.microphone = PlatformProbe::MicrophoneStatus::Denied;
    cameras.list = {deskCamera};
    cameras.refused.insert(deskCamera.id);
    PermissionsSettings* page = showPermissionsPage();
    ASSERT_NE(page, nullptr);
    PermissionRow& microphone = *page->rows().at(0);
    PermissionRow& camera = *page->rows().at(1);
    ASSERT_EQ(shown(microphone), u"The sound server isn't answering. | Check again"_s);
    EXPECT_TRUE(view().navItem(SettingsPage::Permissions)->needsAttention());

    // Fixed outside the application: nothing changes until the user asks.
    probe.microphone = PlatformProbe::MicrophoneStatus::Authorized;
    cameras.refused.clear();
    // Pending events get their turn here, so a page that updated by itself would be caught by the
    // check that follows.
    settleView();
    EXPECT_NE(shown(microphone), u"Granted"_s);

    // The microphone's button is clicked, yet the camera's row has to change too: one click reads
    // more than its own row, and the badge follows.
    microphone.checkAgainButton()->click();
    settleView();
    EXPECT_EQ(shown(microphone), u"Granted"_s);
    EXPECT_EQ(shown(camera), u"Granted"_s);
    EXPECT_FALSE(view().navItem(SettingsPage::Permissions)->needsAttention());
}

}  // namespace
}  // namespace corvane::test
