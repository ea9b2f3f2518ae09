/*
 * Connects the notetaker controller to its services and holds the small setters behind its
 * properties. Construction reads the preferences, then leads the detector's callbacks, the sleep
 * notice and the capture's signals to the controller's handlers. Most setters go through assign()
 * or clear(), which signal only a real change, and some add an effect: the state delays sleep, the
 * title is saved, a confirmation card resizes the panel. The two windows are made when first asked
 * for, but hiding one never makes it.
 */
#include "notetaker/NotetakerController.h"

#include "audio/RecordingTimeline.h"
#include "audio/TrackWriter.h"
#include "notetaker/NoteCapture.h"
#include "notetaker/NotesPanelSurface.h"
#include "notetaker/PromptSurface.h"
#include "platform/SleepWatcher.h"

#include <QPointer>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace corvane {

// Each message gets a fresh id, so two with the same text stay distinct.
AskMessage AskMessage::make(bool isUser, QString text)
{
    return AskMessage{QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), isUser, std::move(text)};
}

NotetakerController::NotetakerController(Services services, QObject* parent)
    : LiveNoteControl(parent), m_services(std::move(services))
{
    readSourcePreferences();
    m_autoDetectsMeetings = strictBool(u"notetaker.autoDetect"_s, true);
    m_stopsWhenCallEnds = m_services.defaults.boolValue(u"notetaker.stopWhenCallEnds"_s, false);
    m_maxLengthMinutes = readMaxLength();
    // Starts at the present uptime, since the field's initial 0 would read as a silence as long as
    // the whole uptime.
    m_lastHeardAt = clock().uptimeNanoseconds();
    connect(&m_services.store, &MeetingStore::fileStatesChanged, this, &NotetakerController::refreshNoteFile);
    MeetingStore::followSummarizes(m_services.defaults, this, [this] { Q_EMIT summarizesAutomaticallyChanged(); });

    if (MeetingDetector* detector = m_services.detector) {
        // The detector holds plain callbacks, which Qt does not disconnect when the controller
        // goes; the guard turns a later call into nothing.
        QPointer guard(this);
        detector->onStarted = [guard](const MeetingDetector::Meeting& meeting) {
            if (guard)
                guard->meetingStarted(meeting);
        };
        detector->onEnded = [guard](const MeetingDetector::Meeting& meeting) {
            if (guard)
                guard->meetingEnded(meeting);
        };
    }
    if (m_services.sleep)
        connect(m_services.sleep, &SleepWatcher::aboutToSleep, this, &NotetakerController::willSleep);
    connect(&m_services.capture, &NoteCapture::microphoneLevel, this, &NotetakerController::receivedMicLevel);
    // A reopened capture may be on another device, so the label is read again.
    connect(&m_services.capture, &NoteCapture::microphoneRestarted, this, &NotetakerController::updateMicSource);
    connect(&m_services.capture, &NoteCapture::segmentReceived, this, &NotetakerController::receivedSegment);
    connect(&m_services.capture, &NoteCapture::partialReceived, this, &NotetakerController::receivedPartial);
}

NotetakerController::~NotetakerController()
{
    // Both watches use timers of a clock that outlives the controller, so they are ended here.
    stopMicrophoneWatch();
    stopLengthWatch();
}

Clock& NotetakerController::clock() const
{
    return m_services.clock ? *m_services.clock : Clock::system();
}

// The function is kept, not its result: wantedMicrophone() calls it at each start, unless the note
// has a microphone of its own.
void NotetakerController::setPreferredMicrophone(std::function<std::optional<QString>()> microphone)
{
    m_preferredMicrophone = std::move(microphone);
}

NotesPanelSurface* NotetakerController::notesPanel()
{
    // Without a factory this stays null, so callers must check the result; a factory installed
    // later is used by the next call.
    if (!m_notesPanel && m_makeNotesPanel)
        m_notesPanel = m_makeNotesPanel(*this);
    return m_notesPanel.get();
}

PromptSurface* NotetakerController::prompt()
{
    if (!m_prompt && m_makePrompt)
        m_prompt = m_makePrompt(*this);
    return m_prompt.get();
}

void NotetakerController::orderNotesPanelOut()
{
    // A panel that was never made has nothing on screen.
    if (m_notesPanel)
        m_notesPanel->orderOut();
}

