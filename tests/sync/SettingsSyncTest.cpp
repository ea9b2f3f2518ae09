// Settings sync over a fake row: the synchronised keys, the JSON form of each kind of value both ways,
// the first row, the debounced push, and the order rules between a pending push and a pull.

#include "SettingsSyncFixture.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// GoogleTest finds PrintTo through the namespace of the argument's type. QString is in the global
// namespace, so this overload must stay outside corvane::test, or failures would print the string
// as a list of characters.
inline void PrintTo(const QString& text, std::ostream* stream)
{
    *stream << '"' << text.toStdString() << '"';
}

namespace corvane::test {
namespace {

// One JSON value as it goes over the wire, so 3 and 3.0 or "3" read apart.
QString wire(const QJsonValue& value)
{
    // A QJsonDocument holds an object or an array at its top, so the value is wrapped in an array.
    // That is why expected texts carry brackets: the number 3 gives [3] and the string gives
    // ["3"].
    return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact));
}

// Serves both directions: as the bytes stored locally and, in base64 under "data", as the form in
// the row.
const QByteArray shortcutJson = R"({"key":49,"modifiers":["command"]})";

using SettingsSyncTest = SettingsSyncFixture;

// Needs no fixture, as keys() is called without an instance.
TEST(SettingsSyncKeys, AreTheShortcutActionsInOrderThenTheFixedList)
{
    const QStringList expected{
        u"shortcut"_s, u"shortcut.handsFree"_s, u"shortcut.captureArea"_s, u"shortcut.captureScreen"_s,
        u"shortcut.captureWindow"_s, u"shortcut.recordScreen"_s, u"shortcut.notetaker"_s, u"shortcut.idea"_s,
        u"shortcut.task"_s, u"dictation.media"_s, u"hideFromScreenSharing"_s, u"hideMainWindow"_s,
        u"showCorvaneeInRecordings"_s, u"capture.copy"_s, u"capture.download"_s, u"recording.mode"_s,
        u"recording.countdown"_s, u"recording.showsCursor"_s, u"recording.quality"_s, u"recording.systemAudio"_s,
        u"recording.microphone"_s, u"recording.camera"_s, u"recording.copy"_s, u"recording.download"_s,
        u"recording.transcribe"_s, u"recording.summarize"_s, u"notetaker.microphone"_s,
        u"notetaker.systemAudio"_s, u"notetaker.transcribeLive"_s, u"notetaker.autoDetect"_s,
        u"notetaker.stopWhenCallEnds"_s, u"notetaker.maxLength"_s, u"tasks.view"_s, u"tasks.openGroups"_s};
    // The comparison covers order and length, so adding, dropping or moving a key in SettingsSync
    // has to be repeated in the list above.
    EXPECT_EQ(SettingsSync::keys(), expected);
    // These keys must stay on one computer. Checking them separately still catches one that was
    // added to both the code and the expected list.
    for (const QString& local : {u"recording.folder"_s, u"capture.folder"_s, u"microphone"_s, u"recording.cameraID"_s,
                                 u"showInDock"_s, u"notetaker.summarize"_s, u"settings.page"_s, SettingsSync::versionKey})
        EXPECT_FALSE(SettingsSync::keys().contains(local)) << local.toStdString();
}

