#pragma once

#include "notetaker/MeetingStore.h"
#include "ui/ContentSearch.h"
#include "ui/Rows.h"
#include "ui/Theme.h"

#include <functional>
#include <optional>

class QMenu;

namespace corvane {

// The red of a failed summary or transcription on a note's page.
inline constexpr AdaptiveColor noteErrorRed{0xFF3B30, 0xFF453A};

// The texts a search looks in, in the order a hit is taken from: title, thoughts, every transcript
// segment (with its start), then the summary.
[[nodiscard]] QList<SearchHit::Candidate> searchCandidates(const MeetingStore::Record& record);
// How many there are, and one by its place among them, without making the others.
[[nodiscard]] qsizetype searchCandidateCount(const MeetingStore::Record& record);
[[nodiscard]] SearchHit::Candidate searchCandidate(const MeetingStore::Record& record, qsizetype position);

// Where the query matches the note first; none for an empty query or no match.
[[nodiscard]] std::optional<SearchHit> searchHit(const MeetingStore::Record& record, const SearchQuery& query);

// What a note's row and page add while its file does not hold it yet, and why; empty once it does.
[[nodiscard]] QString noteFileNote(MeetingStore::FileState state);

// The confirmed delete of one note; `then` runs after it.
[[nodiscard]] DeleteAction deleteAction(MeetingStore& store, const MeetingStore::Record& record,
                                        std::function<void()> then = {});

// The items of a note's menu. With `edit` (the list's rows) it begins with "Copy link" and "Edit";
// "Copy link" calls `copy` (the row's copy-link control, which shows how the copy goes).
void fillMeetingMenu(QMenu& menu, MeetingStore& store, const QString& id, const std::function<void()>& edit,
                     const std::function<void()>& copy = {});

}  // namespace corvane
