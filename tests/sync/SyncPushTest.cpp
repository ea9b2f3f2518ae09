// Pushing one record with its files, pushing a deletion, and fetching files back.

#include "SyncFixture.h"
#include "backend/SyncChangePace.h"
#include "foundation/AtomicFile.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

// Turns a JSON array into a list that compares directly with a QStringList. A missing key or a
// value that is not an array also gives an empty list, so a check against QStringList() can't tell
// "[]" from an absent field; the tests that compare a whole row do.
QStringList strings(const QJsonValue& value)
{
    QStringList list;
    for (const QJsonValue element : value.toArray())
        list.append(element.toString());
    return list;
}

// Signs in once, for the engine the fixture starts with. A test that calls makeEngine() gets a new
// engine and has to call signIn() again before anything can be pushed or fetched.
class SyncPush : public SyncFixture {
protected:
    SyncPush() { signIn(); }

    // An edit made after the record has been quiet, so it goes at once.
    void push(FakeSyncSource& source, const QString& id)
    {
        clock.advance(SyncChangePace::quietTime);
        // Only the kind and id are reported, so the same helper pushes edits and deletions: if the
        // source no longer holds the record when the flush looks for it, a tombstone goes out
        // instead of a row.
        sync->changed(source.syncKind(), id);
        flush();
    }

    // With no row sent this gives an empty object, because back() on an empty vector is undefined;
    // a test then fails on its comparison and does not crash.
    [[nodiscard]] QJsonObject lastRow() const { return remote.rows.empty() ? QJsonObject() : remote.rows.back(); }
};

TEST_F(SyncPush, ARecordWithoutFilesSendsOnlyItsRow)
{
    dictations.put(u"D"_s, R"({"text":"hello","createdAt":"2026-01-01T09:00:00Z"})");
    push(dictations, u"D"_s);
    // Comparing the whole call list also proves what was not called: here, no file request.
    EXPECT_EQ(remote.calls, std::vector<QString>{u"upsert dictation/D"_s});
    // The whole object is compared, so an extra or missing key fails too. Both file lists are
    // empty arrays, not null, and the workspace id is in upper case.
    const QJsonObject expected{{u"workspace_id"_s, u"6F9619FF-8B86-D011-B42D-00C04FC964FF"_s},
                               {u"kind"_s, u"dictation"_s},
                               {u"id"_s, u"D"_s},
                               {u"data"_s, QJsonObject{{u"text"_s, u"hello"_s}, {u"createdAt"_s, u"2026-01-01T09:00:00Z"_s}}},
                               {u"files"_s, QJsonArray()},
                               {u"r2_files"_s, QJsonArray()},
                               {u"deleted"_s, false}};
    EXPECT_EQ(lastRow(), expected);
    // What is remembered as last pushed is the record's data alone, without the columns around it.
    EXPECT_EQ(sync->lastPushed(u"dictation/D"_s),
              JSONValue(JSONValue::Object{{u"text"_s, u"hello"_s}, {u"createdAt"_s, u"2026-01-01T09:00:00Z"_s}}));
    EXPECT_EQ(linesContaining(u"sync: subiu dictation/D (0 arquivos)"_s).size(), 1);
    EXPECT_EQ(dictations.uploads, std::vector<QString>{u"D"_s});
}