// What each kind of stored preference becomes in the pushed row; "absent" values are left out.
TEST_F(SettingsSyncTest, EveryKindOfLocalValueTakesItsJsonFormInThePushedRow)
{
    // The fourteen cases hold nine that travel and five that do not. An empty text or empty byte
    // array is still a value and is sent. A list, a map and infinity are left out although their
    // keys are synchronised, and the last two are ordinary strings under local keys.
    const struct {
        QString key;
        QVariant stored;
        QString json;  // as sent, or empty when the key must be left out
    } cases[] = {
        {u"capture.copy"_s, true, u"[true]"_s},
        {u"hideMainWindow"_s, false, u"[false]"_s},
        {u"recording.countdown"_s, QVariant::fromValue<qint64>(3), u"[3]"_s},
        {u"notetaker.maxLength"_s, 5.0, u"[5]"_s},
        {u"recording.quality"_s, 2.5, u"[2.5]"_s},
        {u"recording.mode"_s, u"screen"_s, u"[\"screen\"]"_s},
        {u"tasks.view"_s, QString(), u"[\"\"]"_s},
        {u"shortcut"_s, shortcutJson, u"[{\"data\":\""_s + QString::fromLatin1(shortcutJson.toBase64()) + u"\"}]"_s},
        {u"shortcut.idea"_s, QByteArray(), u"[{\"data\":\"\"}]"_s},
        {u"tasks.openGroups"_s, QVariantList{u"today"_s}, QString()},
        {u"recording.camera"_s, QVariantMap{{u"id"_s, 1}}, QString()},
        {u"notetaker.microphone"_s, std::numeric_limits<double>::infinity(), QString()},
        {u"settings.page"_s, u"general"_s, QString()},  // stays on this computer
        {u"recording.folder"_s, u"/home/me/Videos"_s, QString()},
    };
    // Asserting that each value was really stored proves that a key missing from the row was left
    // out by the sync and not refused by the defaults.
    for (const auto& row : cases)
        ASSERT_TRUE(defaults.set(row.key, row.stored)) << row.key.toStdString();

    // The fake has no row yet, so starting creates one from the local values, and that upsert is
    // what gets inspected.
    start();

    ASSERT_EQ(remote.upserts.size(), 1u);
    const QJsonObject data = remote.upserts.front().value(u"data"_s).toObject();
    for (const auto& row : cases) {
        SCOPED_TRACE(row.key.toStdString());
        if (row.json.isEmpty())
            EXPECT_FALSE(data.contains(row.key));
        else
            EXPECT_EQ(wire(data.value(row.key)), row.json);
    }
    // Nine cases have a JSON text, so a tenth entry would be a key that no case accounts for.
    EXPECT_EQ(data.size(), 9);
}

// What each JSON value of a pulled row becomes in the user defaults; every synchronised key was set
// locally before, so a removal shows.
TEST_F(SettingsSyncTest, EveryKindOfRemoteValueIsStoredAsItsKindOrRemoved)
{
    // A case without a kind expects the key to be removed. Whole numbers become integers, so 90.0
    // is stored as 90, while 2.5 stays a double. The base64 cases need strict decoding: one has
    // characters outside the alphabet, one a letter that fits Latin-1 and one a letter that does
    // not, and a lenient decoder that skips such characters would accept them.
    const struct {
        QString key;
        QJsonValue remote;  // undefined: not in the row
        std::optional<Defaults::Kind> kind;
        QVariant stored;
    } cases[] = {
        {u"capture.copy"_s, true, Defaults::Kind::Bool, true},
        {u"hideMainWindow"_s, false, Defaults::Kind::Bool, false},
        {u"recording.countdown"_s, 3, Defaults::Kind::Integer, QVariant::fromValue<qint64>(3)},
        {u"notetaker.maxLength"_s, 90.0, Defaults::Kind::Integer, QVariant::fromValue<qint64>(90)},
        {u"recording.quality"_s, 2.5, Defaults::Kind::Double, 2.5},
        {u"recording.mode"_s, u"window"_s, Defaults::Kind::String, u"window"_s},
        {u"shortcut"_s, QJsonObject{{u"data"_s, QString::fromLatin1(shortcutJson.toBase64())}}, Defaults::Kind::Data,
         shortcutJson},
        {u"shortcut.idea"_s, QJsonObject{{u"data"_s, u"not base64!"_s}}, std::nullopt, {}},
        {u"shortcut.captureArea"_s, QJsonObject{{u"data"_s, u"eyJrIjoxfQ\u00e9=="_s}}, std::nullopt, {}},
        {u"shortcut.captureWindow"_s, QJsonObject{{u"data"_s, u"eyJr\u4e00IjoxfQ=="_s}}, std::nullopt, {}},
        {u"shortcut.task"_s, QJsonObject{{u"other"_s, u"eyJrIjoxfQ=="_s}}, std::nullopt, {}},
        {u"shortcut.notetaker"_s, QJsonObject{{u"data"_s, 12}}, std::nullopt, {}},
        {u"tasks.openGroups"_s, QJsonArray{u"today"_s}, std::nullopt, {}},
        {u"notetaker.autoDetect"_s, QJsonValue(QJsonValue::Null), std::nullopt, {}},
        {u"capture.download"_s, QJsonValue(QJsonValue::Undefined), std::nullopt, {}},
    };
    QJsonObject data;
    for (const auto& row : cases) {
        // No case expects the string "local", so a key that the pull leaves untouched fails its
        // check, whether it should have been replaced or removed.
        ASSERT_TRUE(defaults.set(row.key, u"local"_s));
        // The undefined case stays out of the row altogether, which tests that a synchronised key
        // missing from the row is removed locally.
        if (!row.remote.isUndefined())
            data.insert(row.key, row.remote);
    }
    ASSERT_TRUE(defaults.set(u"settings.page"_s, u"general"_s));
    data.insert(u"settings.page"_s, u"privacy"_s);  // not synchronised: never taken from a row
    storeRemote(data, u"2026-03-01T09:30:00.000000Z"_s);

    // Pulling without start() is enough here: no version is stored and no push is pending, so the
    // row is applied.
    pull();

    for (const auto& row : cases) {
        SCOPED_TRACE(row.key.toStdString());
        // Both sides are optional, so a case without a kind matches only a key that is absent.
        EXPECT_EQ(defaults.kind(row.key), row.kind);
        if (row.kind) {
            EXPECT_EQ(defaults.value(row.key), std::optional(row.stored));
        }
    }
    EXPECT_EQ(defaults.string(u"settings.page"_s), u"general"_s);
    // One signal announces the whole row, however many keys it changed.
    EXPECT_EQ(remotelyChanged.count(), 1);
    EXPECT_EQ(storedVersion(), u"2026-03-01T09:30:00.000000Z"_s);
    // Every other synchronised key was never set here and stays absent.
    EXPECT_FALSE(defaults.contains(u"recording.copy"_s));
}

