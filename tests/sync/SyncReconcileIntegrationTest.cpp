// Reconcile against the local backend: which records go down, up and away, the download chunks, the
// listing pages, failures and single flight.

#include "BackendFixture.h"
#include "foundation/Log.h"

#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

// Rows are written straight into the items table through the fixture's client and the fake stores
// are filled by hand; then reconcile runs, and the tests compare the records handed to the stores,
// the reads that went out and the outbox. The log sink is swapped for as long as a test object
// lives, so what reconcile logs can be checked line by line. Failures and a nested second call
// enter through the failure hook, which gets the name of a read.
class SyncReconcile : public BackendFixture {
protected:
    SyncReconcile()
    {
        Log::setSink([this](Log::Level, const QString& line) { logLines.append(line); });
    }
    // The sink's lambda holds this, so it has to be taken out before the object and its logLines
    // are gone.
    ~SyncReconcile() override { Log::setSink({}); }

    // An ASSERT in a helper leaves only the helper: the test that called it is marked as failed
    // but goes on. The conflict key is workspace, kind and id, so writing the same record twice
    // updates one row.
    void writeRows(const QJsonArray& rows)
    {
        const auto written = runToCompletion(
            client.from(u"items"_s).upsert(rows, u"workspace_id,kind,id"_s, /*returning=*/false));
        ASSERT_TRUE(written.ok()) << written.error().detail.toStdString();
    }

    [[nodiscard]] QJsonObject item(SyncKind kind, const QString& id, bool deleted = false) const
    {
        return {{u"workspace_id"_s, workspace.toString(QUuid::WithoutBraces)},
                {u"kind"_s, rawValue(kind)},
                {u"id"_s, id},
                {u"data"_s, QJsonObject{{u"id"_s, id}}},
                {u"files"_s, QJsonArray()},
                {u"deleted"_s, deleted}};
    }

    // Queues a local change without letting a flush push it: without a workspace a flush does nothing,
    // while reconcile needs only the user.
    void queueOffline(SyncKind kind, const QString& id)
    {
        // The workspace stays unset after this call. A test that wants a push has to set it again
        // before it flushes.
        sync->setWorkspaceID(std::nullopt);
        sync->changed(kind, id);
    }

    // Sorted, so expectations do not depend on the order in which downloads and removals arrive.
    // An entry without data is a removal.
    [[nodiscard]] std::vector<QString> applied(const FakeSyncSource& store) const
    {
        std::vector<QString> ids;
        for (const auto& [id, data] : store.applied)
            ids.push_back(id + (data ? u"=data"_s : u"=removed"_s));
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    QStringList logLines;
};

TEST_F(SyncReconcile, DownloadsUploadsAndRemovesByPresenceLeavingQueuedRecordsAlone)
{
    writeRows({item(SyncKind::Dictation, u"BOTH"_s), item(SyncKind::Dictation, u"SERVER-ONLY"_s),
               item(SyncKind::Dictation, u"SERVER-ONLY-QUEUED"_s), item(SyncKind::Dictation, u"DELETED-THERE"_s, true),
               item(SyncKind::Dictation, u"DELETED-QUEUED"_s, true), item(SyncKind::Dictation, u"DELETED-NOT-HERE"_s, true),
               item(SyncKind::Recording, u"R-SERVER"_s)});
    // BOTH has {"local":true} here and {"id":"BOTH"} on the server, yet it must end up neither
    // applied nor queued: reconcile compares presence, not contents.
    for (const QString& id : {u"BOTH"_s, u"LOCAL-ONLY"_s, u"DELETED-THERE"_s, u"DELETED-QUEUED"_s, u"LOCAL-QUEUED"_s})
        dictations.put(id, R"({"local":true})");
    queueOffline(SyncKind::Dictation, u"SERVER-ONLY-QUEUED"_s);
    queueOffline(SyncKind::Dictation, u"DELETED-QUEUED"_s);
    queueOffline(SyncKind::Dictation, u"LOCAL-QUEUED"_s);

    runToCompletion(sync->reconcile());
    // DELETED-NOT-HERE is missing on purpose: a deletion of a record the store does not hold gives
    // it nothing to remove.
    EXPECT_EQ(applied(dictations), (std::vector<QString>{u"DELETED-THERE=removed"_s, u"SERVER-ONLY=data"_s}));
    EXPECT_EQ(applied(recordings), std::vector<QString>{u"R-SERVER=data"_s});
    EXPECT_TRUE(applied(notes).empty());
    // Order counts here: the three queued changes keep their places and reconcile appends
    // LOCAL-ONLY behind them.
    EXPECT_EQ(sync->state().outbox, (QStringList{u"dictation/SERVER-ONLY-QUEUED"_s, u"dictation/DELETED-QUEUED"_s,
                                                 u"dictation/LOCAL-QUEUED"_s, u"dictation/LOCAL-ONLY"_s}));
    // A kind with nothing to do, such as notes, logs no line. The dictation counts are
    // SERVER-ONLY, LOCAL-ONLY and DELETED-THERE; queued records are not counted.
    EXPECT_EQ(logLines.filter(u"conferência"_s),
              (QStringList{u"sync: conferência dictation: desceram 1, vão subir 1, saíram do Mac 1"_s,
                           u"sync: conferência recording: desceram 1, vão subir 0, saíram do Mac 0"_s}));
    EXPECT_TRUE(sync->lastReconcile());
    EXPECT_FALSE(sync->isReconciling());

    // What was deleted on the server is not uploaded again.
    dictations.records.remove(u"DELETED-THERE"_s);
    sync->setWorkspaceID(workspace);
    flush();
    const auto stored = rows();
    EXPECT_TRUE(stored.value(u"dictation/DELETED-THERE"_s).value(u"deleted"_s).toBool());
    EXPECT_FALSE(stored.value(u"dictation/LOCAL-ONLY"_s).value(u"deleted"_s).toBool());
    // The check above would also pass for a missing row, since value() then gives an empty object,
    // so presence needs its own check.
    EXPECT_TRUE(stored.contains(u"dictation/LOCAL-ONLY"_s));

    // The cursor of pull is not reconcile's business.
    EXPECT_FALSE(sync->state().cursor);
}

TEST_F(SyncReconcile, DownloadsInChunksOfAHundredAndListsFiveHundredAtATime)
{
    // The account's rows add up from case to case; the records of earlier cases are held locally.
    const struct {
        const char* name;
        int onServer;
        // The first this many ids exist only on the server; the rest are put into the store as
        // well.
        int onlyOnServer;
        std::vector<QString> downloads;
    } cases[] = {
        {"1000 listed, none to fetch", 1000, 0, {}},
        {"250 to fetch", 250, 250, {u"items dictation 100"_s, u"items dictation 100"_s, u"items dictation 50"_s}},
        {"exactly 100", 100, 100, {u"items dictation 100"_s}},
    };
    // Downloads have to stay in the store, or the 250 records of the second case would be fetched
    // again in the third.
    dictations.keepsApplied = true;
    int written = 0;
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        QJsonArray rows;
        for (int i = 0; i < test.onServer; ++i) {
            const QString id = u"%1-%2"_s.arg(QString::fromLatin1(test.name).replace(u' ', u'_').remove(u',')).arg(i, 4, 10, QLatin1Char('0'));
            rows.append(item(SyncKind::Dictation, id));
            if (i >= test.onlyOnServer)
                dictations.put(id, R"({})");
        }
        writeRows(rows);
        written += test.onServer;
        // The records pile up over the cases, but reads and applied entries are counted per case.
        recording.reads.clear();
        dictations.applied.clear();

        runToCompletion(sync->reconcile());
        EXPECT_EQ(recording.readsStartingWith(u"items"_s), test.downloads);
        EXPECT_EQ(dictations.applied.size(), static_cast<std::size_t>(test.onlyOnServer));
        // 500 identifiers a page, until a page holds fewer: 1000 rows take three requests.
        std::vector<QString> pages;
        // The bound is inclusive because a full last page does not tell that it is the last. With
        // 1000 rows the reads are 0-499, 500-999 and an empty 1000-1499; with 1250 and 1350 the
        // third page is short and ends the listing.
        for (int from = 0; from <= written; from += Sync::pageSize)
            pages.push_back(u"ids %1-%2"_s.arg(from).arg(from + Sync::pageSize - 1));
        EXPECT_EQ(recording.readsStartingWith(u"ids"_s), pages);
        EXPECT_TRUE(sync->state().outbox.isEmpty());
    }
    // 1000 + 250 + 100 records, put here by the test or downloaded.
    EXPECT_EQ(dictations.records.size(), 1350);
}