TEST_F(SyncPush, BucketFilesGoUpInNameOrderBeforeTheRowAndAreNeverSentTwice)
{
    const QString audio = localFile(u"d.wav"_s, "WAV-1");
    // The names are given out of order, and "gone.wav" points at a path with no file. The push
    // sorts the names, leaves the absent file out of both the requests and the row, and still
    // succeeds with 2 files.
    dictations.put(u"D"_s, R"({})", {{u"z.txt"_s, localFile(u"z.txt"_s, "Z")}, {u"audio.wav"_s, audio},
                                     {u"gone.wav"_s, root.path() + u"/local/never-written.wav"_s}});
    push(dictations, u"D"_s);
    EXPECT_EQ(remote.calls, (std::vector<QString>{u"bucket-put "_s + bucketPath(SyncKind::Dictation, u"D"_s, u"audio.wav"_s),
                                                  u"bucket-put "_s + bucketPath(SyncKind::Dictation, u"D"_s, u"z.txt"_s),
                                                  u"upsert dictation/D"_s}));
    EXPECT_EQ(strings(lastRow().value(u"files"_s)), (QStringList{u"audio.wav"_s, u"z.txt"_s}));
    EXPECT_EQ(strings(lastRow().value(u"r2_files"_s)), QStringList());
    EXPECT_EQ(sync->state().uploaded.value(u"dictation/D"_s), (QStringList{u"audio.wav"_s, u"z.txt"_s}));
    EXPECT_FALSE(sync->state().r2);  // a bucket kind never creates "r2"
    EXPECT_EQ(linesContaining(u"sync: subiu dictation/D (2 arquivos)"_s).size(), 1);

    // The local file is rewritten under the same name: the name is what counts, nothing is sent again.
    ASSERT_TRUE(writeFileAtomically(audio, "WAV-2, longer").ok());
    remote.calls.clear();
    push(dictations, u"D"_s);
    EXPECT_EQ(remote.calls, std::vector<QString>{u"upsert dictation/D"_s});
    EXPECT_EQ(strings(lastRow().value(u"files"_s)), (QStringList{u"audio.wav"_s, u"z.txt"_s}));
    // The bucket still holds the first bytes, so new content under an old name does not reach the
    // backend. A record whose file changes needs a new file name for it to be sent.
    EXPECT_EQ(remote.bucket.value(bucketPath(SyncKind::Dictation, u"D"_s, u"audio.wav"_s)), "WAV-1");
}

TEST_F(SyncPush, EachFileIsRecordedAsItGoesUpSoARetrySendsOnlyTheRest)
{
    dictations.put(u"D"_s, R"({})", {{u"a.wav"_s, localFile(u"a.wav"_s, "A")}, {u"b.wav"_s, localFile(u"b.wav"_s, "B")}});
    const QString second = u"bucket-put "_s + bucketPath(SyncKind::Dictation, u"D"_s, u"b.wav"_s);
    int failures = 1;
    remote.failure = [&](const QString& call) -> std::optional<Error> {
        // The name is tested first, so other calls don't use up the counter. The first try at
        // b.wav sees 1 > 0 and fails, leaving 0; the retry sees 0 > 0 and goes through.
        if (call == second && failures-- > 0)
            return Error{ErrorCode::Server, u"Internal Server Error"_s, 500, u"500"_s};
        return std::nullopt;
    };
    push(dictations, u"D"_s);
    // a.wav is recorded in memory and in the state file before the push as a whole succeeds, so
    // the retry can skip it even after a relaunch.
    EXPECT_EQ(sync->state().uploaded.value(u"dictation/D"_s), QStringList{u"a.wav"_s});
    EXPECT_EQ(SyncState::fromJson(readFile(statePath()).value())->uploaded.value(u"dictation/D"_s), QStringList{u"a.wav"_s});
    // The row waits for all the files: had it gone now, it would have been written while b.wav was
    // still not in the backend. The source is not told of an upload either, and the key stays
    // queued.
    EXPECT_TRUE(remote.rows.empty());
    EXPECT_TRUE(dictations.uploads.empty());
    EXPECT_EQ(sync->state().outbox, QStringList{u"dictation/D"_s});

    remote.calls.clear();
    // A plain flush is enough, with no new changed(), because the failed key is still in the
    // outbox.
    flush();
    EXPECT_EQ(remote.calls, (std::vector<QString>{second, u"upsert dictation/D"_s}));
    EXPECT_EQ(strings(lastRow().value(u"files"_s)), (QStringList{u"a.wav"_s, u"b.wav"_s}));
}

