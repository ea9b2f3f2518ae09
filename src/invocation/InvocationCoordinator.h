#pragma once

#include "audio/AudioDevices.h"
#include "foundation/Clock.h"
#include "foundation/Locked.h"
#include "foundation/Result.h"
#include "foundation/ShortcutAction.h"
#include "invocation/InvocationTrace.h"
#include "invocation/PillPanel.h"
#include "invocation/Shortcut.h"
#include "invocation/ShortcutRules.h"
#include "invocation/UploadChooser.h"
#include "platform/FrontApplication.h"
#include "speech/DictationASR.h"
#include "speech/DictationFormatter.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace corvane {

class AudioSystem;
class CaptureEngine;
class ClipTranscriber;
class Defaults;
class DictationStore;
class DictionaryStore;
class HotkeyMonitor;
class IdeaStore;
class InvocationSession;
class InvocationSpeech;
class KeyEventTap;
class ListeningModel;
class MediaLibrary;
struct MediaRecord;
class MediaDuringDictation;
class MicCapture;
class Paster;
class PlatformProbe;
class RecordTitler;
class RecordingEngine;
class SyncEngine;
class TaskStore;
class TraceStore;

// What the coordinator borrows; each outlives it. The screenshot and recording engines are optional:
// without them their shortcuts do nothing.
struct InvocationEnvironment {
    Defaults& defaults;
    Clock& clock;
    AudioSystem& audio;
    InvocationSpeech& speech;
    Paster& paster;
    PlatformProbe& probe;
    SyncEngine& sync;
    ClipTranscriber& transcriber;
    RecordTitler* titler = nullptr;
    CaptureEngine* capture = nullptr;
    RecordingEngine* recording = nullptr;
    // The name of the application in front, for a dictation's record; none when it can't be told.
    std::function<std::optional<QString>()> frontApplication = frontApplicationName;
    // The media libraries saved screenshots and recordings go to; without them they are only logged.
    MediaLibrary* recordings = nullptr;
    MediaLibrary* screenshots = nullptr;
    // Makes a movie smaller, in place or from a source to a new file (the video compressor); without
    // it recordings are filed as they are and uploads only copied when they are audio.
    std::function<QCoro::Task<Result<Done>>(QString source, QString destination)> compress = {};
    // Asks for the file of an uploaded version; without it a dialog of its own.
    std::function<std::optional<QString>(UploadKind kind)> chooseUpload = {};
};

// The hub of voice invocation: owns the record stores, the trace store, the hotkey monitor, the
// microphone and the listening model; runs one invocation at a time from a shortcut to its pasted
// text or saved record, and leaves one trace per invocation. Main thread only, except the audio
// hand-off (see dictationAudio).
class InvocationCoordinator final : public QObject {
    Q_OBJECT

public:
    enum class Purpose { Dictation, Idea, Task };
    // What the user is told when recognition failed and the speech was kept for its Retry: that it is
    // kept, and the page where Retry is.
    [[nodiscard]] static QString keptForRetryToast(Purpose purpose);

    static constexpr std::chrono::milliseconds dictationPanelDelay{120};
    static constexpr std::chrono::milliseconds silenceDelay{3000};
    static constexpr std::chrono::milliseconds undoWindow{4000};
    static constexpr double tooShortMs = 150.0;
    static constexpr double stillStartingMs = 3000.0;
    static constexpr std::chrono::milliseconds accessibilityPoll{1000};
    static constexpr std::chrono::milliseconds languageModelDeadline{3000};

    // Reads the settings and builds the owned objects; starts nothing.
    InvocationCoordinator(InvocationEnvironment environment, std::unique_ptr<KeyEventTap> tap,
                          QObject* parent = nullptr);
    ~InvocationCoordinator() override;

    // Wires every callback, asks for the permissions and starts the key listener once it can run.
    // Called once.
    void start();
    // Re-reads the nine shortcuts (settings that arrived from the account).
    void reloadPreferences();
    void refreshPermissions();
    // The application quits: a running invocation is aborted (so the output is unmuted) and a pending
    // cancel is committed, so no trace is lost.
    void prepareForQuit();

