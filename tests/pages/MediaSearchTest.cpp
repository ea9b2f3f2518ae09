/*
 * Checks which part of a recording a search query hits, and what snippet and start time come with
 * that hit. Two sample records, one full and one without versions, feed a table of queries, and a
 * single loop runs each row through searchHit() and compares the whole result. Every row holds its
 * own copy of its record, so rows do not depend on each other or on their order.
 */
#include "pages/MediaSearch.h"

#include <gtest/gtest.h>

using namespace corvane;
using namespace Qt::StringLiterals;

namespace {

// A recording named "Quarterly review" whose one version holds three timed lines, a chapter, a
// Markdown summary and two to-dos.
MediaRecord reviewRecording()
{
    MediaVersion current;
    current.id = u"9B2B6A52-4C1F-4E0B-9C55-0D7A1F3E7D21"_s;
    current.date = QDateTime(QDate(2026, 3, 2), QTime(10, 0), Qt::UTC);
    current.file = u"file.mp4"_s;
    current.name = u"Screen Recording 1.mp4"_s;
    current.transcript = QList<TranscriptLine>{{1.5, u"Welcome to the quarterly numbers"_s},
                                               {12.0, u"Revenue grew in the north"_s},
                                               {83.9, u"The café budget is over by ten percent"_s}};
    current.chapters = QList<Chapter>{{60, u"Hiring plan"_s}};
    // Holds a heading, bold text and two bullets, so the flattened snippet has to drop three kinds
    // of mark and join three lines with " · ".
    current.summary = u"## Overview\n- **Revenue** grew\n- Costs held"_s;
    current.todos = QStringList{u"Send the deck to Ana"_s, u"Book the offsite"_s};
    MediaRecord record;
    record.id = current.id;
    record.date = current.date;
    record.path = u"/home/me/Movies/Screen Recording 1.mp4"_s;
    // Besides this title, only the first transcript line holds "quarterly", which makes that query
    // a test of which of the two wins.
    record.title = u"Quarterly review"_s;
    record.description = u"Numbers for the board"_s;
    record.versions = QList<MediaVersion>{current};
    return record;
}

TEST(MediaSearch, TheFirstCandidateThatMatchesGivesTheHit)
{
    // With neither title nor versions set, the file name in the path is the only text here that
    // holds "2026-03-01".
    MediaRecord unversioned;
    unversioned.id = u"1C0A3C1E-8D55-4F7E-A3F2-9A3B2E2F6C10"_s;
    unversioned.date = QDateTime(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC);
    unversioned.path = u"/home/me/Pictures/Screenshot 2026-03-01.png"_s;
    unversioned.description = u"Login page"_s;

    // The summary stays filled but lacks the word "offsite", so the hit has to come from the
    // to-dos.
    MediaRecord reviewNoSummary = reviewRecording();
    (*reviewNoSummary.versions)[0].summary = u"Nothing relevant here"_s;

    using Field = SearchHit::Field;
    // A hit lists its field, snippet and start in seconds. A title hit carries neither of the last
    // two, and only transcript and chapter hits carry a start. An empty optional means that
    // nothing was found.
    const struct {
        const char* what;
        MediaRecord record;
        QString query;
        std::optional<SearchHit> hit;
    } cases[] = {
        {"the name beats a transcript line that also matches", reviewRecording(), u"quarterly"_s,
         SearchHit{Field::Title, std::nullopt, std::nullopt}},
        {"only the third line matches: its start comes with it", reviewRecording(), u"budget"_s,
         SearchHit{Field::Transcript, u"The café budget is over by ten percent"_s, 83.9}},
        {"a chapter gives its start", reviewRecording(), u"hiring"_s, SearchHit{Field::Chapter, u"Hiring plan"_s, 60.0}},
        {"a to-do matches though a summary is there", reviewNoSummary, u"offsite"_s,
         SearchHit{Field::Todo, u"Book the offsite"_s, std::nullopt}},
        {"a summary's Markdown is flattened for its snippet", reviewRecording(), u"costs"_s,
         SearchHit{Field::Summary, u"Overview · Revenue grew · Costs held"_s, std::nullopt}},
        {"letter case and accents are ignored", reviewRecording(), u"CAFE"_s,
         SearchHit{Field::Transcript, u"The café budget is over by ten percent"_s, 83.9}},
        {"the description comes before the transcript", reviewRecording(), u"board"_s,
         SearchHit{Field::Description, u"Numbers for the board"_s, std::nullopt}},
        {"a blank query finds nothing", reviewRecording(), QString(), std::nullopt},
        {"no candidate holds it", reviewRecording(), u"zebra"_s, std::nullopt},
        {"a record without versions searches its own name", unversioned, u"2026-03-01"_s,
         SearchHit{Field::Title, std::nullopt, std::nullopt}},
        {"… and its description", unversioned, u"login"_s,
         SearchHit{Field::Description, u"Login page"_s, std::nullopt}},
    };
    for (const auto& c : cases) {
        // The rows share one EXPECT_EQ, so this text is what tells a failing row from the others.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(searchHit(c.record, SearchQuery{c.query}), c.hit);
    }
}

}  // namespace
