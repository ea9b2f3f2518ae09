#pragma once

#include "audio/SystemAudioSession.h"
#include "backend/Account.h"
#include "backend/SettingsSync.h"
#include "backend/Sync.h"
#include "backend/TokenRefresher.h"
#include "backend/client/BackendClient.h"
#include "capture/CameraBackend.h"
#include "capture/CameraBubble.h"
#include "capture/CameraBubblePanel.h"
#include "capture/CameraFakeBackend.h"
#include "capture/CaptureController.h"
#include "invocation/CoordinatorFixture.h"
#include "notetaker/NotetakerController.h"
#include "platform/ScreenSharePrivacy.h"
#include "recording/RecordingController.h"
#include "settings/SettingsView.h"
#include "stores/FakeRecordTitler.h"
#include "support/FakeNoteCapture.h"
#include "support/FakeScreenSource.h"
#include "support/FakeSyncEngine.h"
#include "support/FakeWorkspace.h"
#include "support/MemorySecretStore.h"
#include "sync/FakeSyncRemote.h"
#include "sync/SettingsSyncFakeRemote.h"
#include "ui/MenuPicker.h"
#include "ui/Motion.h"

#include <QCoreApplication>
#include <QMenu>
#include <QMimeData>
#include <QTest>

namespace corvane::test {

// The sound server's permission answer, counted: each read is one re-read of the permission.
class CountingPermissions final : public Permissions {
public:
    SystemAudioPermission systemAudio = SystemAudioPermission::Granted;
    mutable int systemAudioReads = 0;

    void open(Pane) override {}
    QCoro::Task<bool> requestMicrophone() override { co_return true; }
    [[nodiscard]] SystemAudioPermission systemAudioStatus() const override
    {
        ++systemAudioReads;
        return systemAudio;
    }
    [[nodiscard]] bool canRequestSystemAudio() const override { return false; }
    QCoro::Task<bool> requestSystemAudio() override { co_return false; }
};

class IdleRefresher final : public TokenRefresher {
public:
    void startRefreshing() override {}
    void stopRefreshing() override {}
};

// A settings screen over the coordinator's fakes: an account whose backend is given by the test (no
// service answers by default), a sync engine over a backend in memory, the remote settings, a counted
// system-audio permission, fake cameras, a login item and a clipboard the test reads.
class SettingsFixture : public CoordinatorFixture {
protected:
    SettingsFixture()
    {
        Motion::setEnabled(false);
        ScreenSharePrivacy::setDefaults(&defaults);
        CameraBackend::setCurrent(&cameras);
    }
    ~SettingsFixture() override
    {
        m_views.clear();
        m_notetaker.reset();
        m_recording.reset();
        m_capture.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        CameraBackend::setCurrent(nullptr);
        ScreenSharePrivacy::setDefaults(nullptr);
        Motion::setEnabled(true);
    }

    // The backend the account and the connectors page talk to; set before the first account().
    BackendConfiguration backend{QUrl(QStringLiteral("http://127.0.0.1:9")), QStringLiteral("key"),
                                 QUrl(QStringLiteral("https://corvane.example")), {}};

    BackendClient& client()
    {
        if (!m_client) {
            m_client = std::make_unique<BackendClient>(backend, secrets, authClock,
                                                       QUrl(QStringLiteral("corvane://auth-callback")));
            m_account = std::make_unique<Account>(m_client->auth(), refresher, workspace);
            m_account->start();
        }
        return *m_client;
    }
    Account& account()
    {
        client();
        return *m_account;
    }
    // Waits until the account knows whether someone is signed in.
    bool accountSettled()
    {
        account();
        return QTest::qWaitFor([&] { return m_account->status() != Account::Status::Loading; }, 20000);
    }

    // Over the fixture's coordinator, or over the one given.
    SettingsEnvironment environment(InvocationCoordinator* other = nullptr)
    {
        SettingsEnvironment settings{defaults, clock, other ? *other : coordinator(), account(), syncEngine,
                                     client().auth(), backend.siteUrl};
        settings.systemAudio = &systemAudio;
        settings.remoteSettings = &settingsSync;
        settings.cameras = &cameras;
        settings.launchesAtLogin = [this] {
            ++loginReads;
            return loginItem;
        };
        settings.copyText = [this](const QString& text) { clipboard.append(text); };
        settings.notetaker = m_notetaker.get();
        settings.recording = m_recording.get();
        settings.capture = m_capture.get();
        if (configureSettings)
            configureSettings(settings);
        return settings;
    }