TEST_F(SyncReconcile, AFailureLogsAndLeavesTheLastReconcileForTheNextRefresh)
{
    writeRows({item(SyncKind::Dictation, u"A"_s), item(SyncKind::Recording, u"R"_s)});
    // The first round fails in the listing, the second only after it, when the missing dictation
    // is downloaded.
    for (const QString& failing : {u"ids"_s, u"items dictation"_s}) {
        SCOPED_TRACE(failing.toStdString());
        logLines.clear();
        recording.failure = [&](const QString& call) -> std::optional<Error> {
            if (call.startsWith(failing))
                return Error{ErrorCode::Network, u"no route to host"_s};
            return std::nullopt;
        };
        runToCompletion(sync->reconcile());
        EXPECT_EQ(logLines.filter(u"conferência falhou"_s), QStringList{u"sync: conferência falhou: no route to host"_s});
        EXPECT_FALSE(sync->lastReconcile());
        EXPECT_FALSE(sync->isReconciling());
        // A failed reconcile shows in the log alone and does not become the engine's reported
        // error.
        EXPECT_FALSE(sync->lastError());
        // Kinds after the failing one are not reached.
        EXPECT_TRUE(recordings.applied.empty());
    }
    // The hook refers to a variable of the loop that has ended, so it must be replaced before the
    // next read.
    recording.failure = {};
    runToCompletion(sync->reconcile());
    EXPECT_TRUE(sync->lastReconcile());
    EXPECT_EQ(recordings.applied.size(), 1u);
}

TEST_F(SyncReconcile, ASecondReconcileDuringARunReturnsAtOnce)
{
    writeRows({item(SyncKind::Dictation, u"A"_s)});
    bool askedAgain = false;
    recording.failure = [&](const QString& call) -> std::optional<Error> {
        if (call.startsWith(u"ids"_s) && !askedAgain) {
            askedAgain = true;
            // QCoro tasks start at the call, so without being awaited this one meets the first run
            // in the middle of its listing. The flag above keeps the hook from asking again on
            // later listing reads.
            [[maybe_unused]] auto second = sync->reconcile();
            // The refused call must not clear the flag of the run still under way.
            EXPECT_TRUE(sync->isReconciling());
        }
        return std::nullopt;
    };
    runToCompletion(sync->reconcile());
    EXPECT_EQ(recording.readsStartingWith(u"ids"_s).size(), 1u);
    EXPECT_EQ(dictations.applied.size(), 1u);
}

}  // namespace
}  // namespace corvane::test