TEST_F(SyncPush, ABucketFileRefusedAsTooLargeIsSkippedForTheRestOfTheProcess)
{
    dictations.put(u"D"_s, R"({})", {{u"big.wav"_s, localFile(u"big.wav"_s, "BIG")}, {u"small.txt"_s, localFile(u"small.txt"_s, "S")}});
    const QString big = u"bucket-put "_s + bucketPath(SyncKind::Dictation, u"D"_s, u"big.wav"_s);
    remote.failure = [&](const QString& call) -> std::optional<Error> {
        if (call == big)
            return Error{ErrorCode::Invalid, u"The object exceeded the maximum allowed size"_s, 400, u"413"_s};
        return std::nullopt;
    };
    QSignalSpy tooLarge(sync.get(), &Sync::tooLargeChanged);
    push(dictations, u"D"_s);
    EXPECT_EQ(strings(lastRow().value(u"files"_s)), QStringList{u"small.txt"_s});
    EXPECT_TRUE(sync->isTooLarge(SyncKind::Dictation, u"D"_s));
    EXPECT_FALSE(sync->isTooLarge(SyncKind::Dictation, u"other"_s));
    EXPECT_EQ(sync->tooLarge().value(u"dictation/D"_s), QSet<QString>{u"big.wav"_s});
    EXPECT_EQ(tooLarge.size(), 1);
    EXPECT_EQ(linesContaining(u"sync: grande demais: dictation/D/big.wav"_s).size(), 1);
    // A refused file does not fail the push: the row goes without it, the outbox empties and the
    // source hears of the upload as usual.
    EXPECT_FALSE(sync->lastError());
    EXPECT_TRUE(sync->state().outbox.isEmpty());
    EXPECT_EQ(dictations.uploads, std::vector<QString>{u"D"_s});

    remote.calls.clear();
    push(dictations, u"D"_s);
    // The refusal is remembered by name, so the second push does not offer big.wav again.
    EXPECT_EQ(remote.calls, std::vector<QString>{u"upsert dictation/D"_s});

    // A relaunch forgets the refusal and tries the file again.
    makeEngine();
    signIn();
    remote.calls.clear();
    push(dictations, u"D"_s);
    // The set of refused names lives in the engine's memory and not in the state file, so a new
    // engine offers big.wav first, in name order.
    EXPECT_EQ(remote.calls.front(), big);
}

TEST_F(SyncPush, RecordingAndNoteFilesGoToTheObjectStore)
{
    FakeSyncSource notes(SyncKind::Note);
    // Notes need a source of their own registered before the first push, as the engine reads the
    // record and its files from the source of that kind.
    sync->registerSource(notes);
    notes.put(u"N"_s, R"({"title":"call"})", {{u"mic.wav"_s, localFile(u"mic.wav"_s, "MIC")}, {u"system.wav"_s, localFile(u"system.wav"_s, "SYS")}});
    recordings.put(u"R"_s, R"({})", {{u"v1.mp4"_s, localFile(u"v1.mp4"_s, "MP4")}});
    push(notes, u"N"_s);
    push(recordings, u"R"_s);
    // Each record is finished before the next: its files in name order, then its row.
    EXPECT_EQ(remote.calls, (std::vector<QString>{u"r2-put note/N/mic.wav"_s, u"r2-put note/N/system.wav"_s, u"upsert note/N"_s,
                                                  u"r2-put recording/R/v1.mp4"_s, u"upsert recording/R"_s}));
    EXPECT_EQ(remote.objectStore.value(u"note/N/system.wav"_s), "SYS");
    EXPECT_TRUE(remote.bucket.isEmpty());
    EXPECT_EQ(strings(lastRow().value(u"files"_s)), QStringList{u"v1.mp4"_s});
    // For these kinds a name is in both lists: "files" says the record has it, "r2_files" says
    // which store holds it. A dictation's bucket files are left out of the second.
    EXPECT_EQ(strings(lastRow().value(u"r2_files"_s)), QStringList{u"v1.mp4"_s});
    EXPECT_EQ(strings(remote.rows.front().value(u"r2_files"_s)), (QStringList{u"mic.wav"_s, u"system.wav"_s}));
    EXPECT_EQ(sync->state().r2->value(u"note/N"_s), (QStringList{u"mic.wav"_s, u"system.wav"_s}));
}

