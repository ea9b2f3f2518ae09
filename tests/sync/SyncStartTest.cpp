// The start, refresh and pull rules over a fake backend: the workspace lookup and its retry, the
// refresh triggers, the settings steps, the reconcile interval, how pulled rows are decoded and
// applied, and that pulls and starts never run twice at once.

#include "SyncFixture.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QGuiApplication>
#include <QMetaObject>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace corvane::test {
namespace {

// The engine runs here against a scripted remote and a clock moved by hand. A test loads
// memberships, pages or listing, calls start, refresh, pull or reconcile, lets the scheduled work
// settle, and compares the recorded calls with what the stores and the sync state hold. The
// remote's hooks are also where tests fail a call, note the order of calls or ask for a second run
// in the middle of the first. Tests of a saved state write the state file first and then make a
// new engine.
QJsonObject membership()
{
    return {{u"workspace_id"_s, testWorkspace.toString(QUuid::WithoutBraces)}};
}

// The defaults describe a live record with empty data and no files. r2_files is null in every row
// built here, so no pulled row states an r2 list.
QJsonObject row(const QString& kind, const QString& id, const QString& syncedAt, const QJsonValue& data = QJsonObject{},
                bool deleted = false, const QJsonValue& files = QJsonArray{})
{
    return {{u"kind"_s, kind},     {u"id"_s, id},           {u"data"_s, data},           {u"files"_s, files},
            {u"r2_files"_s, QJsonValue::Null}, {u"deleted"_s, deleted}, {u"synced_at"_s, syncedAt}};
}

class SyncStart : public SyncFixture {
protected:
    SyncStart()
    {
        // Anything not scripted is answered with an empty array, which ends a listing or a pull.
        // Pages are used up in turn, while the listing answers every read of the first page; later
        // pages, such as "ids 500-", come back empty.
        remote.reply = [this](const QString& call) {
            if (call.startsWith(u"memberships"_s))
                return memberships;
            if (call.startsWith(u"changes"_s) && !pages.isEmpty())
                return pages.takeFirst();
            if (call.startsWith(u"ids 0-"_s))
                return listing;
            return QJsonArray();
        };
    }

    [[nodiscard]] qsizetype count(const QString& prefix) const { return remote.callsStartingWith(prefix).size(); }

    // The start returning is not the end of it: settle lets the work it scheduled finish before a
    // test looks at the calls.
    void start()
    {
        runToCompletion(sync->start(testUser));
        settle();
    }

