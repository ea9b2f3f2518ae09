/*
 * Builds the long-lived objects of the desktop application and wires them to each other by
 * reference, raw pointer or callback. The constructor makes nearly all of them in dependency
 * order, ending with the coordinator and the account; the notetaker with its helpers, the request
 * links and the termination signal wait until they are asked for. The remaining methods are mostly
 * thin calls through which the owner sets hooks, starts parts and saves work before quitting.
 * Hooks and panel factories are meant to be set before the matching start call, since construction
 * alone starts neither the detector, the account nor the coordinator.
 */
#include "app/DesktopAppParts.h"

#include "app/AppPresence.h"
#include "audio/SystemAudioSession.h"
#include "app/TerminationSignal.h"
#include "app/Updater.h"
#include "backend/Account.h"
#include "backend/Backend.h"
#include "backend/Credentials.h"
#include "backend/SettingsSync.h"
#include "backend/Sync.h"
#include "backend/client/BackendClient.h"
#include "capture/CameraBackend.h"
#include "capture/CameraBubble.h"
#include "capture/CameraBubblePanel.h"
#include "capture/CaptureController.h"
#include "capture/VideoCompressor.h"
#include "capture/RecordingFolder.h"
#include "foundation/AppPaths.h"
#include "foundation/BackgroundPool.h"
#include "foundation/Clock.h"
#include "foundation/Defaults.h"
#include "invocation/DesktopPlatformProbe.h"
#include "invocation/GatewaySpeech.h"
#include "invocation/InvocationCoordinator.h"
#include "invocation/ListeningPanel.h"
#include "notetaker/MeetingDetector.h"
#include "notetaker/MeetingStore.h"
#include "app/NotetakerBridge.h"
#include "audio/AudioDevices.h"
#include "notetaker/LiveNoteCapture.h"
#include "notetaker/NotetakerController.h"
#include "notetaker/panels/MeetingPromptPanel.h"
#include "notetaker/panels/NotesPanel.h"
#include "platform/linux/LogindSleepWatcher.h"
#include "library/MediaLibrary.h"
#include "pages/RequestLinks.h"
#include "platform/AudioSystem.h"
#include "platform/FocusInspector.h"
#include "platform/KeyEventTap.h"
#include "platform/PasterKeystroke.h"
#include "platform/ScreenSharePrivacy.h"
#include "platform/ScreenSource.h"
#include "platform/Workspace.h"
#include "platform/linux/PulsePermissions.h"
#include "recording/DesktopRecorders.h"
#include "recording/RecordingController.h"
#include "recording/panels/RecordingWindows.h"
#include "speech/CredentialsGateway.h"
#include "speech/DictionaryStore.h"
#include "speech/LanguageModelStatus.h"
#include "speech/Paster.h"
#include "speech/RecordingTranscriber.h"
#include "speech/SpeechClipTranscriber.h"
#include "speech/SpeechRecordTitler.h"
#include "speech/Summarizer.h"
#include "speech/Vocabulary.h"
#include "stores/DictationStore.h"
#include "stores/IdeaStore.h"
#include "stores/TaskStore.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDateTime>
#include <QGuiApplication>
#include <QWidget>