TEST_F(SyncPush, AnObjectStoreFailureFailsThePushEvenForALargeFile)
{
    recordings.put(u"R"_s, R"({})", {{u"v1.mp4"_s, localFile(u"v1.mp4"_s, "MP4")}});
    remote.failure = [](const QString& call) -> std::optional<Error> {
        if (call.startsWith(u"r2-put"_s))
            return Error{ErrorCode::Invalid, u"R2 413: <Error><Code>EntityTooLarge</Code></Error>"_s, 413};
        return std::nullopt;
    };
    push(recordings, u"R"_s);
    EXPECT_TRUE(remote.rows.empty());
    EXPECT_FALSE(sync->isTooLarge(SyncKind::Recording, u"R"_s));
    // The error's detail is kept word for word, and the record stays queued for another try.
    EXPECT_EQ(sync->lastError(), u"R2 413: <Error><Code>EntityTooLarge</Code></Error>"_s);
    EXPECT_EQ(sync->state().outbox, QStringList{u"recording/R"_s});
}

TEST_F(SyncPush, TheRowListsOnlyTheFilesTheRecordStillHas)
{
    recordings.put(u"R"_s, R"({"version":1})", {{u"v1.mp4"_s, localFile(u"v1.mp4"_s, "1")}});
    push(recordings, u"R"_s);
    recordings.put(u"R"_s, R"({"version":2})", {{u"v2.mp4"_s, localFile(u"v2.mp4"_s, "2")}});
    push(recordings, u"R"_s);
    // The row takes names that are both uploaded and still among the record's files. After the
    // second push v1.mp4 and v2.mp4 are uploaded but the record has just v2.mp4, so that is the
    // one listed.
    EXPECT_EQ(strings(lastRow().value(u"files"_s)), QStringList{u"v2.mp4"_s});
    EXPECT_EQ(strings(lastRow().value(u"r2_files"_s)), QStringList{u"v2.mp4"_s});
    // The old name stays known as uploaded: it is still in the backend.
    EXPECT_EQ(sync->state().uploaded.value(u"recording/R"_s), (QStringList{u"v1.mp4"_s, u"v2.mp4"_s}));
}

TEST_F(SyncPush, FileNamesThatCannotBePathsAreNotSent)
{
    dictations.put(u"D"_s, R"({})", {{u"../escape.wav"_s, localFile(u"escape.wav"_s, "E")}, {u"ok.wav"_s, localFile(u"ok.wav"_s, "O")}});
    push(dictations, u"D"_s);
    EXPECT_EQ(remote.calls, (std::vector<QString>{u"bucket-put "_s + bucketPath(SyncKind::Dictation, u"D"_s, u"ok.wav"_s),
                                                  u"upsert dictation/D"_s}));
    // One refused name costs only that file: the other file and the row still go, and the refusal
    // is logged once.
    EXPECT_EQ(strings(lastRow().value(u"files"_s)), QStringList{u"ok.wav"_s});
    EXPECT_EQ(linesContaining(u"nome recusado"_s).size(), 1);
}

