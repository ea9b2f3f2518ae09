// The rule both the application and the local backend keep for a media item's versions, on its JSON:
// what a write over the stored record keeps, which version is current afterwards, and whose words are
// whose.
#include "foundation/ItemVersions.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

// The item's id is also the id of the version as sent, so this constant stands below both for the
// item and for the choice of that file.
const QString item = u"6F1D2C3B-0000-4000-8000-00000000A001"_s;
const QString rewriteId = u"6F1D2C3B-0000-4000-8000-00000000B002"_s;
const QString retakeId = u"6F1D2C3B-0000-4000-8000-00000000C003"_s;
const QString otherId = u"6F1D2C3B-0000-4000-8000-00000000D004"_s;
const QJsonArray said{QJsonObject{{u"start"_s, 0.0}, {u"text"_s, u"what the visitor said"_s}}};

// A length of zero leaves the seconds key out, so it reads as undefined and not as 0.
QJsonObject version(const QString& id, const QString& file, const QString& name, double seconds = 0)
{
    QJsonObject made{{u"id"_s, id}, {u"date"_s, u"2026-12-25T08:00:00Z"_s}, {u"file"_s, file}, {u"name"_s, name}};
    if (seconds > 0)
        made.insert(u"seconds"_s, seconds);
    return made;
}

const QJsonObject sent = version(item, u"file.webm"_s, u"talk.webm"_s);
// The file name is built from the version's own lower-cased id, the form addRewrite is expected to
// produce below; retake and other have names unrelated to their ids.
const QJsonObject rewrite = version(rewriteId, u"v-"_s + rewriteId.toLower() + u".mp4"_s, u"talk.mp4"_s, 2.0);
const QJsonObject retake = version(retakeId, u"v-9d0b0000-1111-4222-8333-444455556666.mp4"_s, u"retake.mp4"_s, 3.0);
const QJsonObject other = version(otherId, u"v-1e2f0000-1111-4222-8333-444455556666.mov"_s, u"other.mov"_s, 4.0);

QJsonObject withWords(QJsonObject made)
{
    made.insert(u"transcript"_s, said);
    return made;
}

// Empty versions or an empty current id leave their keys out, which gives the bare record of an
// item as sent. The length is looked up last because currentOf reads the keys set before it: with
// rewriteId current the record gets seconds 2.0, with item current it gets none, as sent has no
// length.
QJsonObject record(const QJsonArray& versions, const QString& current, const QString& path)
{
    QJsonObject data{{u"id"_s, item}, {u"date"_s, u"2026-12-25T08:00:00Z"_s}, {u"path"_s, path}, {u"request"_s, u"link"_s}};
    if (!versions.isEmpty())
        data.insert(u"versions"_s, versions);
    if (!current.isEmpty())
        data.insert(u"currentVersion"_s, current);
    // The writer's record describes its current version.
    if (const QJsonValue seconds = ItemVersions::currentOf(data, item).value(u"seconds"_s); !seconds.isUndefined())
        data.insert(u"seconds"_s, seconds);
    return data;
}

