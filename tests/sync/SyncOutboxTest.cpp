// The outbox and the flush loop: order, re-queueing, failures, the retry slot and the status.

#include "SyncOutboxFixture.h"
#include "backend/SyncChangePace.h"
#include "backend/SyncRetrySlot.h"
#include "foundation/AtomicFile.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace corvane::test {
namespace {

Error networkError()
{
    return Error{ErrorCode::Network, u"Connection refused"_s};
}

TEST_F(SyncOutbox, ChangesBeforeSignInAreQueuedAndSavedButNotPushed)
{
    dictations.put(u"A"_s, R"({"text":"a"})");
    sync->changed(SyncKind::Dictation, u"A"_s);
    sync->changed(SyncKind::Dictation, QStringList{u"B"_s, u"A"_s, u"C"_s});
    // On disk before the call returns, as after a single change.
    EXPECT_EQ(savedOutbox(), (QStringList{u"dictation/A"_s, u"dictation/B"_s, u"dictation/C"_s}));
    settle();
    EXPECT_TRUE(remote.calls.empty());
    EXPECT_TRUE(dictations.asked.empty());
    EXPECT_EQ(sync->pending(), 3);
    EXPECT_EQ(savedOutbox(), (QStringList{u"dictation/A"_s, u"dictation/B"_s, u"dictation/C"_s}));

    sync->setUserID(testUser);
    flush();  // a user alone is not enough: the workspace is not known yet
    EXPECT_TRUE(remote.calls.empty());

    sync->setWorkspaceID(testWorkspace);
    flush();
    EXPECT_EQ(upserts(), (QStringList{u"upsert dictation/A"_s, u"upsert dictation/B"_s, u"upsert dictation/C"_s}));
    EXPECT_EQ(sync->pending(), 0);
    EXPECT_EQ(savedOutbox(), QStringList());
}

TEST_F(SyncOutbox, AChangeQueuedTwiceKeepsItsFirstPlace)
{
    signIn();
    for (const QString& id : {u"A"_s, u"B"_s, u"A"_s, u"C"_s, u"B"_s})
        sync->changed(SyncKind::Dictation, id);
    EXPECT_EQ(sync->state().outbox, (QStringList{u"dictation/A"_s, u"dictation/B"_s, u"dictation/C"_s}));
    EXPECT_EQ(sync->pending(), 3);
    settle();  // the scheduled flushes: the first drains everything, the others find nothing to do
    EXPECT_EQ(upserts(), (QStringList{u"upsert dictation/A"_s, u"upsert dictation/B"_s, u"upsert dictation/C"_s}));
    EXPECT_EQ(sync->pending(), 0);
}

// The record changed again during its push is pushed once more with its last change, once it has been
// quiet for a moment: a record typed into goes up once per pause, not once per keystroke.
TEST_F(SyncOutbox, AChangeDuringItsPushQueuesTheKeyAgainAndItGoesOnceQuiet)
{
    signIn();
    dictations.put(u"A"_s, R"({"text":"first"})");
    bool changedAgain = false;
    remote.onCall = [&](const QString& call) {
        if (call == u"upsert dictation/A"_s && !changedAgain) {
            changedAgain = true;
            EXPECT_EQ(sync->inFlight(), u"dictation/A"_s);
            dictations.put(u"A"_s, R"({"text":"second"})");
            sync->changed(SyncKind::Dictation, u"A"_s);
            sync->changed(SyncKind::Dictation, u"B"_s);
        }
    };
    sync->changed(SyncKind::Dictation, u"A"_s);
    settle();
    EXPECT_EQ(upserts(), (QStringList{u"upsert dictation/A"_s, u"upsert dictation/B"_s}));
    EXPECT_EQ(sync->pending(), 1);
    advance(SyncChangePace::quietTime - 1ms);
    EXPECT_EQ(upserts().size(), 2);
    advance(1ms);
    EXPECT_EQ(upserts(), (QStringList{u"upsert dictation/A"_s, u"upsert dictation/B"_s, u"upsert dictation/A"_s}));
    ASSERT_EQ(remote.rows.size(), 3u);
    EXPECT_EQ(remote.rows[2].value(u"data"_s).toObject().value(u"text"_s).toString(), u"second"_s);
    EXPECT_EQ(dictations.uploads, (std::vector<QString>{u"A"_s, u"A"_s}));  // B is missing: a tombstone, no didUpload
    EXPECT_EQ(sync->pending(), 0);
    EXPECT_FALSE(sync->inFlight());
}

// Typing into a record: a change every 100 ms for three seconds makes its first push at once and one
// more with the last text after the pause, never losing the last change. After a long pause the next
// change goes at once again.
TEST_F(SyncOutbox, ARecordThatKeepsChangingIsPushedOncePerPause)
{
    signIn();
    for (int key = 0; key < 30; ++key) {
        dictations.put(u"A"_s, QByteArray(R"({"text":")") + QByteArray::number(key) + R"("})");
        sync->changed(SyncKind::Dictation, u"A"_s);
        settle();
        advance(100ms);
    }
    // Held back, the last change is queued on disk: a relaunch now pushes it.
    EXPECT_EQ(upserts().size(), 1);
    EXPECT_EQ(savedOutbox(), QStringList{u"dictation/A"_s});
    advance(SyncChangePace::quietTime);
    ASSERT_EQ(upserts().size(), 2);
    EXPECT_EQ(remote.rows.back().value(u"data"_s).toObject().value(u"text"_s).toString(), u"29"_s);
    EXPECT_EQ(sync->pending(), 0);

    advance(10s);
    sync->changed(SyncKind::Dictation, u"A"_s);
    settle();
    EXPECT_EQ(upserts().size(), 3);
}

// A failed push is no push: while offline each change of the record tries at once, and back online its
// first push still goes at once; only a change after a push that went through waits for the pause.
TEST_F(SyncOutbox, AFailedPushDoesNotHoldBackTheNextChange)
{
    signIn();
    remote.failure = [](const QString&) -> std::optional<Error> { return networkError(); };
    sync->changed(SyncKind::Dictation, u"A"_s);
    settle();
    advance(100ms);
    sync->changed(SyncKind::Dictation, u"A"_s);
    settle();
    EXPECT_EQ(upserts().size(), 2);

    remote.failure = nullptr;
    advance(100ms);
    sync->changed(SyncKind::Dictation, u"A"_s);
    settle();
    EXPECT_EQ(upserts().size(), 3);
    EXPECT_EQ(sync->pending(), 0);
    advance(100ms);
    sync->changed(SyncKind::Dictation, u"A"_s);
    settle();
    EXPECT_EQ(upserts().size(), 3);
    advance(SyncChangePace::quietTime);
    EXPECT_EQ(upserts().size(), 4);
    EXPECT_EQ(sync->pending(), 0);
}

TEST_F(SyncOutbox, AFailedPushGoesBackToTheFrontAndTheKeysBehindItWait)
{
    signIn();
    remote.failure = [](const QString& call) -> std::optional<Error> {
        return call == u"upsert dictation/B"_s ? std::optional(networkError()) : std::nullopt;
    };
    sync->changed(SyncKind::Dictation, QStringList{u"A"_s, u"B"_s, u"C"_s});
    settle();
    EXPECT_EQ(upserts(), (QStringList{u"upsert dictation/A"_s, u"upsert dictation/B"_s}));
    EXPECT_EQ(sync->state().outbox, (QStringList{u"dictation/B"_s, u"dictation/C"_s}));
    EXPECT_EQ(savedOutbox(), (QStringList{u"dictation/B"_s, u"dictation/C"_s}));
    EXPECT_EQ(sync->pending(), 2);
    EXPECT_EQ(sync->lastError(), Sync::offlineMessage);
    EXPECT_FALSE(sync->isSyncing());
    EXPECT_FALSE(sync->inFlight());
    EXPECT_EQ(linesContaining(u"sync: erro: Connection refused"_s).size(), 1);
    EXPECT_TRUE(sync->isRetryPending());

    // Back online: the retry 30 s later pushes B first, then C, and clears the error.
    remote.failure = nullptr;
    advance(29s);
    EXPECT_EQ(upserts().size(), 2);
    advance(1s);
    EXPECT_EQ(upserts(), (QStringList{u"upsert dictation/A"_s, u"upsert dictation/B"_s, u"upsert dictation/B"_s,
                                      u"upsert dictation/C"_s}));
    EXPECT_FALSE(sync->lastError());
    EXPECT_EQ(sync->pending(), 0);
    EXPECT_FALSE(sync->isRetryPending());
}

TEST_F(SyncOutbox, AFailedKeyThatWasChangedDuringItsPushKeepsItsLaterPlace)
{
    signIn();
    remote.onCall = [&](const QString& call) {
        if (call == u"upsert dictation/A"_s)
            sync->changed(SyncKind::Dictation, u"A"_s);
    };
    remote.failure = [](const QString& call) -> std::optional<Error> {
        return call == u"upsert dictation/A"_s ? std::optional(networkError()) : std::nullopt;
    };
    sync->changed(SyncKind::Dictation, QStringList{u"A"_s, u"B"_s});
    settle();
    EXPECT_EQ(sync->state().outbox, (QStringList{u"dictation/B"_s, u"dictation/A"_s}));
    EXPECT_EQ(sync->pending(), 2);
}

TEST_F(SyncOutbox, TheErrorTextIsTheOfflineSentenceOnlyForTransportFailures)
{
    signIn();
    const struct {
        const char* name;
        Error error;
        QString lastError;
    } cases[] = {
        {"no route", Error{ErrorCode::Network, u"Host unreachable"_s}, Sync::offlineMessage},
        {"timed out", Error{ErrorCode::Timeout, u"Operation timed out"_s}, Sync::offlineMessage},
        {"server error", Error{ErrorCode::Server, u"upstream failed"_s, 502}, u"upstream failed"_s},
        {"throttled", Error{ErrorCode::Invalid, u"slow down"_s, 429}, u"slow down"_s},
        {"no message", Error{ErrorCode::Server, QString(), 503}, u"HTTP 503"_s},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        remote.failure = [&](const QString&) -> std::optional<Error> { return row.error; };
        sync->changed(SyncKind::Dictation, u"A"_s);
        flush();
        EXPECT_EQ(sync->lastError(), row.lastError);
        EXPECT_EQ(sync->state().outbox, QStringList{u"dictation/A"_s});
    }
    EXPECT_EQ(clock.pendingTimers(), 1u);  // every failure re-armed the one retry slot
}

TEST_F(SyncOutbox, KeysWithoutAStoreAreDroppedAndBusyRecordsWaitForTheStore)
{
    ASSERT_TRUE(writeFileAtomically(statePath(), R"({"outbox":["video/X","nonsense","idea/I","dictation/B","dictation/A"],"uploaded":{}})").ok());
    makeEngine();
    signIn();
    dictations.records.insert(u"B"_s, SyncLocal::busy());
    dictations.put(u"A"_s, R"({})");
    flush();
    EXPECT_EQ(upserts(), QStringList{u"upsert dictation/A"_s});
    EXPECT_EQ(dictations.asked, (std::vector<QString>{u"B"_s, u"A"_s}));
    EXPECT_TRUE(dictations.uploads == std::vector<QString>{u"A"_s});
    EXPECT_TRUE(sync->state().outbox.isEmpty());
    EXPECT_EQ(savedOutbox(), QStringList());
    EXPECT_FALSE(sync->lastError());

    // The store reports B again once its file is ready.
    dictations.put(u"B"_s, R"({})");
    sync->changed(SyncKind::Dictation, u"B"_s);
    settle();
    EXPECT_EQ(upserts(), (QStringList{u"upsert dictation/A"_s, u"upsert dictation/B"_s}));
}

TEST_F(SyncOutbox, StatusSignalsOnlyOnRealChanges)
{
    QSignalSpy pending(sync.get(), &Sync::pendingChanged);
    QSignalSpy syncing(sync.get(), &Sync::isSyncingChanged);
    QSignalSpy errors(sync.get(), &Sync::lastErrorChanged);
    sync->changed(SyncKind::Dictation, u"A"_s);
    sync->changed(SyncKind::Dictation, u"A"_s);
    EXPECT_EQ(pending.size(), 1);
    signIn();
    flush();
    EXPECT_EQ(pending.size(), 2);  // 1, then 0
    EXPECT_EQ(pending.last().at(0).toInt(), 0);
    EXPECT_EQ(syncing.size(), 2);
    EXPECT_EQ(errors.size(), 0);
    flush();  // nothing queued: a flush still runs, but no value changes
    EXPECT_EQ(pending.size(), 2);
    EXPECT_EQ(errors.size(), 0);
}

TEST_F(SyncOutbox, OnlyOneFlushRunsAtATime)
{
    signIn();
    int nested = 0;
    remote.onCall = [&](const QString& call) {
        if (call == u"upsert dictation/A"_s) {
            EXPECT_TRUE(sync->isSyncing());
            runToCompletion(sync->flush());  // returns at once: the running flush owns the outbox
            ++nested;
        }
    };
    sync->changed(SyncKind::Dictation, QStringList{u"A"_s, u"B"_s});
    flush();
    EXPECT_EQ(nested, 1);
    EXPECT_EQ(upserts(), (QStringList{u"upsert dictation/A"_s, u"upsert dictation/B"_s}));
}

// A key the backend refuses for good goes to the back of the outbox; it no longer blocks the keys
// behind it, and its error stays shown while it waits.
TEST_F(SyncOutbox, ARecordRefusedForGoodDoesNotBlockTheOthers)
{
    signIn();
    int refusals = 0;
    remote.failure = [&](const QString& call) -> std::optional<Error> {
        if (call != u"upsert dictation/BAD"_s)
            return std::nullopt;
        ++refusals;
        return Error{ErrorCode::Invalid, u"invalid input syntax for type json"_s, 400, u"22P02"_s};
    };
    sync->changed(SyncKind::Dictation, QStringList{u"BAD"_s, u"A"_s, u"B"_s});
    settle();
    EXPECT_EQ(upserts(), (QStringList{u"upsert dictation/BAD"_s, u"upsert dictation/A"_s, u"upsert dictation/B"_s}));
    EXPECT_EQ(refusals, 1);  // tried once per flush, not in a loop
    EXPECT_EQ(sync->state().outbox, QStringList{u"dictation/BAD"_s});
    EXPECT_EQ(sync->pending(), 1);
    EXPECT_EQ(sync->lastError(), u"invalid input syntax for type json"_s);
    EXPECT_TRUE(sync->isRetryPending());

    // The retry tries it again, and keys queued meanwhile still go through.
    sync->changed(SyncKind::Dictation, u"C"_s);
    settle();
    EXPECT_EQ(refusals, 2);
    advance(30s);
    EXPECT_EQ(refusals, 3);
    EXPECT_EQ(sync->state().outbox, QStringList{u"dictation/BAD"_s});
    EXPECT_EQ(upserts().count(u"upsert dictation/C"_s), 1);

    // Once the store mends the record, the next flush clears the error.
    remote.failure = nullptr;
    advance(30s);
    EXPECT_TRUE(sync->state().outbox.isEmpty());
    EXPECT_FALSE(sync->lastError());
}

// A refusal is no push: the mended record is not held back as one that keeps changing.
TEST_F(SyncOutbox, ARefusedRecordChangedAgainInTheSameFlushIsTriedAgainThere)
{
    signIn();
    bool mended = false;
    remote.failure = [&](const QString& call) -> std::optional<Error> {
        if (call == u"upsert dictation/BAD"_s && !mended)
            return Error{ErrorCode::Invalid, u"bad"_s, 400};
        return std::nullopt;
    };
    remote.onCall = [&](const QString& call) {
        if (call == u"upsert dictation/A"_s && !mended) {
            mended = true;
            sync->changed(SyncKind::Dictation, u"BAD"_s);
        }
    };
    sync->changed(SyncKind::Dictation, QStringList{u"BAD"_s, u"A"_s});
    flush();
    EXPECT_EQ(upserts(), (QStringList{u"upsert dictation/BAD"_s, u"upsert dictation/A"_s, u"upsert dictation/BAD"_s}));
    EXPECT_TRUE(sync->state().outbox.isEmpty());
    EXPECT_FALSE(sync->lastError());
}

TEST_F(SyncOutbox, RecordDataThatIsNotJsonIsRefusedForGoodAfterItsFilesWentUp)
{
    signIn();
    dictations.put(u"BAD"_s, "{not json", {{u"audio.wav"_s, localFile(u"bad.wav"_s, "WAV")}});
    dictations.put(u"A"_s, R"({"text":"fine"})");
    sync->changed(SyncKind::Dictation, QStringList{u"BAD"_s, u"A"_s});
    flush();
    EXPECT_EQ(remote.calls, (std::vector<QString>{u"bucket-put "_s + bucketPath(SyncKind::Dictation, u"BAD"_s, u"audio.wav"_s),
                                                  u"upsert dictation/A"_s}));
    EXPECT_TRUE(sync->isUploaded(SyncKind::Dictation, u"BAD"_s, u"audio.wav"_s));
    EXPECT_EQ(sync->state().outbox, QStringList{u"dictation/BAD"_s});
    EXPECT_EQ(sync->lastError(), u"The data of dictation/BAD is not valid JSON."_s);
    EXPECT_TRUE(dictations.uploads == std::vector<QString>{u"A"_s});
}

TEST(SyncPermanentRefusal, FollowsTheStatusTheServiceMeant)
{
    const struct {
        const char* name;
        Error error;
        bool permanent;
    } cases[] = {
        {"bad request", Error{ErrorCode::Invalid, u"x"_s, 400, u"PGRST102"_s}, true},
        {"row rule", Error{ErrorCode::Unauthorized, u"x"_s, 403, u"42501"_s}, true},
        {"unique violation", Error{ErrorCode::Invalid, u"x"_s, 409, u"23505"_s}, true},
        {"row too large", Error{ErrorCode::Invalid, u"x"_s, 413, u"PGRST413"_s}, true},
        {"storage bucket missing", Error{ErrorCode::NotFound, u"x"_s, 400, u"404"_s}, true},
        {"storage type refused", Error{ErrorCode::Invalid, u"x"_s, 400, u"415"_s}, true},
        {"object store forbids", Error{ErrorCode::Unauthorized, u"R2 403: <Error/>"_s, 403}, true},
        {"not json", Error{ErrorCode::Invalid, u"x"_s, 0, Sync::recordNotJson}, true},
        {"expired token", Error{ErrorCode::Unauthorized, u"x"_s, 401, u"PGRST303"_s}, false},
        {"request timeout status", Error{ErrorCode::Invalid, u"x"_s, 408}, false},
        {"throttled", Error{ErrorCode::Invalid, u"x"_s, 429}, false},
        {"storage overloaded", Error{ErrorCode::Invalid, u"x"_s, 429, u"429"_s}, false},
        {"storage server error in the body", Error{ErrorCode::Server, u"x"_s, 400, u"500"_s}, false},
        {"server error", Error{ErrorCode::Server, u"x"_s, 503}, false},
        {"network", Error{ErrorCode::Network, u"x"_s}, false},
        {"timeout", Error{ErrorCode::Timeout, u"x"_s}, false},
        {"refresh refused", Error{ErrorCode::Unauthorized, u"x"_s, 400, u"refresh_token_not_found"_s}, false},
        {"signed out", Error{ErrorCode::Unauthorized, u"x"_s}, false},
        {"no signed url", Error{ErrorCode::BadReply, u"R2 0: no signed url"_s}, false},
        {"local file unreadable", Error{ErrorCode::Storage, u"x"_s}, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Sync::isPermanentRefusal(row.error), row.permanent);
    }
}

TEST(SyncRetrySlot, HoldsOneRetryAndTheLatestWins)
{
    ManualClock clock;
    QObject context;
    SyncRetrySlot slot(clock, &context);
    QStringList ran;
    slot.arm(30s, [&] { ran.append(u"start"_s); });
    clock.advance(10s);
    slot.arm(30s, [&] { ran.append(u"flush"_s); });  // a failed flush replaces the waiting start retry
    EXPECT_EQ(clock.pendingTimers(), 1u);
    clock.advance(29s);
    EXPECT_TRUE(ran.isEmpty());
    clock.advance(1s);
    EXPECT_EQ(ran, QStringList{u"flush"_s});
    EXPECT_FALSE(slot.isArmed());

    // A retry that fails arms the slot again from inside itself.
    slot.arm(30s, [&] {
        ran.append(u"again"_s);
        slot.arm(30s, [&] { ran.append(u"last"_s); });
    });
    clock.advance(30s);
    EXPECT_TRUE(slot.isArmed());
    clock.advance(30s);
    EXPECT_EQ(ran, (QStringList{u"flush"_s, u"again"_s, u"last"_s}));

    slot.arm(30s, [&] { ran.append(u"cancelled"_s); });
    slot.cancel();
    clock.advance(60s);
    EXPECT_EQ(ran.size(), 3);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(SyncRetrySlot, RunNowRunsTheWaitingRetryOnceAndOnlyIt)
{
    ManualClock clock;
    QObject context;
    SyncRetrySlot slot(clock, &context);
    QStringList ran;
    EXPECT_FALSE(slot.runNow()) << "nothing waits";
    slot.arm(30s, [&] { ran.append(u"flush"_s); });
    EXPECT_TRUE(slot.runNow());
    EXPECT_EQ(ran, QStringList{u"flush"_s});
    EXPECT_FALSE(slot.isArmed());
    EXPECT_EQ(clock.pendingTimers(), 0u) << "its timer went with it";
    clock.advance(30s);
    EXPECT_EQ(ran, QStringList{u"flush"_s});
    EXPECT_FALSE(slot.runNow());

    // Run early, a retry that fails again waits its whole delay from then.
    slot.arm(30s, [&] {
        ran.append(u"again"_s);
        slot.arm(30s, [&] { ran.append(u"later"_s); });
    });
    clock.advance(10s);
    EXPECT_TRUE(slot.runNow());
    EXPECT_TRUE(slot.isArmed());
    clock.advance(29s);
    EXPECT_EQ(ran, (QStringList{u"flush"_s, u"again"_s}));
    clock.advance(1s);
    EXPECT_EQ(ran, (QStringList{u"flush"_s, u"again"_s, u"later"_s}));
}

// The backend answers again after it was away: what waits for the 30 s retry goes at once.
TEST_F(SyncOutbox, WhenTheBackendIsBackTheWaitingRetryGoesAtOnce)
{
    signIn();
    remote.failure = [](const QString&) -> std::optional<Error> { return networkError(); };
    sync->changed(SyncKind::Dictation, QStringList{u"A"_s, u"B"_s});
    settle();
    ASSERT_EQ(upserts().size(), 1);
    ASSERT_TRUE(sync->isRetryPending());
    advance(2s);

    remote.failure = nullptr;
    sync->backendReturned();
    settle();
    EXPECT_EQ(upserts(), (QStringList{u"upsert dictation/A"_s, u"upsert dictation/A"_s, u"upsert dictation/B"_s}));
    EXPECT_EQ(sync->pending(), 0);
    EXPECT_FALSE(sync->lastError());
    EXPECT_FALSE(sync->isRetryPending());
    EXPECT_EQ(clock.pendingTimers(), 0u) << "the 30 s wait went with the retry";

    // Back again with nothing waiting: nothing to send, no request.
    const std::size_t before = remote.calls.size();
    sync->backendReturned();
    settle();
    EXPECT_EQ(remote.calls.size(), before);
}

TEST_F(SyncOutbox, ABackendBackThatFailsAgainWaitsTheWholeRetryDelay)
{
    signIn();
    remote.failure = [](const QString&) -> std::optional<Error> { return networkError(); };
    sync->changed(SyncKind::Dictation, u"A"_s);
    settle();
    sync->backendReturned();  // said to be back, yet still refusing
    settle();
    EXPECT_EQ(upserts().size(), 2);
    EXPECT_TRUE(sync->isRetryPending());
    advance(29s);
    EXPECT_EQ(upserts().size(), 2) << "no loop of tries";
    advance(1s);
    EXPECT_EQ(upserts().size(), 3);
}

// The push that was on its way when the backend came back fails after that: its retry does not wait 30 s.
TEST_F(SyncOutbox, APushSentBeforeTheBackendCameBackRetriesAsSoonAsItFails)
{
    signIn();
    int refused = 1;
    remote.onCall = [&](const QString& call) {
        if (call == u"upsert dictation/A"_s && refused > 0)
            sync->backendReturned();
    };
    remote.failure = [&](const QString& call) -> std::optional<Error> {
        if (call.startsWith(u"upsert"_s) && refused > 0) {
            --refused;
            return networkError();
        }
        return std::nullopt;
    };
    sync->changed(SyncKind::Dictation, u"A"_s);
    settle();
    EXPECT_EQ(upserts(), (QStringList{u"upsert dictation/A"_s, u"upsert dictation/A"_s}));
    EXPECT_EQ(sync->pending(), 0);
    EXPECT_FALSE(sync->isRetryPending());
    EXPECT_FALSE(sync->lastError());

    // A flush that went through after the return leaves no early retry behind for a later failure.
    remote.onCall = nullptr;
    refused = 1;
    sync->changed(SyncKind::Dictation, u"C"_s);
    settle();
    EXPECT_TRUE(sync->isRetryPending());
    advance(29s);
    EXPECT_EQ(upserts().size(), 3);
    advance(1s);
    EXPECT_EQ(upserts().size(), 4);
    EXPECT_EQ(sync->pending(), 0);
}

TEST_F(SyncOutbox, WhileOfflineEveryChangeTriesAtOnceAndEachFailureRestartsTheWait)
{
    signIn();
    remote.failure = [](const QString&) -> std::optional<Error> { return networkError(); };
    sync->changed(SyncKind::Dictation, u"A"_s);
    settle();
    EXPECT_EQ(upserts().size(), 1);
    advance(20s);
    sync->changed(SyncKind::Dictation, u"B"_s);  // tries again at once, and the wait starts over
    settle();
    EXPECT_EQ(upserts().size(), 2);
    advance(29s);
    EXPECT_EQ(upserts().size(), 2);
    advance(1s);
    EXPECT_EQ(upserts().size(), 3);
    EXPECT_EQ(sync->pending(), 2);
    EXPECT_EQ(sync->lastError(), Sync::offlineMessage);
}

// Records whose files are in by the time the row before them is written go with it in one request,
// still in outbox order; a deletion is written on its own.
TEST_F(SyncOutbox, RowsReadyTogetherAreWrittenTogetherInOutboxOrder)
{
    signIn();
    for (const QString& id : {u"C"_s, u"A"_s, u"B"_s, u"E"_s})
        dictations.put(id, R"({"text":"x"})");
    dictations.put(u"F"_s, R"({"text":"f"})", {{u"audio.wav"_s, localFile(u"f.wav"_s, "RIFF")}});
    sync->changed(SyncKind::Dictation, QStringList{u"C"_s, u"A"_s, u"B"_s, u"D"_s, u"E"_s, u"F"_s});
    settle();
    EXPECT_EQ(upserts(), (QStringList{u"upsert dictation/C"_s, u"upsert dictation/A"_s, u"upsert dictation/B"_s,
                                      u"upsert dictation/D"_s, u"upsert dictation/E"_s, u"upsert dictation/F"_s}));
    // C, A and B together; D (missing: a tombstone) alone; E with F, whose file went up meanwhile.
    EXPECT_EQ(remote.rowsPerWrite, (std::vector<qsizetype>{3, 1, 2}));
    EXPECT_EQ(remote.callsStartingWith(u"bucket-put"_s).size(), 1);
    EXPECT_EQ(dictations.uploads, (std::vector<QString>{u"C"_s, u"A"_s, u"B"_s, u"E"_s, u"F"_s}));
    EXPECT_EQ(sync->pending(), 0);
    EXPECT_FALSE(sync->lastError());
}

// The files of the records behind a row write go up while it is written, and rows still land in order.
TEST_F(SyncOutbox, TheNextRecordsFilesGoUpWhileTheRowsBeforeThemAreWritten)
{
    signIn();
    QStringList ids;
    for (int i = 0; i < Sync::recordsInFlight + 2; ++i) {
        const QString id = u"R%1"_s.arg(i, 2, 10, QLatin1Char('0'));
        dictations.put(id, R"({"text":"x"})", {{u"audio.wav"_s, localFile(id + u".wav"_s, "RIFF")}});
        ids.append(id);
    }
    const QString laterUpload = u"bucket-put "_s + bucketPath(SyncKind::Dictation, ids.at(Sync::recordsInFlight), u"audio.wav"_s);
    std::optional<bool> startedDuringFirstWrite;
    remote.onCall = [&](const QString& call) {
        if (call == u"upsert dictation/R00"_s && !startedDuringFirstWrite)
            startedDuringFirstWrite = std::find(remote.calls.begin(), remote.calls.end(), laterUpload) != remote.calls.end();
    };
    sync->changed(SyncKind::Dictation, ids);
    settle();
    EXPECT_EQ(startedDuringFirstWrite, std::optional<bool>(true));
    QStringList written;
    for (const QJsonObject& row : remote.rows)
        written.append(row.value(u"id"_s).toString());
    EXPECT_EQ(written, ids);
    EXPECT_EQ(sync->pending(), 0);
}

// A write of several rows is all or nothing, and which row the backend refused is not known: the rows
// are tried again one at a time, so only the refused record waits and the others are written.
TEST_F(SyncOutbox, ARowRefusedInAWriteOfSeveralHoldsBackOnlyItsRecord)
{
    signIn();
    for (const QString& id : {u"A"_s, u"BAD"_s, u"C"_s})
        dictations.put(id, R"({"text":"x"})");
    int refusals = 0;
    remote.failure = [&](const QString& call) -> std::optional<Error> {
        if (call != u"upsert dictation/BAD"_s)
            return std::nullopt;
        ++refusals;
        return Error{ErrorCode::Invalid, u"invalid input syntax for type json"_s, 400, u"22P02"_s};
    };
    sync->changed(SyncKind::Dictation, QStringList{u"A"_s, u"BAD"_s, u"C"_s});
    settle();
    EXPECT_EQ(remote.rowsPerWrite, (std::vector<qsizetype>{3, 1, 1, 1}));
    ASSERT_EQ(remote.rows.size(), 2u);
    EXPECT_EQ(remote.rows[0].value(u"id"_s).toString(), u"A"_s);
    EXPECT_EQ(remote.rows[1].value(u"id"_s).toString(), u"C"_s);
    EXPECT_EQ(refusals, 2);  // in the write of three, then alone
    EXPECT_EQ(sync->state().outbox, QStringList{u"dictation/BAD"_s});
    EXPECT_EQ(sync->lastError(), u"invalid input syntax for type json"_s);
    EXPECT_EQ(dictations.uploads, (std::vector<QString>{u"A"_s, u"C"_s}));
}

}  // namespace
}  // namespace corvane::test
