#pragma once

#include "audio/AudioDevices.h"
#include "capture/AreaSelection.h"
#include "capture/Camera.h"
#include "capture/ScreenCapture.h"
#include "capture/ScreenRecording.h"
#include "capture/TargetPicker.h"
#include "capture/VoiceRecording.h"
#include "foundation/Clock.h"
#include "invocation/RecordingEngine.h"
#include "recording/RecordingPanels.h"
#include "recording/RecordingState.h"
#include "recording/RecordingTarget.h"

#include <QCoroTask>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace corvane {

class AudioSystem;
class CameraBackend;
class CameraBubble;
class Defaults;
class MicCapture;
class Permissions;
class ScreenSource;
struct ScreenDisplay;

// What the controller borrows (each outlives it) and the seams tests replace.
struct RecordingControllerEnvironment {
    Defaults& defaults;
    Clock& clock;
    ScreenSource& screen;
    AudioSystem& audio;
    Permissions& permissions;
    CameraBackend& cameras;
    CameraBubble& bubble;
    // Where recordings go while saving to the user's folder is off; made before the first save.
    QString fallbackFolder;
    // A new recorder for each screen recording, and for each voice-only standby or start.
    std::function<std::unique_ptr<ScreenRecording>()> makeScreenRecorder;
    std::function<std::unique_ptr<VoiceRecording>()> makeVoiceRecorder;
    // Asks the user for a folder, starting at the given one; none when cancelled. Default: a dialog.
    std::function<std::optional<QString>(const QString& start)> chooseFolder = {};
    // Previews of the listed targets, at most maxWidth pixels wide. Default: grabbed from the screen
    // on a later turn of the event loop.
    std::function<QCoro::Task<QHash<QString, QImage>>(QHash<QString, ThumbnailSource> sources, double maxWidth)>
        thumbnails = {};
};

// Runs one screen or voice-only recording at a time: the toolbar's set-up (mode, target, sources and
// options), the countdown, the start of a recorder, pause and resume, and the end by a save, a discard
// or a restart. Every user-facing outcome is one sentence through the feedback callback; every saved
// file goes to the saved callback. Holds the recording preferences, each mirrored in one setting.
//
// Main thread only. The recorder's pause, resume, stop and discard run one after the other in the
// order asked (the chain), while the state changes at once when they are asked for. The countdown and
// the recording's elapsed time run on the uptime clock, so changing the wall clock moves neither.
class RecordingController final : public QObject, public RecordingEngine {
    Q_OBJECT

public:
    static constexpr std::chrono::seconds countdownTick{1};
    static constexpr std::chrono::seconds quitSaveLimit{30};
    static constexpr double thumbnailWidth = 360;

    explicit RecordingController(RecordingControllerEnvironment environment, QObject* parent = nullptr);
    ~RecordingController() override;

    // The windows; none (the default) shows nothing. Not owned; set before the first toggle.
    void setPanels(RecordingPanels* panels);

    // State and set-up, read by the windows, the menus and the media pages.
    [[nodiscard]] const RecordingState& state() const { return m_state; }
    [[nodiscard]] RecordingMode mode() const { return m_mode; }
    [[nodiscard]] const std::optional<RecordingTarget>& target() const { return m_target; }
    [[nodiscard]] std::optional<RecordingMode> listing() const { return m_listing; }
    [[nodiscard]] const QList<TargetOption>& options() const { return m_options; }
    [[nodiscard]] const QHash<QString, QImage>& thumbnails() const { return m_thumbnails; }
    [[nodiscard]] bool showingOptions() const { return m_showingOptions; }
    [[nodiscard]] bool confirmingDiscard() const { return m_confirmingDiscard; }
    [[nodiscard]] bool confirmingRestart() const { return m_confirmingRestart; }
    // Seconds recorded so far: 0 unless recording or paused.
    [[nodiscard]] double elapsedSeconds() const;

