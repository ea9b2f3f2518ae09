#pragma once

#include "foundation/Clock.h"
#include "notetaker/AskMessage.h"
#include "notetaker/LiveNoteControl.h"
#include "notetaker/MeetingDetector.h"
#include "notetaker/MeetingStore.h"
#include "notetaker/NoteTabs.h"
#include "speech/TranscriptSegment.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace corvane {

class Defaults;
class NoteCapture;
class NotesPanelSurface;
class PromptSurface;
class RecordingTimeline;
class SleepWatcher;
class SystemAudioSession;
class Summarizer;
class TrackWriter;

// Turns one call into one meeting note: begins, pauses, resumes, restarts, ends and deletes the note,
// records it on two tracks of one timeline through the note capture, keeps the user's thoughts, title
// and questions, offers detected calls through the meeting prompt and watches the microphone and the
// note's length. One instance for the process, on the GUI thread; every property notifies only when
// its value really changes. The two floating windows are made by factories the shell installs; without
// them their calls do nothing, so the controller runs without any widget.
class NotetakerController final : public LiveNoteControl {
    Q_OBJECT
    // The note.
    Q_PROPERTY(corvane::NotetakerController::State state READ state NOTIFY stateChanged)
    Q_PROPERTY(std::optional<QDateTime> startedAt READ startedAt NOTIFY startedAtChanged)
    Q_PROPERTY(std::optional<corvane::MeetingDetector::Meeting> meeting READ meeting NOTIFY meetingChanged)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
    Q_PROPERTY(QString notes READ notes WRITE setNotes NOTIFY notesChanged)
    Q_PROPERTY(QList<corvane::TranscriptSegment> transcript READ transcript NOTIFY transcriptChanged)
    Q_PROPERTY(corvane::NotetakerController::Partials partials READ partials NOTIFY partialsChanged)
    Q_PROPERTY(bool pausedBySleep READ pausedBySleep NOTIFY pausedBySleepChanged)
    Q_PROPERTY(std::optional<double> diskFullAt READ diskFullAt NOTIFY diskFullAtChanged)
    // The prompt.
    Q_PROPERTY(std::optional<corvane::MeetingDetector::Meeting> detected READ detected NOTIFY detectedChanged)
    Q_PROPERTY(QString promptTitle READ promptTitle NOTIFY detectedChanged)
    Q_PROPERTY(bool callIsBack READ callIsBack NOTIFY callIsBackChanged)
    // The panel.
    Q_PROPERTY(bool confirmingEnd READ confirmingEnd WRITE setConfirmingEnd NOTIFY confirmingEndChanged)
    Q_PROPERTY(bool confirmingRestart READ confirmingRestart WRITE setConfirmingRestart NOTIFY confirmingRestartChanged)
    Q_PROPERTY(bool confirmingDelete READ confirmingDelete WRITE setConfirmingDelete NOTIFY confirmingDeleteChanged)
    Q_PROPERTY(bool isConfirming READ isConfirming NOTIFY isConfirmingChanged)
    Q_PROPERTY(corvane::LiveTab selectedTab READ selectedTab WRITE setSelectedTab NOTIFY selectedTabChanged)
    Q_PROPERTY(bool panelExpanded READ panelExpanded WRITE setPanelExpanded NOTIFY panelExpandedChanged)
    // Capture.
    Q_PROPERTY(float micLevel READ micLevel NOTIFY micLevelChanged)
    Q_PROPERTY(std::optional<QString> micSource READ micSource NOTIFY micSourceChanged)
    Q_PROPERTY(std::optional<QString> micName READ micName NOTIFY micNameChanged)
    Q_PROPERTY(corvane::NotetakerController::MicrophoneChoice noteMicrophone READ noteMicrophone NOTIFY noteMicrophoneChanged)
    // Watchers.
    Q_PROPERTY(bool micSeemsSilent READ micSeemsSilent NOTIFY micSeemsSilentChanged)
    Q_PROPERTY(bool nearMaxLength READ nearMaxLength NOTIFY nearMaxLengthChanged)
    // Preferences.
    Q_PROPERTY(bool recordsMicrophone READ recordsMicrophone NOTIFY recordsMicrophoneChanged)
    Q_PROPERTY(bool recordsSystemAudio READ recordsSystemAudio NOTIFY recordsSystemAudioChanged)
    Q_PROPERTY(bool transcribesLive READ transcribesLive NOTIFY transcribesLiveChanged)
    Q_PROPERTY(bool autoDetectsMeetings READ autoDetectsMeetings NOTIFY autoDetectsMeetingsChanged)
    Q_PROPERTY(bool stopsWhenCallEnds READ stopsWhenCallEnds NOTIFY stopsWhenCallEndsChanged)
    Q_PROPERTY(qint64 maxLengthMinutes READ maxLengthMinutes NOTIFY maxLengthMinutesChanged)
    // Questions during the call.
    Q_PROPERTY(QList<corvane::AskMessage> askMessages READ askMessages NOTIFY askMessagesChanged)
    Q_PROPERTY(QString askDraft READ askDraft WRITE setAskDraft NOTIFY askDraftChanged)
    Q_PROPERTY(bool asking READ asking NOTIFY askingChanged)

public:
    using TrackFactory = std::function<Result<std::unique_ptr<TrackWriter>>(
        const QString& path, std::shared_ptr<RecordingTimeline> timeline, const QString& label)>;
    using NotesPanelFactory = std::function<std::unique_ptr<NotesPanelSurface>(NotetakerController&)>;
    using PromptFactory = std::function<std::unique_ptr<PromptSurface>(NotetakerController&)>;