// merge changes the written record in place and returns the file names of the stored versions it
// had to add. In the first case the writer lists only the WebM, now with words; the MP4 is added
// back, stays current, brings path talk.mp4 and length 2.0 with it, and takes the words. In the
// second the writer lists the MP4 and picks the WebM, so that choice stands.
TEST(ItemVersions, AWriteKeepsWhatItNeverSawAndEveryChoiceMadeSince)
{
    const struct {
        const char* name;
        QJsonObject stored;
        QJsonObject written;
        QString current;
        QString path;
        QStringList kept;     // files of the versions the writer did not list
        bool wordsOnRewrite;  // the MP4 ends with the words of the file as sent
    } cases[] = {
        {"never saw the MP4: it stays current",
         record({sent, rewrite}, rewriteId, u"talk.mp4"_s), record({withWords(sent)}, {}, u"talk.webm"_s), rewriteId,
         u"talk.mp4"_s, {rewrite[u"file"_s].toString()}, true},
        {"saw the MP4 and chose the WebM",
         record({sent, rewrite}, rewriteId, u"talk.mp4"_s), record({sent, rewrite}, item, u"talk.webm"_s), item,
         u"talk.webm"_s, {}, false},
        {"a stale row as sent after the WebM was chosen",
         record({withWords(sent), withWords(rewrite)}, item, u"talk.webm"_s), record({}, {}, u"talk.webm"_s), item,
         u"talk.webm"_s, {rewrite[u"file"_s].toString()}, true},
        {"a retake made without seeing the MP4",
         record({sent, withWords(rewrite)}, rewriteId, u"talk.mp4"_s), record({sent, retake}, retakeId, u"retake.mp4"_s),
         retakeId, u"retake.mp4"_s, {rewrite[u"file"_s].toString()}, true},
        {"a version another computer made current since",
         record({sent, other}, otherId, u"other.mov"_s), record({}, {}, u"talk.webm"_s), otherId, u"other.mov"_s,
         {other[u"file"_s].toString()}, false},
        {"nothing unseen: the write stands",
         record({sent, rewrite}, rewriteId, u"talk.mp4"_s), record({sent, rewrite, retake}, retakeId, u"retake.mp4"_s),
         retakeId, u"retake.mp4"_s, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QJsonObject written = c.written;
        const QStringList kept = ItemVersions::merge(c.stored, written, item);
        EXPECT_EQ(kept, c.kept);
        const QJsonObject current = ItemVersions::currentOf(written, item);
        EXPECT_EQ(current[u"id"_s].toString(), c.current);
        EXPECT_EQ(written[u"path"_s].toString(), c.path);
        // Both sides are undefined when the WebM is current, so a length left over from another
        // version fails here too.
        EXPECT_EQ(written.value(u"seconds"_s), current.value(u"seconds"_s)) << "the record's length is its current version's";
        // Starts false for each case, so a record without the MP4 counts as having no words there.
        bool rewriteHasWords = false;
        for (const QJsonValue each : ItemVersions::of(written, item)) {
            if (each[u"id"_s] == rewriteId)
                rewriteHasWords = each[u"transcript"_s].toArray() == said;
            else if (each[u"id"_s] == retakeId || each[u"id"_s] == otherId)
                EXPECT_FALSE(each.toObject().contains(u"transcript"_s)) << "a version someone made keeps its own words";
        }
        EXPECT_EQ(rewriteHasWords, c.wordsOnRewrite);
    }
}

// The MP4's name follows the file as sent, not the current version: in the third case the path is
// retake.mp4, yet the MP4 is still called talk.mp4. There it is added beside the retake, which
// stays current and keeps the path.
TEST(ItemVersions, TheMp4IsCurrentOnlyWhileTheFileAsSentIsAndIsNamedAfterIt)
{
    const struct {
        const char* name;
        QJsonObject stored;
        bool becomesCurrent;
    } cases[] = {
        {"as sent", record({}, {}, u"talk.webm"_s), true},
        {"transcribed as sent", record({withWords(sent)}, item, u"talk.webm"_s), true},
        {"a retake is current", record({withWords(sent), withWords(retake)}, retakeId, u"retake.mp4"_s), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // addRewrite changes the record it is given, and the stored one is needed below to tell
        // which words and path to expect.
        QJsonObject data = c.stored;
        const QJsonObject added = ItemVersions::addRewrite(data, item, {rewriteId, u"2026-12-25T08:01:00Z"_s, 2.0, true});
        EXPECT_EQ(added[u"file"_s].toString(), u"v-"_s + rewriteId.toLower() + u".mp4"_s);
        EXPECT_EQ(added[u"name"_s].toString(), u"talk.mp4"_s);
        // Both records that list versions have words on the WebM, and the MP4 takes them; the bare
        // record has none, and a missing transcript reads as an empty array.
        EXPECT_EQ(added[u"transcript"_s].toArray(), c.stored.contains(u"versions"_s) ? said : QJsonArray());
        EXPECT_EQ(ItemVersions::currentOf(data, item)[u"id"_s].toString() == rewriteId, c.becomesCurrent);
        EXPECT_EQ(data[u"path"_s].toString(), c.becomesCurrent ? u"talk.mp4"_s : c.stored[u"path"_s].toString());
        // The same id lands again with a later date, and the record must come out identical: no
        // second entry and no new date.
        QJsonObject again = data;
        ItemVersions::addRewrite(again, item, {rewriteId, u"2026-12-25T08:02:00Z"_s, 2.0, true});
        EXPECT_EQ(again, data) << "landed once, never twice";
    }
}

// landWords is told which version the words were made of, and that need not be the current one:
// here it is the WebM while the MP4 is current.
TEST(ItemVersions, WordsLandOnTheVersionTheyWereMadeOfAndItsSameRecordingOnly)
{
    QJsonObject data = record({sent, rewrite, retake}, rewriteId, u"talk.mp4"_s);
    ASSERT_TRUE(ItemVersions::landWords(data, item, item, {{u"transcript"_s, said}}));
    const QJsonArray versions = ItemVersions::of(data, item);
    EXPECT_EQ(versions.at(0)[u"transcript"_s].toArray(), said);
    EXPECT_EQ(versions.at(1)[u"transcript"_s].toArray(), said) << "the MP4 current meanwhile";
    EXPECT_FALSE(versions.at(2).toObject().contains(u"transcript"_s));
    // An empty transcript still lands and counts as success, but it must not clear the words the
    // MP4 already has.
    ASSERT_TRUE(ItemVersions::landWords(data, item, retakeId, {{u"transcript"_s, QJsonArray()}}));
    EXPECT_EQ(ItemVersions::of(data, item).at(1)[u"transcript"_s].toArray(), said) << "a retake's words are its own";
    EXPECT_FALSE(ItemVersions::landWords(data, item, u"6F1D2C3B-0000-4000-8000-00000000E005"_s, {{u"transcript"_s, said}}))
        << "a version gone takes nothing";

    // A writer that put words on one container only: the other takes them.
    QJsonObject onOne = record({withWords(sent), rewrite}, rewriteId, u"talk.mp4"_s);
    EXPECT_TRUE(ItemVersions::settleWords(onOne, item));
    EXPECT_EQ(ItemVersions::currentOf(onOne, item)[u"transcript"_s].toArray(), said);
    // With words on both containers there is nothing left to fill, so the second call reports no
    // change.
    EXPECT_FALSE(ItemVersions::settleWords(onOne, item));
}

// The id and hyphen in front of the version's name are dropped; a file without that prefix is
// shown under the name it has.
TEST(ItemVersions, AnApplicationsCopyShowsTheVersionsName)
{
    EXPECT_EQ(ItemVersions::shownFileName(rewriteId + u"-talk.mp4"_s, rewriteId, u"talk.mp4"_s), u"talk.mp4"_s);
    EXPECT_EQ(ItemVersions::shownFileName(u"talk.mp4"_s, rewriteId, u"talk.mp4"_s), u"talk.mp4"_s);
    EXPECT_EQ(ItemVersions::shownFileName(u"My own copy.mp4"_s, rewriteId, u"talk.mp4"_s), u"My own copy.mp4"_s);
}

}  // namespace
}  // namespace corvane::test