    // The idea and task shortcuts: begins hands-free, sends the running one of the same purpose, or
    // does nothing while another purpose listens.
    void toggleSaved(Purpose purpose);
    // The dictation entry of the menus.
    void toggleDictation();
    void handsFreeToggled(std::uint64_t at);
    // A shortcut action, the menu-bar menu or the screenshot page.
    void runCapture(ShortcutAction action);

    // New versions of media items, from the media and requests pages; ids are record ids.
    // The next screenshot of an area becomes a new version of that screenshot.
    void captureVersion(const QString& screenshotID);
    // The next saved recording becomes a new version of that recording (only while the recorder is idle).
    void recordVersion(const QString& recordingID);
    // A movie or audio file the user picks becomes a new version; returns once the dialog closed.
    void uploadVersion(const QString& recordingID);
    void uploadScreenshotVersion(const QString& screenshotID);
    [[nodiscard]] const std::optional<QString>& screenshotVersionOf() const { return m_screenshotVersionOf; }
    [[nodiscard]] const std::optional<QString>& recordingVersionOf() const { return m_recordingVersionOf; }
    // The application quits: a running recording is saved (bounded wait) and filed as it is, without
    // compression or link.
    void saveRecordingBeforeQuit();

    // Microphone choice and shortcut editing.
    void setMicrophone(const std::optional<QString>& uid);
    [[nodiscard]] bool selectedMicrophoneIsMissing() const;
    [[nodiscard]] QString missingMicrophoneLabel() const;
    void recordShortcut(ShortcutAction action);
    void setShortcut(const Shortcut& shortcut, ShortcutAction action);
    [[nodiscard]] QString shortcutLabel() const;

    [[nodiscard]] bool accessibilityGranted() const { return m_accessibilityGranted; }
    [[nodiscard]] bool microphoneGranted() const { return m_microphoneGranted; }
    [[nodiscard]] bool screenRecordingGranted() const { return m_screenRecordingGranted; }
    [[nodiscard]] bool isListening() const { return m_isListening; }
    [[nodiscard]] std::optional<ShortcutAction> recordingAction() const { return m_recordingAction; }
    [[nodiscard]] std::optional<ShortcutAction> shortcutConflict() const { return m_shortcutConflict; }
    [[nodiscard]] const QList<AudioInputDevice>& inputDevices() const { return m_inputDevices; }
    // Reads the input devices and the system default again (start() does, and the tray's menu as it
    // opens); signals only what changed.
    void refreshDevices();
    [[nodiscard]] const std::optional<AudioInputDevice>& systemDefaultInput() const { return m_systemDefaultInput; }
    [[nodiscard]] const std::optional<QString>& microphoneUID() const { return m_microphoneUID; }
    [[nodiscard]] const std::optional<QString>& microphoneName() const { return m_microphoneName; }
    // Always all nine actions.
    [[nodiscard]] const std::map<ShortcutAction, Shortcut>& shortcuts() const { return m_shortcuts; }
    // The stored shortcuts that are not in use, and why (shortcutsChanged when this changes).
    [[nodiscard]] const std::map<ShortcutAction, ShortcutRules::Refusal>& shortcutRefusals() const
    {
        return m_shortcutRefusals;
    }
    [[nodiscard]] DictationASR dictationASR() const { return m_dictationASR; }
    void setDictationASR(DictationASR asr);
    [[nodiscard]] DictationFormatter dictationFormatter() const { return m_dictationFormatter; }
    void setDictationFormatter(DictationFormatter formatter);

    [[nodiscard]] TraceStore& traces() { return *m_traces; }
    [[nodiscard]] DictationStore& dictations() { return *m_dictations; }
    [[nodiscard]] IdeaStore& ideas() { return *m_ideas; }
    [[nodiscard]] TaskStore& tasks() { return *m_tasks; }
    [[nodiscard]] DictionaryStore& dictionary() { return *m_dictionary; }
    [[nodiscard]] MediaDuringDictation& media() { return *m_media; }
    [[nodiscard]] HotkeyMonitor& hotkey() { return *m_hotkey; }
    [[nodiscard]] MicCapture& mic() { return *m_mic; }
    [[nodiscard]] ListeningModel& listeningModel() { return *m_listeningModel; }