// With no row on the account, starting pushes the local settings and then keeps the version from
// the reply, not the one it sent.
TEST_F(SettingsSyncTest, FirstSignInCreatesTheRowFromLocalValuesAndKeepsTheServiceVersion)
{
    ASSERT_TRUE(defaults.set(u"recording.countdown"_s, 3));
    start();

    ASSERT_EQ(remote.upserts.size(), 1u);
    // The sent time is the manual clock's starting time, as this test never advances it.
    EXPECT_EQ(remote.upserts.front().value(u"updated_at"_s).toString(), u"2026-01-01T09:00:00Z"_s);
    EXPECT_EQ(wire(remoteData().value(u"recording.countdown"_s)), u"[3]"_s);
    // The fake adds "#" and the number of upserts so far, here 1, so this text can only have come
    // from the reply.
    EXPECT_EQ(storedVersion(), u"2026-01-01T09:00:00Z#1"_s);
    // Creating the row changes nothing locally, so no remote change is announced.
    EXPECT_EQ(remotelyChanged.count(), 0);
    ASSERT_TRUE(sync->lastSynced());
    EXPECT_EQ(*sync->lastSynced(), sync->snapshot());
}

// The version stored after a push is the first returned row's, or none.
TEST_F(SettingsSyncTest, APushStoresTheReturnedVersionOrRemovesIt)
{
    // Sets only the reply of the upsert. The fake still stores the pushed row, so all three pushes
    // succeed and differ just in the version they report.
    const struct {
        const char* name;
        QJsonArray reply;
        std::optional<QString> version;
    } cases[] = {
        {"with a version", {QJsonObject{{u"data"_s, QJsonObject()}, {u"updated_at"_s, u"v-returned"_s}}}, u"v-returned"_s},
        {"version null", {QJsonObject{{u"data"_s, QJsonObject()}, {u"updated_at"_s, QJsonValue::Null}}}, std::nullopt},
        {"no row", {}, std::nullopt},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        remote.row.reset();
        // An old version is in place beforehand, so the last two cases show that it is removed and
        // not merely left unset.
        ASSERT_TRUE(defaults.set(SettingsSync::versionKey, u"v-old"_s));
        remote.upsertReply = row.reply;
        // An instance starts only once, so each case needs its own. The fixture's sync is not
        // started here and does not react to these changes.
        SettingsSync fresh(remote, defaults, clock);
        runToCompletion(fresh.start());
        drain();
        EXPECT_EQ(defaults.contains(SettingsSync::versionKey), row.version.has_value());
        if (row.version) {
            EXPECT_EQ(storedVersion(), *row.version);
        }
        // A push that returns no version still counts as synchronised.
        EXPECT_TRUE(fresh.lastSynced());
    }
}

