#pragma once

#include "app/AppParts.h"
#include "settings/SettingsEnvironment.h"

#include <QObject>

#include <memory>

class QWidget;

namespace corvane {

class Account;
class AudioDevices;
class AudioSystem;
class CameraBubble;
class CaptureController;
class Defaults;
class FocusInspector;
class GatewaySpeech;
class InvocationCoordinator;
class MeetingDetector;
class MeetingStore;
class LiveNoteCapture;
class NotetakerBridge;
class NotetakerController;
class SleepWatcher;
class RecordingTranscriber;
class Summarizer;
class SystemAudioSession;
class MediaLibrary;
class Paster;
class PasterKeystroke;
class Permissions;
class PlatformProbe;
class RecordingController;
class RequestLinks;
class RecordingWindows;
class ScreenSource;
class SpeechClipTranscriber;
class SpeechRecordTitler;
class TerminationSignal;
class Workspace;

// The application's own parts: the backend client, account and sync engine, the coordinator over the
// desktop's microphone, key tap and paster with its stores, the screenshot controller over the screen,
// the media library (where the coordinator files screenshots and recordings), the recording controller
// with its camera bubble and windows (the coordinator's recording engine), meeting detection with the
// notes store and the notetaker, and the main window. Main thread only; lives for the process.
class DesktopAppParts final : public QObject, public AppParts {
    Q_OBJECT

public:
    // Builds the coordinator (which loads the stores) and the account; starts nothing.
    DesktopAppParts(Defaults& defaults, Workspace& workspace, QObject* parent = nullptr);
    ~DesktopAppParts() override;

    [[nodiscard]] Account& account() { return *m_account; }
    [[nodiscard]] InvocationCoordinator& coordinator() { return *m_coordinator; }
    [[nodiscard]] MediaLibrary& recordings() { return *m_recordings; }
    [[nodiscard]] MediaLibrary& screenshots() { return *m_screenshots; }
    // The user's request links over the sync engine, made on first use and kept for the process.
    [[nodiscard]] RequestLinks& requestLinks();
    [[nodiscard]] CaptureController& capture() { return *m_capture; }
    // The one capture of the system's sound, shared by whatever records it.
    [[nodiscard]] SystemAudioSession& systemAudio() { return *m_systemAudio; }
    // What the settings screen is given, made anew for each screen.
    [[nodiscard]] SettingsEnvironment settingsEnvironment();
    [[nodiscard]] RecordingController& recording() { return *m_recording; }
    [[nodiscard]] RecordingWindows& recordingWindows() { return *m_recordingWindows; }
    void setMainWindow(QWidget* window) { m_mainWindow = window; }
    // Each notes panel, as the notetaker makes it (made once, on first use).
    void setNotesPanelMade(std::function<void(QWidget&)> made) { m_notesPanelMade = std::move(made); }

    void startUpdater() override;
    void startScreenSharePrivacy() override;
    void reapplyScreenSharePrivacy() override;
    void installTerminationSignal(std::function<void()> quit) override;
    [[nodiscard]] bool showInDock() const override;
    void applyDock() override;
    void activate() override;
    [[nodiscard]] QList<SyncSource*> syncSources() override;
    void registerSyncSource(SyncSource& source) override;
    void observeRemoteSettings(std::function<void()> changed) override;
    void setSignedInHook(std::function<void()> hook) override;
    void startAccount() override;
    [[nodiscard]] std::optional<QUuid> signedInUser() const override;
    void startSync(QUuid user) override;
    [[nodiscard]] QCoro::Task<std::optional<QString>> handleLink(QUrl url) override;
    void relaunch() override;
    void startCoordinator() override;
    void reloadCoordinatorPreferences() override;
    [[nodiscard]] std::optional<QString> microphoneUID() const override;
    void setNoteIsRecording(std::function<bool()> isRecording) override;
    void setOnNotetaker(std::function<void()> onNotetaker) override;
    void setRecordingDefaultMicrophone(std::function<std::optional<QString>()> microphone) override;
    void setRecordingOpenSettings(std::function<void()> openSettings) override;
    void startMeetings() override;
    [[nodiscard]] NotetakerControl* notetaker() override;
    // The one notetaker controller, made with the first call of notetaker().
    [[nodiscard]] NotetakerController& notetakerController();
    [[nodiscard]] MeetingStore& meetings() { return *m_meetings; }
    void showMainWindow() override;
    void setSettingsPage(SettingsPage page) override;
    void flushPendingEdits() override;
    void prepareCoordinatorForQuit() override;
    void saveRecordingForQuit() override;

private:
    Defaults& m_defaults;
    Workspace& m_workspace;
    std::unique_ptr<GatewaySpeech> m_speech;
    std::unique_ptr<SpeechClipTranscriber> m_transcriber;
    std::unique_ptr<SpeechRecordTitler> m_titler;
    std::unique_ptr<AudioSystem> m_audio;
    std::unique_ptr<Permissions> m_permissions;
    std::unique_ptr<SystemAudioSession> m_systemAudio;
    std::unique_ptr<PlatformProbe> m_probe;
    std::unique_ptr<PasterKeystroke> m_keystroke;
    std::unique_ptr<FocusInspector> m_focus;
    std::unique_ptr<Paster> m_paster;
    std::unique_ptr<ScreenSource> m_screen;
    std::unique_ptr<CaptureController> m_capture;
    // Before the coordinator, whose recording engine it is: it goes after it.
    std::unique_ptr<CameraBubble> m_cameraBubble;
    std::unique_ptr<RecordingController> m_recording;  // after the bubble: it goes first
    std::unique_ptr<RecordingWindows> m_recordingWindows;  // after the controller: they go first
    std::unique_ptr<InvocationCoordinator> m_coordinator;
    std::unique_ptr<Account> m_account;
    std::unique_ptr<Summarizer> m_summarizer;
    std::unique_ptr<RecordingTranscriber> m_noteTranscriber;
    std::unique_ptr<MeetingStore> m_meetings;
    std::unique_ptr<MeetingDetector> m_detector;
    std::unique_ptr<AudioDevices> m_noteDevices;
    std::unique_ptr<LiveNoteCapture> m_noteCapture;
    std::unique_ptr<SleepWatcher> m_sleep;
    std::unique_ptr<NotetakerController> m_notetaker;
    std::unique_ptr<NotetakerBridge> m_notetakerBridge;
    std::unique_ptr<MediaLibrary> m_recordings;
    std::unique_ptr<MediaLibrary> m_screenshots;
    std::unique_ptr<RequestLinks> m_requestLinks;  // after the libraries: it goes first
    TerminationSignal* m_terminationSignal = nullptr;
    QWidget* m_mainWindow = nullptr;
    std::function<void(QWidget&)> m_notesPanelMade;
};

}  // namespace corvane
