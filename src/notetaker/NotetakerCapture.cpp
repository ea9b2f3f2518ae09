// The controller's side of a note's capture: which microphone it records, its label and level, and
// the live transcript that the capture's transcribers deliver.
#include "notetaker/NotetakerController.h"

#include "foundation/Defaults.h"
#include "foundation/Log.h"
#include "notetaker/NoteCapture.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace corvane {

std::optional<QString> NotetakerController::wantedMicrophone() const
{
    if (m_noteMicrophone)
        return *m_noteMicrophone;
    if (m_preferredMicrophone)
        return m_preferredMicrophone();
    return std::nullopt;
}

void NotetakerController::startMicrophone()
{
    m_services.capture.startMicrophone(wantedMicrophone(), m_micTrack);
    updateMicSource();
    Log::info(u"notetaker: mic "_s + m_micSource.value_or(u"nenhum"_s));
    watchMicrophone();
}

void NotetakerController::stopMicrophone()
{
    stopMicrophoneWatch();
    setMicSeemsSilent(false);
    m_services.capture.stopMicrophone();
    assign(m_micLevel, 0.0f, &NotetakerController::micLevelChanged);
    clear(m_micSource, &NotetakerController::micSourceChanged);
}

void NotetakerController::startSystemAudio()
{
    m_services.capture.startSystemAudio(m_meeting ? m_meeting->audio : std::nullopt, m_systemTrack);
}

void NotetakerController::updateMicSource()
{
    const std::optional<AudioInputDevice> device = m_services.capture.microphone();
    if (!device) {
        clear(m_micSource, &NotetakerController::micSourceChanged);
        clear(m_micName, &NotetakerController::micNameChanged);
        return;
    }
    assign(m_micName, std::optional(device->name), &NotetakerController::micNameChanged);
    QString source = device->name;
    // The call's own input is only reported: the note never switches to it by itself.
    if (m_meeting && m_meeting->audio && m_meeting->audio->pid) {
        if (const std::optional<AudioInputDevice> callDevice = m_services.capture.inputUsedBy(*m_meeting->audio->pid)) {
            source += callDevice->id == device->id ? u" · same mic as the call"_s
                                                   : u" · call uses "_s + callDevice->name;
        }
    }
    assign(m_micSource, std::optional(source), &NotetakerController::micSourceChanged);
}

void NotetakerController::receivedMicLevel(float level)
{
    assign(m_micLevel, level, &NotetakerController::micLevelChanged);
    if (level > heardLevel) {
        m_lastHeardAt = clock().uptimeNanoseconds();
        setMicSeemsSilent(false);
    }
}

void NotetakerController::setRecordsMicrophone(bool on)
{
    if (on == m_recordsMicrophone || (!on && !m_recordsSystemAudio))
        return;  // unchanged, or the last source: the live panel disables that toggle
    assign(m_recordsMicrophone, on, &NotetakerController::recordsMicrophoneChanged);
    m_services.defaults.set(u"notetaker.microphone"_s, on);
    if (m_state != State::Recording)
        return;  // applies at the next resume or note
    if (on)
        startMicrophone();
    else
        stopMicrophone();
    Log::info(u"notetaker: mic "_s + (on ? u"ligado"_s : u"desligado"_s));
}

void NotetakerController::setRecordsSystemAudio(bool on)
{
    if (on == m_recordsSystemAudio || (!on && !m_recordsMicrophone))
        return;
    assign(m_recordsSystemAudio, on, &NotetakerController::recordsSystemAudioChanged);
    m_services.defaults.set(u"notetaker.systemAudio"_s, on);
    if (m_state != State::Recording)
        return;
    if (on)
        startSystemAudio();
    else
        m_services.capture.stopSystemAudio();
    Log::info(u"notetaker: Áudio do Sistema "_s + (on ? u"ligado"_s : u"desligado"_s));
}

void NotetakerController::setTranscribesLive(bool on)
{
    assign(m_transcribesLive, on, &NotetakerController::transcribesLiveChanged);
    m_services.defaults.set(u"notetaker.transcribeLive"_s, on);
}

void NotetakerController::setNoteMicrophone(const std::optional<QString>& uid)
{
    assign(m_noteMicrophone, MicrophoneChoice(uid), &NotetakerController::noteMicrophoneChanged);
    if (m_state != State::Recording || !m_recordsMicrophone)
        return;  // kept for the microphone's next start in this note
    m_services.capture.followDevice(uid);
    updateMicSource();
    // Another device: its silence is counted afresh, and a dismissed warning may come back.
    m_silenceWarningDismissed = false;
    m_lastHeardAt = clock().uptimeNanoseconds();
    setMicSeemsSilent(false);
    Log::info(u"notetaker: mic da nota trocado pra "_s + uid.value_or(u"padrão do sistema"_s));
}

void NotetakerController::receivedSegment(const TranscriptSegment& segment, const QString& recordID)
{
    if (pastTheAudio(segment, recordID))
        return;
    if (m_record && m_record->id == recordID) {
        // The two speakers' results come in no set order: each goes after every segment that did not
        // start later, so equal starts keep their order of arrival.
        const auto at = std::upper_bound(m_transcript.cbegin(), m_transcript.cend(), segment.start,
                                         [](double start, const TranscriptSegment& other) { return start < other.start; });
        m_transcript.insert(at, segment);
        Q_EMIT transcriptChanged();
        return;
    }
    // A late result of an ended note goes into the saved note (the store drops it once deleted).
    m_services.store.appendSegment(segment, recordID);
}

void NotetakerController::receivedPartial(Speaker speaker, const QString& text, const QString& recordID)
{
    if (!m_record || m_record->id != recordID)
        return;
    Partials partials = m_partials;
    if (text.isEmpty())
        partials.remove(speaker);
    else
        partials.insert(speaker, text);
    assign(m_partials, std::move(partials), &NotetakerController::partialsChanged);
}

}  // namespace corvane