// A failed fetch is not the same as an empty table: another computer's row may exist, and pushing
// now could overwrite it. Only a fetch that succeeds may decide between applying and creating.
TEST_F(SettingsSyncTest, AFailedFirstPullPushesNothingAndALaterRefreshDecides)
{
    ASSERT_TRUE(defaults.set(u"capture.copy"_s, true));
    remote.fetchFailure = Error{ErrorCode::Network, u"offline"_s};
    start();

    EXPECT_TRUE(remote.upserts.empty());
    EXPECT_FALSE(sync->lastSynced());
    EXPECT_TRUE(logLines.contains(u"sync: settings: offline"_s)) << logLines.join(u'\n').toStdString();
    // Nothing known of the account's row yet: local changes wait too.
    change(u"capture.copy"_s, false);
    // Longer than the push delay of two seconds, so a push that had been scheduled would have run
    // by now.
    advance(5s);
    EXPECT_TRUE(remote.upserts.empty());

    // The refresh finds the account still without a row: this computer's settings create it.
    remote.fetchFailure.reset();
    pull();
    ASSERT_EQ(remote.upserts.size(), 1u);
    // The row gets false, the value set while waiting, and not the true that was there at the
    // start.
    EXPECT_EQ(remoteData().value(u"capture.copy"_s), QJsonValue(false));
}

// The engine's first refresh can run while the start still waits for the backend.
TEST_F(SettingsSyncTest, ARefreshOverlappingTheStartCreatesTheRowOnce)
{
    ASSERT_TRUE(defaults.set(u"capture.copy"_s, true));
    // Holding the upsert keeps the row from appearing, so both calls find the table empty and
    // could each try to create it.
    remote.holdUpserts = true;
    auto starting = sync->start();
    auto refreshing = sync->pull();
    // Returns although an upsert is still open, because drain() does not wait for held ones.
    drain();
    EXPECT_EQ(remote.held(), 1);

    remote.holdUpserts = false;
    // A loop instead of one release, so that the test still ends if two upserts were held by
    // mistake.
    while (remote.held() > 0)
        remote.releaseUpsert();
    runToCompletion(std::move(starting));
    runToCompletion(std::move(refreshing));
    drain();
    // Both calls asked for the row, but just one of them created it.
    EXPECT_EQ(remote.fetches, 2);
    EXPECT_EQ(remote.upserts.size(), 1u);
    EXPECT_TRUE(sync->lastSynced());
}

// The counterpart to creating the row after a failed start: here another computer has written one
// in the meantime, and it wins over the local values.
TEST_F(SettingsSyncTest, AfterAFailedFirstPullARefreshThatFindsARowAppliesItAndPushesNothing)
{
    ASSERT_TRUE(defaults.set(u"capture.copy"_s, true));
    remote.fetchFailure = Error{ErrorCode::Network, u"offline"_s};
    start();
    remote.fetchFailure.reset();
    storeRemote({{u"capture.copy"_s, false}}, u"v-other"_s);

    pull();
    advance(5s);

    EXPECT_TRUE(remote.upserts.empty());
    EXPECT_EQ(defaults.kind(u"capture.copy"_s), Defaults::Kind::Bool);
    // The fallback is true, so the check passes only if false is really stored. A missing key
    // would fail it.
    EXPECT_FALSE(defaults.boolValue(u"capture.copy"_s, true));
    EXPECT_EQ(storedVersion(), u"v-other"_s);
}

