/*
 * Runs the dictionary store against a real JSON file in a temporary folder, a sync engine that
 * only records what it is told, and a clock that stands still. The tests change the list through
 * add, update, remove and applyRemote, then look for the effect in the entries, the bytes on disk,
 * the substitutions Vocabulary makes and the reports to sync. Local edits must be reported, while
 * rows merged from the remote side must not be. Vocabulary is reached through static calls and
 * outlives any one store, so the fixture empties it after each test.
 */
#include "speech/DictionaryStore.h"

#include "backend/SyncEngine.h"
#include "foundation/AtomicFile.h"
#include "foundation/Clock.h"
#include "foundation/Json.h"
#include "VocabularyTestAccess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

// Both overloads of changed end up in one list, a single id being kept as a list of one, so a test
// compares reports without caring which overload the store called.
class RecordingSyncEngine final : public SyncEngine {
public:
    void changed(SyncKind kind, const QString& id) override { reports << QPair(kind, QStringList{id}); }
    void changed(SyncKind kind, const QStringList& ids) override { reports << QPair(kind, ids); }
    [[nodiscard]] bool isUploaded(SyncKind, const QString&, const QString&) const override { return false; }
    [[nodiscard]] QCoro::Task<bool> fetchFile(SyncKind, QString, QString, QString) override { co_return false; }

    QList<QPair<SyncKind, QStringList>> reports;
};

class DictionaryStoreTest : public ::testing::Test {
protected:
    // A correction left published, such as Zorro to Zoho, would otherwise still be applied in the
    // next test of the same process.
    ~DictionaryStoreTest() override { VocabularyTestAccess::publish({}); }

