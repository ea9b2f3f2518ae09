/*
 * Gives a meeting note its search texts, its delete action, its menu and the words for a file not
 * yet saved. Search texts are addressed by position, and the full list is made by walking those
 * positions, so the count and the lookup have to agree. Menu and delete actions hold the note's id
 * and a guarded store pointer, since the note or the store may be gone when they run.
 */
#include "pages/MeetingActions.h"

#include "speech/Summarizer.h"

#include <QMenu>
#include <QPointer>

namespace corvane {

qsizetype searchCandidateCount(const MeetingStore::Record& record)
{
    // The 3 are the title, the thoughts and the summary, counted even when they are empty. With 5
    // transcript lines there are 8 positions: 0 title, 1 thoughts, 2 to 6 lines, 7 summary.
    return 3 + (record.transcript ? record.transcript->size() : 0);
}

// The title, the thoughts, the transcript's lines, the summary.
SearchHit::Candidate searchCandidate(const MeetingStore::Record& record, qsizetype position)
{
    // The position has to lie between 0 and the count less one; it is not checked here.
    const qsizetype lines = record.transcript ? record.transcript->size() : 0;
    if (position == 0)
        return SearchHit::Candidate(SearchHit::Field::Title, record.title, std::nullopt);
    if (position == 1)
        return SearchHit::Candidate(SearchHit::Field::Thoughts, record.notes, std::nullopt);
    if (position < 2 + lines) {
        // The first line stands at position 2, after title and thoughts. Without a transcript,
        // lines is 0 and position 2 falls through to the summary.
        const TranscriptSegment& segment = record.transcript->at(position - 2);
        return SearchHit::Candidate(SearchHit::Field::Transcript, segment.text, segment.start);
    }
    return SearchHit::Candidate(SearchHit::Field::Summary, record.summary, std::nullopt);
}

QList<SearchHit::Candidate> searchCandidates(const MeetingStore::Record& record)
{
    const qsizetype count = searchCandidateCount(record);
    QList<SearchHit::Candidate> candidates;
    candidates.reserve(count);
    for (qsizetype position = 0; position < count; ++position)
        candidates.append(searchCandidate(record, position));
    return candidates;
}

std::optional<SearchHit> searchHit(const MeetingStore::Record& record, const SearchQuery& query)
{
    if (query.text.isEmpty())
        return std::nullopt;
    return SearchHit::first(searchCandidates(record), query);
}

QString noteFileNote(MeetingStore::FileState state)
{
    switch (state) {
    // A written file needs no words and leaves the switch for the empty text below.
    case MeetingStore::FileState::Written: break;
    case MeetingStore::FileState::WaitsForRoom: return QObject::tr("not saved yet: no room left on the disk");
    case MeetingStore::FileState::WaitsForNextSave: return QObject::tr("not saved yet: couldn't write to the disk");
    }
    return {};
}

DeleteAction deleteAction(MeetingStore& store, const MeetingStore::Record& record, std::function<void()> then)
{
    QPointer<MeetingStore> guarded(&store);
    return DeleteAction{QObject::tr("Delete \u201C%1\u201D?").arg(record.title),
                        QObject::tr("The note and its audio are deleted. This can't be undone."),
                        [guarded, id = record.id, then = std::move(then)] {
                            // The note is deleted first, then the follow-up runs, and it runs even
                            // when the store is already gone.
                            if (guarded)
                                guarded->deleteNotes({id});
                            if (then)
                                then();
                        }};
}

void fillMeetingMenu(QMenu& menu, MeetingStore& store, const QString& id, const std::function<void()>& edit,
                     const std::function<void()>& copy)
{
    // A note the store no longer knows leaves the menu empty. This copy only decides the wording
    // and what is enabled now.
    const std::optional<MeetingStore::Record> record = store.record(id);
    if (!record)
        return;
    QPointer<MeetingStore> guarded(&store);
    // Each action takes the note as the store holds it when chosen.
    const auto current = [guarded, id]() -> std::optional<MeetingStore::Record> {
        return guarded ? guarded->record(id) : std::nullopt;
    };
    if (edit) {
        QAction* copyAction = menu.addAction(QObject::tr("Copy link"), [copy] {
            if (copy)
                copy();
        });
        copyAction->setEnabled(record->endedAt.has_value());
        menu.addAction(QObject::tr("Edit"), edit);
        menu.addSeparator();
    }
    QAction* retry = menu.addAction(QObject::tr("Retry transcript"), [guarded, current] {
        // A note returned here also proves that the store still exists, so guarded needs no check
        // of its own.
        if (const auto note = current())
            guarded->retryTranscript(*note);
    });
    // Needs kept audio, and waits while this note is already being transcribed again.
    retry->setEnabled(store.hasAudio(*record) && !store.retranscribing().contains(id));
    if (!Summarizer::canSummarize())
        return;  // no language model here: nothing to offer, and the summary tab says why
    QAction* summarize = menu.addAction(record->summary ? QObject::tr("Summarize again") : QObject::tr("Summarize"),
                                        [guarded, current] {
                                            if (const auto note = current())
                                                guarded->summarize(*note);
                                        });
    // Unlike the check above, which asks whether summaries are possible at all, this one asks
    // about this note's own text.
    summarize->setEnabled(Summarizer::canSummarize(record->summaryInput()) && !store.summarizing().contains(id));
}

}  // namespace corvane