    // Set by the application shell before start(): builds the pill's window over the listening model,
    // once, on first use. Without it there is no window (the state is still kept).
    using PillPanelFactory = std::function<std::unique_ptr<PillPanel>(ListeningModel&)>;
    void setPillPanelFactory(PillPanelFactory make) { m_makePanel = std::move(make); }

    // Set by the application shell after start().
    void setNoteIsRecording(std::function<bool()> hook) { m_noteIsRecording = std::move(hook); }
    void setOnNotetaker(std::function<void()> hook) { m_onNotetaker = std::move(hook); }

    // The running invocation's trace; present exactly while isListening().
    [[nodiscard]] const std::optional<InvocationTrace>& current() const { return m_current; }
    [[nodiscard]] const std::optional<InvocationTrace>& pendingCancel() const { return m_pendingCancel; }
    [[nodiscard]] Purpose purpose() const { return m_purpose; }
    [[nodiscard]] InvocationMode mode() const { return m_mode; }
    [[nodiscard]] int completionsInFlight() const { return m_completionsInFlight; }
    // Whether the pill's panel is in front (the window that draws the listening model follows it).
    [[nodiscard]] bool panelPresented() const { return m_panelPresented; }

Q_SIGNALS:
    void accessibilityGrantedChanged();
    void microphoneGrantedChanged();
    void screenRecordingGrantedChanged();
    void isListeningChanged();
    void recordingActionChanged();
    void shortcutConflictChanged();
    void inputDevicesChanged();
    void systemDefaultInputChanged();
    void microphoneChanged();
    void shortcutsChanged();
    void dictationASRChanged();
    void dictationFormatterChanged();
    void panelPresentedChanged();
    // A completion ended (its trace appended, or dropped with the coordinator).
    void completionFinished();

private:
    using TimerSlot = std::optional<Clock::TimerId>;

    [[nodiscard]] std::uint64_t now() const;
    void setAccessibilityGranted(bool granted);
    void setMicrophoneGranted(bool granted);
    void setScreenRecordingGranted(bool granted);
    void setIsListening(bool listening);
    void setRecordingAction(std::optional<ShortcutAction> action);
    void setShortcutConflict(std::optional<ShortcutAction> action);
    void applyToMonitor(ShortcutAction action, const Shortcut& shortcut);
    // The stored shortcuts under the screen's rules; the refusals kept and newly refused ones logged.
    // True when the refusals changed.
    bool readStoredShortcuts(std::map<ShortcutAction, Shortcut>& shortcuts);
    void startHotkeyWhenTrusted();
    void pollAccessibility();
    QCoro::Task<> askForMicrophone();

    // Lifecycle.
    // The push-to-talk key held now is the one whose press ended an invocation.
    [[nodiscard]] bool pushHoldEndedAnInvocation() const;
    void pushPressed(std::uint64_t at);
    void released(std::uint64_t at);
    void chord();
    void escape();
    void begin(std::uint64_t at, InvocationMode mode, Purpose purpose, bool synthetic);
    void startCapture(std::chrono::nanoseconds panelDelay);
    void showPanel();
    [[nodiscard]] QString silenceMessage() const;
    // The silence notice goes once sound arrives or listening stops; any other toast stays. Leaves the
    // panel's visibility to the caller.
    void withdrawSilenceNotice();
    void send(std::uint64_t at);
    void abort(AbortReason reason);
    void finish(InvocationOutcome outcome);
    void stopListening();
    void cancelWithUndo();
    void commitPendingCancel();
    void undoCancel();
    void showToast(const QString& message, std::optional<std::chrono::milliseconds> lifetime);
    void clearToast();
    void refreshPanelVisibility();
    void schedule(TimerSlot& slot, std::chrono::nanoseconds delay, std::function<void()> fn);
    void cancelTimer(TimerSlot& slot);
    void setAudioSink(std::shared_ptr<InvocationSession> session);
    [[nodiscard]] bool wantsEscape() const;