    // The notetaker and the recording controller; a screen made before their first use goes without.
    // Each reads its stored settings when made.
    NotetakerController& notetaker()
    {
        if (!m_notetaker) {
            m_meetings = std::make_unique<MeetingStore>(
                MeetingStore::Services{noteSync, defaults, &clock, &titler, {}, {}, {}},
                root.path() + QStringLiteral("/Meetings"));
            m_notetaker = std::make_unique<NotetakerController>(NotetakerController::Services{
                .store = *m_meetings, .capture = noteCapture, .defaults = defaults, .clock = &clock, .makeTrack = {}});
        }
        return *m_notetaker;
    }
    // The screens go with the notetaker, so the next notetaker() reads the stored settings afresh.
    void dropNotetaker()
    {
        m_views.clear();
        m_notetaker.reset();
        m_meetings.reset();
    }
    RecordingController& recording()
    {
        if (!m_recording) {
            RecordingControllerEnvironment environment{
                defaults, clock, screen, audio, permissions, cameras, bubble, root.path() + QStringLiteral("/Movies"),
                {}, {}};
            environment.chooseFolder = [this](const QString& start) { return answerChooser(start); };
            m_recording = std::make_unique<RecordingController>(std::move(environment));
        }
        return *m_recording;
    }
    // The screenshot controller, whose folder chooser answers as the recording controller's does.
    CaptureController& capture()
    {
        if (!m_capture) {
            CaptureController::Environment environment{
                defaults, clock, screen, root.path() + QStringLiteral("/Screenshots"), [] {}, {}, {}};
            environment.clipboard = [](QMimeData* data) { delete data; };
            environment.chooseDirectory = [this](const QString& start) { return answerChooser(start); };
            m_capture = std::make_unique<CaptureController>(std::move(environment));
        }
        return *m_capture;
    }

    // A new screen at a window's size, shown and laid out.
    SettingsView& showView(QSize size = {1100, 760})
    {
        auto view = std::make_unique<SettingsView>(environment());
        view->resize(size);
        view->show();
        settleView();
        m_views.push_back(std::move(view));
        return *m_views.back();
    }
    void closeViews() { m_views.clear(); }
    // Chooses the picker's item with this title, as a click in its menu does.
    static void choose(MenuPicker& picker, const QString& title)
    {
        for (QAction* action : picker.menu()->actions()) {
            if (action->text() == title)
                return action->trigger();
        }
        ADD_FAILURE() << "no item " << title.toStdString();
    }
    static void settleView()
    {
        for (int round = 0; round < 5; ++round)
            QCoreApplication::processEvents();
    }

    ManualClock authClock{QDateTime::currentDateTimeUtc()};
    MemorySecretStore secrets;
    IdleRefresher refresher;
    FakeWorkspace workspace;
    FakeSyncRemote syncRemote;
    Sync syncEngine{syncRemote, clock, root.path() + QStringLiteral("/sync.json")};
    SettingsSyncFakeRemote settingsRemote;
    SettingsSync settingsSync{settingsRemote, defaults, clock};
    CountingPermissions permissions;
    SystemAudioSession systemAudio{audio, permissions, clock};
    FakeCameraBackend cameras;
    bool loginItem = false;
    int loginReads = 0;
    QStringList clipboard;
    // Changes each screen's environment before the screen is made.
    std::function<void(SettingsEnvironment&)> configureSettings;
    FakeSyncEngine noteSync;
    FakeRecordTitler titler;
    FakeNoteCapture noteCapture;
    FakeScreenSource screen;
    CameraBubble bubble{cameras};
    // What the folder choosers answer (none: cancelled), and the folders they were opened at.
    std::optional<QString> chosenFolder;
    QStringList chooserStarts;

private:
    std::optional<QString> answerChooser(const QString& start)
    {
        chooserStarts.append(start);
        return chosenFolder;
    }

    std::unique_ptr<BackendClient> m_client;
    std::unique_ptr<Account> m_account;
    std::vector<std::unique_ptr<SettingsView>> m_views;
    std::unique_ptr<MeetingStore> m_meetings;
    std::unique_ptr<NotetakerController> m_notetaker;
    std::unique_ptr<RecordingController> m_recording;
    std::unique_ptr<CaptureController> m_capture;
};

}  // namespace corvane::test
