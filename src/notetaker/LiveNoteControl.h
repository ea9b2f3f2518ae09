#pragma once

#include "audio/AudioDevices.h"
#include "notetaker/AskMessage.h"
#include "notetaker/MeetingDetector.h"
#include "notetaker/MeetingStore.h"
#include "notetaker/NoteTabs.h"
#include "platform/Permissions.h"
#include "speech/TranscriptSegment.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <optional>

namespace corvane {

// What the live note panel reads of a running note and every operation its controls call. The
// notetaker controller is the one implementation; the panel's tests drive a fake. Each signal fires
// only when its value really changed. Main thread only.
class LiveNoteControl : public QObject {
    Q_OBJECT

public:
    enum class State { Idle, Recording, Paused };
    Q_ENUM(State)

    using Partials = QMap<Speaker, QString>;
    // Not set: follow the application's microphone. Set to none: the system default input. Set to a
    // UID: that device.
    using MicrophoneChoice = std::optional<std::optional<QString>>;

    using QObject::QObject;

    // The note.
    [[nodiscard]] virtual State state() const = 0;
    [[nodiscard]] virtual const std::optional<QDateTime>& startedAt() const = 0;
    [[nodiscard]] virtual const std::optional<MeetingDetector::Meeting>& meeting() const = 0;
    [[nodiscard]] virtual const QString& title() const = 0;
    virtual void setTitle(const QString& title) = 0;
    [[nodiscard]] virtual const QString& notes() const = 0;
    virtual void setNotes(const QString& notes) = 0;
    [[nodiscard]] virtual const QList<TranscriptSegment>& transcript() const = 0;
    [[nodiscard]] virtual const Partials& partials() const = 0;
    [[nodiscard]] virtual bool pausedBySleep() const = 0;
    [[nodiscard]] virtual bool callIsBack() const = 0;
    // Where the note's recording stopped because the disk filled up (seconds of the note's audio),
    // while it stays stopped there; none otherwise.
    [[nodiscard]] virtual const std::optional<double>& diskFullAt() const = 0;
    // Whether the note's file holds the note as last saved, or why it still waits in memory; written
    // while idle.
    [[nodiscard]] virtual MeetingStore::FileState noteFile() const = 0;
    // Whether ending the note now keeps no note: it never had room on the disk to record, and holds
    // nothing the user wrote (its thoughts, its title, a question). Changes with those.
    [[nodiscard]] virtual bool keepsNothing() const = 0;
    // The note's recorded time in seconds, on its timeline: paused spans left out, and up to where a
    // full disk stopped it while it stays stopped; 0 while idle. Both of the panel's clocks show it. Not
    // signalled: readers poll it.
    [[nodiscard]] virtual double recordedTime() const = 0;

    // The panel.
    [[nodiscard]] virtual bool confirmingEnd() const = 0;
    virtual void setConfirmingEnd(bool on) = 0;
    [[nodiscard]] virtual bool confirmingRestart() const = 0;
    virtual void setConfirmingRestart(bool on) = 0;
    [[nodiscard]] virtual bool confirmingDelete() const = 0;
    virtual void setConfirmingDelete(bool on) = 0;
    [[nodiscard]] virtual bool isConfirming() const = 0;
    [[nodiscard]] virtual LiveTab selectedTab() const = 0;
    virtual void setSelectedTab(LiveTab tab) = 0;
    [[nodiscard]] virtual bool panelExpanded() const = 0;
    virtual void setPanelExpanded(bool expanded) = 0;

    // Sources and capture.
    [[nodiscard]] virtual bool recordsMicrophone() const = 0;
    virtual void setRecordsMicrophone(bool on) = 0;
    [[nodiscard]] virtual bool recordsSystemAudio() const = 0;
    virtual void setRecordsSystemAudio(bool on) = 0;
    [[nodiscard]] virtual bool transcribesLive() const = 0;
    // Whether the note is summarised once it ends, as "Auto summary" in the settings says.
    [[nodiscard]] virtual bool summarizesAutomatically() const = 0;
    [[nodiscard]] virtual float micLevel() const = 0;
    [[nodiscard]] virtual const std::optional<QString>& micSource() const = 0;
    [[nodiscard]] virtual const std::optional<QString>& micName() const = 0;
    [[nodiscard]] virtual const MicrophoneChoice& noteMicrophone() const = 0;
    virtual void setNoteMicrophone(const std::optional<QString>& uid) = 0;
    // The application's microphone setting; not set when the application gives none.
    [[nodiscard]] virtual MicrophoneChoice preferredMicrophone() const = 0;
    // The input devices as the sound server lists them now; inputDevicesChanged tells of a change.
    [[nodiscard]] virtual QList<AudioInputDevice> inputDevices() const = 0;
    [[nodiscard]] virtual QString systemDefaultLabel() const = 0;

    // The call's side.
    [[nodiscard]] virtual float systemAudioLevel() const = 0;
    [[nodiscard]] virtual const std::optional<QString>& systemAudioError() const = 0;
    [[nodiscard]] virtual SystemAudioPermission systemAudioPermission() const = 0;
    // Whether this desktop has a settings pane to open for the permission.
    [[nodiscard]] virtual bool canOpenPermissions(Permissions::Pane pane) const = 0;
    virtual void openPermissions(Permissions::Pane pane) = 0;

    // Watchers.
    [[nodiscard]] virtual bool micSeemsSilent() const = 0;
    [[nodiscard]] virtual bool nearMaxLength() const = 0;
    virtual void dismissSilenceWarning() = 0;

    // The life of a note.
    // The id of the note being recorded or paused; none while idle. Changes only with the state.
    [[nodiscard]] virtual std::optional<QString> runningNoteID() const = 0;
    // Starts a note that belongs to no call, or brings the running one's panel to the front.
    virtual void startOrShow() = 0;
    virtual void hidePrompt() = 0;
    virtual void begin(const std::optional<MeetingDetector::Meeting>& meeting) = 0;
    virtual void pause(const QString& reason) = 0;
    virtual void resume() = 0;
    virtual void restart() = 0;
    virtual void endNote() = 0;
    virtual void deleteNote() = 0;

    // Questions during the call.
    [[nodiscard]] virtual const QList<AskMessage>& askMessages() const = 0;
    [[nodiscard]] virtual const QString& askDraft() const = 0;
    virtual void setAskDraft(const QString& draft) = 0;
    [[nodiscard]] virtual bool asking() const = 0;
    virtual void ask(const QString& question) = 0;

Q_SIGNALS:
    void stateChanged();
    void startedAtChanged();
    void meetingChanged();
    void titleChanged();
    void notesChanged();
    void transcriptChanged();
    void partialsChanged();
    void pausedBySleepChanged();
    void callIsBackChanged();
    void diskFullAtChanged();
    void noteFileChanged();
    void confirmingEndChanged();
    void confirmingRestartChanged();
    void confirmingDeleteChanged();
    void isConfirmingChanged();
    void selectedTabChanged();
    void panelExpandedChanged();
    void recordsMicrophoneChanged();
    void recordsSystemAudioChanged();
    void transcribesLiveChanged();
    void summarizesAutomaticallyChanged();
    void micLevelChanged();
    void micSourceChanged();
    void micNameChanged();
    void noteMicrophoneChanged();
    void inputDevicesChanged();
    void systemAudioLevelChanged();
    void systemAudioErrorChanged();
    void systemAudioPermissionChanged();
    void micSeemsSilentChanged();
    void nearMaxLengthChanged();
    void askMessagesChanged();
    void askDraftChanged();
    void askingChanged();
};

}  // namespace corvane