TEST_F(SyncPush, ADeletionWritesTheTombstoneBeforeRemovingFiles)
{
    FakeSyncSource notes(SyncKind::Note);
    sync->registerSource(notes);
    dictations.put(u"D"_s, R"({})", {{u"audio.wav"_s, localFile(u"audio.wav"_s, "A")}, {u"b.txt"_s, localFile(u"b.txt"_s, "B")}});
    notes.put(u"N"_s, R"({})", {{u"mic.wav"_s, localFile(u"mic.wav"_s, "M")}});
    push(dictations, u"D"_s);
    push(notes, u"N"_s);
    // The records leave the stores without the engine being told; the pushes below then report the
    // keys and find nothing there.
    dictations.records.remove(u"D"_s);
    notes.records.remove(u"N"_s);
    remote.calls.clear();
    remote.rows.clear();

    push(dictations, u"D"_s);
    push(notes, u"N"_s);
    // The tombstone goes first, so other computers can learn of the deletion before the files
    // disappear. Bucket files are removed in one request, with their paths joined by a comma in
    // name order; the note's file goes through the object store's own delete.
    EXPECT_EQ(remote.calls, (std::vector<QString>{
                                u"upsert dictation/D"_s,
                                u"bucket-remove "_s + bucketPath(SyncKind::Dictation, u"D"_s, u"audio.wav"_s) + u',' +
                                    bucketPath(SyncKind::Dictation, u"D"_s, u"b.txt"_s),
                                u"upsert note/N"_s,
                                u"r2-delete note/N mic.wav"_s,
                            }));
    // A tombstone has the same columns as a live row, with the data and both file lists emptied.
    const QJsonObject tombstone{{u"workspace_id"_s, u"6F9619FF-8B86-D011-B42D-00C04FC964FF"_s},
                                {u"kind"_s, u"dictation"_s},
                                {u"id"_s, u"D"_s},
                                {u"data"_s, QJsonObject()},
                                {u"files"_s, QJsonArray()},
                                {u"r2_files"_s, QJsonArray()},
                                {u"deleted"_s, true}};
    EXPECT_EQ(remote.rows.front(), tombstone);
    EXPECT_EQ(linesContaining(u"sync: apagou dictation/D"_s).size(), 1);
    for (const QString& key : {u"dictation/D"_s, u"note/N"_s}) {
        SCOPED_TRACE(key.toStdString());
        EXPECT_FALSE(sync->state().uploaded.contains(key));
        // Dereferencing "r2" works for both keys because the note's push created it; the dictation
        // never had an entry there.
        EXPECT_FALSE(sync->state().r2->contains(key));
        EXPECT_FALSE(sync->lastPushed(key));
    }
    EXPECT_TRUE(dictations.uploads == std::vector<QString>{u"D"_s});  // only for the record push
    const auto saved = SyncState::fromJson(readFile(statePath()).value());
    EXPECT_FALSE(saved->uploaded.contains(u"dictation/D"_s));
}

TEST_F(SyncPush, FailedRemovalsAreIgnoredAndAFailedTombstoneRemovesNothing)
{
    recordings.put(u"R"_s, R"({})", {{u"v.mp4"_s, localFile(u"v.mp4"_s, "V")}});
    push(recordings, u"R"_s);
    recordings.records.remove(u"R"_s);
    remote.calls.clear();

    remote.failure = [](const QString& call) -> std::optional<Error> {
        // First stage: the tombstone itself fails. No removal may follow, and the uploaded names
        // must survive, since the retry takes from them what to remove.
        return call.startsWith(u"upsert"_s) ? std::optional(Error{ErrorCode::Server, u"down"_s, 503}) : std::nullopt;
    };
    push(recordings, u"R"_s);
    EXPECT_EQ(remote.calls, std::vector<QString>{u"upsert recording/R"_s});
    EXPECT_TRUE(sync->isUploaded(SyncKind::Recording, u"R"_s, u"v.mp4"_s));
    EXPECT_EQ(sync->state().outbox, QStringList{u"recording/R"_s});

    remote.failure = [](const QString& call) -> std::optional<Error> {
        // Second stage: the tombstone gets through and the removal fails. The deletion still
        // counts as done: the outbox empties, the names are forgotten and no error is left, so the
        // removal is not tried again.
        return call.startsWith(u"r2-delete"_s) ? std::optional(Error{ErrorCode::Network, u"offline"_s}) : std::nullopt;
    };
    remote.calls.clear();
    flush();
    EXPECT_EQ(remote.calls, (std::vector<QString>{u"upsert recording/R"_s, u"r2-delete recording/R v.mp4"_s}));
    EXPECT_TRUE(sync->state().outbox.isEmpty());
    EXPECT_FALSE(sync->lastError());
    EXPECT_FALSE(sync->isUploaded(SyncKind::Recording, u"R"_s, u"v.mp4"_s));
}

