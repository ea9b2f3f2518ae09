/*
 * Checks how a change pulled from sync is merged into the dictation, idea and task stores by
 * running the same cases against all three. The table describes a record as a Row; each StoreKind
 * turns it into the JSON of its store and sums up the resulting list as short strings, so one set
 * of expectations serves three record types. A case opens a store on three local rows, removes the
 * list file, applies the change, and then looks at the list, the file, the signal count and the
 * sync reports. Deletions arrive as a change without data and have a test of their own.
 */
#include "StoreFixture.h"

#include "foundation/Json.h"
#include "stores/DictationStore.h"
#include "stores/IdeaStore.h"
#include "stores/TaskStore.h"

#include <QJsonArray>
#include <QSignalSpy>

#include <functional>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

// Ids whose first letter names them in the expected lists.
const QString idA = u"AAAAAAAA-0000-4000-8000-000000000001"_s;
const QString idB = u"BBBBBBBB-0000-4000-8000-000000000002"_s;
const QString idC = u"CCCCCCCC-0000-4000-8000-000000000003"_s;
// No local row has this id. In the summaries it appears under its first letter, as "D:n".
const QString idN = u"DDDDDDDD-0000-4000-8000-000000000004"_s;

// Dates stay text, written as they go into the JSON. The dictation JSON leaves updatedAt out.
struct Row {
    QString id;
    const char* date;
    const char* updatedAt;
    QString text;
};

// How the table reaches one store: its folder, its record JSON and a summary of its list.
struct StoreKind {
    const char* name;
    QString folder;
    QString listFile;
    // Selects the expected column. Dictation JSON carries no updatedAt, so a pulled dictation
    // cannot be judged older and replaces the local one.
    bool hasUpdatedAt;
    std::function<QJsonObject(const Row&)> json;
    std::function<QStringList(const VoiceRecordStore&)> summary;
};

// A record with idB and the text "b2" becomes "B:b2". The cast is unchecked, so Store must be the
// class that open() creates for the same kind.
template <typename Store>
QStringList summarize(const VoiceRecordStore& store)
{
    QStringList lines;
    for (const auto& record : static_cast<const Store&>(store).records())
        lines.append(record.id.left(1) + u':' + record.text);
    return lines;
}

QJsonObject titledJson(const Row& row)
{
    return QJsonObject{{u"id"_s, row.id},
                       {u"date"_s, QString::fromLatin1(row.date)},
                       {u"updatedAt"_s, QString::fromLatin1(row.updatedAt)},
                       {u"title"_s, u"Title"_s},
                       {u"text"_s, row.text},
                       {u"seconds"_s, 1}};
}

// The folder also decides which class open() creates, and any folder it does not know gives a
// TaskStore. A further kind therefore needs a branch there as well as a row here.
const StoreKind storeKinds[] = {
    {"dictations", u"Dictations"_s, u"dictations.json"_s, false,
     [](const Row& row) {
         return QJsonObject{{u"id"_s, row.id},          {u"date"_s, QString::fromLatin1(row.date)},
                            {u"text"_s, row.text},      {u"asr"_s, u"whisperTurbo"_s},
                            {u"formatter"_s, u"off"_s}, {u"seconds"_s, 1}};
     },
     summarize<DictationStore>},
    {"ideas", u"Ideas"_s, u"ideas.json"_s, true, titledJson, summarize<IdeaStore>},
    {"tasks", u"Tasks"_s, u"tasks.json"_s, true,
     [](const Row& row) {
         QJsonObject json = titledJson(row);
         // Status and rank are the same for every row, so tasks differ only in what the table
         // varies.
         json.insert(u"status"_s, u"backlog"_s);
         json.insert(u"rank"_s, 1);
         json.insert(u"movedAt"_s, QString::fromLatin1(row.date));
         return json;
     },
     summarize<TaskStore>},
};

// Local list for every case: A (10:00), B (09:00), C (08:00), each last changed at 12:00.
const Row localRows[] = {
    {idA, "2026-01-01T10:00:00Z", "2026-01-01T12:00:00Z", u"a"_s},
    {idB, "2026-01-01T09:00:00Z", "2026-01-01T12:00:00Z", u"b"_s},
    {idC, "2026-01-01T08:00:00Z", "2026-01-01T12:00:00Z", u"c"_s},
};
// Newest first, as the stores list them. The test also uses this value as its sign for "nothing
// changed".
const QStringList untouched{u"A:a"_s, u"B:b"_s, u"C:c"_s};

