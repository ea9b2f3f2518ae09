/*
 * Turns a media record into an ordered list of searchable texts and takes the first one that
 * matches a query. The order decides which hit a row shows: a word found in both the name and the
 * transcript is reported for the name.
 */
#include "pages/MediaSearch.h"

#include "foundation/ShownText.h"

namespace corvane {

QList<SearchHit::Candidate> searchCandidates(const MediaRecord& record)
{
    using Field = SearchHit::Field;
    const MediaVersion current = record.current();  // a record without versions has one made from itself
    QList<SearchHit::Candidate> candidates;
    // Room for the longest list these parts can give, so appending never has to move it; absent
    // parts add nothing.
    candidates.reserve(4 + (current.transcript ? current.transcript->size() : 0) +
                       (current.chapters ? current.chapters->size() : 0) + (current.todos ? current.todos->size() : 0));
    candidates.append({Field::Title, record.name(), std::nullopt});
    if (record.description)
        candidates.append({Field::Description, ShownText::lines(*record.description), std::nullopt});
    if (current.transcript) {
        // Each line is a candidate of its own, so a hit carries that line's start, but a phrase
        // that runs across two lines is not found.
        for (const TranscriptLine& line : *current.transcript)
            candidates.append({Field::Transcript, line.text, line.start});
    }
    if (current.chapters) {
        for (const Chapter& chapter : *current.chapters)
            candidates.append({Field::Chapter, chapter.title, chapter.start});
    }
    if (current.summary)
        candidates.append({Field::Summary, *current.summary, std::nullopt});
    if (current.todos) {
        for (const QString& todo : *current.todos)
            candidates.append({Field::Todo, todo, std::nullopt});
    }
    return candidates;
}

std::optional<SearchHit> searchHit(const MediaRecord& record, const SearchQuery& query)
{
    // Returns before the candidates are built, which spares a long transcript's copying when
    // nothing is searched.
    if (query.text.isEmpty())
        return std::nullopt;
    return SearchHit::first(searchCandidates(record), query);
}

}  // namespace corvane