// Applying a row writes to the same defaults whose changes trigger pushes, so the sync has to tell
// its own writes from the user's.
TEST_F(SettingsSyncTest, ApplyingARowPushesNothingBack)
{
    ASSERT_TRUE(defaults.set(u"recording.countdown"_s, 3));
    ASSERT_TRUE(defaults.set(u"capture.copy"_s, true));
    // capture.copy is not in this row, so applying it also removes a local key, and that removal
    // must not be pushed either.
    storeRemote({{u"recording.countdown"_s, 5}, {u"shortcut"_s, QJsonObject{{u"data"_s, u"eyJrIjoxfQ=="_s}}}},
                u"v-other"_s);
    start();
    advance(10s);

    EXPECT_EQ(remotelyChanged.count(), 1);
    EXPECT_EQ(defaults.integer(u"recording.countdown"_s), 5);
    EXPECT_FALSE(defaults.contains(u"capture.copy"_s));
    EXPECT_TRUE(remote.upserts.empty());
    EXPECT_FALSE(sync->isPushPending());

    // Later refreshes of the same row neither apply nor push.
    pull();
    // The second pull finds the version it has already stored, so the signal count stays at 1.
    advance(10s);
    EXPECT_EQ(remotelyChanged.count(), 1);
    EXPECT_TRUE(remote.upserts.empty());
}

// The stored version alone decides whether a row is new. Local values are not compared when it
// matches.
TEST_F(SettingsSyncTest, AnUnchangedVersionIsNotAppliedAgainEvenWhenLocalValuesDiffer)
{
    storeRemote({{u"recording.countdown"_s, 5}}, u"v1"_s);
    pull();  // not started: nothing follows local changes
    ASSERT_EQ(defaults.integer(u"recording.countdown"_s), 5);
    // Because the sync was not started, this change leaves no push pending. A pending push would
    // hold off the pull by itself, and the test would prove nothing about versions.
    ASSERT_TRUE(defaults.set(u"recording.countdown"_s, 8));

    pull();

    EXPECT_EQ(defaults.integer(u"recording.countdown"_s), 8);
    EXPECT_EQ(remotelyChanged.count(), 1);
}

// The version is new but the values are equal, so there is nothing to announce. The version must
// still be stored so that the next pull recognises the row.
TEST_F(SettingsSyncTest, ARowEqualToTheLocalValuesOnlyStoresItsVersion)
{
    ASSERT_TRUE(defaults.set(u"recording.countdown"_s, 5));
    storeRemote({{u"recording.countdown"_s, 5}}, u"v1"_s);
    pull();
    EXPECT_EQ(remotelyChanged.count(), 0);
    EXPECT_EQ(storedVersion(), u"v1"_s);
}

// The delay restarts with each change. Counted from the first change, the second comes at 1 s,
// nothing has been sent at 2.5 s, and the push goes out at 3 s.
TEST_F(SettingsSyncTest, ABurstOfChangesLeadsToOnePushTwoSecondsAfterTheLast)
{
    storeRemote({{u"recording.countdown"_s, 3}}, u"v1"_s);
    start();

    change(u"recording.countdown"_s, 4);
    advance(1s);
    change(u"recording.countdown"_s, 5);
    // Now 2.5 s after the first change but 1.5 s after the second. A delay that ran from the first
    // change would already have pushed.
    advance(1500ms);
    EXPECT_TRUE(remote.upserts.empty());
    advance(500ms);

    ASSERT_EQ(remote.upserts.size(), 1u);
    EXPECT_EQ(wire(remoteData().value(u"recording.countdown"_s)), u"[5]"_s);
    EXPECT_EQ(storedVersion(), remote.row->value(u"updated_at"_s).toString());
    EXPECT_FALSE(sync->isPushPending());
}