    // What the controller borrows; each outlives it.
    struct Services {
        MeetingStore& store;
        NoteCapture& capture;
        Defaults& defaults;
        MeetingDetector* detector = nullptr;  // its callbacks are taken over
        SleepWatcher* sleep = nullptr;
        Summarizer* summarizer = nullptr;  // null: every question fails
        Clock* clock = nullptr;            // null: the system clock
        TrackFactory makeTrack;            // empty: WAV files
    };

    static inline const QString newNoteTitle = MeetingStore::newNoteTitle;
    static inline const QString askFailed = QStringLiteral("Couldn't answer this one. Try again in a moment.");
    static constexpr double trackSampleRate = 16000;
    static constexpr std::chrono::seconds followUpDelay{6};
    static constexpr std::chrono::seconds snoozeLength{120};
    static constexpr std::chrono::seconds micWatchInterval{2};
    static constexpr std::chrono::seconds silenceLimit{60};
    static constexpr float heardLevel = 0.02f;
    static constexpr std::chrono::seconds lengthWatchInterval{5};
    static constexpr double nearMaxLengthMargin = 300;
    static constexpr qint64 defaultMaxLengthMinutes = 120;

    // Reads the preferences and takes over the detector's callbacks and the sleep notice.
    explicit NotetakerController(Services services, QObject* parent = nullptr);
    ~NotetakerController() override;

    // Installed by the shell.
    void setNotesPanelFactory(NotesPanelFactory make) { m_makeNotesPanel = std::move(make); }
    void setPromptFactory(PromptFactory make) { m_makePrompt = std::move(make); }
    // The microphone chosen for the whole application (a UID, none for the system default).
    void setPreferredMicrophone(std::function<std::optional<QString>()> microphone);
    // Shows the notetaker's settings in the main window.
    void setOpenSettings(std::function<void()> open) { m_openSettings = std::move(open); }

    // The life of a note.
    void begin(const std::optional<MeetingDetector::Meeting>& meeting);
    void pause(const QString& reason);
    void resume();
    void restart();
    void finishNote(const QString& reason);
    void startOrShow() override;
    void showNotesPanel();
    void endNote();
    void deleteNote();

    // The prompt and the preferences.
    void meetingStarted(const MeetingDetector::Meeting& meeting);
    void meetingEnded(const MeetingDetector::Meeting& meeting);
    void acceptPrompt();
    void snooze();
    void openSettings();
    void dismissPrompt();
    // Hides the prompt without touching what it offers (a note started or shown from elsewhere).
    void hidePrompt();
    void reloadPreferences();
    void setAutoDetectsMeetings(bool on);
    void setStopsWhenCallEnds(bool on);
    void setMaxLengthMinutes(qint64 minutes);

