// The engine end to end against the local backend: rows, bucket files, object-store files,
// tombstones, file fetches, a restart, a file too large for the bucket and the keys that wait.

#include "BackendFixture.h"
#include "foundation/AtomicFile.h"
#include "foundation/Log.h"

#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace corvane::test {
namespace {

// Gives the strings of a JSON array. Qt's toArray() turns a missing or null value into an empty
// array, so an absent column compares equal to an empty list. An element that isn't a string
// becomes an empty string, so the length still matches the array's.
QStringList strings(const QJsonValue& value)
{
    QStringList list;
    for (const QJsonValue element : value.toArray())
        list.append(element.toString());
    return list;
}

class SyncAgainstBackend : public BackendFixture {
protected:
    // One record of each place: a dictation (bucket), a recording and a note (object store).
    void putRecords()
    {
        dictations.put(u"D-1"_s, R"({"text":"hello","createdAt":"2026-01-01T09:00:00Z"})",
                       {{u"audio.wav"_s, localFile(u"d.wav"_s, "RIFF-dictation")}});
        recordings.put(u"R-1"_s, R"({"title":"demo"})", {{u"v1.mp4"_s, localFile(u"v1.mp4"_s, "MP4-recording")}});
        notes.put(u"N-1"_s, R"({"title":"call"})",
                  {{u"mic.wav"_s, localFile(u"mic.wav"_s, "RIFF-mic")}, {u"system.wav"_s, localFile(u"system.wav"_s, "RIFF-system")}});
        // Marks the keys only once the records are in their sources: a marked key whose record is
        // not there goes up as a deletion, which is what the tombstone test relies on.
        sync->changed(SyncKind::Dictation, u"D-1"_s);
        sync->changed(SyncKind::Recording, u"R-1"_s);
        sync->changed(SyncKind::Note, u"N-1"_s);
    }
};

TEST_F(SyncAgainstBackend, RecordsAndTheirFilesReachTheBucketTheObjectStoreAndTheTable)
{
    putRecords();
    flush();
    EXPECT_EQ(sync->pending(), 0);
    EXPECT_FALSE(sync->lastError());

    const auto stored = rows();
    ASSERT_EQ(stored.size(), 3);
    const QJsonObject dictation = stored.value(u"dictation/D-1"_s);
    // Compared as parsed objects, so the order of the members and the spacing of the stored JSON
    // don't matter.
    EXPECT_EQ(dictation.value(u"data"_s).toObject(),
              (QJsonObject{{u"text"_s, u"hello"_s}, {u"createdAt"_s, u"2026-01-01T09:00:00Z"_s}}));
    EXPECT_EQ(strings(dictation.value(u"files"_s)), QStringList{u"audio.wav"_s});
    EXPECT_EQ(strings(dictation.value(u"r2_files"_s)), QStringList());
    EXPECT_FALSE(dictation.value(u"deleted"_s).toBool());
    // Both sides are compared as QUuid values, so the letter case in which the table returns the
    // identifier has no effect.
    EXPECT_EQ(QUuid::fromString(dictation.value(u"workspace_id"_s).toString()), workspace);
    EXPECT_EQ(strings(stored.value(u"note/N-1"_s).value(u"r2_files"_s)), (QStringList{u"mic.wav"_s, u"system.wav"_s}));
    // "files" is not a list of bucket objects: for a recording it names a file that lives in the
    // object store, as the checks below confirm. A note's object-store files are listed in
    // "r2_files" instead.
    EXPECT_EQ(strings(stored.value(u"recording/R-1"_s).value(u"files"_s)), QStringList{u"v1.mp4"_s});

    EXPECT_EQ(inBucket(SyncKind::Dictation, u"D-1"_s, u"audio.wav"_s), QByteArray("RIFF-dictation"));
    EXPECT_EQ(inObjectStore(SyncKind::Recording, u"R-1"_s, u"v1.mp4"_s), QByteArray("MP4-recording"));
    EXPECT_EQ(inObjectStore(SyncKind::Note, u"N-1"_s, u"system.wav"_s), QByteArray("RIFF-system"));
    // Object-store files never land in the bucket.
    EXPECT_FALSE(inBucket(SyncKind::Recording, u"R-1"_s, u"v1.mp4"_s));

    EXPECT_EQ(dictations.uploads, std::vector<QString>{u"D-1"_s});
    // The engine's own state repeats the row's "r2_files" under the same kind/id key.
    EXPECT_EQ(sync->state().r2->value(u"note/N-1"_s), (QStringList{u"mic.wav"_s, u"system.wav"_s}));

    // A second push of the same records moves no file and writes the same rows again (no duplicates).
    clock.advance(SyncChangePace::quietTime);
    sync->changed(SyncKind::Dictation, u"D-1"_s);
    sync->changed(SyncKind::Note, u"N-1"_s);
    flush();
    EXPECT_EQ(rows().size(), 3);
}

TEST_F(SyncAgainstBackend, DeletionsLeaveTombstonesAndRemoveTheFiles)
{
    putRecords();
    flush();
    // changed() carries no sign of a deletion. The test empties the sources and marks the same
    // keys again, and the flush, finding no record for a key, writes the tombstone.
    dictations.records.clear();
    notes.records.clear();
    clock.advance(SyncChangePace::quietTime);
    sync->changed(SyncKind::Dictation, u"D-1"_s);
    sync->changed(SyncKind::Note, u"N-1"_s);
    flush();
    EXPECT_EQ(sync->pending(), 0);

    const auto stored = rows();
    for (const QString& key : {u"dictation/D-1"_s, u"note/N-1"_s}) {
        SCOPED_TRACE(key.toStdString());
        const QJsonObject tombstone = stored.value(key);
        EXPECT_TRUE(tombstone.value(u"deleted"_s).toBool());
        EXPECT_EQ(tombstone.value(u"data"_s).toObject(), QJsonObject());
        EXPECT_TRUE(tombstone.value(u"files"_s).toArray().isEmpty());
        // The upload memory for the key has to go together with the files, or the state would
        // still claim files that neither store holds.
        EXPECT_FALSE(sync->state().uploaded.contains(key));
    }
    // The recording was neither cleared nor marked again, so its row and its file must come
    // through the flush untouched.
    EXPECT_FALSE(stored.value(u"recording/R-1"_s).value(u"deleted"_s).toBool());
    EXPECT_FALSE(inBucket(SyncKind::Dictation, u"D-1"_s, u"audio.wav"_s));
    EXPECT_FALSE(inObjectStore(SyncKind::Note, u"N-1"_s, u"mic.wav"_s));
    EXPECT_FALSE(inObjectStore(SyncKind::Note, u"N-1"_s, u"system.wav"_s));
    EXPECT_TRUE(inObjectStore(SyncKind::Recording, u"R-1"_s, u"v1.mp4"_s));
}

TEST_F(SyncAgainstBackend, FetchFileBringsFilesBackFromWhereTheyLiveAfterARestart)
{
    putRecords();
    flush();
    makeEngine();  // a relaunch: everything the fetch needs comes from "sync.json"
    EXPECT_TRUE(sync->isUploaded(SyncKind::Note, u"N-1"_s, u"mic.wav"_s));

    // The test creates neither "fetched" nor "deeper", so fetchFile has to make the missing parent
    // folders itself.
    const QString folder = root.path() + u"/fetched/deeper/"_s;
    const struct {
        SyncKind kind;
        QString id;
        QString file;
        QByteArray bytes;
    } cases[] = {
        {SyncKind::Dictation, u"D-1"_s, u"audio.wav"_s, "RIFF-dictation"},
        {SyncKind::Recording, u"R-1"_s, u"v1.mp4"_s, "MP4-recording"},
        {SyncKind::Note, u"N-1"_s, u"mic.wav"_s, "RIFF-mic"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.file.toStdString());
        const QString destination = folder + rawValue(row.kind) + u'-' + row.file;
        // ASSERT and not EXPECT, because the next line takes the value of reading a file that
        // exists only after a successful fetch.
        ASSERT_TRUE(runToCompletion(sync->fetchFile(row.kind, row.id, row.file, destination)));
        EXPECT_EQ(readFile(destination).value(), row.bytes);
    }
    // D-1 has no file of this name. The fetch must answer false and also leave nothing at the
    // destination, not even an empty file.
    EXPECT_FALSE(runToCompletion(sync->fetchFile(SyncKind::Dictation, u"D-1"_s, u"other.wav"_s, folder + u"other.wav"_s)));
    EXPECT_FALSE(QFileInfo::exists(folder + u"other.wav"_s));
}

TEST_F(SyncAgainstBackend, OfflineChangesWaitAndGoUpWhenTheBackendIsBack)
{
    putRecords();
    // Stopped before the flush, so all three keys meet a dead network and all three must stay
    // queued.
    ASSERT_TRUE(backend.stop());
    flush();
    EXPECT_EQ(sync->lastError(), Sync::offlineMessage);
    EXPECT_EQ(sync->pending(), 3);
    EXPECT_TRUE(sync->isRetryPending());

    ASSERT_TRUE(backend.start());
    clock.advance(30s);  // the retry starts a flush, which then waits on the network
    // The manual clock only sets off the retry; the requests themselves take real time, so the
    // event loop runs for up to 30000 ms. Both conditions are awaited so that the checks below
    // don't read a flush still at work.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sync->pending() == 0 && !sync->isSyncing(); }, 30000));
    EXPECT_FALSE(sync->lastError());
    EXPECT_EQ(rows().size(), 3);
}

class SyncWithSmallBucket : public BackendFixture {
protected:
    // The limit is 1024 bytes for one file: the 4096-byte audio below is over it, the 5-byte text
    // well under.
    SyncWithSmallBucket() : BackendFixture({false, {u"--storage-size-limit"_s, u"1024"_s}}) {}
};

TEST_F(SyncWithSmallBucket, AFileTooLargeForTheBucketIsSkippedAndTheRowStillWritten)
{
    QStringList lines;
    // The sink holds a reference to the local list, so it must be taken off again before the list
    // goes out of scope. Keep ASSERT macros out of the lines up to that reset, since an early
    // return would skip it.
    Log::setSink([&](Log::Level, const QString& line) { lines.append(line); });
    dictations.put(u"D-1"_s, R"({"text":"long"})",
                   {{u"audio.wav"_s, localFile(u"big.wav"_s, QByteArray(4096, 'a'))}, {u"note.txt"_s, localFile(u"n.txt"_s, "small")}});
    sync->changed(SyncKind::Dictation, u"D-1"_s);
    flush();
    Log::setSink({});

    EXPECT_TRUE(sync->isTooLarge(SyncKind::Dictation, u"D-1"_s));
    EXPECT_EQ(strings(rows().value(u"dictation/D-1"_s).value(u"files"_s)), QStringList{u"note.txt"_s});
    EXPECT_FALSE(sync->isUploaded(SyncKind::Dictation, u"D-1"_s, u"audio.wav"_s));
    EXPECT_TRUE(lines.contains(u"sync: grande demais: dictation/D-1/audio.wav"_s)) << lines.join(u'\n').toStdString();
    // Skipping a file for its size counts as finished work and not as a failure: no error remains
    // and the key leaves the queue.
    EXPECT_FALSE(sync->lastError());
    EXPECT_EQ(sync->pending(), 0);
}

TEST_F(SyncAgainstBackend, AKeyTheBackendAlwaysRefusesDoesNotHoldUpTheOthers)
{
    // A note whose identifier is plain but longer than the object store takes (255 bytes of UTF-8):
    // the media function answers 400 every time.
    const QString refused = QString(100, QChar(0x20ac));
    // The euro sign is one QChar but three bytes in UTF-8, so 100 of them make 300 bytes, over the
    // 255 allowed, while the name stays within the 128 characters that SyncName accepts.
    notes.put(refused, R"({"title":"too long a name"})", {{u"mic.wav"_s, localFile(u"refused.wav"_s, "RIFF")}});
    // Marked ahead of the three good records, so a flush that stopped at its first refusal would
    // leave those waiting.
    sync->changed(SyncKind::Note, refused);
    putRecords();
    flush();

    EXPECT_EQ(sync->state().outbox, QStringList{u"note/"_s + refused});
    // The optional is tested before it is dereferenced, and only the prefix is compared because
    // the rest is the answer's own text.
    EXPECT_TRUE(sync->lastError() && sync->lastError()->startsWith(u"R2 400: "_s)) << sync->lastError().value_or(QString()).toStdString();
    EXPECT_TRUE(sync->isRetryPending());
    const auto stored = rows();
    EXPECT_EQ(stored.size(), 3);
    // No row is written while its file is refused. This differs from the file too large for the
    // bucket, where the row goes up without it.
    EXPECT_FALSE(stored.contains(u"note/"_s + refused));
    EXPECT_TRUE(stored.contains(u"dictation/D-1"_s));
}

}  // namespace
}  // namespace corvane::test