class ApplyRemoteTest : public StoreFixture {
protected:
    std::unique_ptr<VoiceRecordStore> open(const StoreKind& kind)
    {
        if (kind.folder == u"Dictations"_s)
            return makeStore<DictationStore>(kind.folder);
        if (kind.folder == u"Ideas"_s)
            return makeStore<IdeaStore>(kind.folder);
        return makeStore<TaskStore>(kind.folder);
    }

    // The store of that kind holding localRows, with its list file removed so that a save shows.
    std::unique_ptr<VoiceRecordStore> openWithLocalRows(const StoreKind& kind)
    {
        // All kinds and cases share one fixture, so files of the previous round have to go first.
        QDir(folder(kind.folder)).removeRecursively();
        QJsonArray local;
        for (const Row& row : localRows)
            local.append(kind.json(row));
        write(listPath(kind), json::encode(local, json::Format::Pretty));
        auto store = open(kind);
        // The records are in memory by now. From here on, a list file on disk can only come from a
        // new save.
        QFile::remove(listPath(kind));
        return store;
    }

    [[nodiscard]] QString listPath(const StoreKind& kind) const { return folder(kind.folder) + u'/' + kind.listFile; }
};

TEST_F(ApplyRemoteTest, PulledRecordsMergeAcrossTheThreeStores)
{
    const struct {
        const char* name;
        // The id the change arrives under. It is separate from the id inside the data so that the
        // two can disagree.
        QString rowId;
        std::optional<Row> pulled;  // nullopt with raw set: undecodable data
        QByteArray raw;
        QStringList withoutUpdatedAt;  // expected list of the dictation store
        QStringList withUpdatedAt;     // expected list of the idea and task stores
    } cases[] = {
        {"equal: nothing changes", idB, Row{idB, "2026-01-01T09:00:00Z", "2026-01-01T12:00:00Z", u"b"_s}, {},
         untouched, untouched},
        {"differing and pulled later: replaced in place", idB,
         Row{idB, "2026-01-01T09:00:00Z", "2026-01-01T13:00:00Z", u"b2"_s}, {}, {u"A:a"_s, u"B:b2"_s, u"C:c"_s},
         {u"A:a"_s, u"B:b2"_s, u"C:c"_s}},
        {"updatedAt tie: the pulled record wins", idB,
         Row{idB, "2026-01-01T09:00:00Z", "2026-01-01T12:00:00Z", u"b2"_s}, {}, {u"A:a"_s, u"B:b2"_s, u"C:c"_s},
         {u"A:a"_s, u"B:b2"_s, u"C:c"_s}},
        {"pulled earlier: ignored where records carry updatedAt", idB,
         Row{idB, "2026-01-01T09:00:00Z", "2026-01-01T11:59:59Z", u"b2"_s}, {}, {u"A:a"_s, u"B:b2"_s, u"C:c"_s},
         untouched},
        {"a replaced record keeps its place even with a new date", idB,
         Row{idB, "2026-01-01T11:00:00Z", "2026-01-01T13:00:00Z", u"b2"_s}, {}, {u"A:a"_s, u"B:b2"_s, u"C:c"_s},
         {u"A:a"_s, u"B:b2"_s, u"C:c"_s}},
        {"new and older than all: last", idN, Row{idN, "2026-01-01T07:00:00Z", "2026-01-01T07:00:00Z", u"n"_s}, {},
         {u"A:a"_s, u"B:b"_s, u"C:c"_s, u"D:n"_s}, {u"A:a"_s, u"B:b"_s, u"C:c"_s, u"D:n"_s}},
        {"new with the date of B: right after B", idN,
         Row{idN, "2026-01-01T09:00:00Z", "2026-01-01T09:00:00Z", u"n"_s}, {},
         {u"A:a"_s, u"B:b"_s, u"D:n"_s, u"C:c"_s}, {u"A:a"_s, u"B:b"_s, u"D:n"_s, u"C:c"_s}},
        {"new and newest: first", idN, Row{idN, "2026-01-01T11:00:00Z", "2026-01-01T11:00:00Z", u"n"_s}, {},
         {u"D:n"_s, u"A:a"_s, u"B:b"_s, u"C:c"_s}, {u"D:n"_s, u"A:a"_s, u"B:b"_s, u"C:c"_s}},
        {"row id in lower case names the same record", idN.toLower(),
         Row{idN, "2026-01-01T07:00:00Z", "2026-01-01T07:00:00Z", u"n"_s}, {},
         {u"A:a"_s, u"B:b"_s, u"C:c"_s, u"D:n"_s}, {u"A:a"_s, u"B:b"_s, u"C:c"_s, u"D:n"_s}},
        {"row of another id than its data: ignored", idC,
         Row{idB, "2026-01-01T09:00:00Z", "2026-01-01T13:00:00Z", u"b2"_s}, {}, untouched, untouched},
        {"new record under another row id: ignored", idC,
         Row{idN, "2026-01-01T07:00:00Z", "2026-01-01T07:00:00Z", u"n"_s}, {}, untouched, untouched},
        {"data that does not decode: ignored", idB, std::nullopt, R"({"id":"BBBBBBBB-0000-4000-8000-000000000002"})",
         untouched, untouched},
        {"data that is not JSON: ignored", idB, std::nullopt, "not json", untouched, untouched},
    };
    for (const StoreKind& kind : storeKinds) {
        // Names are bound by position, so they must follow the order of the struct members.
        for (const auto& [name, rowId, pulled, raw, withoutUpdatedAt, withUpdatedAt] : cases) {
            SCOPED_TRACE(std::string(kind.name) + ": " + name);
            const QString listPath = this->listPath(kind);
            const auto store = openWithLocalRows(kind);
            // The fake sync engine outlives the round, so reports of earlier cases are dropped
            // here.
            sync.reports.clear();
            QSignalSpy changes(store.get(), &VoiceRecordStore::recordsChanged);

            // raw counts only when there is no pulled row; it goes in byte for byte so that broken
            // data reaches the decoder.
            const QByteArray data = pulled ? json::encode(kind.json(*pulled), json::Format::Compact) : raw;
            store->applyRemote(rowId, data);

            const QStringList& expected = kind.hasUpdatedAt ? withUpdatedAt : withoutUpdatedAt;
            EXPECT_EQ(kind.summary(*store), expected);
            // Works because each case that changes something alters a text or adds a record, which
            // the summary shows. In the "pulled earlier" case dictations expect "B:b2", hence a
            // file and one signal, while ideas and tasks expect neither.
            const bool changed = expected != untouched;
            // Saving may finish after applyRemote returns. Without this wait a missing file would
            // prove nothing.
            store->waitUntilWritten();
            EXPECT_EQ(QFileInfo::exists(listPath), changed) << "saved exactly when something changed";
            EXPECT_EQ(changes.count(), changed ? 1 : 0);
            EXPECT_TRUE(sync.reports.empty()) << "a pulled change is never reported back";
            if (changed) {
                // A second store reads the file back, which shows that the merged order was saved
                // and not just held in memory.
                const auto reread = open(kind);
                EXPECT_EQ(kind.summary(*reread), expected);
            }
        }
    }
}