    // The sources a note records (setRecordsMicrophone, setRecordsSystemAudio, below): the last one on
    // cannot be turned off, and a change acts on the capture only while recording; otherwise it waits
    // for the next resume or note.
    // Read by the next note only; stored even when unchanged.
    void setTranscribesLive(bool on);
    // The note's own microphone (none: the system default input).
    void setNoteMicrophone(const std::optional<QString>& uid);
    void dismissSilenceWarning();
    // The longer of the two tracks' written durations; none without tracks. Waits on the writers.
    [[nodiscard]] std::optional<double> recordedDuration() const;
    [[nodiscard]] double recordedTime() const override;

    void ask(const QString& question);

    // What the live panel reads of the sources and the call's side.
    void setRecordsMicrophone(bool on) override;
    void setRecordsSystemAudio(bool on) override;
    [[nodiscard]] MicrophoneChoice preferredMicrophone() const override;
    [[nodiscard]] QList<AudioInputDevice> inputDevices() const override;
    [[nodiscard]] QString systemDefaultLabel() const override;
    [[nodiscard]] float systemAudioLevel() const override { return m_systemAudioLevel; }
    [[nodiscard]] const std::optional<QString>& systemAudioError() const override { return m_systemAudioError; }
    [[nodiscard]] SystemAudioPermission systemAudioPermission() const override { return m_systemAudioPermission; }
    [[nodiscard]] bool canOpenPermissions(Permissions::Pane pane) const override;
    void openPermissions(Permissions::Pane pane) override;
    // Installed by the shell; without them the call's side reads silent and fine, the device list is
    // empty and no settings pane opens.
    void setSystemAudioSession(SystemAudioSession* session);
    void setAudioDevices(const AudioDevices* devices);
    void setPermissions(Permissions* permissions);

    [[nodiscard]] State state() const { return m_state; }
    [[nodiscard]] const std::optional<QDateTime>& startedAt() const { return m_startedAt; }
    [[nodiscard]] const std::optional<MeetingDetector::Meeting>& meeting() const { return m_meeting; }
    [[nodiscard]] const QString& title() const { return m_title; }
    void setTitle(const QString& title);
    [[nodiscard]] const QString& notes() const { return m_notes; }
    void setNotes(const QString& notes);
    [[nodiscard]] const QList<TranscriptSegment>& transcript() const { return m_transcript; }
    [[nodiscard]] const Partials& partials() const { return m_partials; }
    [[nodiscard]] bool pausedBySleep() const { return m_pausedBySleep; }
    [[nodiscard]] const std::optional<double>& diskFullAt() const override { return m_diskFullAt; }
    [[nodiscard]] MeetingStore::FileState noteFile() const override { return m_noteFile; }
    [[nodiscard]] bool keepsNothing() const override;
    [[nodiscard]] const std::optional<MeetingDetector::Meeting>& detected() const { return m_detected; }
    [[nodiscard]] QString promptTitle() const;
    [[nodiscard]] bool callIsBack() const { return m_callIsBack; }
    [[nodiscard]] bool confirmingEnd() const { return m_confirmingEnd; }
    void setConfirmingEnd(bool on);
    [[nodiscard]] bool confirmingRestart() const { return m_confirmingRestart; }
    void setConfirmingRestart(bool on);
    [[nodiscard]] bool confirmingDelete() const { return m_confirmingDelete; }
    void setConfirmingDelete(bool on);
    [[nodiscard]] bool isConfirming() const { return m_confirmingEnd || m_confirmingRestart || m_confirmingDelete; }
    [[nodiscard]] LiveTab selectedTab() const { return m_selectedTab; }
    void setSelectedTab(LiveTab tab);
    [[nodiscard]] bool panelExpanded() const { return m_panelExpanded; }
    void setPanelExpanded(bool expanded);
    [[nodiscard]] float micLevel() const { return m_micLevel; }
    [[nodiscard]] const std::optional<QString>& micSource() const { return m_micSource; }
    [[nodiscard]] const std::optional<QString>& micName() const { return m_micName; }
    [[nodiscard]] const MicrophoneChoice& noteMicrophone() const { return m_noteMicrophone; }
    [[nodiscard]] bool micSeemsSilent() const { return m_micSeemsSilent; }
    [[nodiscard]] bool nearMaxLength() const { return m_nearMaxLength; }
    [[nodiscard]] bool recordsMicrophone() const { return m_recordsMicrophone; }
    [[nodiscard]] bool recordsSystemAudio() const { return m_recordsSystemAudio; }
    [[nodiscard]] bool transcribesLive() const { return m_transcribesLive; }
    [[nodiscard]] bool summarizesAutomatically() const override
    {
        return MeetingStore::summarizesAutomatically(m_services.defaults);
    }
    [[nodiscard]] bool autoDetectsMeetings() const { return m_autoDetectsMeetings; }
    [[nodiscard]] bool stopsWhenCallEnds() const { return m_stopsWhenCallEnds; }
    [[nodiscard]] qint64 maxLengthMinutes() const { return m_maxLengthMinutes; }
    [[nodiscard]] const QList<AskMessage>& askMessages() const { return m_askMessages; }
    [[nodiscard]] const QString& askDraft() const { return m_askDraft; }
    void setAskDraft(const QString& draft);
    [[nodiscard]] bool asking() const { return m_asking; }

