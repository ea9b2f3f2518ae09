// A note whose disk filled up: its recording stops where the tracks ended, and the transcript with it;
// a note file that waits in memory is said to.
#include "notetaker/NotetakerController.h"

#include "foundation/Log.h"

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
