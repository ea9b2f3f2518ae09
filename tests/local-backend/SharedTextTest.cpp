// What a share page shows of a record: its name, description and transcript, cleaned as the
// application cleans what it shows.

#include "share/SharedText.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane::localbackend {
namespace {

// Builds one transcript line in the shape a record stores it, for the tables of records below.
// Each table gives a record and what SharedText::of() must make of it: first the name and
// description, then the transcript, where the version has to be chosen before its lines are
// cleaned and their starts turned into times. No backend is involved, as the records are passed in
// directly.
QJsonObject line(double start, const QString& text)
{
    return QJsonObject{{u"start"_s, start}, {u"text"_s, text}};
}

TEST(SharedText, TheNameAndDescriptionShowWhatTheApplicationShows)
{
    // A description of std::nullopt means there is none to show, which is not the same as an empty
    // string: records with an empty description or one of fillers only must give nullopt.
    const struct {
        const char* name;
        QJsonObject data;
        QString shownName;
        std::optional<QString> description;
    } cases[] = {
        {"a plain title", {{u"title"_s, u"Checkout bug"_s}, {u"path"_s, u"a.mp4"_s}}, u"Checkout bug"_s, std::nullopt},
        {"Hangul fillers around a title",
         {{u"title"_s, u"\u3164Checkout\u3164 bug\uFFA0"_s}, {u"path"_s, u"a.mp4"_s}}, u"Checkout bug"_s, std::nullopt},
        {"a title of fillers only gives way to the file's name",
         {{u"title"_s, u"\u3164\u115F\u1160"_s}, {u"path"_s, u"Screen Recording 2.mp4"_s}}, u"Screen Recording 2"_s,
         std::nullopt},
        {"a title of a zero-width space and a byte-order mark",
         {{u"title"_s, u"\u200B\uFEFF"_s}, {u"path"_s, u"Shot.png"_s}}, u"Shot"_s, std::nullopt},
        {"a title of spaces", {{u"title"_s, u"   "_s}, {u"path"_s, u"Shot.png"_s}}, u"Shot"_s, std::nullopt},
        {"an override that would reverse the file's extension",
         {{u"title"_s, u"invoice\u202Egnp.exe"_s}, {u"path"_s, u"a.mp4"_s}}, u"invoicegnp.exe"_s, std::nullopt},
        {"line breaks and tabs in a title read as spaces",
         {{u"title"_s, u"two\r\nlines\tand a tab"_s}, {u"path"_s, u"a.mp4"_s}}, u"two lines and a tab"_s, std::nullopt},
        {"joiners stay: an emoji family", {{u"title"_s, u"\U0001F468\u200D\U0001F469\u200D\U0001F467"_s}},
         u"\U0001F468\u200D\U0001F469\u200D\U0001F467"_s, std::nullopt},
        {"a file name with fillers", {{u"path"_s, u"\u3164Demo\u3164.mp4"_s}}, u"Demo"_s, std::nullopt},
        {"neither title nor file name shows anything", {{u"title"_s, u"\u3164"_s}, {u"path"_s, u"\u3164.mp4"_s}},
         u"Shared item"_s, std::nullopt},
        {"no path at all", {{u"title"_s, u""_s}}, u"Shared item"_s, std::nullopt},
        {"a description keeps its lines and drops what shows nothing",
         {{u"path"_s, u"a.mp4"_s}, {u"description"_s, u"First\u3164 line\r\n\u3164\nthird\tline\u2066"_s}}, u"a"_s,
         u"First line\n\nthird line"_s},
        {"a description of fillers only is none",
         {{u"path"_s, u"a.mp4"_s}, {u"description"_s, u"\u3164\u3164"_s}}, u"a"_s, std::nullopt},
        {"an empty description is none", {{u"path"_s, u"a.mp4"_s}, {u"description"_s, u""_s}}, u"a"_s, std::nullopt},
        {"markup stays text, for the page to escape",
         {{u"title"_s, u"<b>x</b> & y"_s}, {u"description"_s, u"<script>"_s}}, u"<b>x</b> & y"_s, u"<script>"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SharedText shown = SharedText::of(c.data);
        EXPECT_EQ(shown.name, c.shownName) << shown.name.toStdString();
        // Comparing two optionals also compares whether they hold a value, so an empty string in
        // place of none would fail here.
        EXPECT_EQ(shown.description, c.description);
        // None of these records has versions, so none may yield a transcript.
        EXPECT_TRUE(shown.transcript.isEmpty());
    }
}

// In the cases that expect lines, the version that must not be chosen holds "old words", so a
// wrong choice shows up as a wrong number of lines.
TEST(SharedText, TheTranscriptIsTheCurrentVersionsWithoutLinesThatShowNothing)
{
    const QString first = u"6BA7B810-9DAD-41D1-80B4-00C04FD430C8"_s;
    const QString second = u"C56A4180-65AA-42EC-A945-5FD21DEC0538"_s;
    const QJsonArray older{line(0, u"old words"_s)};
    // Eight lines of which seven are shown, the one at 2 seconds having only a filler and a
    // zero-width space. The starts sit at the edges of the time format: just under a minute's and
    // an hour's change, on the hour, below zero and absent.
    const QJsonArray newer{line(0.9, u"Hello\u3164 there"_s), line(2, u"\u3164 \u200B"_s), line(61.5, u"  next\nline  "_s),
                           line(3599.99, u"almost an hour"_s), line(3600, u"an hour"_s), line(-4, u"before the start"_s),
                           line(36125, u"ten hours on"_s), QJsonObject{{u"text"_s, u"no start"_s}}};
    // Fractions are cut and not rounded: 0.9 is 0:00 and 3599.99 is 59:59, not 1:00:00. A negative
    // or missing start counts as zero. Hours appear only once there is one, and 36125 is 10 * 3600
    // + 2 * 60 + 5, so 10:02:05. The lines keep the order of the record and are not sorted by
    // time.
    const QList<SharedText::Line> expected{{u"0:00"_s, u"Hello there"_s},      {u"1:01"_s, u"next line"_s},
                                           {u"59:59"_s, u"almost an hour"_s},  {u"1:00:00"_s, u"an hour"_s},
                                           {u"0:00"_s, u"before the start"_s}, {u"10:02:05"_s, u"ten hours on"_s},
                                           {u"0:00"_s, u"no start"_s}};
    // Two versions in a fixed order, first and second; the cases swap which of them gets the newer
    // lines.
    const auto versions = [&](const QJsonArray& firstLines, const QJsonArray& secondLines) {
        return QJsonArray{QJsonObject{{u"id"_s, first}, {u"file"_s, u"file.mp4"_s}, {u"transcript"_s, firstLines}},
                          QJsonObject{{u"id"_s, second}, {u"file"_s, u"v2.mp4"_s}, {u"transcript"_s, secondLines}}};
    };
    // When the version chosen has no transcript, or an empty one, the result is empty: the older
    // version's words are not used instead, as they belong to another video. A transcript that is
    // a string and not a list is also read as none.
    const struct {
        const char* name;
        QJsonObject data;
        QList<SharedText::Line> transcript;
    } cases[] = {
        {"the version named current", {{u"versions"_s, versions(newer, older)}, {u"currentVersion"_s, first}}, expected},
        {"no current version named: the last", {{u"versions"_s, versions(older, newer)}}, expected},
        {"a current version that is not there: the last",
         {{u"versions"_s, versions(older, newer)}, {u"currentVersion"_s, u"7C9E6679-7425-40DE-944B-E07FC1F90AE7"_s}},
         expected},
        {"the current version has no transcript yet",
         {{u"versions"_s, QJsonArray{QJsonObject{{u"id"_s, first}, {u"transcript"_s, older}},
                                     QJsonObject{{u"id"_s, second}}}}},
         {}},
        {"transcribed, but fewer than six words heard", {{u"versions"_s, versions(older, QJsonArray{})}}, {}},
        {"no versions: never transcribed", {{u"path"_s, u"a.mp4"_s}}, {}},
        {"a transcript that is not a list", {{u"versions"_s, QJsonArray{QJsonObject{{u"transcript"_s, u"words"_s}}}}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<SharedText::Line> shown = SharedText::of(c.data).transcript;
        // Must be fatal, because the loop uses the same index in both lists and would read past
        // the end of the expected one if more lines were shown.
        ASSERT_EQ(shown.size(), c.transcript.size());
        for (qsizetype i = 0; i < shown.size(); ++i) {
            EXPECT_EQ(shown[i].time, c.transcript[i].time) << i;
            EXPECT_EQ(shown[i].text, c.transcript[i].text) << i;
        }
    }
}

}  // namespace
}  // namespace corvane::localbackend
