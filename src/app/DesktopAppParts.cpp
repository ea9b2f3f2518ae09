#include "app/DesktopAppParts.h"

#include "app/AppPresence.h"
#include "app/TerminationSignal.h"
#include "app/Updater.h"
#include "backend/Account.h"
#include "backend/Backend.h"
#include "backend/Credentials.h"
#include "backend/SettingsSync.h"
#include "backend/Sync.h"
#include "backend/client/BackendClient.h"
#include "foundation/Clock.h"
#include "foundation/Defaults.h"
#include "invocation/DesktopPlatformProbe.h"
#include "invocation/GatewaySpeech.h"
#include "invocation/InvocationCoordinator.h"
#include "invocation/ListeningPanel.h"
#include "library/MediaLibrary.h"
#include "platform/AudioSystem.h"
#include "platform/FocusInspector.h"
#include "platform/KeyEventTap.h"
#include "platform/PasterKeystroke.h"
#include "platform/Workspace.h"
#include "platform/linux/PulsePermissions.h"
#include "speech/CredentialsGateway.h"
#include "speech/DictionaryStore.h"
#include "speech/Paster.h"
#include "speech/SpeechClipTranscriber.h"
#include "speech/SpeechRecordTitler.h"
#include "stores/DictationStore.h"
#include "stores/IdeaStore.h"
#include "stores/TaskStore.h"

#include <QCoreApplication>
#include <QWidget>

namespace corvane {

DesktopAppParts::DesktopAppParts(Defaults& defaults, Workspace& workspace, QObject* parent)
    : QObject(parent), m_defaults(defaults), m_workspace(workspace)
{
    BackendClient& client = Backend::client();
    Credentials& credentials = Credentials::shared();
    CredentialsGateway& gateway = CredentialsGateway::shared();
    m_speech = std::make_unique<GatewaySpeech>(gateway);
    m_transcriber = std::make_unique<SpeechClipTranscriber>(gateway);
    m_titler = std::make_unique<SpeechRecordTitler>(gateway, m_defaults);
    m_audio = makeAudioSystem();
    m_permissions = std::make_unique<PulsePermissions>(*m_audio);
    m_probe = std::make_unique<DesktopPlatformProbe>(*m_audio, *m_permissions);
    m_keystroke = makePasterKeystroke();
    m_focus = makeFocusInspector();
    m_paster = std::make_unique<Paster>(*m_keystroke, *m_focus);
    m_coordinator = std::make_unique<InvocationCoordinator>(
        InvocationEnvironment{m_defaults, Clock::system(), *m_audio, *m_speech, *m_paster, *m_probe, Sync::shared(),
                              *m_transcriber, m_titler.get(), nullptr, nullptr},
        makeKeyEventTap(Clock::system()));
    m_account = std::make_unique<Account>(client.auth(), credentials, m_workspace);
    const MediaLibraryServices media{m_defaults, m_workspace, Clock::system(), Sync::shared()};
    m_recordings = std::make_unique<MediaLibrary>(MediaKind::Recording, media);
    m_screenshots = std::make_unique<MediaLibrary>(MediaKind::Screenshot, media);
}

DesktopAppParts::~DesktopAppParts() = default;

void DesktopAppParts::startUpdater()
{
    (void)Updater::shared();
}

void DesktopAppParts::installTerminationSignal(std::function<void()> quit)
{
    if (m_terminationSignal)
        return;
    m_terminationSignal = new TerminationSignal(this);
    connect(m_terminationSignal, &TerminationSignal::received, this, [quit = std::move(quit)] { quit(); });
}

bool DesktopAppParts::showInDock() const
{
    return m_defaults.boolValue(QStringLiteral("showInDock"), false);
}

void DesktopAppParts::applyDock()
{
    AppPresence::applyDock(m_defaults);
}

void DesktopAppParts::activate()
{
    if (m_mainWindow && m_mainWindow->isVisible()) {
        m_mainWindow->raise();
        m_mainWindow->activateWindow();
    }
}

QList<SyncSource*> DesktopAppParts::syncSources()
{
    // Meeting notes join here once their store exists.
    return {&m_coordinator->dictations(), &m_coordinator->ideas(), &m_coordinator->tasks(),
            &m_coordinator->dictionary(), m_recordings.get(), m_screenshots.get()};
}

void DesktopAppParts::registerSyncSource(SyncSource& source)
{
    Sync::shared().registerSource(source);
}

void DesktopAppParts::observeRemoteSettings(std::function<void()> changed)
{
    connect(&SettingsSync::shared(), &SettingsSync::preferencesChangedRemotely, this,
            [changed = std::move(changed)] { changed(); });
}

void DesktopAppParts::setSignedInHook(std::function<void()> hook)
{
    m_account->onSignedIn = std::move(hook);
}

void DesktopAppParts::startAccount()
{
    m_account->start();
}

std::optional<QUuid> DesktopAppParts::signedInUser() const
{
    if (!m_account->user())
        return std::nullopt;
    const QUuid id = QUuid::fromString(m_account->user()->id);
    if (id.isNull())
        return std::nullopt;
    return id;
}

void DesktopAppParts::startSync(QUuid user)
{
    (void)Sync::shared().start(user);  // runs on by itself
}

QCoro::Task<std::optional<QString>> DesktopAppParts::handleLink(QUrl url)
{
    return m_account->handle(std::move(url));
}

void DesktopAppParts::relaunch()
{
    m_workspace.relaunch();
}

void DesktopAppParts::startCoordinator()
{
    m_coordinator->setPillPanelFactory([this](ListeningModel& model) -> std::unique_ptr<PillPanel> {
        return std::make_unique<ListeningPanel>(model, m_defaults);
    });
    m_coordinator->start();
}

void DesktopAppParts::reloadCoordinatorPreferences()
{
    m_coordinator->reloadPreferences();
}

std::optional<QString> DesktopAppParts::microphoneUID() const
{
    return m_coordinator->microphoneUID();
}

void DesktopAppParts::setNoteIsRecording(std::function<bool()> isRecording)
{
    m_coordinator->setNoteIsRecording(std::move(isRecording));
}

void DesktopAppParts::setOnNotetaker(std::function<void()> onNotetaker)
{
    m_coordinator->setOnNotetaker(std::move(onNotetaker));
}

void DesktopAppParts::showMainWindow()
{
    if (!m_mainWindow)
        return;
    m_mainWindow->show();
    m_mainWindow->raise();
    m_mainWindow->activateWindow();
}

void DesktopAppParts::flushPendingEdits()
{
    m_coordinator->ideas().flushPendingSave();
    m_coordinator->tasks().flushPendingSave();
    m_recordings->waitUntilWritten();
    m_screenshots->waitUntilWritten();
}

void DesktopAppParts::prepareCoordinatorForQuit()
{
    m_coordinator->prepareForQuit();
}

}  // namespace corvane