    // Nothing in the fixture creates the Corvane folder, so the first save has to.
    [[nodiscard]] QString path() const { return folder.path() + u"/Corvane/dictionary.json"_s; }
    [[nodiscard]] std::unique_ptr<DictionaryStore> open() { return std::make_unique<DictionaryStore>(path(), sync, clock); }
    // A missing file and an empty one both give an empty array; tests that must tell them apart
    // ask QFileInfo::exists instead.
    [[nodiscard]] QByteArray fileBytes() const
    {
        QFile file(path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Without a form the "from" key is left out, not written as null. The date is plain text so
    // that a test can also pass one that does not parse.
    [[nodiscard]] static QByteArray remoteRow(const QString& id, const QString& date, const QString& word,
                                              const std::optional<QString>& from = std::nullopt)
    {
        QJsonObject row{{u"id"_s, id}, {u"date"_s, date}, {u"word"_s, word}};
        if (from)
            row.insert(u"from"_s, *from);
        return json::encode(row, json::Format::Compact);
    }

    QTemporaryDir folder;
    RecordingSyncEngine sync;
    // The 456 milliseconds are there to be dropped: entries are expected to carry 10:20:30
    // exactly.
    ManualClock clock{QDateTime(QDate(2026, 3, 4), QTime(10, 20, 30, 456), Qt::UTC)};
};

TEST_F(DictionaryStoreTest, AddRefusesEmptyEqualAndDuplicateEntries)
{
    // The steps share one store, so each is judged against what the earlier ones added. Both texts
    // are trimmed first; then the word is compared with its case and the misheard form without it,
    // which is why "zoho" is a new entry but "ZORRO" is a duplicate.
    const struct {
        const char* name;
        QString word;
        std::optional<QString> from;
        bool added;
    } steps[] = {
        {"first correction", u"Zoho"_s, u"Zorro"_s, true},
        {"same correction again", u"Zoho"_s, u"Zorro"_s, false},
        {"misheard form in capitals", u"Zoho"_s, u"ZORRO"_s, false},
        {"padded with spaces", u"  Zoho\n"_s, u" Zorro "_s, false},
        {"word in lower case is another entry", u"zoho"_s, u"Zorro"_s, true},
        {"plain word", u"Zoho"_s, std::nullopt, true},
        {"plain word again", u"Zoho"_s, std::nullopt, false},
        {"misheard form of spaces is a plain word", u"Zoho"_s, u"   "_s, false},
        {"empty word", u"  "_s, u"x"_s, false},
        {"form equal to word but for case", u"Tessel"_s, u"tessel"_s, false},
    };
    auto store = open();
    int added = 0;
    for (const auto& [name, word, from, expected] : steps) {
        SCOPED_TRACE(name);
        EXPECT_EQ(store->add(word, from), expected);
        // An accepted add makes exactly one entry and one report; a refused one makes neither.
        added += expected ? 1 : 0;
        EXPECT_EQ(store->entries().size(), added);
        EXPECT_EQ(sync.reports.size(), added);
    }
    // New entries go to the front, so the three accepted ones read in reverse: plain Zoho, then
    // zoho, then the first Zoho with its form Zorro.
    EXPECT_EQ(store->entries().at(0).from, std::nullopt);
    EXPECT_EQ(store->entries().at(1).word, u"zoho"_s);
    EXPECT_EQ(store->entries().at(2).from, u"Zorro"_s);
}

TEST_F(DictionaryStoreTest, AddPutsTheEntryFirstInFileVocabularyAndSync)
{
    auto store = open();
    QSignalSpy changed(store.get(), &DictionaryStore::entriesChanged);
    // The clock does not move between the two adds, so both entries have the same date and it
    // cannot be what puts Zoho first.
    ASSERT_TRUE(store->add(u"Tessel"_s));
    ASSERT_TRUE(store->add(u"Zoho"_s, u"Zorro"_s));

    const DictionaryEntry& first = store->entries().first();
    EXPECT_EQ(first.word, u"Zoho"_s);
    // Normalizing changes nothing, so a new id is already in the form that loading gives to ids.
    EXPECT_EQ(first.id, json::normalizeIdentifier(first.id));
    EXPECT_EQ(first.date, QDateTime(QDate(2026, 3, 4), QTime(10, 20, 30), Qt::UTC));
    EXPECT_EQ(changed.count(), 2);
    // The form matches in any case and inside a possessive, whose ending is kept.
    EXPECT_EQ(Vocabulary::apply(u"zorro's"_s), u"Zoho's"_s);
    ASSERT_EQ(sync.reports.size(), 2);
    EXPECT_EQ(sync.reports.last(), QPair(SyncKind::Dictionary, QStringList{first.id}));

    // Pretty-printed, fields in their own order rather than sorted.
    const QByteArray expected = "[\n  {\n    \"id\" : \"" + first.id.toUtf8()
                                + "\",\n    \"date\" : \"2026-03-04T10:20:30Z\",\n    \"from\" : \"Zorro\",\n"
                                  "    \"word\" : \"Zoho\"\n  },\n  {\n    \"id\" : \""
                                + store->entries().at(1).id.toUtf8()
                                + "\",\n    \"date\" : \"2026-03-04T10:20:30Z\",\n    \"word\" : \"Tessel\"\n  }\n]";
    // Compared byte for byte, which also shows that a plain word has no "from" key at all.
    EXPECT_EQ(fileBytes(), expected);

    // A new store reads back the same list and publishes it.
    store.reset();
    // Emptied first, so that the substitution further down can only come from the reopened store.
    VocabularyTestAccess::publish({});
    EXPECT_EQ(Vocabulary::apply(u"Zorro"_s), u"Zorro"_s);
    auto reopened = open();
    ASSERT_EQ(reopened->entries().size(), 2);
    EXPECT_EQ(reopened->entries().at(0).word, u"Zoho"_s);
    EXPECT_EQ(Vocabulary::apply(u"Zorro"_s), u"Zoho"_s);
}

TEST_F(DictionaryStoreTest, TextWithJsonSpecialCharactersRoundTrips)
{
    auto store = open();
    ASSERT_TRUE(store->add(u"say \"hi\"\\n\ttab é"_s, u"line\nbreak"_s));  // the inner line break stays
    auto reopened = open();
    ASSERT_EQ(reopened->entries().size(), 1);
    EXPECT_EQ(reopened->entries().first(), store->entries().first());
}

TEST_F(DictionaryStoreTest, UpdateChangesWordAndFormButKeepsDateAndPlace)
{
    auto store = open();
    ASSERT_TRUE(store->add(u"One"_s));
    ASSERT_TRUE(store->add(u"Two"_s));
    // A copy, because the update changes the entry in the list and the old date is needed
    // afterwards.
    const DictionaryEntry before = store->entries().at(1);
    sync.reports.clear();

    store->update(before.id, u"  Uno "_s, u" one "_s);
    const DictionaryEntry after = store->entries().at(1);
    EXPECT_EQ(after.word, u"Uno"_s);
    EXPECT_EQ(after.from, u"one"_s);
    EXPECT_EQ(after.date, before.date);
    EXPECT_EQ(sync.reports, (QList<QPair<SyncKind, QStringList>>{{SyncKind::Dictionary, {before.id}}}));
    EXPECT_EQ(Vocabulary::apply(u"one"_s), u"Uno"_s);

    // A form of spaces only turns the correction back into a plain word.
    store->update(before.id, u"Uno"_s, u"  "_s);
    EXPECT_EQ(store->entries().at(1).from, std::nullopt);

    // Taken after the last valid update, to show that a blank word and an unknown id leave the
    // file, the list and the reports untouched.
    const QByteArray file = fileBytes();
    sync.reports.clear();
    store->update(before.id, u"   "_s, u"x"_s);
    store->update(json::newIdentifier(), u"Other"_s, std::nullopt);
    EXPECT_EQ(store->entries().at(1).word, u"Uno"_s);
    EXPECT_EQ(fileBytes(), file);
    EXPECT_TRUE(sync.reports.isEmpty());
}

TEST_F(DictionaryStoreTest, RemoveSavesAndReportsEveryGivenIdEvenUnknownOnes)
{
    auto store = open();
    ASSERT_TRUE(store->add(u"One"_s));
    ASSERT_TRUE(store->add(u"Two"_s, u"to"_s));
    ASSERT_TRUE(store->add(u"Three"_s));
    const QString two = store->entries().at(1).id;
    const QString unknown = json::newIdentifier();
    sync.reports.clear();

    store->remove({two, unknown});
    ASSERT_EQ(store->entries().size(), 2);
    EXPECT_EQ(store->entries().at(0).word, u"Three"_s);
    EXPECT_EQ(store->entries().at(1).word, u"One"_s);
    ASSERT_EQ(sync.reports.size(), 1);
    QStringList reported = sync.reports.first().second;
    // Both lists are sorted because the order of the reported ids does not matter here.
    reported.sort();
    QStringList expected{two, unknown};
    expected.sort();
    EXPECT_EQ(reported, expected);
    EXPECT_EQ(Vocabulary::apply(u"to"_s), u"to"_s);
    EXPECT_FALSE(fileBytes().contains("Two"));

    // With the file gone, its return proves that a save took place.
    QFile::remove(path());
    store->remove({json::newIdentifier()});
    EXPECT_TRUE(QFileInfo::exists(path()));  // saved even though nothing matched
    EXPECT_EQ(sync.reports.size(), 2);
}

TEST_F(DictionaryStoreTest, LoadsPlainWordsAndTreatsDamagedFilesAsEmpty)
{
    const struct {
        const char* name;
        QByteArray contents;
        // One bad entry makes the whole file count as damaged, so the last case expects 0.
        int entries;
    } cases[] = {
        {"entries without from are plain words",
         R"([{"id":"0c1a7f9e-3b7a-4a35-8f5e-2f0b1d7c9a11","date":"2026-01-02T03:04:05Z","word":"Zoho"},
             {"id":"1C1A7F9E-3B7A-4A35-8F5E-2F0B1D7C9A11","date":"2026-01-02T03:04:05.250Z","word":"X","from":null}])",
         2},
        {"not JSON", "this is not json", 0},
        {"an object, not an array", R"({"id":"x"})", 0},
        {"one entry without a word", R"([{"id":"0C1A7F9E-3B7A-4A35-8F5E-2F0B1D7C9A11","date":"2026-01-02T03:04:05Z"}])",
         0},
    };
    for (const auto& [name, contents, count] : cases) {
        SCOPED_TRACE(name);
        // Clears what the previous case left, including a file kept aside, which would spoil the
        // check on names below.
        QDir(folder.path() + u"/Corvane"_s).removeRecursively();
        ASSERT_TRUE(writeFileAtomically(path(), contents).ok());
        auto store = open();
        EXPECT_EQ(store->entries().size(), count);
        if (count > 0) {
            EXPECT_FALSE(store->entries().at(0).isCorrection());
            // The file has this id in lower case; loading brings it to upper case.
            EXPECT_EQ(store->entries().at(0).id, u"0C1A7F9E-3B7A-4A35-8F5E-2F0B1D7C9A11"_s);
        }
        // The first word added replaces a damaged file only once it is kept aside, whole.
        ASSERT_TRUE(store->add(u"Quokka"_s, std::nullopt));
        const QStringList aside = QDir(folder.path() + u"/Corvane"_s).entryList({u"dictionary.json.unreadable-*"_s});
        if (count > 0) {
            EXPECT_TRUE(aside.isEmpty());
        } else {
            // The suffix is the clock's time, 10:20:30 on 4 March 2026, without separators.
            ASSERT_EQ(aside, QStringList{u"dictionary.json.unreadable-20260304T102030Z"_s});
            EXPECT_EQ(readFile(folder.path() + u"/Corvane/"_s + aside.first()).value(), contents);
        }
    }
}

