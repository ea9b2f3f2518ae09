// The flush against the local backend while several records are on the way at once: the rows still
// land in outbox order, a failure holds back every row behind it, and a record changed while its files
// went up is pushed again with its last data.

#include "BackendFixture.h"
#include "backend/SyncChangePace.h"

#include <QJsonArray>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

class SyncFlushOrder : public BackendFixture {
protected:
    // Dictations with a small file each, queued in an order that is neither their names' nor the
    // backend's (kind, id) order.
    QStringList queueShuffled(int count)
    {
        QStringList ids;
        for (int i = 0; i < count; ++i)
            ids.append(u"D-%1"_s.arg(i, 3, 10, QLatin1Char('0')));
        std::shuffle(ids.begin(), ids.end(), std::mt19937(50));
        for (const QString& id : ids) {
            dictations.put(id, QByteArray(R"({"text":")") + id.toUtf8() + R"("})",
                           {{u"audio.wav"_s, localFile(id + u".wav"_s, "RIFF-" + id.toUtf8())}});
            sync->changed(SyncKind::Dictation, id);
        }
        return ids;
    }

    // "synced_at" of each dictation row, by id: the backend's commit time of the statement that wrote it.
    QMap<QString, QString> syncedAt()
    {
        const auto read = runToCompletion(
            client.from(u"items"_s).select(u"id,synced_at"_s).eq(u"kind"_s, u"dictation"_s).get());
        EXPECT_TRUE(read.ok());
        QMap<QString, QString> times;
        for (const QJsonValue row : read.ok() ? read.value() : QJsonArray())
            times.insert(row[u"id"_s].toString(), row[u"synced_at"_s].toString());
        return times;
    }

    // The ids in the given order whose row was written before the row of the id in front of them.
    static QStringList writtenEarly(const QStringList& ids, const QMap<QString, QString>& times)
    {
        QStringList early;
        for (qsizetype i = 1; i < ids.size(); ++i) {
            if (times.value(ids[i]) < times.value(ids[i - 1]))
                early.append(ids[i]);
        }
        return early;
    }

    qsizetype callsNamed(const QString& name) const
    {
        return std::count(recording.reads.begin(), recording.reads.end(), name);
    }
};

TEST_F(SyncFlushOrder, RowsLandInOutboxOrderAndEveryFileGoesUpOnce)
{
    const QStringList ids = queueShuffled(60);
    flush();
    EXPECT_EQ(sync->pending(), 0);
    EXPECT_FALSE(sync->lastError());

    const auto times = syncedAt();
    ASSERT_EQ(times.size(), ids.size());
    EXPECT_EQ(writtenEarly(ids, times), QStringList());
    EXPECT_EQ(callsNamed(u"bucket-put"_s), ids.size());
    // Stores hear of each push in order, once its row is written.
    EXPECT_EQ(QStringList(dictations.uploads.begin(), dictations.uploads.end()), ids);
    for (const QString& id : {ids.first(), ids.last()})
        EXPECT_EQ(inBucket(SyncKind::Dictation, id, u"audio.wav"_s), "RIFF-" + id.toUtf8());
    EXPECT_TRUE(sync->aheadInFlight().isEmpty());
    EXPECT_FALSE(sync->inFlight());
}

// The sixth upload fails as a lost connection would: the five rows before it are written, none behind
// it, and every key from it on waits in its place. The retry sends only the files that did not go up.
TEST_F(SyncFlushOrder, AFailureHoldsBackEveryRowBehindItAndTheRetrySendsOnlyWhatIsMissing)
{
    const QStringList ids = queueShuffled(20);
    int puts = 0;
    recording.failure = [&](const QString& call) -> std::optional<Error> {
        if (call == u"bucket-put"_s && ++puts == 6)
            return Error{ErrorCode::Network, u"Connection refused"_s};
        return std::nullopt;
    };
    flush();

    EXPECT_EQ(sync->lastError(), Sync::offlineMessage);
    EXPECT_TRUE(sync->isRetryPending());
    auto times = syncedAt();
    EXPECT_EQ(QStringList(times.keyBegin(), times.keyEnd()), [&] {
        QStringList first = ids.mid(0, 5);
        first.sort();
        return first;
    }());
    QStringList waiting;
    for (const QString& id : ids.mid(5))
        waiting.append(u"dictation/"_s + id);
    EXPECT_EQ(sync->state().outbox, waiting);
    EXPECT_EQ(sync->pending(), waiting.size());
    EXPECT_TRUE(sync->aheadInFlight().isEmpty());
    const qsizetype putsBefore = callsNamed(u"bucket-put"_s);
    // Files of the records behind the failed one that went up are known as uploaded.
    EXPECT_TRUE(sync->isUploaded(SyncKind::Dictation, ids[6], u"audio.wav"_s));

    recording.failure = {};
    flush();
    EXPECT_FALSE(sync->lastError());
    EXPECT_EQ(sync->pending(), 0);
    times = syncedAt();
    ASSERT_EQ(times.size(), ids.size());
    EXPECT_EQ(writtenEarly(ids, times), QStringList());
    EXPECT_EQ(callsNamed(u"bucket-put"_s) - putsBefore, ids.size() - (putsBefore - 1));
}

// A record changed while its files go up ahead of its turn is queued again; its second push waits for
// the first and for the quiet time, and the backend ends with its last data.
TEST_F(SyncFlushOrder, ARecordChangedWhileOnTheWayIsPushedAgainWithItsLastData)
{
    const QStringList ids = queueShuffled(12);
    const QString changed = ids[3];
    bool once = false;
    dictations.onAsked = [&](const QString& id) {
        if (id != changed || once)
            return;
        once = true;
        dictations.put(id, R"({"text":"changed"})", {{u"audio.wav"_s, localFile(id + u".wav"_s, "RIFF-changed")}});
        sync->changed(SyncKind::Dictation, id);
    };
    flush();
    EXPECT_EQ(sync->state().outbox, QStringList{u"dictation/"_s + changed});
    EXPECT_EQ(rows().value(u"dictation/"_s + changed).value(u"data"_s).toObject().value(u"text"_s).toString(), changed);

    clock.advance(SyncChangePace::quietTime);  // the held key's flush starts and waits on the network
    ASSERT_TRUE(QTest::qWaitFor([&] { return sync->pending() == 0 && !sync->isSyncing(); }, 30000));
    EXPECT_EQ(rows().value(u"dictation/"_s + changed).value(u"data"_s).toObject().value(u"text"_s).toString(), u"changed"_s);
    EXPECT_EQ(std::count(dictations.uploads.begin(), dictations.uploads.end(), changed), 2);
}

}  // namespace
}  // namespace corvane::test