    // Preferences.
    [[nodiscard]] int countdownSeconds() const { return m_countdownSeconds; }
    [[nodiscard]] bool showsCursor() const { return m_showsCursor; }
    [[nodiscard]] bool showsCorvane() const { return m_showsCorvane; }
    [[nodiscard]] RecordingQuality quality() const { return m_quality; }
    [[nodiscard]] bool systemAudio() const { return m_systemAudio; }
    [[nodiscard]] bool microphone() const { return m_microphone; }
    [[nodiscard]] bool camera() const { return m_camera; }
    [[nodiscard]] const std::optional<QString>& cameraID() const { return m_cameraID; }
    [[nodiscard]] bool copiesToClipboard() const override { return m_copiesToClipboard; }
    [[nodiscard]] bool savesToFile() const override { return m_savesToFile; }
    [[nodiscard]] QString folder() const override { return m_folder; }
    [[nodiscard]] const QString& folderName() const { return m_folderName; }

    // Devices.
    [[nodiscard]] const std::optional<QString>& microphoneUID() const { return m_microphoneUID; }
    [[nodiscard]] const QList<AudioInputDevice>& inputDevices() const { return m_inputDevices; }
    [[nodiscard]] const QList<Camera>& cameras() const { return m_cameras; }
    [[nodiscard]] const std::optional<Camera>& defaultCamera() const { return m_defaultCamera; }

    // Hooks of the application shell.
    void setDefaultMicrophone(std::function<std::optional<QString>()> microphone) { m_defaultMicrophone = std::move(microphone); }
    void setOnOpenSettings(std::function<void()> open) { m_onOpenSettings = std::move(open); }
    [[nodiscard]] const std::function<void()>& onOpenSettings() const { return m_onOpenSettings; }

    // RecordingEngine.
    void setOnFeedback(Feedback feedback) override { m_onFeedback = std::move(feedback); }
    void setOnSaved(Saved saved) override { m_onSaved = std::move(saved); }
    void setOnClosedWithoutSaving(std::function<void()> closed) override { m_onClosedWithoutSaving = std::move(closed); }
    void setOnEscapeWishChanged(std::function<void()> changed) override { m_onEscapeWishChanged = std::move(changed); }
    [[nodiscard]] bool isIdle() const override { return m_state.is(RecordingState::Kind::Idle); }
    [[nodiscard]] bool wantsEscape() const override;
    void toggle() override;
    void escape() override;
    void reloadPreferences() override;
    void watchCameras() override;
    void saveBeforeQuit() override;

    // The toolbar.
    void record();
    void close();
    void choose(RecordingMode mode);
    void toggleOptions();
    void select(const TargetOption& option);
    void pickOnScreen();
    // A device of the microphone menu: recorded from now on, and the microphone turned on.
    void selectMicrophone(std::optional<QString> uid);
    // The target label in voice-only mode.
    [[nodiscard]] QString noScreenLabel() const;

    // A running recording: the controls, the menus and the shortcut.
    void pause();
    void resume();
    void stop();
    // A recorder that ended by itself: what was recorded is saved as by stop(), and the user is told why.
    void stopBecause(const Error& error);
    // Why a recording ended by itself, in words that tell the user what to do.
    [[nodiscard]] static QString unexpectedStopText(const Error& error);
    void discard();
    void restart();
    void askDiscard();
    void askRestart();
    void keepRecording();