TEST_F(SyncPush, ADeletionOfARecordThatNeverHadFilesSendsOnlyTheTombstone)
{
    // The source never had this id, which looks the same to the engine as a record deleted here.
    // With no uploaded names there is nothing to remove, so no removal request follows.
    push(dictations, u"NEVER"_s);
    EXPECT_EQ(remote.calls, std::vector<QString>{u"upsert dictation/NEVER"_s});
    EXPECT_TRUE(lastRow().value(u"deleted"_s).toBool());
}

class SyncFetch : public SyncPush {
protected:
    // The folders in this path are not created by the test, so a successful fetch has to make
    // them.
    [[nodiscard]] QString destination(const QString& name) const { return root.path() + u"/fetched/sub/"_s + name; }

    bool fetch(SyncKind kind, const QString& id, const QString& file, const QString& to)
    {
        return runToCompletion(sync->fetchFile(kind, id, file, to));
    }
};

TEST_F(SyncFetch, AnExistingDestinationIsEnoughAndANameNeverUploadedIsNotAsked)
{
    const QString existing = localFile(u"here.wav"_s, "LOCAL");
    // The destination is looked at before the uploaded names: nothing was ever pushed for X, yet
    // the file already there is enough.
    EXPECT_TRUE(fetch(SyncKind::Dictation, u"X"_s, u"audio.wav"_s, existing));
    // With no file there and no uploaded name, the answer is false without a request or a log
    // line.
    EXPECT_FALSE(fetch(SyncKind::Dictation, u"X"_s, u"audio.wav"_s, destination(u"x.wav"_s)));
    EXPECT_TRUE(remote.calls.empty());
    EXPECT_TRUE(logLines.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(destination(u"x.wav"_s)));
}

TEST_F(SyncFetch, BringsBucketFilesBackIntoNewFolders)
{
    dictations.put(u"D"_s, R"({})", {{u"audio.wav"_s, localFile(u"audio.wav"_s, "WAV-BYTES")}});
    push(dictations, u"D"_s);
    remote.calls.clear();
    EXPECT_TRUE(fetch(SyncKind::Dictation, u"D"_s, u"audio.wav"_s, destination(u"d.wav"_s)));
    EXPECT_EQ(remote.calls, std::vector<QString>{u"bucket-get "_s + bucketPath(SyncKind::Dictation, u"D"_s, u"audio.wav"_s)});
    EXPECT_EQ(readFile(destination(u"d.wav"_s)).value(), "WAV-BYTES");
}

TEST_F(SyncFetch, TheR2ListNotTheKindChoosesTheObjectStore)
{
    // A dictation whose state says its file lives in the object store (as a pulled row may say).
    ASSERT_TRUE(writeFileAtomically(statePath(), R"({"outbox":[],"uploaded":{"dictation/D":["audio.wav"],"recording/R":["v.mp4"]},"r2":{"dictation/D":["audio.wav"]}})").ok());
    // The state file is read when an engine is made, so it has to be written before this call.
    makeEngine();
    signIn();
    // Each file is put in one store alone, the opposite of where its kind would normally send it,
    // so a choice made by kind would find nothing.
    remote.objectStore.insert(u"dictation/D/audio.wav"_s, "FROM-R2");
    remote.bucket.insert(bucketPath(SyncKind::Recording, u"R"_s, u"v.mp4"_s), "FROM-BUCKET");
    EXPECT_TRUE(fetch(SyncKind::Dictation, u"D"_s, u"audio.wav"_s, destination(u"d.wav"_s)));
    EXPECT_TRUE(fetch(SyncKind::Recording, u"R"_s, u"v.mp4"_s, destination(u"r.mp4"_s)));
    EXPECT_EQ(remote.calls, (std::vector<QString>{u"r2-get dictation/D/audio.wav"_s,
                                                  u"bucket-get "_s + bucketPath(SyncKind::Recording, u"R"_s, u"v.mp4"_s)}));
    EXPECT_EQ(readFile(destination(u"d.wav"_s)).value(), "FROM-R2");
    EXPECT_EQ(readFile(destination(u"r.mp4"_s)).value(), "FROM-BUCKET");
}

