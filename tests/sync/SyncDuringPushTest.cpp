// What a pull meets while a record's push is on its way: the state saved meanwhile keeps the record
// queued, and a row passed over is read again once the push is done.

#include "SyncOutboxFixture.h"
#include "foundation/AtomicFile.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

// Whatever saves the state while a record's push is held (the push's own file, another change, a pull
// page), "sync.json" keeps the record queued; a relaunch from that file pushes it again and never lets
// the account's older copy overwrite it.
enum class SaveDuringPush { OwnFile, AnotherChange, PullPage };

class SyncInFlightSaved : public SyncOutbox, public ::testing::WithParamInterface<SaveDuringPush> {};

TEST_P(SyncInFlightSaved, TheKeyBeingPushedStaysInTheSavedOutboxUntilItsPushResolves)
{
    signIn();
    dictations.put(u"A"_s, R"({"text":"edited here"})", {{u"audio.wav"_s, localFile(u"a.wav"_s, "RIFF")}});
    const QJsonObject older{{u"kind"_s, u"dictation"_s},   {u"id"_s, u"A"_s},
                            {u"data"_s, QJsonObject{{u"text"_s, u"older"_s}}},
                            {u"files"_s, QJsonArray()},    {u"deleted"_s, false},
                            {u"synced_at"_s, u"t1"_s}};
    remote.reply = [&](const QString& call) { return call.startsWith(u"changes"_s) ? QJsonArray{older} : QJsonArray(); };

    QByteArray savedDuringPush;
    remote.onCall = [&](const QString& call) {
        if (call != u"upsert dictation/A"_s || !savedDuringPush.isEmpty())
            return;
        switch (GetParam()) {
        case SaveDuringPush::OwnFile: break;  // the file went up just before and was saved
        case SaveDuringPush::AnotherChange: sync->changed(SyncKind::Dictation, u"B"_s); break;
        case SaveDuringPush::PullPage: runToCompletion(sync->pull()); break;
        }
        savedDuringPush = readFile(statePath()).value();
    };
    sync->changed(SyncKind::Dictation, u"A"_s);
    settle();
    ASSERT_FALSE(savedDuringPush.isEmpty());
    ASSERT_TRUE(dictations.applied.empty());
    const auto saved = SyncState::fromJson(savedDuringPush);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->outbox.value(0), u"dictation/A"_s);
    EXPECT_EQ(saved->outbox.count(u"dictation/A"_s), 1);
    // Resolved: the key leaves the file.
    EXPECT_FALSE(savedOutbox().contains(u"dictation/A"_s));

    // The process ended during that push: the next launch starts from the file as it was then.
    ASSERT_TRUE(writeFileAtomically(statePath(), savedDuringPush).ok());
    makeEngine();
    signIn();
    EXPECT_GE(sync->pending(), 1);
    remote.onCall = nullptr;
    remote.calls.clear();
    runToCompletion(sync->pull());
    EXPECT_TRUE(dictations.applied.empty()) << "the older row overwrote the local edit";
    flush();
    EXPECT_EQ(upserts().value(0), u"upsert dictation/A"_s);
    const auto pushedA = std::find_if(remote.rows.rbegin(), remote.rows.rend(),
                                      [](const QJsonObject& row) { return row.value(u"id"_s) == u"A"_s; });
    ASSERT_NE(pushedA, remote.rows.rend());
    EXPECT_EQ(pushedA->value(u"data"_s).toObject().value(u"text"_s).toString(), u"edited here"_s);
}

INSTANTIATE_TEST_SUITE_P(, SyncInFlightSaved,
                         ::testing::Values(SaveDuringPush::OwnFile, SaveDuringPush::AnotherChange,
                                           SaveDuringPush::PullPage),
                         [](const ::testing::TestParamInfo<SaveDuringPush>& info) {
                             switch (info.param) {
                             case SaveDuringPush::OwnFile: return std::string("OwnFile");
                             case SaveDuringPush::AnotherChange: return std::string("AnotherChange");
                             case SaveDuringPush::PullPage: return std::string("PullPage");
                             }
                             return std::string();
                         });

// A pull that meets a record's row while the record's push is on its way passes over it, and its cursor
// moves on: what the account made of the push (a version it added meanwhile) is read again by id once
// the push is done, and applied; the push coming back as it was sent is not applied again.
TEST_F(SyncOutbox, ARowPassedOverDuringItsPushIsReadAgainOnceThePushIsDone)
{
    signIn();
    dictations.put(u"A"_s, R"({"text":"said"})");
    dictations.put(u"B"_s, R"({"text":"mine"})");
    const auto rowOf = [](const QString& id, const QJsonObject& data) {
        return QJsonObject{{u"kind"_s, u"dictation"_s}, {u"id"_s, id}, {u"data"_s, data},
                           {u"files"_s, QJsonArray()}, {u"deleted"_s, false}, {u"synced_at"_s, u"t2"_s}};
    };
    const QJsonObject kept{{u"text"_s, u"said"_s}, {u"versions"_s, 2}};  // the account's merge of the push
    remote.reply = [&](const QString& call) {
        if (call.startsWith(u"changes"_s) || call == u"items dictation A"_s)
            return QJsonArray{rowOf(u"A"_s, kept)};
        if (call == u"items dictation B"_s)
            return QJsonArray{rowOf(u"B"_s, QJsonObject{{u"text"_s, u"mine"_s}})};
        return QJsonArray();
    };
    bool pulled = false;
    remote.onCall = [&](const QString& call) {
        if (call == u"upsert dictation/A"_s && !pulled) {
            pulled = true;
            runToCompletion(sync->pull());
        }
    };
    sync->changed(SyncKind::Dictation, u"A"_s);
    settle();
    ASSERT_TRUE(pulled);
    ASSERT_EQ(dictations.applied.size(), 1u) << "the row the pull passed over, read again";
    EXPECT_EQ(dictations.applied.front().first, u"A"_s);
    ASSERT_TRUE(dictations.applied.front().second);
    EXPECT_EQ(QJsonDocument::fromJson(*dictations.applied.front().second).object(), kept);
    EXPECT_EQ(remote.callsStartingWith(u"items"_s), QStringList{u"items dictation A"_s});

    // Once read, it is not read again; a pull during a push that comes back as sent applies nothing.
    remote.calls.clear();
    dictations.applied.clear();
    pulled = false;
    remote.onCall = [&](const QString& call) {
        if (call == u"upsert dictation/B"_s && !pulled) {
            pulled = true;
            remote.reply = [&](const QString& asked) {
                return asked.startsWith(u"changes"_s) || asked == u"items dictation B"_s
                           ? QJsonArray{rowOf(u"B"_s, QJsonObject{{u"text"_s, u"mine"_s}})}
                           : QJsonArray();
            };
            runToCompletion(sync->pull());
        }
    };
    sync->changed(SyncKind::Dictation, u"B"_s);
    settle();
    ASSERT_TRUE(pulled);
    EXPECT_EQ(remote.callsStartingWith(u"items"_s), QStringList{u"items dictation B"_s});
    EXPECT_TRUE(dictations.applied.empty()) << "its own push coming back";
}

}  // namespace
}  // namespace corvane::test