TEST_F(DictionaryStoreTest, SyncLocalGivesSortedCompactJsonWithoutFiles)
{
    auto store = open();
    ASSERT_TRUE(store->add(u"Zoho"_s, u"Zorro"_s));
    const DictionaryEntry entry = store->entries().first();
    EXPECT_EQ(store->syncIDs(), QStringList{entry.id});
    const SyncLocal local = store->syncLocal(entry.id);
    EXPECT_EQ(local.state, SyncLocal::State::Record);
    EXPECT_TRUE(local.files.isEmpty());
    // Keys are in alphabetical order here, unlike the saved file, where the id comes first.
    EXPECT_EQ(local.json, "{\"date\":\"2026-03-04T10:20:30Z\",\"from\":\"Zorro\",\"id\":\"" + entry.id.toUtf8()
                              + "\",\"word\":\"Zoho\"}");
    // The lookup is exact: an id in lower case does not find the entry.
    EXPECT_EQ(store->syncLocal(entry.id.toLower()).state, SyncLocal::State::Missing);
    EXPECT_EQ(store->syncKind(), SyncKind::Dictionary);
}

TEST_F(DictionaryStoreTest, ApplyRemoteMergesByDateAndWritesOnlyOnChange)
{
    auto store = open();
    ASSERT_TRUE(store->add(u"Middle"_s));  // 2026-03-04T10:20:30Z
    const DictionaryEntry local = store->entries().first();
    sync.reports.clear();

    const QString newer = json::newIdentifier();
    const QString older = json::newIdentifier();
    // Remote rows take their place by date, newest first: 2027 lands before the local entry of
    // 2026 and 2025 after it.
    store->applyRemote(older, remoteRow(older, u"2025-01-01T00:00:00Z"_s, u"Old"_s));
    store->applyRemote(newer, remoteRow(newer, u"2027-01-01T00:00:00Z"_s, u"Zoho"_s, u"Zorro"_s));
    ASSERT_EQ(store->entries().size(), 3);
    EXPECT_EQ(store->entries().at(0).word, u"Zoho"_s);
    EXPECT_EQ(store->entries().at(1).word, u"Middle"_s);
    EXPECT_EQ(store->entries().at(2).word, u"Old"_s);
    EXPECT_EQ(Vocabulary::apply(u"Zorro"_s), u"Zoho"_s);
    EXPECT_TRUE(fileBytes().contains("\"Old\""));

    // Equal data, an unknown deletion and undecodable rows write nothing.
    QFile::remove(path());
    store->applyRemote(local.id, json::encode(local.toJson(), json::Format::Compact));
    store->applyRemote(json::newIdentifier(), std::nullopt);
    store->applyRemote(older, QByteArray("not json"));
    store->applyRemote(older, remoteRow(older, u"yesterday"_s, u"Old"_s));
    EXPECT_FALSE(QFileInfo::exists(path()));
    EXPECT_EQ(store->entries().size(), 3);

    // A different remote version replaces the entry in place.
    store->applyRemote(local.id, remoteRow(local.id, u"2026-03-04T10:20:30Z"_s, u"Centre"_s));
    EXPECT_EQ(store->entries().at(1).word, u"Centre"_s);
    EXPECT_TRUE(fileBytes().contains("Centre"));

    // No row means the entry was deleted remotely, so its correction must leave the vocabulary
    // too.
    store->applyRemote(newer, std::nullopt);
    EXPECT_EQ(store->entries().size(), 2);
    EXPECT_EQ(Vocabulary::apply(u"Zorro"_s), u"Zorro"_s);
    EXPECT_TRUE(sync.reports.isEmpty());  // merges never report back
}

}  // namespace
}  // namespace corvane