// Once scheduled, a push is not called off when the settings return to their synchronised state.
// It sends the value 3 again, and the further ten seconds show that it does so once.
TEST_F(SettingsSyncTest, ChangingAValueAndBackWithinTheDelayPushesTheUnchangedSettingsOnce)
{
    storeRemote({{u"recording.countdown"_s, 3}}, u"v1"_s);
    start();

    change(u"recording.countdown"_s, 5);
    change(u"recording.countdown"_s, 3);
    advance(2s);
    advance(10s);

    ASSERT_EQ(remote.upserts.size(), 1u);
    EXPECT_EQ(wire(remoteData().value(u"recording.countdown"_s)), u"[3]"_s);
}

// What matters is whether the synchronised values differ from the last synchronised state. None of
// these three changes alters them, so nothing is scheduled.
TEST_F(SettingsSyncTest, ChangesOfKeysThatStayLocalPushNothing)
{
    storeRemote({{u"recording.countdown"_s, 3}}, u"v1"_s);
    start();

    change(u"settings.page"_s, u"privacy"_s);
    change(u"recording.folder"_s, u"/tmp/videos"_s);
    change(u"tasks.openGroups"_s, QVariantList{u"today"_s});  // synchronised key, but an array never travels
    advance(10s);

    EXPECT_TRUE(remote.upserts.empty());
}

// The user's change waits in the delay when another computer's row arrives. The pull leaves both
// the value and the stored version alone, and the push then replaces 9 with 7, so the last writer
// wins.
TEST_F(SettingsSyncTest, APendingPushBeatsAPullAndThenOverwritesTheRow)
{
    storeRemote({{u"recording.countdown"_s, 3}}, u"v1"_s);
    start();
    change(u"recording.countdown"_s, 7);
    // The clock has not moved since the change, so its push is still pending when this row
    // appears.
    storeRemote({{u"recording.countdown"_s, 9}}, u"v2-other"_s);
    const auto appliedBefore = remotelyChanged.count();

    pull();
    EXPECT_EQ(defaults.integer(u"recording.countdown"_s), 7);
    EXPECT_EQ(storedVersion(), u"v1"_s);
    EXPECT_EQ(remotelyChanged.count(), appliedBefore);

    advance(2s);
    EXPECT_EQ(wire(remoteData().value(u"recording.countdown"_s)), u"[7]"_s);
    EXPECT_EQ(storedVersion(), remote.row->value(u"updated_at"_s).toString());
}

// A change made while a push runs waits for its own push, whether the running push succeeds or
// fails; a pull meanwhile (here of another computer's row) must not overwrite it.
TEST_F(SettingsSyncTest, AChangeDuringARunningPushIsNotLostToAPull)
{
    for (const bool runningPushFails : {false, true}) {
        SCOPED_TRACE(runningPushFails ? "running push fails" : "running push succeeds");
        // Row, local value and stored version are made to agree, so the start applies nothing and
        // the second round does not inherit the first one's state.
        storeRemote({{u"recording.countdown"_s, 3}}, u"v1"_s);
        ASSERT_TRUE(defaults.set(u"recording.countdown"_s, 3));
        ASSERT_TRUE(defaults.set(SettingsSync::versionKey, u"v1"_s));
        remote.upserts.clear();
        // The fixture's helpers act on the remote, the defaults and the clock, which this instance
        // shares, so changeDuringPush() drives it just as it would the fixture's own sync.
        SettingsSync fresh(remote, defaults, clock);
        runToCompletion(fresh.start());
        drain();

        changeDuringPush(u"recording.countdown"_s, 5, 7,
                         runningPushFails ? std::optional(Error{ErrorCode::Network, u"offline"_s}) : std::nullopt);
        // A failed upsert never reaches the fake's table, so it is not counted. A successful one
        // has written 5.
        EXPECT_EQ(remote.upserts.size(), runningPushFails ? 0u : 1u);
        // The change to 7 keeps its own push pending whichever way the first one ended, and this
        // is what holds off the pull below.
        EXPECT_TRUE(fresh.isPushPending());

        storeRemote({{u"recording.countdown"_s, 9}}, u"v2-other"_s);
        runToCompletion(fresh.pull());
        drain();
        EXPECT_EQ(defaults.integer(u"recording.countdown"_s), 7);

        advance(2s);
        EXPECT_EQ(wire(remoteData().value(u"recording.countdown"_s)), u"[7]"_s);
        EXPECT_FALSE(fresh.isPushPending());
    }
}

