// A note whose disk filled up: its recording stops where the tracks ended, and the transcript with it;
// a note begun without room for its tracks waits at its start for room and a Resume; a note file that
// waits in memory is said to.
#include "notetaker/NotetakerController.h"

#include "audio/RecordingTimeline.h"
#include "audio/TrackWriter.h"
#include "foundation/FileWrites.h"
#include "foundation/Log.h"
#include "notetaker/MeetingStore.h"

using namespace Qt::StringLiterals;

namespace corvane {

void NotetakerController::trackFilled(const QString& recordID)
{
    // A late word from a note that ended, or from one stopped already and still stopped.
    if (!m_record || m_record->id != recordID || m_state == State::Idle)
        return;
    // The tracks stay where they ended: silence after them would claim a recording that never was.
    if (m_state == State::Recording)
        stopRecording(u"o disco encheu"_s, false);
    const double end = recordedDuration().value_or(0.0);
    // What was said after the audio ended has no audio under it.
    if (m_transcript.removeIf([end](const TranscriptSegment& segment) { return segment.start >= end; }) > 0)
        Q_EMIT transcriptChanged();
    const bool told = assign(m_diskFullAt, std::optional(end), &NotetakerController::diskFullAtChanged);
    if (told)
        Log::error(u"notetaker: o disco encheu; a gravação parou em "_s + MeetingStore::timestamp(end));
    persist(false);
    // Said at once, where the note is.
    setPanelExpanded(true);
    showNotesPanel();
}

bool NotetakerController::noRoomForTracks(const QString& detail, const QString& folder)
{
    Log::error(u"notetaker: não deu pra criar as trilhas (%1)"_s.arg(detail));
    // Both tracks or neither: one made before the other found no room is given up, file and all, so
    // that the two are made together once there is room and start at the same point of the note.
    for (std::shared_ptr<TrackWriter>* track : {&m_micTrack, &m_systemTrack}) {
        if (*track) {
            (*track)->finish();
            track->reset();
        }
    }
    if (!folder.isEmpty()) {
        for (const QString& file : MeetingStore::trackFiles())
            removeFile(folder + u'/' + file);
    }
    m_tracksWaitForRoom = true;
    return false;
}

void NotetakerController::waitForRoomToStart()
{
    // Stopped at its start: no time counts and no source runs until the tracks are there.
    m_timeline->pause();
    setState(State::Paused);
    assign(m_diskFullAt, std::optional(0.0), &NotetakerController::diskFullAtChanged);
    Log::error(u"notetaker: sem espaço no disco; a nota espera por espaço pra começar a gravar"_s);
    setPanelExpanded(true);
}

void NotetakerController::stillNoRoomToStart()
{
    Log::error(u"notetaker: ainda sem espaço no disco; a gravação não começou"_s);
    setPanelExpanded(true);
    showNotesPanel();
}

bool NotetakerController::keepsNothing() const
{
    return m_record && m_tracksWaitForRoom && m_notes.isEmpty() && m_title == newNoteTitle && m_askMessages.isEmpty();
}

bool NotetakerController::pastTheAudio(const TranscriptSegment& segment, const QString& recordID) const
{
    if (m_record && m_record->id == recordID)
        return m_diskFullAt && segment.start >= *m_diskFullAt;
    const auto end = m_audioEnds.constFind(recordID);
    return end != m_audioEnds.cend() && segment.start >= *end;
}

void NotetakerController::refreshNoteFile()
{
    assign(m_noteFile, m_record ? m_services.store.fileState(m_record->id) : MeetingStore::FileState::Written,
           &NotetakerController::noteFileChanged);
}

}  // namespace corvane