    QJsonArray memberships{membership()};
    QList<QJsonArray> pages;  // answers of the next "changes" reads, in turn
    QJsonArray listing;       // the first page of reconcile's listing
};

TEST_F(SyncStart, AFailedWorkspaceLookupIsReportedAndRetriedThirtySecondsLater)
{
    const struct {
        const char* name;
        QJsonArray rows;
        std::optional<Error> failure;
        QString lastError;
    } cases[] = {
        {"no membership", {}, std::nullopt, u"noWorkspace"_s},
        {"offline", {}, Error{ErrorCode::Network, u"no route"_s}, Sync::offlineMessage},
        {"a row without a workspace", {QJsonObject{{u"workspace_id"_s, 5}}}, std::nullopt, u"the membership row does not decode"_s},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        remote.calls.clear();
        // A new engine per case, so neither the error nor the workspace found in the case before
        // is carried over.
        makeEngine();
        memberships = test.rows;
        // The lambda refers to this case, and is cleared below before the loop moves on.
        remote.failure = [&](const QString& call) { return call.startsWith(u"memberships"_s) ? test.failure : std::nullopt; };

        start();
        EXPECT_EQ(sync->lastError(), test.lastError);
        EXPECT_FALSE(sync->workspaceID());
        EXPECT_TRUE(sync->isRetryPending());
        // Without a workspace the start stops at the lookup and pulls nothing.
        EXPECT_EQ(count(u"changes"_s), 0);
        EXPECT_EQ(clock.pendingTimers(), 1u) << "only the retry: no refresh timer before a successful start";

        // 29 s leaves the retry pending; the one further second below makes 30, and the lookup
        // that now succeeds carries on into the pull.
        advance(29s);
        EXPECT_EQ(count(u"memberships"_s), 1);
        memberships = {membership()};
        remote.failure = {};
        advance(1s);
        EXPECT_EQ(count(u"memberships"_s), 2);
        EXPECT_EQ(sync->workspaceID(), testWorkspace);
        EXPECT_EQ(count(u"changes"_s), 1);
    }
}

// A start that found no backend runs again as soon as the backend is back, not 30 s later.
TEST_F(SyncStart, AStartThatFoundNoBackendRunsAgainOnceItIsBack)
{
    remote.failure = [](const QString& call) -> std::optional<Error> {
        return call.startsWith(u"memberships"_s) ? std::optional(Error{ErrorCode::Network, u"refused"_s}) : std::nullopt;
    };
    start();
    ASSERT_TRUE(sync->isRetryPending());
    ASSERT_FALSE(sync->workspaceID());
    remote.failure = {};
    // Only one second of the retry's thirty has passed, so the second lookup can come only from
    // backendReturned.
    advance(1s);
    sync->backendReturned();
    settle();
    EXPECT_EQ(count(u"memberships"_s), 2);
    EXPECT_EQ(sync->workspaceID(), testWorkspace);
    EXPECT_EQ(count(u"changes"_s), 1);
}

TEST_F(SyncStart, RefreshRunsEverySixtySecondsAndOnActivationWithOneTimerHowOftenItStarts)
{
    start();
    // A second start pulls again but must not add a second refresh timer; two timers would double
    // every pull counted below.
    start();
    EXPECT_EQ(clock.pendingTimers(), 1u);
    EXPECT_EQ(count(u"changes"_s), 2);

    // 59 s and then 1 s find the edge of the interval; the further 60 s show that the timer goes
    // on after it has fired.
    advance(59s);
    EXPECT_EQ(count(u"changes"_s), 2);
    advance(1s);
    EXPECT_EQ(count(u"changes"_s), 3);
    advance(60s);
    EXPECT_EQ(count(u"changes"_s), 4);

    const struct {
        Qt::ApplicationState state;
        int pulls;
    } activations[] = {{Qt::ApplicationActive, 1}, {Qt::ApplicationInactive, 0}, {Qt::ApplicationHidden, 0}};
    for (const auto& activation : activations) {
        const qsizetype before = count(u"changes"_s);
        // Called by name, which reaches the handler without the application's signal; the next
        // test covers that connection.
        ASSERT_TRUE(QMetaObject::invokeMethod(sync.get(), "applicationStateChanged", Q_ARG(Qt::ApplicationState, activation.state)));
        settle();
        EXPECT_EQ(count(u"changes"_s) - before, activation.pulls) << activation.state;
    }
}

TEST_F(SyncStart, TheApplicationBecomingActiveRefreshesOnceTheEngineHasStarted)
{
    ASSERT_TRUE(qGuiApp);
    // Before the first start an activation must not pull.
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    settle();
    EXPECT_EQ(count(u"changes"_s), 0);

    start();
    const struct {
        Qt::ApplicationState state;
        // The last entry activates again after the application was hidden, so coming back
        // refreshes every time and not just once.
        int pulls;
    } activations[] = {{Qt::ApplicationActive, 1}, {Qt::ApplicationInactive, 0}, {Qt::ApplicationHidden, 0},
                       {Qt::ApplicationActive, 1}};
    for (const auto& activation : activations) {
        const qsizetype before = count(u"changes"_s);
        Q_EMIT qGuiApp->applicationStateChanged(activation.state);
        settle();
        EXPECT_EQ(count(u"changes"_s) - before, activation.pulls) << activation.state;
    }
}

TEST_F(SyncStart, SettingsStepsRunFirstAndNothingRunsWithoutAWorkspace)
{
    QStringList order;
    // Just the first word of a call is kept, so "changes after t1 ..." becomes "changes" and can
    // stand in one list with the settings steps.
    remote.onCall = [&](const QString& call) { order.append(call.section(u' ', 0, 0)); };
    sync->setSettingsSteps([&]() -> QCoro::Task<> { order.append(u"settings-start"_s); co_return; },
                           [&]() -> QCoro::Task<> { order.append(u"settings-pull"_s); co_return; });

    // No start has found a workspace yet, so refresh must skip even the settings step.
    runToCompletion(sync->refresh());
    settle();
    EXPECT_TRUE(order.isEmpty()) << order.join(u',').toStdString();

    start();
    // The settings come before the pull, and the pull before reconcile, which then compares
    // against a store that already has the pulled rows. Calls after the fourth are not looked at.
    EXPECT_EQ(order.mid(0, 4), (QStringList{u"memberships"_s, u"settings-start"_s, u"changes"_s, u"ids"_s}));
    order.clear();
    runToCompletion(sync->refresh());
    settle();
    // No ids read: the start has just reconciled, so the next one is not due.
    EXPECT_EQ(order, (QStringList{u"settings-pull"_s, u"changes"_s}));
}

TEST_F(SyncStart, WithoutASessionNothingIsReadComparedOrQueuedUntilTheUserIsBack)
{
    QStringList order;
    sync->setSettingsSteps([&]() -> QCoro::Task<> { order.append(u"settings-start"_s); co_return; },
                           [&]() -> QCoro::Task<> { order.append(u"settings-pull"_s); co_return; });
    start();
    // Put into the store without telling the engine, so only a reconcile can find and queue it.
    dictations.put(u"LOCAL"_s, R"({"text":"only here"})");
    remote.calls.clear();
    order.clear();

    remote.signedIn = false;
    clock.advance(Sync::reconcileInterval + 1s);  // a reconcile is due
    // Each entry point is called by itself, since each has to check for the session. Without that
    // check, an empty listing would make LOCAL look missing on the server and queue it.
    runToCompletion(sync->refresh());
    runToCompletion(sync->pull());
    runToCompletion(sync->reconcile());
    settle();
    // The message is built only when the check fails, so front() is not called on an empty list.
    EXPECT_TRUE(remote.calls.empty()) << remote.calls.front().toStdString();
    EXPECT_TRUE(order.isEmpty());
    EXPECT_TRUE(sync->state().outbox.isEmpty());
    EXPECT_FALSE(sync->isReconciling());

    remote.signedIn = true;
    runToCompletion(sync->refresh());
    settle();
    EXPECT_EQ(order, QStringList{u"settings-pull"_s});
    EXPECT_EQ(count(u"changes"_s), 1);
    // The reconcile that could not run while signed out has stayed due, and runs with the first
    // refresh afterwards.
    EXPECT_EQ(count(u"ids"_s), 1);
    EXPECT_EQ(count(u"upsert dictation/LOCAL"_s), 1);  // a listing read as the user lacks it
}

// A record this computer pushed and the server now holds as deleted: it leaves the store, and the
// engine forgets its files and its last push, so the record coming back with the same data is applied.
TEST_F(SyncStart, ReconcileRemovesWhatTheServerDeletedWithItsFileListsAndLastPush)
{
    signIn();
    recordings.put(u"GONE"_s, R"({"title":"t"})", {{u"v.mp4"_s, localFile(u"v.mp4"_s, "mp4")}});
    recordings.put(u"KEPT"_s, R"({"title":"k"})");
    sync->changed(SyncKind::Recording, QStringList{u"GONE"_s, u"KEPT"_s});
    settle();
    // The push has to have left its traces first, or the checks for their absence below would
    // prove nothing.
    ASSERT_TRUE(sync->lastPushed(u"recording/GONE"_s));
    ASSERT_EQ(sync->state().uploaded.value(u"recording/GONE"_s), QStringList{u"v.mp4"_s});
    ASSERT_EQ(sync->state().r2->value(u"recording/GONE"_s), QStringList{u"v.mp4"_s});

    listing = {QJsonObject{{u"kind"_s, u"recording"_s}, {u"id"_s, u"GONE"_s}, {u"deleted"_s, true}},
               QJsonObject{{u"kind"_s, u"recording"_s}, {u"id"_s, u"KEPT"_s}, {u"deleted"_s, false}}};
    runToCompletion(sync->reconcile());
    EXPECT_EQ(recordings.applied, (std::vector<std::pair<QString, std::optional<QByteArray>>>{{u"GONE"_s, std::nullopt}}));
    // Both the state in memory and the one saved on disk are checked, so the files stay forgotten
    // after a restart.
    for (const SyncState& state : {sync->state(), *SyncState::fromJson(readFile(statePath()).value())}) {
        EXPECT_FALSE(state.uploaded.contains(u"recording/GONE"_s));
        EXPECT_FALSE(state.r2->contains(u"recording/GONE"_s));
    }
    EXPECT_FALSE(sync->lastPushed(u"recording/GONE"_s));
    EXPECT_TRUE(sync->lastPushed(u"recording/KEPT"_s));

    // The same title that was pushed at the top of the test. The second entry in applied shows
    // that the row is not passed over as the engine's own push.
    pages = {{row(u"recording"_s, u"GONE"_s, u"t1"_s, QJsonObject{{u"title"_s, u"t"_s}})}};
    runToCompletion(sync->pull());
    ASSERT_EQ(recordings.applied.size(), 2u);
    EXPECT_EQ(recordings.applied.back(), (std::pair(u"GONE"_s, std::optional<QByteArray>(R"({"title":"t"})"))));
}

TEST_F(SyncStart, RefreshReconcilesOnlyOnceMoreThanSixHoursHavePassed)
{
    signIn();
    runToCompletion(sync->reconcile());
    ASSERT_TRUE(sync->lastReconcile());
    EXPECT_EQ(count(u"ids"_s), 1);

    // The limit is exclusive: at exactly the interval nothing is listed, and one nanosecond more
    // is enough.
    clock.advance(Sync::reconcileInterval);
    runToCompletion(sync->refresh());
    EXPECT_EQ(count(u"ids"_s), 1) << "exactly six hours is not enough";
    clock.advance(1ns);
    runToCompletion(sync->refresh());
    EXPECT_EQ(count(u"ids"_s), 2);
    settle();
}

TEST_F(SyncStart, PulledRowsDecodeOrAreSkippedAndTheCursorMovesPastThemAll)
{
    signIn();
    QJsonObject noDeleted = row(u"dictation"_s, u"NO-DELETED"_s, u"t4"_s);
    noDeleted.remove(u"deleted"_s);
    QJsonObject nullData = row(u"dictation"_s, u"NO-DATA"_s, u"t5"_s);
    // The field is taken out, not set to null: a row whose data is null would still decode.
    nullData.remove(u"data"_s);
    QJsonObject lastBroken = row(u"dictation"_s, u"LAST-BROKEN"_s, u"t8"_s);
    // The broken row is the last one on purpose: the cursor has to be taken from it although it
    // does not decode, or the next pull would read it again.
    lastBroken.insert(u"files"_s, 3);
    // Of the eight rows only NULL-FILES and FILES reach a store. An unknown kind, a kind without a
    // store, three broken rows and an id that is no plain name are passed over, and none of them
    // stops the rows behind it.
    pages = {{row(u"dictation"_s, u"NULL-FILES"_s, u"t1"_s, QJsonObject{{u"text"_s, u"a"_s}}, false, QJsonValue::Null),
              row(u"bogus"_s, u"X"_s, u"t2"_s),
              row(u"screenshot"_s, u"NO-STORE"_s, u"t3"_s),
              noDeleted,
              nullData,
              row(u"dictation"_s, u"../escape"_s, u"t6"_s),
              row(u"dictation"_s, u"FILES"_s, u"t7"_s, 7, false, QJsonArray{u"audio.wav"_s}),
              lastBroken}};

    runToCompletion(sync->pull());
    ASSERT_EQ(dictations.applied.size(), 2u);
    EXPECT_EQ(dictations.applied.at(0).first, u"NULL-FILES"_s);
    EXPECT_EQ(dictations.applied.at(0).second, QByteArray(R"({"text":"a"})"));
    // Data need not be an object; a bare 7 reaches the store as the text 7.
    EXPECT_EQ(dictations.applied.at(1), (std::pair(u"FILES"_s, std::optional<QByteArray>("7"))));
    EXPECT_EQ(sync->state().uploaded.value(u"dictation/NULL-FILES"_s), QStringList());
    // value() gives an empty list for a missing key too. The key has to be there, since it records
    // that the server has the row with no files.
    EXPECT_TRUE(sync->state().uploaded.contains(u"dictation/NULL-FILES"_s));
    EXPECT_EQ(sync->state().uploaded.value(u"dictation/FILES"_s), QStringList{u"audio.wav"_s});
    EXPECT_EQ(sync->state().r2->value(u"dictation/FILES"_s), QStringList());
    EXPECT_EQ(sync->state().cursor, u"t8"_s);
    EXPECT_EQ(sync->state().cursorKey, u"dictation/LAST-BROKEN"_s);
    // Three matches the broken rows NO-DELETED, NO-DATA and LAST-BROKEN; "../escape" gets a line
    // of its own kind.
    EXPECT_EQ(linesContaining(u"linha ignorada"_s).size(), 3);
    EXPECT_EQ(linesContaining(u"nome recusado"_s).size(), 1);
    // Skipped rows are logged but do not count as a failed pull.
    EXPECT_FALSE(sync->lastError());

    // The next pull asks from there.
    runToCompletion(sync->pull());
    EXPECT_EQ(remote.calls.back(), u"changes after t8 dictation/LAST-BROKEN limit 500"_s);
}

TEST_F(SyncStart, ATombstoneForgetsTheFilesAndABusyRecordIsLeftAlone)
{
    signIn();
    ASSERT_TRUE(writeFileAtomically(statePath(),
        R"({"outbox":["dictation/QUEUED"],"uploaded":{"recording/GONE":["v1.mp4"],"dictation/QUEUED":[]},"r2":{"recording/GONE":["v1.mp4"]}})").ok());
    // The state file written above takes effect through a new engine, which has to be signed in
    // again.
    makeEngine();
    signIn();
    pages = {{row(u"recording"_s, u"GONE"_s, u"t1"_s, QJsonObject{}, true),
              row(u"recording"_s, u"NEVER-HERE"_s, u"t2"_s, QJsonObject{}, true),
              row(u"dictation"_s, u"QUEUED"_s, u"t3"_s, QJsonObject{{u"text"_s, u"remote"_s}}, false, QJsonArray{u"audio.wav"_s})}};

    runToCompletion(sync->pull());
    // A pulled deletion goes to the store even for NEVER-HERE, which it does not hold. Reconcile,
    // in contrast, passes over such records.
    EXPECT_EQ(recordings.applied, (std::vector<std::pair<QString, std::optional<QByteArray>>>{
                                      {u"GONE"_s, std::nullopt}, {u"NEVER-HERE"_s, std::nullopt}}));
    EXPECT_FALSE(sync->state().uploaded.contains(u"recording/GONE"_s));
    EXPECT_FALSE(sync->state().r2->contains(u"recording/GONE"_s));
    EXPECT_TRUE(dictations.applied.empty());
    // Its data waits for its own push; the file its row names is in the account and is not sent again.
    EXPECT_EQ(sync->state().uploaded.value(u"dictation/QUEUED"_s), QStringList{u"audio.wav"_s});
    // The cursor also moves past the queued row whose data was held back, so a held record does
    // not stop the pull.
    EXPECT_EQ(sync->state().cursor, u"t3"_s);
}

TEST_F(SyncStart, APullAskedForDuringAPullRunsOnceAfterIt)
{
    signIn();
    int running = 0;
    int most = 0;
    remote.onCall = [&](const QString& call) {
        if (!call.startsWith(u"changes"_s))
            return;
        // A read counts as running from this hook until its answer is built, so two overlapping
        // pulls would raise most to 2.
        most = std::max(most, ++running);
        // The call is already recorded when the hook runs, so 1 means the first read. Both
        // requests fall into the first pull and must be merged into one.
        if (count(u"changes"_s) == 1) {
            [[maybe_unused]] auto second = sync->pull();
            [[maybe_unused]] auto third = sync->pull();
        }
    };
    // One short page for each pull: the first ends after A, and the merged second fetches B.
    pages = {{row(u"dictation"_s, u"A"_s, u"t1"_s)}, {row(u"dictation"_s, u"B"_s, u"t2"_s)}};
    // The earlier reply is copied into the lambda before it is replaced; calling remote.reply from
    // inside would make it call itself.
    remote.reply = [&, reply = remote.reply](const QString& call) {
        if (call.startsWith(u"changes"_s))
            --running;
        return reply(call);
    };

    runToCompletion(sync->pull());
    settle();
    EXPECT_EQ(count(u"changes"_s), 2);
    EXPECT_EQ(most, 1);
    // The follow-up pull starts from the cursor the first one left, so A is not read again.
    EXPECT_EQ(remote.calls.at(1), u"changes after t1 dictation/A limit 500"_s);
    EXPECT_EQ(dictations.applied.size(), 2u);
}

TEST_F(SyncStart, AStartAskedForDuringAStartRunsAfterIt)
{
    int running = 0;
    int most = 0;
    remote.onCall = [&](const QString& call) {
        if (call.startsWith(u"memberships"_s)) {
            most = std::max(most, ++running);
            // Asked for while the first start is still at its lookup. It must neither be dropped
            // nor run alongside, hence two lookups with never more than one start running.
            if (count(u"memberships"_s) == 1)
                [[maybe_unused]] auto second = sync->start(testUser);
        }
        if (call.startsWith(u"ids"_s))
            --running;  // the last read of a start
    };
    start();
    EXPECT_EQ(count(u"memberships"_s), 2);
    EXPECT_EQ(most, 1);
    EXPECT_EQ(clock.pendingTimers(), 1u);
}

TEST_F(SyncStart, StartQueuesOnlyRecordsWithAFileOnDiskThatNeverReachedTheServer)
{
    ASSERT_TRUE(writeFileAtomically(statePath(), R"({"userID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","outbox":["dictation/QUEUED"],
        "uploaded":{"dictation/UPLOADED":["audio.wav"],"dictation/PARTLY":["audio.wav"]}})").ok());
    makeEngine();
    const QString wav = localFile(u"a.wav"_s, "RIFF");
    dictations.put(u"UPLOADED"_s, "{}", {{u"audio.wav"_s, wav}});
    // One listed file is not enough: extra.wav never went up, so the whole record is queued again.
    dictations.put(u"PARTLY"_s, "{}", {{u"audio.wav"_s, wav}, {u"extra.wav"_s, localFile(u"b.wav"_s, "RIFF")}});
    dictations.put(u"NOT-UPLOADED"_s, "{}", {{u"audio.wav"_s, wav}});
    // The path leads to no file, so there is nothing to upload and the record is not queued.
    dictations.put(u"NOT-ON-DISK"_s, "{}", {{u"audio.wav"_s, root.path() + u"/nowhere.wav"_s}});
    dictations.put(u"NO-FILES"_s, "{}");
    dictations.put(u"QUEUED"_s, "{}", {{u"audio.wav"_s, wav}});
    // A busy record cannot be read yet, so the start must not queue it.
    recordings.records.insert(u"PREPARING"_s, SyncLocal::busy());
    // The server holds every one of them, so reconcile queues nothing itself.
    remote.reply = [this, reply = remote.reply](const QString& call) {
        // Every ids read gets the same answer, whatever the page. Its seven entries, six
        // dictations and PREPARING, are fewer than a page holds, so the listing ends after one
        // read.
        if (!call.startsWith(u"ids"_s))
            return reply(call);
        QJsonArray ids;
        for (const QString& id : dictations.records.keys())
            ids.append(QJsonObject{{u"kind"_s, u"dictation"_s}, {u"id"_s, id}, {u"deleted"_s, false}});
        ids.append(QJsonObject{{u"kind"_s, u"recording"_s}, {u"id"_s, u"PREPARING"_s}, {u"deleted"_s, false}});
        return ids;
    };

    start();
    // QUEUED was in the saved outbox and goes first, and once only, although its file is not
    // listed as uploaded either. The two the start found follow it.
    EXPECT_EQ(remote.callsStartingWith(u"upsert"_s),
              (QStringList{u"upsert dictation/QUEUED"_s, u"upsert dictation/NOT-UPLOADED"_s, u"upsert dictation/PARTLY"_s}));
    // Every record is offered the chance to drop uploaded copies, busy ones included.
    for (const QString& id : {u"NO-FILES"_s, u"NOT-ON-DISK"_s, u"UPLOADED"_s})
        EXPECT_NE(std::find(dictations.uploads.begin(), dictations.uploads.end(), id), dictations.uploads.end()) << id.toStdString();
    EXPECT_EQ(recordings.uploads, std::vector<QString>{u"PREPARING"_s});
}

TEST_F(SyncStart, TheNextPageIsAskedForBeforeAFullPageIsAppliedAndRowsStillApplyInOrder)
{
    signIn();
    QJsonArray full;
    // The ids run from D0 to D499 and the times from t0000 to t0499, padded to four digits so that
    // they also sort as text.
    for (int i = 0; i < Sync::pageSize; ++i)
        full.append(row(u"dictation"_s, u"D%1"_s.arg(i), u"t%1"_s.arg(i, 4, 10, QLatin1Char('0'))));
    pages = {full, QJsonArray{row(u"dictation"_s, u"LAST"_s, u"t9999"_s)}};
    // Optional, so that "never asked" differs from "asked with nothing applied".
    std::optional<std::size_t> appliedWhenAsked;
    remote.onCall = [&](const QString& call) {
        if (call.startsWith(u"changes after t0499 dictation/D499"_s))
            appliedWhenAsked = dictations.applied.size();
    };
    runToCompletion(sync->pull());
    // Zero applied records at the second request: the next page is fetched while the first still
    // waits, which works because its cursor comes from the last row read, not from the last one
    // applied.
    EXPECT_EQ(appliedWhenAsked, std::optional<std::size_t>(0));
    // The full page and the single row of the second, with LAST applied at the end although its
    // request went out early.
    ASSERT_EQ(dictations.applied.size(), static_cast<std::size_t>(Sync::pageSize) + 1);
    EXPECT_EQ(dictations.applied.front().first, u"D0"_s);
    EXPECT_EQ(dictations.applied.back().first, u"LAST"_s);
    EXPECT_EQ(SyncState::fromJson(readFile(statePath()).value())->cursor, u"t9999"_s);
}

TEST_F(SyncStart, AFailedPullKeepsWhatItAppliedAndReportsTheError)
{
    signIn();
    QJsonArray full;
    for (int i = 0; i < Sync::pageSize; ++i)
        full.append(row(u"dictation"_s, u"D%1"_s.arg(i), u"t%1"_s.arg(i, 4, 10, QLatin1Char('0'))));
    pages = {full};
    remote.failure = [&](const QString& call) -> std::optional<Error> {
        // The first read of a new engine has no cursor and so no "after" in its name. It gets
        // through, and the request for the second page fails.
        if (call.startsWith(u"changes after"_s))
            return Error{ErrorCode::Server, u"HTTP 503"_s, 503};
        return std::nullopt;
    };
    runToCompletion(sync->pull());
    // The failed request went out before the full page was applied, yet its 500 rows must not be
    // lost with it.
    EXPECT_EQ(dictations.applied.size(), static_cast<std::size_t>(Sync::pageSize));
    EXPECT_EQ(sync->state().cursor, u"t0499"_s);
    EXPECT_EQ(sync->lastError(), u"HTTP 503"_s);
    // The saved cursor stands at the last applied row, so the next pull, even after a restart,
    // goes on behind D499 and does not read the page again.
    EXPECT_EQ(SyncState::fromJson(readFile(statePath()).value())->cursor, u"t0499"_s);
}

}  // namespace
}  // namespace corvane::test