// Changing a value back to the last synchronised one while the push of the other value runs: the row
// must end up with the value this computer shows.
TEST_F(SettingsSyncTest, AValueChangedBackDuringARunningPushIsPushedAfterIt)
{
    storeRemote({{u"recording.countdown"_s, 3}}, u"v1"_s);
    start();
    // While 5 is on its way, the last synchronised value is still 3. Comparing the change back to
    // 3 with that state alone would find no difference and leave the row at 5.
    changeDuringPush(u"recording.countdown"_s, 5, 3);
    EXPECT_EQ(wire(remoteData().value(u"recording.countdown"_s)), u"[5]"_s);

    advance(2s);
    ASSERT_EQ(remote.upserts.size(), 2u);
    EXPECT_EQ(wire(remoteData().value(u"recording.countdown"_s)), u"[3]"_s);
    EXPECT_EQ(*sync->lastSynced(), sync->snapshot());
}

// A failed push is not retried on a timer. The last synchronised state stays as it was, so the
// next change of the defaults finds the difference again.
TEST_F(SettingsSyncTest, AFailedPushChangesNothingAndTheNextChangeTriesAgain)
{
    storeRemote({{u"recording.countdown"_s, 3}}, u"v1"_s);
    start();
    remote.upsertFailure = Error{ErrorCode::Server, u"HTTP 500"_s, 500};
    change(u"recording.countdown"_s, 5);
    advance(2s);

    EXPECT_TRUE(logLines.contains(u"sync: settings: HTTP 500"_s)) << logLines.join(u'\n').toStdString();
    EXPECT_EQ(storedVersion(), u"v1"_s);
    // The row on record still has 3 although the local value is 5, and this difference is what
    // leads to the later push.
    EXPECT_EQ(wire(sync->lastSynced()->at(u"recording.countdown"_s).toJson()), u"[3]"_s);
    EXPECT_FALSE(sync->isPushPending());

    remote.upsertFailure.reset();
    // The changed key does not travel itself. It merely causes a new comparison, which finds 5
    // against 3. With nothing left unsent, the same change would push nothing.
    change(u"settings.page"_s, u"privacy"_s);  // any change of the defaults
    advance(2s);
    ASSERT_EQ(remote.upserts.size(), 1u);
    EXPECT_EQ(wire(remoteData().value(u"recording.countdown"_s)), u"[5]"_s);
}