namespace corvane {
namespace {

// A note's track as the store takes it: timed lines corrected with the personal dictionary.
QCoro::Task<Result<QList<TranscriptLine>>> transcribeTrack(RecordingTranscriber* transcriber, QString path)
{
    Result<QList<TranscriptLine>> lines = co_await transcriber->transcribe(std::move(path));
    // A failed transcription is returned as it came, with its error, and the dictionary is not
    // applied.
    if (!lines.ok())
        co_return lines;
    // The correction replaces only the text of a line; its other fields stay as the transcriber
    // gave them.
    QList<TranscriptLine> corrected = lines.value();
    for (TranscriptLine& line : corrected)
        line.text = Vocabulary::apply(line.text);
    co_return corrected;
}

}  // namespace

// The order of the steps matters: many constructors below take references made from pointers set a
// few lines earlier, and dereferencing one that is still null would be undefined behaviour. A new
// part goes after everything it is built from.
DesktopAppParts::DesktopAppParts(Defaults& defaults, Workspace& workspace, QObject* parent)
    : QObject(parent), m_defaults(defaults), m_workspace(workspace)
{
    BackendClient& client = Backend::client();
    Credentials& credentials = Credentials::shared();
    // One gateway serves speech, clips, titles, summaries and the transcription of notes; the live
    // note capture, made later, takes the same one.
    CredentialsGateway& gateway = CredentialsGateway::shared();
    m_speech = std::make_unique<GatewaySpeech>(gateway);
    m_transcriber = std::make_unique<SpeechClipTranscriber>(gateway);
    m_titler = std::make_unique<SpeechRecordTitler>(gateway, m_defaults);
    // The sound system comes before the permissions, which are built on it; the system audio
    // session and the platform probe then need both.
    m_audio = makeAudioSystem();
    m_permissions = std::make_unique<PulsePermissions>(*m_audio);
    m_systemAudio = std::make_unique<SystemAudioSession>(*m_audio, *m_permissions);
    m_probe = std::make_unique<DesktopPlatformProbe>(*m_audio, *m_permissions);
    m_keystroke = makePasterKeystroke();
    m_focus = makeFocusInspector();
    m_paster = std::make_unique<Paster>(*m_keystroke, *m_focus);
    m_screen = makeScreenSource();
    // The library's own folder, made when the first screenshot goes there.
    m_capture = std::make_unique<CaptureController>(CaptureController::Environment{
        m_defaults, Clock::system(), *m_screen, AppPaths::dataFolder() + QStringLiteral("/Screenshots"), {}, {}, {}});

    // Meeting notes and detection; the detector starts after sign-in.
    m_summarizer = std::make_unique<Summarizer>(gateway);
    // This transcriber is shared by meeting notes and both media libraries, through
    // transcribeTrack, so each of them gets lines already corrected with the personal dictionary.
    m_noteTranscriber = std::make_unique<RecordingTranscriber>(gateway);
    MeetingStore::Services notes{Sync::shared(), m_defaults, nullptr, m_titler.get(), {}, {}, {}};
    // The callbacks capture the bare pointer, not this object or the owning pointer: the
    // summarizer and the transcriber must stay alive as long as the store may call them.
    notes.summarize = [summarizer = m_summarizer.get()](SummaryInput note) { return summarizer->summarizeNote(std::move(note)); };
    notes.transcribe = [transcriber = m_noteTranscriber.get()](QString path) { return transcribeTrack(transcriber, std::move(path)); };
    notes.link = [](SyncKind kind, QString id) { return Sync::shared().link(kind, std::move(id)); };
    m_meetings = std::make_unique<MeetingStore>(std::move(notes));
    m_detector = std::make_unique<MeetingDetector>(*m_audio, makeBrowserTabs());

    // The media library: one store per kind.
    MediaLibraryServices media{m_defaults, m_workspace, Clock::system(), Sync::shared()};
    // The same rule of lifetime holds for these callbacks as for those of the meeting store.
    media.transcribe = [transcriber = m_noteTranscriber.get()](QString path) { return transcribeTrack(transcriber, std::move(path)); };
    media.summarize = [summarizer = m_summarizer.get()](QString title, std::optional<QString> description,
                                                        QList<TranscriptLine> transcript) {
        return summarizer->summarizeRecording(std::move(title), std::move(description), std::move(transcript));
    };
    media.titler = m_titler.get();
    // The services are passed without a move, because the second library is built from the same
    // set. Only the kind tells the two apart here.
    m_recordings = std::make_unique<MediaLibrary>(MediaKind::Recording, media);
    m_screenshots = std::make_unique<MediaLibrary>(MediaKind::Screenshot, media);
    // Recording control over the X screen, the sound server and a camera bubble, with its windows; the
    // coordinator's recording engine.
    m_cameraBubble = std::make_unique<CameraBubble>();
    // The recorder factories get the same sound system, screen source and camera bubble as the
    // controller itself, so a recorder and its controller work on one set of devices.
    RecordingControllerEnvironment recording{m_defaults,
                                             Clock::system(),
                                             *m_screen,
                                             *m_audio,
                                             *m_permissions,
                                             CameraBackend::current(),
                                             *m_cameraBubble,
                                             MediaLibrary::fallbackFolder(MediaKind::Recording),
                                             screenRecorderFactory(*m_audio, *m_screen, Clock::system()),
                                             voiceRecorderFactory(*m_audio, *m_cameraBubble, Clock::system())};
    m_recording = std::make_unique<RecordingController>(std::move(recording));
    // The windows need the controller in their constructor and the controller needs the windows,
    // so the circle is closed with setPanels once both exist.
    m_recordingWindows = std::make_unique<RecordingWindows>(*m_recording, *m_screen, *m_audio);
    m_recording->setPanels(m_recordingWindows.get());

    // Made after the capture controller, the libraries and the recording controller, whose
    // pointers it carries. The fields set by name below must be filled before the environment is
    // moved into the coordinator.
    InvocationEnvironment coordination{m_defaults, Clock::system(), *m_audio, *m_speech, *m_paster, *m_probe,
                                       Sync::shared(), *m_transcriber, m_titler.get(), m_capture.get(), nullptr};
    coordination.recordings = m_recordings.get();
    coordination.recording = m_recording.get();
    coordination.screenshots = m_screenshots.get();
    coordination.compress = [](QString source, QString destination) {
        return VideoCompressor::compress(std::move(source), std::move(destination));
    };
    // The main window is read when an upload is chosen, not now, so one that is set after
    // construction is still found. Without a window, showMainWindow does nothing and the dialog
    // gets no parent.
    coordination.chooseUpload = [this](UploadKind kind) {
        showMainWindow();  // the dialog belongs to the window in front
        return chooseUpload(kind, m_mainWindow);
    };
    m_coordinator = std::make_unique<InvocationCoordinator>(std::move(coordination), makeKeyEventTap(Clock::system()));
    m_account = std::make_unique<Account>(client.auth(), credentials, m_workspace);

    // Working folders that recordings of earlier runs left behind: said in the log, the empty ones go.
    backgroundPool().start(
        [startedAt = QDateTime::currentDateTime()] { (void)RecordingFolder::cleanUpLeftovers(startedAt); });
}

// Defined here and not in the header, because deleting what the unique pointers hold needs the
// complete types, which the includes above supply.
DesktopAppParts::~DesktopAppParts() = default;

// Called only for the effect of asking for the shared updater; what it returns is not needed.
void DesktopAppParts::startUpdater()
{
    (void)Updater::shared();
}

void DesktopAppParts::startScreenSharePrivacy()
{
    // The defaults are handed over first, so that they are already there when start runs.
    ScreenSharePrivacy::setDefaults(&m_defaults);
    ScreenSharePrivacy::start();
}

void DesktopAppParts::reapplyScreenSharePrivacy()
{
    ScreenSharePrivacy::reapply();
}

// Only the first call counts: a later one returns at once and its quit function is dropped. The
// signal object is a child of this one and is deleted with it.
void DesktopAppParts::installTerminationSignal(std::function<void()> quit)
{
    if (m_terminationSignal)
        return;
    m_terminationSignal = new TerminationSignal(this);
    connect(m_terminationSignal, &TerminationSignal::received, this, [quit = std::move(quit)] { quit(); });
}

// With nothing stored under the key the answer is false.
bool DesktopAppParts::showInDock() const
{
    return m_defaults.boolValue(QStringLiteral("showInDock"), false);
}

void DesktopAppParts::applyDock()
{
    AppPresence::applyDock(m_defaults);
}

// A main window that is hidden stays hidden. showMainWindow makes no such check and passes a
// hidden window to bringForward too.
void DesktopAppParts::activate()
{
    if (m_mainWindow && m_mainWindow->isVisible())
        AppPresence::bringForward(m_mainWindow);
}

// Four sources belong to the coordinator and three to this object. The pointers are borrowed, so
// the caller must not delete them or keep them longer than this object lives.
QList<SyncSource*> DesktopAppParts::syncSources()
{
    return {&m_coordinator->dictations(), &m_coordinator->ideas(), &m_coordinator->tasks(),
            &m_coordinator->dictionary(), m_screenshots.get(), m_recordings.get(), m_meetings.get()};
}

void DesktopAppParts::startMeetings()
{
    m_detector->start();
}

// The first call builds the whole notetaker. The bridge is the last thing made there, so once that
// call has returned the pointer is set.
NotetakerControl* DesktopAppParts::notetaker()
{
    (void)notetakerController();
    return m_notetakerBridge.get();
}

// Builds the notetaker on the first call and returns the same one afterwards. The meeting store,
// the detector, the summarizer and the audio parts are those made in the constructor; the capture,
// the sleep watcher, the device list and the bridge are made here, because only the notetaker uses
// them.
NotetakerController& DesktopAppParts::notetakerController()
{
    if (m_notetaker)
        return *m_notetaker;
    // The capture and the sleep watcher are kept in members because the services below only refer
    // to them: as locals they would be gone when this method returns.
    m_noteCapture = std::make_unique<LiveNoteCapture>(
        LiveNoteCapture::Services{*m_audio, *m_systemAudio, &CredentialsGateway::shared(), nullptr});
    m_sleep = std::make_unique<LogindSleepWatcher>();
    NotetakerController::Services services{.store = *m_meetings,
                                           .capture = *m_noteCapture,
                                           .defaults = m_defaults,
                                           .detector = m_detector.get(),
                                           .sleep = m_sleep.get(),
                                           .summarizer = m_summarizer.get(),
                                           .clock = nullptr,
                                           .makeTrack = {}};
    m_notetaker = std::make_unique<NotetakerController>(services);
    // The privacy setting is applied before the panel is handed over, so the controller never has
    // a prompt without it.
    m_notetaker->setPromptFactory([](NotetakerController& controller) -> std::unique_ptr<PromptSurface> {
        auto prompt = std::make_unique<MeetingPromptPanel>(controller);
        ScreenSharePrivacy::apply(prompt.get());
        return prompt;
    });
    // The floating notes panel, made when a note first shows it, and what it reads of the devices.
    m_notetaker->setNotesPanelFactory(NotesPanel::factory(m_defaults, [this](NotesPanel& panel) {
        // The hook is looked up when a panel is made, not when the factory is set, so one
        // installed after the notetaker was built still gets its call. Without a hook the panel is
        // simply left as it is.
        if (m_notesPanelMade)
            m_notesPanelMade(panel);
    }));
    // These reach the controller through setters, after its construction. Any part added here must
    // be in place before the controller is returned, since later calls leave at the check at the
    // top and do no wiring.
    m_noteDevices = std::make_unique<AudioDevices>(*m_audio);
    m_notetaker->setAudioDevices(m_noteDevices.get());
    m_notetaker->setSystemAudioSession(m_systemAudio.get());
    m_notetaker->setPermissions(m_permissions.get());
    m_notetakerBridge = std::make_unique<NotetakerBridge>(*m_notetaker);
    return *m_notetaker;
}

void DesktopAppParts::registerSyncSource(SyncSource& source)
{
    Sync::shared().registerSource(source);
}

// Each call adds a connection and replaces none: after two calls one remote change runs both
// functions. With this object as the context, the connections end when it is destroyed.
void DesktopAppParts::observeRemoteSettings(std::function<void()> changed)
{
    connect(&SettingsSync::shared(), &SettingsSync::preferencesChangedRemotely, this,
            [changed = std::move(changed)] { changed(); });
}

// Replaces the hook set before, if there was one. It belongs before startAccount, because a
// sign-in reported while no hook is set does not reach one set later.
void DesktopAppParts::setSignedInHook(std::function<void()> hook)
{
    m_account->onSignedIn = std::move(hook);
}

void DesktopAppParts::startAccount()
{
    m_account->start();
}

// Empty in two cases: nobody is signed in, or the account's id does not parse as a UUID. An id
// such as "abc" parses to a null UUID, so the caller sees no user instead of starting sync with an
// unusable one.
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
    // The pages that offer summaries say from the start, not after a first failure, that there is no
    // language model to make them.
    (void)LanguageModelStatus::ask(Credentials::shared());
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
    // Set before start, so that a pill panel the coordinator asks for from then on comes from this
    // factory, with the privacy setting applied before it is handed over.
    m_coordinator->setPillPanelFactory([this](ListeningModel& model) -> std::unique_ptr<PillPanel> {
        auto panel = std::make_unique<ListeningPanel>(model, m_defaults);
        ScreenSharePrivacy::apply(panel.get());
        return panel;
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

// Takes a function and not a value, so the controller can ask for the microphone anew instead of
// keeping one that has changed since.
void DesktopAppParts::setRecordingDefaultMicrophone(std::function<std::optional<QString>()> microphone)
{
    m_recording->setDefaultMicrophone(std::move(microphone));
}

void DesktopAppParts::setRecordingOpenSettings(std::function<void()> openSettings)
{
    m_recording->setOnOpenSettings(std::move(openSettings));
}

// Does nothing while there is no main window; it does not make one.
void DesktopAppParts::showMainWindow()
{
    if (m_mainWindow)
        AppPresence::bringForward(m_mainWindow);
}

void DesktopAppParts::setSettingsPage(SettingsPage page)
{
    storeSettingsPage(m_defaults, page);
}

// The result borrows almost everything it holds, and one callback captures this object, so it must
// not be used after this object is gone.
SettingsEnvironment DesktopAppParts::settingsEnvironment()
{
    SettingsEnvironment environment{m_defaults,          Clock::system(), *m_coordinator,
                                    *m_account,          Sync::shared(),  Backend::client().auth(),
                                    Backend::shareBase()};
    environment.systemAudio = m_systemAudio.get();
    environment.permissions = m_permissions.get();
    environment.capture = m_capture.get();
    // Read directly and not through notetakerController, so that opening the settings does not
    // build the notetaker. An environment taken before the first use keeps its null; a new one has
    // to be asked for to get the controller.
    environment.notetaker = m_notetaker.get();  // null until the notetaker is first used
    environment.recording = m_recording.get();
    environment.remoteSettings = &SettingsSync::shared();
    environment.launchesAtLogin = [] { return AppPresence::launchesAtLogin(); };
    environment.setLaunchesAtLogin = [](bool launches) { return AppPresence::setLaunchesAtLogin(launches); };
    environment.applyDock = [this] { AppPresence::applyDock(m_defaults); };
    environment.copyText = [](const QString& text) { QGuiApplication::clipboard()->setText(text); };
    return environment;
}

// Ideas and tasks may hold edits whose save is still pending, so those saves are flushed first;
// the two libraries are then waited for until their writes are done. Call it while the coordinator
// and the libraries still exist.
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

void DesktopAppParts::saveRecordingForQuit()
{
    m_coordinator->saveRecordingBeforeQuit();
}

// Made on the first call and kept, so each caller gets the same object and a reference stays good
// as long as this object lives. It refers to both media libraries, which the constructor has
// already made.
RequestLinks& DesktopAppParts::requestLinks()
{
    if (!m_requestLinks)
        m_requestLinks = std::make_unique<RequestLinks>(RequestCalls::of(Sync::shared()), *m_screenshots, *m_recordings,
                                                        m_defaults, Clock::system());
    return *m_requestLinks;
}

}  // namespace corvane