    // Preference setters: each assigns and stores its setting at once.
    void setCountdown(int seconds);
    void setShowsCursor(bool on);
    void setShowsCorvane(bool on);
    void setQuality(RecordingQuality quality);
    void setCopiesToClipboard(bool on);
    void setSavesToFile(bool on);
    void setSystemAudio(bool on);
    void setMicrophone(bool on);
    void setCamera(bool on);
    void setCameraID(std::optional<QString> id);
    // Lets the user pick the folder; a chosen one turns saving to it on.
    void chooseFolderPanel();
    // Whether the screen being recorded is at least as large as the quality.
    [[nodiscard]] bool fits(RecordingQuality quality) const;
    // The short side, in pixels, of what a recording at the quality gets from that screen: the quality's
    // own, or the screen's where the screen is smaller, as nothing is upscaled. Without a screen, the
    // quality's own.
    [[nodiscard]] int recordedShortSide(RecordingQuality quality) const;
    // Whether the quality can be chosen: it fits, it is the chosen one, or it is the smallest of those
    // above the screen where none that fits records the screen at its own size (on a screen 900 pixels
    // high, 1080p is how to record all of its 900).
    [[nodiscard]] bool canChoose(RecordingQuality quality) const;

    // For the windows and tests.
    [[nodiscard]] AreaSelection& areaSelection() { return *m_areaSelection; }
    [[nodiscard]] TargetPicker& picker() { return *m_picker; }
    [[nodiscard]] MicCapture& warmupMicrophone() { return *m_micWarmup; }
    [[nodiscard]] bool isMicrophoneWarm() const { return m_micWarm; }
    [[nodiscard]] VoiceRecording* standby() const { return m_standby.get(); }
    [[nodiscard]] bool hasRecorder() const { return m_recorder != nullptr; }

Q_SIGNALS:
    void stateChanged();
    void modeChanged();
    void targetChanged();
    void listingChanged();
    void optionsChanged();
    void thumbnailsChanged();
    void showingOptionsChanged();
    void confirmingDiscardChanged();
    void confirmingRestartChanged();
    void countdownSecondsChanged();
    void showsCursorChanged();
    void showsCorvaneChanged();
    void qualityChanged();
    void systemAudioChanged();
    void microphoneChanged();
    void cameraChanged();
    void cameraIDChanged();
    void copiesToClipboardChanged();
    void savesToFileChanged();
    void folderChanged();
    void folderNameChanged();
    void microphoneUIDChanged();
    void inputDevicesChanged();
    void camerasChanged();
    void defaultCameraChanged();

private:
    // The pixels of the screen being recorded: the target's, else the attached screen with the largest
    // short side; none without a screen.
    [[nodiscard]] std::optional<QSizeF> recordedScreenPixels() const;
    using Operation = std::function<QCoro::Task<>()>;

    template <typename T>
    void assign(T& member, T value, void (RecordingController::*changed)())
    {
        if (member == value)
            return;
        member = std::move(value);
        Q_EMIT(this->*changed)();
    }
    // Every assignment runs the hook (closed without a save, the Escape wish, a deferred reload);
    // only a change is signalled.
    void setState(RecordingState state);
    [[nodiscard]] std::uint64_t now() const { return m_env.clock.uptimeNanoseconds(); }
    void feedback(const QString& text) const;
    void closedWithoutSaving() const;

    // Set-up and start.
    void open();
    [[nodiscard]] QCoro::Task<> recordScreen();
    void startCountdown(std::optional<RecordingTarget> target);
    void countdownTicked(int secondsLeft, std::optional<RecordingTarget> target);
    void cancelCountdown();
    [[nodiscard]] QCoro::Task<> beginAfterCountdown(std::optional<RecordingTarget> target);
    [[nodiscard]] QCoro::Task<> begin(RecordingSource source);
    [[nodiscard]] QCoro::Task<> beginWithoutScreen();
    void enqueue(Operation operation);
    [[nodiscard]] QCoro::Task<> runChain();

    // Save, discard and restart.
    void reset();
    [[nodiscard]] QString saveFolder(bool savesToFile, bool& fellBack) const;
    void stopWith(const QString& reason);
    [[nodiscard]] static QCoro::Task<> save(QPointer<RecordingController> self, std::shared_ptr<MediaRecording> recorder,
                                            QString destination, bool copies, bool saves, bool fellBack,
                                            QString reason);
    [[nodiscard]] static QCoro::Task<> discardRecorder(QPointer<RecordingController> self,
                                                       std::shared_ptr<MediaRecording> recorder);
    [[nodiscard]] static QCoro::Task<> restartRecorder(QPointer<RecordingController> self,
                                                       std::shared_ptr<MediaRecording> recorder,
                                                       std::optional<RecordingSource> source);

