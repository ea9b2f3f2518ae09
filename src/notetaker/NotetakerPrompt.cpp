// The detector's calls, the meeting prompt's actions and the notetaker's preferences.
#include "notetaker/NotetakerController.h"

#include "foundation/Defaults.h"
#include "foundation/Log.h"
#include "notetaker/PromptSurface.h"

using namespace Qt::StringLiterals;

namespace corvane {

namespace {

const QString autoDetectKey = QStringLiteral("notetaker.autoDetect");
const QString stopWhenCallEndsKey = QStringLiteral("notetaker.stopWhenCallEnds");
const QString maxLengthKey = QStringLiteral("notetaker.maxLength");

}  // namespace

bool NotetakerController::strictBool(const QString& key, bool fallback) const
{
    // Only a stored Boolean counts; a string or a number keeps the default.
    if (m_services.defaults.kind(key) != Defaults::Kind::Bool)
        return fallback;
    return m_services.defaults.boolValue(key, fallback);
}

qint64 NotetakerController::readMaxLength() const
{
    // Only the stored kind is checked, not the range: a stored 0 or negative integer is returned
    // as it is, while a stored string gives the default.
    if (m_services.defaults.kind(maxLengthKey) != Defaults::Kind::Integer)
        return defaultMaxLengthMinutes;
    return m_services.defaults.integer(maxLengthKey, defaultMaxLengthMinutes);
}

// begin() and resume() consult these flags to decide which sources to start, so they must not
// change under a note. It therefore runs while idle, or from finishNote() once the note is cleared
// if a reload was skipped meanwhile.
void NotetakerController::readSourcePreferences()
{
    assign(m_recordsMicrophone, strictBool(u"notetaker.microphone"_s, true),
           &NotetakerController::recordsMicrophoneChanged);
    assign(m_recordsSystemAudio, strictBool(u"notetaker.systemAudio"_s, true),
           &NotetakerController::recordsSystemAudioChanged);
    assign(m_transcribesLive, strictBool(u"notetaker.transcribeLive"_s, true),
           &NotetakerController::transcribesLiveChanged);
}

void NotetakerController::reloadPreferences()
{
    // A running note keeps the sources it records with; the keys are read again when it ends.
    if (m_state == State::Idle)
        readSourcePreferences();
    else
        m_sourceReloadSkipped = true;
    assign(m_stopsWhenCallEnds, m_services.defaults.boolValue(stopWhenCallEndsKey, false),
           &NotetakerController::stopsWhenCallEndsChanged);
    assign(m_maxLengthMinutes, readMaxLength(), &NotetakerController::maxLengthMinutesChanged);
    // The setter writes the preference back and, when off, drops the current prompt, so it is
    // called only on a real change.
    if (const bool autoDetect = strictBool(autoDetectKey, true); autoDetect != m_autoDetectsMeetings)
        setAutoDetectsMeetings(autoDetect);
}

void NotetakerController::setAutoDetectsMeetings(bool on)
{
    assign(m_autoDetectsMeetings, on, &NotetakerController::autoDetectsMeetingsChanged);
    m_services.defaults.set(autoDetectKey, on);
    // An offer already on screen goes away with the setting; turning it on again does not bring
    // that offer back.
    if (!on) {
        hidePrompt();
        clearDetected();
    }
}

void NotetakerController::setStopsWhenCallEnds(bool on)
{
    assign(m_stopsWhenCallEnds, on, &NotetakerController::stopsWhenCallEndsChanged);
    m_services.defaults.set(stopWhenCallEndsKey, on);
}

void NotetakerController::setMaxLengthMinutes(qint64 minutes)
{
    // Any integer is kept as it is; the length watch reads it at its next pass.
    assign(m_maxLengthMinutes, minutes, &NotetakerController::maxLengthMinutesChanged);
    m_services.defaults.set(maxLengthKey, QVariant::fromValue<qint64>(minutes));
}

void NotetakerController::meetingStarted(const MeetingDetector::Meeting& meeting)
{
    if (m_state == State::Recording)
        return;
    // Checked before the auto-detect and snooze tests, so neither hides the return of the note's
    // own call. Application and service must both match: the same application with another service
    // goes on to the prompt instead. The note is only marked and shown; it stays paused.
    if (m_state == State::Paused && m_meeting && m_meeting->app == meeting.app &&
        m_meeting->service == meeting.service) {
        setCallIsBack(true);
        showNotesPanel();
        return;
    }
    if (!m_autoDetectsMeetings)
        return;
    // A call that starts during the snooze is dropped, not queued: nothing here offers it once the
    // deadline passes.
    if (m_snoozedUntil && *m_snoozedUntil > clock().continuousNanoseconds())
        return;
    // Set before the surface is presented, so the meeting is already in place when the prompt
    // appears.
    setDetected(meeting);
    if (PromptSurface* surface = prompt())
        surface->present();
}

void NotetakerController::meetingEnded(const MeetingDetector::Meeting& meeting)
{
    // Calls are told apart by their application alone here.
    if (m_detected && m_detected->app == meeting.app) {
        hidePrompt();
        clearDetected();
    }
    // A note begun without a meeting never matches, so the end of a call neither pauses nor ends
    // it.
    const bool noteCallEnded = m_meeting && m_meeting->app == meeting.app;
    if (noteCallEnded)
        setCallIsBack(false);
    if (m_state == State::Idle || !noteCallEnded)
        return;
    // Applies to a paused note as well: with the preference on, the end of its call finishes it.
    // With it off, only a recording note is affected, and it is paused with its meeting kept,
    // which lets meetingStarted() recognise the call if it returns.
    if (m_stopsWhenCallEnds) {
        Log::info(u"notetaker: a call acabou, encerrando"_s);
        endNote();
    } else if (m_state == State::Recording) {
        pause(u"a call soltou o mic"_s);
    }
}

void NotetakerController::acceptPrompt()
{
    hidePrompt();
    // Copied before clearDetected() empties it; begin() would otherwise start a note with no
    // meeting. If another note is paused, begin() finishes it first.
    const std::optional<MeetingDetector::Meeting> offered = m_detected;
    clearDetected();
    begin(offered);
}

void NotetakerController::snooze()
{
    // The deadline counts from now, so snoozing again replaces the earlier one instead of adding
    // to it. It is in nanoseconds of the same continuous clock meetingStarted() compares against.
    m_snoozedUntil = clock().continuousNanoseconds() +
                     static_cast<std::uint64_t>(std::chrono::nanoseconds(snoozeLength).count());
    hidePrompt();
    clearDetected();
}

void NotetakerController::openSettings()
{
    hidePrompt();
    clearDetected();
    if (m_openSettings)
        m_openSettings();
}

// Unlike snooze(), this leaves m_snoozedUntil alone, so the next detected call can prompt at once.
void NotetakerController::dismissPrompt()
{
    hidePrompt();
    clearDetected();
}

}  // namespace corvane
