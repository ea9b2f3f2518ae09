#pragma once

#include "notetaker/LiveNoteControl.h"

#include <QStringList>

namespace corvane::test {

// A running note as the live panel reads it, set field by field; every operation the panel calls is
// written to `calls`, and the setters the panel uses change the field and signal like the
// controller does (only on a real change).
class FakeLiveNote final : public LiveNoteControl {
public:
    std::optional<QString> runningID;  // what runningNoteID() reports

    template <typename T>
    void put(T& field, T value, void (LiveNoteControl::*changed)())
    {
        if (field == value)
            return;
        field = std::move(value);
        Q_EMIT(this->*changed)();
    }

    State state() const override { return m_state; }
    void setState(State state) { put(m_state, state, &LiveNoteControl::stateChanged); }
    const std::optional<QDateTime>& startedAt() const override { return m_startedAt; }
    void setStartedAt(std::optional<QDateTime> at) { put(m_startedAt, std::move(at), &LiveNoteControl::startedAtChanged); }
    const std::optional<MeetingDetector::Meeting>& meeting() const override { return m_meeting; }
    void setMeeting(std::optional<MeetingDetector::Meeting> meeting)
    {
        put(m_meeting, std::move(meeting), &LiveNoteControl::meetingChanged);
    }
    const QString& title() const override { return m_title; }
    void setTitle(const QString& title) override
    {
        calls << QStringLiteral("setTitle:") + title;
        put(m_title, title, &LiveNoteControl::titleChanged);
    }
    const QString& notes() const override { return m_notes; }
    void setNotes(const QString& notes) override { put(m_notes, notes, &LiveNoteControl::notesChanged); }
    const QList<TranscriptSegment>& transcript() const override { return m_transcript; }
    void setTranscript(QList<TranscriptSegment> segments)
    {
        put(m_transcript, std::move(segments), &LiveNoteControl::transcriptChanged);
    }
    const Partials& partials() const override { return m_partials; }
    void setPartials(Partials partials) { put(m_partials, std::move(partials), &LiveNoteControl::partialsChanged); }
    bool pausedBySleep() const override { return m_pausedBySleep; }
    void setPausedBySleep(bool on) { put(m_pausedBySleep, on, &LiveNoteControl::pausedBySleepChanged); }
    bool callIsBack() const override { return m_callIsBack; }
    void setCallIsBack(bool on) { put(m_callIsBack, on, &LiveNoteControl::callIsBackChanged); }
    double recordedTime() const override { return m_recorded; }
    const std::optional<double>& diskFullAt() const override { return m_diskFullAt; }
    void setDiskFullAt(std::optional<double> at) { put(m_diskFullAt, at, &LiveNoteControl::diskFullAtChanged); }
    MeetingStore::FileState noteFile() const override { return m_noteFile; }
    bool keepsNothing() const override { return m_keepsNothing; }
    // Signalled as the controller's reasons for it are: its thoughts change.
    void setKeepsNothing(bool on) { put(m_keepsNothing, on, &LiveNoteControl::notesChanged); }
    void setNoteFile(MeetingStore::FileState state) { put(m_noteFile, state, &LiveNoteControl::noteFileChanged); }

    bool confirmingEnd() const override { return m_end; }
    void setConfirmingEnd(bool on) override { confirm(m_end, on, &LiveNoteControl::confirmingEndChanged); }
    bool confirmingRestart() const override { return m_restart; }
    void setConfirmingRestart(bool on) override { confirm(m_restart, on, &LiveNoteControl::confirmingRestartChanged); }
    bool confirmingDelete() const override { return m_delete; }
    void setConfirmingDelete(bool on) override { confirm(m_delete, on, &LiveNoteControl::confirmingDeleteChanged); }
    bool isConfirming() const override { return m_end || m_restart || m_delete; }
    LiveTab selectedTab() const override { return m_tab; }
    void setSelectedTab(LiveTab tab) override { put(m_tab, tab, &LiveNoteControl::selectedTabChanged); }
    bool panelExpanded() const override { return m_expanded; }
    void setPanelExpanded(bool on) override { put(m_expanded, on, &LiveNoteControl::panelExpandedChanged); }

    bool recordsMicrophone() const override { return m_mic; }
    void setRecordsMicrophone(bool on) override
    {
        calls << QStringLiteral("setRecordsMicrophone:%1").arg(on);
        put(m_mic, on, &LiveNoteControl::recordsMicrophoneChanged);
    }
    bool recordsSystemAudio() const override { return m_system; }
    void setRecordsSystemAudio(bool on) override
    {
        calls << QStringLiteral("setRecordsSystemAudio:%1").arg(on);
        put(m_system, on, &LiveNoteControl::recordsSystemAudioChanged);
    }
    bool transcribesLive() const override { return m_transcribesLive; }
    void setTranscribesLive(bool on) { put(m_transcribesLive, on, &LiveNoteControl::transcribesLiveChanged); }
    bool summarizesAutomatically() const override { return m_summarizes; }
    void setSummarizesAutomatically(bool on)
    {
        put(m_summarizes, on, &LiveNoteControl::summarizesAutomaticallyChanged);
    }
    float micLevel() const override { return m_micLevel; }
    void setMicLevel(float level) { put(m_micLevel, level, &LiveNoteControl::micLevelChanged); }
    const std::optional<QString>& micSource() const override { return m_micSource; }
    void setMicSource(std::optional<QString> source) { put(m_micSource, std::move(source), &LiveNoteControl::micSourceChanged); }
    const std::optional<QString>& micName() const override { return m_micName; }
    void setMicName(std::optional<QString> name) { put(m_micName, std::move(name), &LiveNoteControl::micNameChanged); }
    const MicrophoneChoice& noteMicrophone() const override { return m_noteMicrophone; }
    void setNoteMicrophone(const std::optional<QString>& uid) override
    {
        calls << QStringLiteral("setNoteMicrophone:") + uid.value_or(QStringLiteral("<none>"));
        put(m_noteMicrophone, MicrophoneChoice(uid), &LiveNoteControl::noteMicrophoneChanged);
    }
    MicrophoneChoice preferredMicrophone() const override { return m_preferred; }
    QList<AudioInputDevice> inputDevices() const override { return m_devices; }
    void setInputDevices(QList<AudioInputDevice> devices)
    {
        m_devices = std::move(devices);
        Q_EMIT inputDevicesChanged();
    }
    QString systemDefaultLabel() const override { return m_defaultLabel; }