// Passing no data means that the record was deleted elsewhere.
TEST_F(ApplyRemoteTest, ARemoteDeletionStopsPlaybackAndRemovesRecordAndClip)
{
    for (const StoreKind& kind : storeKinds) {
        SCOPED_TRACE(kind.name);
        const QString listPath = this->listPath(kind);
        const auto store = openWithLocalRows(kind);
        // The local rows bring only a list file, so B needs a clip on disk, both to be played and
        // to be removed later.
        write(store->clipPath(idB), VoiceRecordStore::cloudClipName.toUtf8());
        store->togglePlay(idB);
        ASSERT_EQ(store->playing(), idB);

        // The unknown id comes first, while the list file is still absent; after the real deletion
        // the file exists and could no longer show this.
        store->applyRemote(idN, std::nullopt);
        store->waitUntilWritten();
        EXPECT_FALSE(QFileInfo::exists(listPath)) << "an unknown id changes nothing";

        store->applyRemote(idB, std::nullopt);
        EXPECT_TRUE(store->playing().isEmpty());
        // The same total is expected for every kind, so the count has to start from zero with each
        // store.
        EXPECT_EQ(player->stops, 2) << "stopped once before playing, once for the deletion";
        EXPECT_EQ(kind.summary(*store), (QStringList{u"A:a"_s, u"C:c"_s}));
        EXPECT_FALSE(QFileInfo::exists(store->clipPath(idB)));
        store->waitUntilWritten();
        EXPECT_TRUE(QFileInfo::exists(listPath));
        EXPECT_TRUE(sync.reports.empty());
    }
}

}  // namespace
}  // namespace corvane::test
