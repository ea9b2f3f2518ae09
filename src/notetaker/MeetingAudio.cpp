/*
 * Finds the audio tracks of a finished note, on disk or uploaded, and makes the note's transcript
 * again from them. retryTranscript marks the id in m_retranscribing and starts transcribeAgain,
 * which awaits tracks() for local files, gives each one to the transcribe service and merges the
 * result into the stored note. While the id is marked, a second retry is refused and didUpload
 * leaves the local tracks in place. Both coroutines own a copy of the record and check a QPointer
 * after their waits, because the store may be destroyed while they are suspended.
 */
#include "notetaker/MeetingStore.h"

#include "backend/SyncEngine.h"
#include "foundation/Log.h"

#include <QFileInfo>
#include <QPointer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

// The argument is a position in trackFiles(): mic.wav at 0 gives You, system.wav at 1 gives
// Others. Reordering that list would swap the speakers.
Speaker speakerOf(qsizetype track)
{
    return track == 0 ? Speaker::You : Speaker::Others;
}

}  // namespace

bool MeetingStore::hasAudio(const Record& record) const
{
    const QString path = folder(record.id);
    if (!record.endedAt || path.isEmpty())
        return false;
    // trackFiles() returns a reference to one static list, so the iterators from the two calls
    // belong together.
    return std::any_of(trackFiles().cbegin(), trackFiles().cend(), [&](const QString& name) {
        return QFileInfo::exists(path + u'/' + name) || m_services.sync.isUploaded(SyncKind::Note, record.id, name);
    });
}

QCoro::Task<Result<QList<MeetingStore::Track>>> MeetingStore::tracks(Record record)
{
    QPointer guard(this);
    const QString path = folder(record.id);
    QList<Track> found;
    for (qsizetype index = 0; index < trackFiles().size(); ++index) {
        const QString name = trackFiles().at(index);
        const QString file = path + u'/' + name;
        // A track that never existed leaves its speaker out; one that did but cannot be had now fails the
        // run, so a passing fault never replaces a two-sided transcript with one side.
        if (!QFileInfo::exists(file) && !m_services.sync.isUploaded(SyncKind::Note, record.id, name))
            continue;
        const bool fetched = co_await m_services.sync.fetchFile(SyncKind::Note, record.id, name, file);
        // Tested before the result and before the next turn of the loop, which reads m_services
        // through this.
        if (!guard)
            co_return Error{ErrorCode::Cancelled, u"store closed"_s};
        if (!fetched)
            co_return Error{ErrorCode::NotFound, u"não deu pra ter %1 de %2"_s.arg(name, record.id)};
        found << Track{file, speakerOf(index)};
    }
    // The list may be empty and still be a success: with neither track on disk or uploaded,
    // transcribeAgain gets no segments and reports nothingSaid.
    co_return found;
}

void MeetingStore::retryTranscript(const Record& record)
{
    if (!record.endedAt || folder(record.id).isEmpty() || m_retranscribing.contains(record.id))
        return;
    setRetranscribing(record.id, true);
    setTranscriptError(record.id, std::nullopt);
    // The task is dropped on purpose: a QCoro task starts at once and runs on without its handle.
    // Its parameters must therefore be values, not references to the caller's record.
    transcribeAgain(record);
}

QCoro::Task<> MeetingStore::transcribeAgain(Record record)
{
    const QString id = record.id;
    QPointer guard(this);
    const Result<QList<Track>> gathered = co_await tracks(record);
    if (!guard)
        co_return;
    std::optional<Error> failure;
    QList<TranscriptSegment> segments;
    if (!gathered.ok()) {
        failure = gathered.error();
    } else {
        for (const Track& track : gathered.value()) {
            // Starts as an error, so a store without a transcribe service fails on its first track
            // like any other failed transcription.
            Result<QList<TranscriptLine>> lines = Error{ErrorCode::Invalid, u"no transcriber"_s};
            if (m_services.transcribe)
                lines = co_await m_services.transcribe(track.path);
            if (!guard)
                co_return;
            if (!lines.ok()) {
                // One failed track ends the run, and segments already made from the other are not
                // saved.
                failure = lines.error();
                break;
            }
            for (const TranscriptLine& line : lines.value())
                segments << TranscriptSegment::make(track.speaker, line.start, line.text);
        }
    }
    if (failure) {
        Log::error(u"meeting transcript: %1"_s.arg(failure->detail));
        setTranscriptError(id, transcriptionFailed);
    } else if (segments.isEmpty()) {
        setTranscriptError(id, nothingSaid);
    } else if (std::optional<Record> note = this->record(id)) {
        // A side that yields nothing now keeps what it had: a retry never takes a speaker away.
        const auto heard = [&segments](Speaker speaker) {
            return std::any_of(segments.cbegin(), segments.cend(),
                               [speaker](const TranscriptSegment& made) { return made.speaker == speaker; });
        };
        const bool heardYou = heard(Speaker::You);
        const bool heardOthers = heard(Speaker::Others);
        // If only the microphone gave segments this time, earlier You segments are replaced and
        // earlier Others segments are carried over.
        for (const TranscriptSegment& earlier : note->transcript.value_or(QList<TranscriptSegment>())) {
            if (!(earlier.speaker == Speaker::You ? heardYou : heardOthers))
                segments << earlier;
        }
        // On equal starts the microphone's segment comes first; a speaker's own keep their order.
        std::stable_sort(segments.begin(), segments.end(), [](const TranscriptSegment& a, const TranscriptSegment& b) {
            if (a.start != b.start)
                return a.start < b.start;
            return a.speaker == Speaker::You && b.speaker != Speaker::You;
        });
        // The note was looked up again after the waits, so edits made meanwhile are kept; saving
        // the record the run began with would undo them.
        note->transcript = segments;
        save(*note);
        setRetranscribing(id, false);
        autoTitle(id);
        co_return;
    }
    // Reached after a failure, after an empty result, and when the note was deleted during the
    // run; without it the id could never be retried.
    setRetranscribing(id, false);
}

}  // namespace corvane