    // The running note's record as last saved by this controller; the notes list marks it.
    [[nodiscard]] const std::optional<MeetingStore::Record>& record() const { return m_record; }
    [[nodiscard]] std::optional<QString> runningNoteID() const override
    {
        return m_record ? std::optional(m_record->id) : std::nullopt;
    }
    // The windows, once made.
    [[nodiscard]] NotesPanelSurface* existingNotesPanel() const { return m_notesPanel.get(); }
    [[nodiscard]] PromptSurface* existingPrompt() const { return m_prompt.get(); }

Q_SIGNALS:
    void detectedChanged();
    void autoDetectsMeetingsChanged();
    void stopsWhenCallEndsChanged();
    void maxLengthMinutesChanged();

private:
    // Assigns and notifies only on a real change; true when it changed.
    template <typename T>
    bool assign(T& field, T value, void (NotetakerController::*changed)())
    {
        if (field == value)
            return false;
        field = std::move(value);
        Q_EMIT(this->*changed)();
        return true;
    }
    template <typename T>
    void clear(std::optional<T>& field, void (NotetakerController::*changed)())
    {
        if (!field)
            return;
        field.reset();
        Q_EMIT(this->*changed)();
    }
    void setState(State state);
    void setConfirming(bool& flag, bool on, void (NotetakerController::*changed)());
    void setDetected(const MeetingDetector::Meeting& meeting);
    void clearDetected();
    void setCallIsBack(bool on);
    void setMicSeemsSilent(bool on);
    void setNearMaxLength(bool on);

    [[nodiscard]] Clock& clock() const;
    [[nodiscard]] NotesPanelSurface* notesPanel();
    [[nodiscard]] PromptSurface* prompt();
    void orderNotesPanelOut();

    // Lifecycle.
    // pause() without saving; the tracks are filled to the pause only when fill is true.
    void stopRecording(const QString& reason, bool fill);
    void persist(bool ended);
    // Makes the note's two tracks in its folder; false when they found no room (then neither is kept,
    // and the note waits for room: m_tracksWaitForRoom). Any other failure is logged and the note goes on
    // without the tracks not made.
    [[nodiscard]] bool createTracks(const QString& recordID);
    // The tracks found no room: logged, and whatever of them was made given up (NotetakerFullDisk).
    bool noRoomForTracks(const QString& detail, const QString& folder);
    // A note begun without room for its tracks, and a Resume that still finds none.
    void waitForRoomToStart();
    void stillNoRoomToStart();
    // The disk filled under a track of that note: the recording stops where it ended (NotetakerFullDisk).
    void trackFilled(const QString& recordID);
    // Whether a segment of that note starts past the end of its audio (a note stopped by a full disk).
    [[nodiscard]] bool pastTheAudio(const TranscriptSegment& segment, const QString& recordID) const;
    // noteFile() as the store has the running note's file now.
    void refreshNoteFile();
    void finishTracks();
    void clearNote();
    void willSleep();