    float systemAudioLevel() const override { return m_systemLevel; }
    void setSystemAudioLevel(float level) { put(m_systemLevel, level, &LiveNoteControl::systemAudioLevelChanged); }
    const std::optional<QString>& systemAudioError() const override { return m_systemError; }
    void setSystemAudioError(std::optional<QString> error)
    {
        put(m_systemError, std::move(error), &LiveNoteControl::systemAudioErrorChanged);
    }
    SystemAudioPermission systemAudioPermission() const override { return m_permission; }
    void setSystemAudioPermission(SystemAudioPermission permission)
    {
        put(m_permission, permission, &LiveNoteControl::systemAudioPermissionChanged);
    }
    bool canOpenPermissions(Permissions::Pane) const override { return m_canOpenPermissions; }
    void openPermissions(Permissions::Pane) override { calls << QStringLiteral("openPermissions"); }

    bool micSeemsSilent() const override { return m_silent; }
    void setMicSeemsSilent(bool on) { put(m_silent, on, &LiveNoteControl::micSeemsSilentChanged); }
    bool nearMaxLength() const override { return m_near; }
    void setNearMaxLength(bool on) { put(m_near, on, &LiveNoteControl::nearMaxLengthChanged); }
    void dismissSilenceWarning() override
    {
        calls << QStringLiteral("dismissSilenceWarning");
        setMicSeemsSilent(false);
    }

    std::optional<QString> runningNoteID() const override { return runningID; }
    void startOrShow() override { calls << QStringLiteral("startOrShow"); }
    void hidePrompt() override { calls << QStringLiteral("hidePrompt"); }
    void begin(const std::optional<MeetingDetector::Meeting>& meeting) override
    {
        calls << QStringLiteral("begin:") + (meeting ? meeting->service : QStringLiteral("<none>"));
    }
    void pause(const QString& reason) override { calls << QStringLiteral("pause:") + reason; }
    void resume() override { calls << QStringLiteral("resume"); }
    void restart() override { calls << QStringLiteral("restart"); }
    void endNote() override { calls << QStringLiteral("endNote"); }
    void deleteNote() override { calls << QStringLiteral("deleteNote"); }

    const QList<AskMessage>& askMessages() const override { return m_messages; }
    void setAskMessages(QList<AskMessage> messages) { put(m_messages, std::move(messages), &LiveNoteControl::askMessagesChanged); }
    const QString& askDraft() const override { return m_draft; }
    void setAskDraft(const QString& draft) override { put(m_draft, draft, &LiveNoteControl::askDraftChanged); }
    bool asking() const override { return m_asking; }
    void setAsking(bool on) { put(m_asking, on, &LiveNoteControl::askingChanged); }
    void ask(const QString& question) override { calls << QStringLiteral("ask:") + question; }

    QStringList calls;
    double m_recorded = 0;
    MicrophoneChoice m_preferred;
    QString m_defaultLabel = QStringLiteral("System default");
    bool m_canOpenPermissions = false;

private:
    void confirm(bool& flag, bool on, void (LiveNoteControl::*changed)())
    {
        const bool was = isConfirming();
        if (on) {
            for (auto [other, otherChanged] : {std::pair{&m_end, &LiveNoteControl::confirmingEndChanged},
                                               std::pair{&m_restart, &LiveNoteControl::confirmingRestartChanged},
                                               std::pair{&m_delete, &LiveNoteControl::confirmingDeleteChanged}}) {
                if (other != &flag)
                    put(*other, false, otherChanged);
            }
        }
        put(flag, on, changed);
        if (was != isConfirming())
            Q_EMIT isConfirmingChanged();
    }

    State m_state = State::Idle;
    std::optional<QDateTime> m_startedAt;
    std::optional<MeetingDetector::Meeting> m_meeting;
    QString m_title = QStringLiteral("New note");
    QString m_notes;
    QList<TranscriptSegment> m_transcript;
    Partials m_partials;
    bool m_pausedBySleep = false;
    bool m_callIsBack = false;
    std::optional<double> m_diskFullAt;
    MeetingStore::FileState m_noteFile = MeetingStore::FileState::Written;
    bool m_keepsNothing = false;
    bool m_end = false, m_restart = false, m_delete = false;
    LiveTab m_tab = LiveTab::Thoughts;
    bool m_expanded = true;
    bool m_mic = true, m_system = true, m_transcribesLive = true, m_summarizes = true;
    float m_micLevel = 0;
    std::optional<QString> m_micSource, m_micName;
    MicrophoneChoice m_noteMicrophone;
    QList<AudioInputDevice> m_devices;
    float m_systemLevel = 0;
    std::optional<QString> m_systemError;
    SystemAudioPermission m_permission = SystemAudioPermission::Granted;
    bool m_silent = false, m_near = false;
    QList<AskMessage> m_messages;
    QString m_draft;
    bool m_asking = false;
};

}  // namespace corvane::test