    // Preferences.
    void readPreferences(bool includingLocal);
    void assignFolder(const QString& path);

    // Targets.
    [[nodiscard]] QCoro::Task<bool> pickTarget();
    [[nodiscard]] QCoro::Task<std::optional<RecordingTarget>> pick(RecordingMode mode);
    [[nodiscard]] std::optional<RecordingTarget> defaultTarget() const;
    [[nodiscard]] QList<TargetOption> optionsFor(RecordingMode mode) const;
    [[nodiscard]] RecordingTarget displayTarget(const ScreenDisplay& display) const;
    [[nodiscard]] QSizeF screenPixels(const QRectF& rect) const;
    [[nodiscard]] std::optional<ScreenDisplay> display(std::uint32_t id) const;
    [[nodiscard]] std::optional<std::uint32_t> displayOf(const std::optional<RecordingTarget>& target) const;
    void loadThumbnails();
    void setTarget(std::optional<RecordingTarget> target);
    void setListing(std::optional<RecordingMode> listing);
    void setShowingOptions(bool on);
    [[nodiscard]] VoiceRecording::Options noScreenOptions() const;

    // Devices.
    void refreshCameras();
    void showBubble();
    [[nodiscard]] QCoro::Task<> runShowBubble();
    void syncStandby();

    RecordingControllerEnvironment m_env;
    NoRecordingPanels m_noPanels;
    RecordingPanels* m_panels = &m_noPanels;

    RecordingState m_state;
    RecordingMode m_mode = RecordingMode::Screen;
    std::optional<RecordingTarget> m_target;
    std::optional<RecordingMode> m_listing;
    QList<TargetOption> m_options;
    QHash<QString, QImage> m_thumbnails;
    int m_countdownSeconds = 3;
    bool m_showsCursor = true;
    bool m_showsCorvane = false;
    bool m_showingOptions = false;
    RecordingQuality m_quality = RecordingQuality::Fhd;
    bool m_systemAudio = true;
    bool m_microphone = true;
    std::optional<QString> m_microphoneUID;
    std::function<std::optional<QString>()> m_defaultMicrophone;
    bool m_camera = false;
    std::optional<QString> m_cameraID;
    bool m_confirmingDiscard = false;
    bool m_confirmingRestart = false;
    QList<AudioInputDevice> m_inputDevices;
    QList<Camera> m_cameras;
    std::optional<Camera> m_defaultCamera;
    bool m_watchingCameras = false;
    Feedback m_onFeedback;
    Saved m_onSaved;
    std::function<void()> m_onClosedWithoutSaving;
    std::function<void()> m_onEscapeWishChanged;
    bool m_copiesToClipboard = true;
    bool m_savesToFile = false;
    QString m_folder;
    std::function<void()> m_onOpenSettings;
    QString m_folderName;

    AreaSelection* m_areaSelection = nullptr;
    TargetPicker* m_picker = nullptr;
    std::shared_ptr<MediaRecording> m_recorder;
    bool m_recorderIsScreen = false;
    std::shared_ptr<VoiceRecording> m_standby;
    std::unique_ptr<MicCapture> m_micWarmup;
    bool m_micWarm = false;
    std::optional<Clock::TimerId> m_countdownTimer;
    bool m_cancelWhenStarted = false;
    std::optional<RecordingMode> m_nextMode;
    bool m_resumeAfterKeep = false;
    std::deque<Operation> m_chain;
    bool m_chainRunning = false;
    // A reload asked for while busy: it runs on the return to idle.
    bool m_reloadPending = false;
};

}  // namespace corvane