    // Preferences.
    void readSourcePreferences();
    [[nodiscard]] bool strictBool(const QString& key, bool fallback) const;
    [[nodiscard]] qint64 readMaxLength() const;

    // Capture.
    [[nodiscard]] std::optional<QString> wantedMicrophone() const;
    void startMicrophone();
    void stopMicrophone();
    void startSystemAudio();
    void updateMicSource();
    void receivedMicLevel(float level);
    void receivedSegment(const TranscriptSegment& segment, const QString& recordID);
    void receivedPartial(Speaker speaker, const QString& text, const QString& recordID);

    // Watchers.
    void watchMicrophone();
    void scheduleMicrophonePass();
    void stopMicrophoneWatch();
    void microphonePass();
    void watchLength();
    void scheduleLengthPass();
    void stopLengthWatch();
    // False when it ended the note.
    bool lengthPass();

    // Questions.
    void resetAsk();
    QCoro::Task<> answer(QString question, QList<AskMessage> history, QString title, QString notes,
                         QList<TranscriptSegment> transcript, std::uint64_t generation);

    Services m_services;
    NotesPanelFactory m_makeNotesPanel;
    PromptFactory m_makePrompt;
    std::unique_ptr<NotesPanelSurface> m_notesPanel;
    std::unique_ptr<PromptSurface> m_prompt;
    std::function<std::optional<QString>()> m_preferredMicrophone;
    std::function<void()> m_openSettings;
    QPointer<SystemAudioSession> m_systemAudio;
    const AudioDevices* m_audioDevices = nullptr;
    Permissions* m_permissions = nullptr;
    float m_systemAudioLevel = 0;
    std::optional<QString> m_systemAudioError;
    SystemAudioPermission m_systemAudioPermission = SystemAudioPermission::Unknown;

    State m_state = State::Idle;
    std::optional<QDateTime> m_startedAt;
    std::optional<MeetingDetector::Meeting> m_meeting;
    QString m_title = newNoteTitle;
    QString m_notes;
    QList<TranscriptSegment> m_transcript;
    Partials m_partials;
    bool m_pausedBySleep = false;
    std::optional<double> m_diskFullAt;
    bool m_tracksWaitForRoom = false;  // the running note's tracks could not be made for lack of room
    MeetingStore::FileState m_noteFile = MeetingStore::FileState::Written;
    // Where the audio of each note ended by a full disk ends: their late segments stop there.
    QHash<QString, double> m_audioEnds;
    std::optional<MeetingDetector::Meeting> m_detected;
    bool m_callIsBack = false;
    bool m_confirmingEnd = false;
    bool m_confirmingRestart = false;
    bool m_confirmingDelete = false;
    LiveTab m_selectedTab = LiveTab::Thoughts;
    bool m_panelExpanded = true;
    float m_micLevel = 0;
    std::optional<QString> m_micSource;
    std::optional<QString> m_micName;
    MicrophoneChoice m_noteMicrophone;
    bool m_micSeemsSilent = false;
    bool m_nearMaxLength = false;
    bool m_recordsMicrophone = true;
    bool m_recordsSystemAudio = true;
    bool m_transcribesLive = true;
    bool m_autoDetectsMeetings = true;
    bool m_stopsWhenCallEnds = false;
    qint64 m_maxLengthMinutes = defaultMaxLengthMinutes;
    QList<AskMessage> m_askMessages;
    QString m_askDraft;
    bool m_asking = false;

    std::optional<MeetingStore::Record> m_record;
    std::shared_ptr<RecordingTimeline> m_timeline;
    std::shared_ptr<TrackWriter> m_micTrack;
    std::shared_ptr<TrackWriter> m_systemTrack;
    std::optional<Clock::TimerId> m_micWatch;
    std::optional<Clock::TimerId> m_lengthWatch;
    std::uint64_t m_lastHeardAt = 0;                 // uptime nanoseconds
    std::optional<std::uint64_t> m_snoozedUntil;     // continuous nanoseconds: time asleep counts
    bool m_silenceWarningDismissed = false;
    bool m_sourceReloadSkipped = false;  // a remote change of the source keys waits for the note's end
    std::uint64_t m_askGeneration = 0;   // bumped by every reset: older replies are dropped
};

}  // namespace corvane