// A row that does not decode is a failed pull: nothing is applied. At the start it counts as no usable
// row, so this computer's settings replace it.
TEST_F(SettingsSyncTest, ARowThatDoesNotDecodeIsReplacedAtStartAndIgnoredLater)
{
    // Each row has one flaw: "data" missing, "data" of a type other than an object, or a version
    // that is not text.
    const struct {
        const char* name;
        QJsonObject row;
    } cases[] = {
        {"data missing", {{u"updated_at"_s, u"v-bad"_s}}},
        {"data a string", {{u"data"_s, u"broken"_s}, {u"updated_at"_s, u"v-bad"_s}}},
        {"data an array", {{u"data"_s, QJsonArray{1}}, {u"updated_at"_s, u"v-bad"_s}}},
        {"updated_at a number", {{u"data"_s, QJsonObject()}, {u"updated_at"_s, 5}}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(defaults.set(u"capture.copy"_s, true));
        remote.upserts.clear();
        remote.row = row.row;
        SettingsSync fresh(remote, defaults, clock);
        runToCompletion(fresh.start());
        drain();
        // The start treats the unreadable row like a missing one and creates a new row from the
        // local settings.
        ASSERT_EQ(remote.upserts.size(), 1u);
        EXPECT_EQ(remoteData().value(u"capture.copy"_s), QJsonValue(true));

        // Starting has just replaced the bad row, so it is put back for the pull to meet.
        remote.row = row.row;
        remote.upserts.clear();
        // The start may have logged the same message, so the log is emptied to make sure the one
        // found below comes from the pull.
        logLines.clear();
        runToCompletion(fresh.pull());
        drain();
        EXPECT_TRUE(remote.upserts.empty());
        EXPECT_TRUE(defaults.boolValue(u"capture.copy"_s));
        EXPECT_TRUE(logLines.contains(u"sync: settings: settings row 0 does not decode"_s))
            << logLines.join(u'\n').toStdString();
    }
}

// A second start() neither fetches again nor causes a second push for one change.
TEST_F(SettingsSyncTest, StartRunsOncePerProcess)
{
    storeRemote({{u"recording.countdown"_s, 3}}, u"v1"_s);
    start();
    start();
    EXPECT_EQ(remote.fetches, 1);

    change(u"recording.countdown"_s, 4);
    advance(2s);
    EXPECT_EQ(remote.upserts.size(), 1u);
}

// A row written by a newer version holds keys this one does not know. Applying it pushes nothing
// back, whether it came at the start or at a refresh, and every later push carries those keys on.
TEST_F(SettingsSyncTest, KeysThisVersionDoesNotKnowAreNeitherAnEchoNorDropped)
{
    const QJsonObject future{{u"future.key"_s, u"kept"_s}, {u"future.nested"_s, QJsonObject{{u"a"_s, 1}}}};
    for (const bool atStart : {true, false}) {
        SCOPED_TRACE(atStart ? "applied at start" : "applied at a refresh");
        remote.row.reset();
        remote.upserts.clear();
        // Each round begins with no known version, so the versions used below count as new.
        defaults.remove(SettingsSync::versionKey);
        ASSERT_TRUE(defaults.set(u"recording.countdown"_s, 3));
        // Starting works once per instance, so each round needs a new one. The fixture's signal
        // spy was attached to the first instance and does not hear these, so this test does not
        // rely on its count.
        sync = std::make_unique<SettingsSync>(remote, defaults, clock);

        QJsonObject newer = future;
        newer.insert(u"recording.countdown"_s, 5);
        // The key is known but an array cannot be stored, so it is removed locally. The row then
        // differs from the local settings without the user having changed anything.
        newer.insert(u"recording.mode"_s, QJsonArray{u"not storable"_s});  // removed here, not pushed back
        if (atStart) {
            storeRemote(newer, u"v2"_s);
            start();
        } else {
            storeRemote({{u"recording.countdown"_s, 3}}, u"v1"_s);
            start();
            // The new version makes the pull apply this row. With "v1" again it would be skipped.
            storeRemote(newer, u"v2"_s);
            pull();
        }
        ASSERT_EQ(defaults.integer(u"recording.countdown"_s), 5);
        // Makes the sync compare its settings with the last synchronised state. Neither the
        // unknown keys nor the removed recording.mode may count as a difference.
        change(u"settings.page"_s, u"general"_s);  // a preference that stays local
        advance(10s);
        // The message is evaluated only when the check fails, and then the list has an entry, so
        // front() is never called on an empty vector.
        EXPECT_TRUE(remote.upserts.empty()) << "pushed back: "
                                            << QJsonDocument(remote.upserts.front()).toJson().toStdString();
        EXPECT_EQ(remoteData().value(u"future.key"_s), u"kept"_s);

        change(u"recording.countdown"_s, 6);
        advance(2s);
        EXPECT_EQ(remote.upserts.size(), 1u);
        const QJsonObject pushed = remoteData();
        EXPECT_EQ(wire(pushed.value(u"recording.countdown"_s)), u"[6]"_s);
        EXPECT_EQ(pushed.value(u"future.key"_s), u"kept"_s);
        EXPECT_EQ(pushed.value(u"future.nested"_s), future.value(u"future.nested"_s));
        // Only unknown keys are carried on. recording.mode is known and has no local value, so the
        // push drops it.
        EXPECT_FALSE(pushed.contains(u"recording.mode"_s));
        // Gone before the next round resets the defaults, so the old instance cannot react to
        // those changes and push them.
        sync.reset();
    }
}

}  // namespace
}  // namespace corvane::test