    // Capture and recording routing.
    void installCaptureRouting();
    void importEarlierCaptures();
    void screenshotSaved(const QString& path, const std::optional<QString>& app);
    void recordingSaved(const QString& path, const QString& stopReason);
    void importMedia(const QString& source, const QString& recordingID);
    void copyLink(const MediaRecord& record, const std::optional<QString>& place, const QString& stopReason);
    void compressThenRelease(const QString& id, const QString& path, bool logsFailure);
    [[nodiscard]] QCoro::Task<> runCaptureVersion();

    // Completion.
    void completeDictation(std::shared_ptr<InvocationSession> session, InvocationTrace trace, Purpose purpose);
    static QCoro::Task<> runCompletion(QPointer<InvocationCoordinator> self, std::shared_ptr<InvocationSession> session,
                                       InvocationTrace trace, Purpose purpose);
    QCoro::Task<> deliverIdea(const QString& text, InvocationSession& session, InvocationTrace& trace);
    QCoro::Task<> deliverTasks(const QString& text, InvocationSession& session, InvocationTrace& trace);
    void deliverDictation(const QString& text, InvocationSession& session, InvocationTrace& trace);
    void keepForRetry(Purpose purpose, InvocationSession& session, InvocationTrace& trace);
    void completionEnded();

    InvocationEnvironment m_env;

    // Observable state.
    bool m_accessibilityGranted = false;
    bool m_microphoneGranted = false;
    bool m_screenRecordingGranted = false;
    bool m_isListening = false;
    std::optional<ShortcutAction> m_recordingAction;
    std::optional<ShortcutAction> m_shortcutConflict;
    QList<AudioInputDevice> m_inputDevices;
    std::optional<AudioInputDevice> m_systemDefaultInput;
    std::optional<QString> m_microphoneUID;
    std::optional<QString> m_microphoneName;
    std::map<ShortcutAction, Shortcut> m_shortcuts;
    std::map<ShortcutAction, ShortcutRules::Refusal> m_shortcutRefusals;
    DictationASR m_dictationASR = DictationASR::VoxtralRealtime;
    DictationFormatter m_dictationFormatter = DictationFormatter::QwenGroq;

    // Owned objects.
    std::unique_ptr<TraceStore> m_traces;
    std::unique_ptr<DictationStore> m_dictations;
    std::unique_ptr<IdeaStore> m_ideas;
    std::unique_ptr<TaskStore> m_tasks;
    std::unique_ptr<DictionaryStore> m_dictionary;
    std::unique_ptr<MediaDuringDictation> m_media;
    std::unique_ptr<HotkeyMonitor> m_hotkey;
    std::unique_ptr<MicCapture> m_mic;
    std::unique_ptr<ListeningModel> m_listeningModel;
    PillPanelFactory m_makePanel;
    std::unique_ptr<PillPanel> m_panel;  // after the model: it goes first
    bool m_panelPresented = false;

    // Hooks.
    std::function<bool()> m_noteIsRecording;
    std::function<void()> m_onNotetaker;

    // Version requests (never persisted) and the quit, which files a last recording as it is.
    std::optional<QString> m_screenshotVersionOf;
    std::optional<QString> m_recordingVersionOf;
    bool m_quitting = false;

    // Invocation state.
    Purpose m_purpose = Purpose::Dictation;
    std::shared_ptr<InvocationSession> m_dictation;
    std::shared_ptr<InvocationSession> m_pendingDictation;
    // The one state the audio thread shares: the running session's sink, or nothing.
    std::shared_ptr<Locked<std::shared_ptr<InvocationSession>>> m_dictationAudio;
    std::optional<InvocationTrace> m_current;
    InvocationMode m_mode = InvocationMode::PushToTalk;
    bool m_ignoresNextRelease = false;
    TimerSlot m_showPanelTask;
    TimerSlot m_silenceTask;
    TimerSlot m_toastTask;
    std::optional<InvocationTrace> m_pendingCancel;
    TimerSlot m_undoTask;
    TimerSlot m_pollTask;
    bool m_heardAudio = false;
    std::optional<QString> m_silenceNoticeId;  // the toast id of the silence notice last shown
    std::optional<QString> m_lastDeviceShown;
    int m_completionsInFlight = 0;
    bool m_started = false;
};

[[nodiscard]] QString rawValue(InvocationCoordinator::Purpose purpose);

}  // namespace corvane
