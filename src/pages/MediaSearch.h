#pragma once

#include "library/MediaRecord.h"
#include "ui/ContentSearch.h"

#include <QList>

#include <optional>

namespace corvane {

// The texts of a media item a search looks in, in the order a hit is taken from: the name, the
// description, each transcript line, each chapter, the summary and each to-do of the current version.
[[nodiscard]] QList<SearchHit::Candidate> searchCandidates(const MediaRecord& record);

// Where the query matches the item: the first candidate that contains it, ignoring letter case and
// diacritics; a transcript line or a chapter gives its start. Nothing for an empty query.
[[nodiscard]] std::optional<SearchHit> searchHit(const MediaRecord& record, const SearchQuery& query);

}  // namespace corvane