TEST_F(SyncFetch, AFailedDownloadIsLoggedAndLeavesNothingBehind)
{
    ASSERT_TRUE(writeFileAtomically(statePath(), R"({"outbox":[],"uploaded":{"dictation/D":["audio.wav"],"note/N":["mic.wav"]},"r2":{"note/N":["mic.wav"]}})").ok());
    makeEngine();
    signIn();
    // The state names both files as uploaded but neither store holds them, so the requests are
    // really made and fail, one in each store.
    EXPECT_FALSE(fetch(SyncKind::Dictation, u"D"_s, u"audio.wav"_s, destination(u"d.wav"_s)));
    EXPECT_FALSE(fetch(SyncKind::Note, u"N"_s, u"mic.wav"_s, destination(u"m.wav"_s)));
    EXPECT_EQ(linesContaining(u"sync: não deu pra baixar "_s + bucketPath(SyncKind::Dictation, u"D"_s, u"audio.wav"_s) + u": Object not found"_s).size(), 1);
    // The log line uses the bucket-style path even for a file of the object store; only the error
    // text after it differs.
    EXPECT_EQ(linesContaining(u"sync: não deu pra baixar "_s + bucketPath(SyncKind::Note, u"N"_s, u"mic.wav"_s) + u": R2 404: "_s).size(), 1);
    EXPECT_FALSE(QFileInfo::exists(destination(u"d.wav"_s)));
    EXPECT_FALSE(QFileInfo::exists(destination(u"m.wav"_s)));
}

TEST_F(SyncFetch, NamesFromOutsideThatCannotBePathsAreRefusedWithoutARequest)
{
    // Both names are listed as uploaded, so the refusals below come from the check on names and
    // not from an unknown file. The first has a bad file name, the second a bad record id with a
    // slash in it.
    ASSERT_TRUE(writeFileAtomically(statePath(), R"({"outbox":[],"uploaded":{"dictation/D":["../../x"],"dictation/a/b":["f"]}})").ok());
    makeEngine();
    signIn();
    EXPECT_FALSE(fetch(SyncKind::Dictation, u"D"_s, u"../../x"_s, destination(u"x"_s)));
    EXPECT_FALSE(fetch(SyncKind::Dictation, u"a/b"_s, u"f"_s, destination(u"f"_s)));
    EXPECT_TRUE(remote.calls.empty());
    // One line for each refusal: a bad id is logged in the same way as a bad file name.
    EXPECT_EQ(linesContaining(u"nome recusado"_s).size(), 2);
}

TEST_F(SyncFetch, WithoutAWorkspaceNothingIsFetched)
{
    ASSERT_TRUE(writeFileAtomically(statePath(), R"({"outbox":[],"uploaded":{"dictation/D":["audio.wav"]}})").ok());
    // There is no signIn() after this on purpose: the new engine has no workspace. The file is
    // known as uploaded and its destination does not exist, so the missing workspace is what stops
    // the request.
    makeEngine();
    EXPECT_FALSE(fetch(SyncKind::Dictation, u"D"_s, u"audio.wav"_s, destination(u"d.wav"_s)));
    EXPECT_TRUE(remote.calls.empty());
}

}  // namespace
}  // namespace corvane::test