void NotetakerController::hidePrompt()
{
    // Reads the member directly, because prompt() would build a window just to hide it.
    if (m_prompt)
        m_prompt->hide();
}

void NotetakerController::setState(State state)
{
    if (!assign(m_state, state, &NotetakerController::stateChanged))
        return;
    // The computer waits for a recording note to pause before it sleeps.
    if (m_services.sleep)
        m_services.sleep->setDelaysSleep(state == State::Recording);
}

void NotetakerController::setTitle(const QString& title)
{
    if (!assign(m_title, title, &NotetakerController::titleChanged))
        return;
    // The title reaches the store at once; while idle there is no note to write.
    persist(false);
}

void NotetakerController::setNotes(const QString& notes)
{
    // Written with the next pause, title change or end, not on every keystroke.
    assign(m_notes, notes, &NotetakerController::notesChanged);
}

QString NotetakerController::promptTitle() const
{
    if (!m_detected)
        return u"Meeting detected"_s;
    return m_detected->service + u" · "_s + m_detected->app;
}

void NotetakerController::setDetected(const MeetingDetector::Meeting& meeting)
{
    // Wrapped in an optional so that both arguments give assign() the same type; detecting an
    // equal meeting again signals nothing.
    assign(m_detected, std::optional(meeting), &NotetakerController::detectedChanged);
}

void NotetakerController::clearDetected()
{
    clear(m_detected, &NotetakerController::detectedChanged);
}

void NotetakerController::setCallIsBack(bool on)
{
    assign(m_callIsBack, on, &NotetakerController::callIsBackChanged);
}

// The flag must be one of the three confirming members and the signal its own, because the flag is
// recognised by its address. With the end card open, asking to delete first clears the end flag
// and then sets the delete flag; isConfirming() is true before and after, so isConfirmingChanged
// stays quiet.
void NotetakerController::setConfirming(bool& flag, bool on, void (NotetakerController::*changed)())
{
    if (flag == on)
        return;
    // Read before any flag moves, since isConfirming() is computed from all three.
    const bool wasConfirming = isConfirming();
    if (on) {
        // One card at a time.
        for (auto [other, otherChanged] :
             {std::pair{&m_confirmingEnd, &NotetakerController::confirmingEndChanged},
              std::pair{&m_confirmingRestart, &NotetakerController::confirmingRestartChanged},
              std::pair{&m_confirmingDelete, &NotetakerController::confirmingDeleteChanged}}) {
            // The other cards close before the new flag is set, so their listeners do not see two
            // cards open.
            if (other != &flag)
                assign(*other, false, otherChanged);
        }
    }
    flag = on;
    Q_EMIT(this->*changed)();
    if (wasConfirming != isConfirming())
        Q_EMIT isConfirmingChanged();
    // Comes last, so the window is sized for the final flags; this call also makes the panel if
    // there is none yet.
    if (NotesPanelSurface* panel = notesPanel())
        panel->refreshSize();
}

void NotetakerController::setConfirmingEnd(bool on)
{
    setConfirming(m_confirmingEnd, on, &NotetakerController::confirmingEndChanged);
}

void NotetakerController::setConfirmingRestart(bool on)
{
    setConfirming(m_confirmingRestart, on, &NotetakerController::confirmingRestartChanged);
}

void NotetakerController::setConfirmingDelete(bool on)
{
    setConfirming(m_confirmingDelete, on, &NotetakerController::confirmingDeleteChanged);
}

void NotetakerController::setSelectedTab(LiveTab tab)
{
    assign(m_selectedTab, tab, &NotetakerController::selectedTabChanged);
}

void NotetakerController::setPanelExpanded(bool expanded)
{
    // The control that toggles it resizes the panel itself.
    assign(m_panelExpanded, expanded, &NotetakerController::panelExpandedChanged);
}

void NotetakerController::setAskDraft(const QString& draft)
{
    assign(m_askDraft, draft, &NotetakerController::askDraftChanged);
}

void NotetakerController::setMicSeemsSilent(bool on)
{
    // receivedMicLevel() clears this on every level above heardLevel, so assign() is what keeps a
    // talking speaker from causing a stream of signals.
    assign(m_micSeemsSilent, on, &NotetakerController::micSeemsSilentChanged);
}

void NotetakerController::setNearMaxLength(bool on)
{
    assign(m_nearMaxLength, on, &NotetakerController::nearMaxLengthChanged);
}

}  // namespace corvane
