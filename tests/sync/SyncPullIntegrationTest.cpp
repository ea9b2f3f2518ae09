// The inbound half against the local backend: two computers on one account converging, the busy
// rule, pull paging (a full last page, rows tied on "synced_at" across a page boundary) and the
// start's handling of the user recorded in the state file.

#include "BackendFixture.h"
#include "foundation/AtomicFile.h"
#include "foundation/Log.h"

#include <QHttpMultiPart>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

QJsonObject objectOf(const QByteArray& json)
{
    return QJsonDocument::fromJson(json).object();
}

class SyncInbound : public BackendFixture {
protected:
    SyncInbound()
    {
        Log::setSink([this](Log::Level, const QString& line) { logLines.append(line); });
    }
    ~SyncInbound() override { Log::setSink({}); }

    // Lets a scheduled flush start and waits until it has ended.
    static void idle(Sync& engine)
    {
        QCoreApplication::processEvents();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !engine.isSyncing(); }, 20000));
        QCoreApplication::processEvents();
    }

    // Rows written straight to the table in one request, as another client would; they share a time.
    void writeRows(const QJsonArray& rows)
    {
        const auto written = runToCompletion(
            client.from(u"items"_s).upsert(rows, u"workspace_id,kind,id"_s, /*returning=*/false));
        ASSERT_TRUE(written.ok()) << written.error().detail.toStdString();
    }

    [[nodiscard]] QJsonObject item(SyncKind kind, const QString& id, const QJsonValue& data) const
    {
        return {{u"workspace_id"_s, workspace.toString(QUuid::WithoutBraces)},
                {u"kind"_s, rawValue(kind)},
                {u"id"_s, id},
                {u"data"_s, data},
                {u"files"_s, QJsonArray()},
                {u"r2_files"_s, QJsonValue::Null},
                {u"deleted"_s, false}};
    }

    [[nodiscard]] QStringList linesContaining(const QString& text) const
    {
        QStringList found;
        for (const QString& line : logLines) {
            if (line.contains(text))
                found.append(line);
        }
        return found;
    }

    QStringList logLines;
};

// A second computer on the same account: its own state file, stores and engine, the same backend.
class TwoComputers : public SyncInbound {
protected:
    void SetUp() override
    {
        SyncInbound::SetUp();
        if (HasFatalFailure())
            return;
        for (FakeSyncSource* store : {&dictations, &notes, &otherDictations, &otherNotes})
            store->keepsApplied = true;
        other = std::make_unique<Sync>(otherRecording, clock, root.path() + u"/other/sync.json"_s);
        other->registerSource(otherDictations);
        other->registerSource(otherNotes);
        for (Sync* engine : {sync.get(), other.get()}) {
            runToCompletion(engine->start(user));
            idle(*engine);
            ASSERT_EQ(engine->workspaceID(), workspace);
        }
    }

    // A local edit on one computer: stored, reported and pushed.
    void edit(Sync& engine, FakeSyncSource& store, const QString& id, const QByteArray& json)
    {
        clock.advance(SyncChangePace::quietTime);  // each edit comes after a pause, so it goes at once
        store.put(id, json);
        engine.changed(store.syncKind(), id);
        idle(engine);
    }
    void remove(Sync& engine, FakeSyncSource& store, const QString& id)
    {
        clock.advance(SyncChangePace::quietTime);
        store.records.remove(id);
        engine.changed(store.syncKind(), id);
        idle(engine);
    }
    static void refresh(Sync& engine)
    {
        runToCompletion(engine.refresh());
        idle(engine);
    }

    RecordingRemote otherRecording{remote};
    FakeSyncSource otherDictations{SyncKind::Dictation};
    FakeSyncSource otherNotes{SyncKind::Note};
    std::unique_ptr<Sync> other;
};

TEST_F(TwoComputers, CreatesEditsAndDeletionsReachTheOtherComputerBothWays)
{
    edit(*sync, dictations, u"D-1"_s, R"({"text":"first"})");
    edit(*other, otherNotes, u"N-1"_s, R"({"title":"call"})");
    refresh(*other);
    refresh(*sync);
    ASSERT_TRUE(otherDictations.records.contains(u"D-1"_s));
    EXPECT_EQ(objectOf(otherDictations.records.value(u"D-1"_s).json), objectOf(R"({"text":"first"})"));
    ASSERT_TRUE(notes.records.contains(u"N-1"_s));
    EXPECT_EQ(objectOf(notes.records.value(u"N-1"_s).json), objectOf(R"({"title":"call"})"));

    edit(*sync, dictations, u"D-1"_s, R"({"text":"second"})");
    edit(*other, otherNotes, u"N-1"_s, R"({"title":"call, renamed"})");
    refresh(*other);
    refresh(*sync);
    EXPECT_EQ(objectOf(otherDictations.records.value(u"D-1"_s).json), objectOf(R"({"text":"second"})"));
    EXPECT_EQ(objectOf(notes.records.value(u"N-1"_s).json), objectOf(R"({"title":"call, renamed"})"));

    remove(*other, otherDictations, u"D-1"_s);
    remove(*sync, notes, u"N-1"_s);
    refresh(*sync);
    refresh(*other);
    EXPECT_TRUE(dictations.records.isEmpty());
    EXPECT_TRUE(otherNotes.records.isEmpty());
    EXPECT_TRUE(rows().value(u"dictation/D-1"_s).value(u"deleted"_s).toBool());
    EXPECT_FALSE(sync->lastError());
    EXPECT_FALSE(other->lastError());
}

TEST_F(TwoComputers, AComputersOwnPushComingBackDoesNotReachItsStore)
{
    edit(*sync, dictations, u"D-1"_s, R"({"text":"mine"})");
    dictations.applied.clear();
    refresh(*sync);
    EXPECT_TRUE(dictations.applied.empty());
    EXPECT_EQ(sync->state().uploaded.value(u"dictation/D-1"_s), QStringList());

    // Another computer's version of the same record does reach it.
    edit(*other, otherDictations, u"D-1"_s, R"({"text":"theirs"})");
    refresh(*sync);
    ASSERT_EQ(dictations.applied.size(), 1u);
    EXPECT_EQ(objectOf(dictations.records.value(u"D-1"_s).json), objectOf(R"({"text":"theirs"})"));
}

TEST_F(TwoComputers, ALocalChangeStillQueuedIsNotOverwrittenByAPull)
{
    edit(*sync, dictations, u"D-1"_s, R"({"text":"base"})");
    refresh(*other);
    ASSERT_TRUE(otherDictations.records.contains(u"D-1"_s));

    // The second computer changes the record while offline: queued, not pushed.
    otherRecording.failure = [](const QString& call) -> std::optional<Error> {
        if (call == u"upsert"_s)
            return Error{ErrorCode::Network, u"offline"_s};
        return std::nullopt;
    };
    edit(*other, otherDictations, u"D-1"_s, R"({"text":"offline edit"})");
    ASSERT_TRUE(other->state().outbox.contains(u"dictation/D-1"_s));
    edit(*sync, dictations, u"D-1"_s, R"({"text":"remote edit"})");

    otherRecording.failure = {};
    otherDictations.applied.clear();
    runToCompletion(other->pull());
    EXPECT_TRUE(otherDictations.applied.empty());
    EXPECT_EQ(objectOf(otherDictations.records.value(u"D-1"_s).json), objectOf(R"({"text":"offline edit"})"));

    // Once pushed, the local edit is what both computers hold.
    runToCompletion(other->flush());
    refresh(*sync);
    EXPECT_EQ(objectOf(dictations.records.value(u"D-1"_s).json), objectOf(R"({"text":"offline edit"})"));
}

// A recording someone sent through a request link, pulled and then changed here (fetched into the
// download cache to be transcribed, say): its file is in the account already and is never sent again;
// a file the record gains here still goes up.
TEST_F(SyncInbound, AReceivedRecordingsFileIsNotUploadedAgainByTheNextPush)
{
    recordings.keepsApplied = true;
    const Result<QUrl> link = runToCompletion(sync->createRequest(sync->newSlug().value(), u"Send me the bug"_s));
    ASSERT_TRUE(link.ok()) << link.error().detail.toStdString();
    const QString slug = link.value().path().section(u'/', -1);

    // The request page's form, as a browser posts it.
    const QByteArray movie = QByteArray("\0\0\0\x18" "ftypisom\0\0\x02\0isomiso2", 24) + QByteArray(300, 'm');
    QNetworkAccessManager network;
    auto* form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart name;
    name.setHeader(QNetworkRequest::ContentDispositionHeader, u"form-data; name=\"name\""_s);
    name.setBody("Ana");
    QHttpPart file;
    file.setHeader(QNetworkRequest::ContentDispositionHeader, u"form-data; name=\"file\"; filename=\"Bug.mp4\""_s);
    file.setHeader(QNetworkRequest::ContentTypeHeader, u"video/mp4"_s);
    file.setBody(movie);
    form->append(name);
    form->append(file);
    QNetworkRequest request(backend.baseUrl().resolved(QUrl(u"/r/"_s + slug)));
    request.setRawHeader("Accept", "application/json");
    QNetworkReply* reply = network.post(request, form);
    form->setParent(reply);
    ASSERT_TRUE(QTest::qWaitFor([&] { return reply->isFinished(); }, 60000));
    ASSERT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 201) << reply->readAll().toStdString();
    reply->deleteLater();
    ASSERT_TRUE(backend.waitForReceivedRecordings());

    runToCompletion(sync->pull());
    ASSERT_EQ(recordings.records.size(), 1);
    const QString id = recordings.records.firstKey();
    const QString key = u"recording/"_s + id;
    const QStringList files = sync->state().uploaded.value(key);
    ASSERT_EQ(files.size(), 1) << "the pulled row names the file it holds";
    const QString sent = files.first();
    EXPECT_TRUE(sync->isUploaded(SyncKind::Recording, id, sent));

    // Fetched into the cache and changed here: the row goes, the file does not.
    const QString cached = root.path() + u"/cache/"_s + id + u"/Bug.mp4"_s;
    ASSERT_TRUE(runToCompletion(sync->fetchFile(SyncKind::Recording, id, sent, cached)));
    EXPECT_EQ(readFile(cached).value(), movie);
    QJsonObject data = objectOf(recordings.records.value(id).json);
    data.insert(u"title"_s, u"The bug"_s);
    recordings.put(id, QJsonDocument(data).toJson(QJsonDocument::Compact), {{sent, cached}});
    recording.reads.clear();
    sync->changed(SyncKind::Recording, id);
    idle(*sync);
    EXPECT_TRUE(recording.readsStartingWith(u"r2-put"_s).empty()) << "the received file went up again";
    EXPECT_EQ(recording.readsStartingWith(u"upsert"_s).size(), 1u);
    const QJsonObject row = rows().value(key);
    EXPECT_EQ(row.value(u"data"_s).toObject().value(u"title"_s).toString(), u"The bug"_s);
    EXPECT_EQ(row.value(u"files"_s).toArray(), QJsonArray{sent});

    // The pushed row coming back leaves it so; a new file of the record is the only one sent.
    runToCompletion(sync->pull());
    EXPECT_TRUE(sync->isUploaded(SyncKind::Recording, id, sent));
    clock.advance(SyncChangePace::quietTime);  // a later edit, after a pause
    const QString trimmed = localFile(u"trimmed.mp4"_s, movie.left(200));
    recordings.put(id, QJsonDocument(data).toJson(QJsonDocument::Compact), {{sent, cached}, {u"v-2.mp4"_s, trimmed}});
    recording.reads.clear();
    sync->changed(SyncKind::Recording, id);
    idle(*sync);
    EXPECT_EQ(recording.readsStartingWith(u"r2-put"_s).size(), 1u);
    EXPECT_EQ(inObjectStore(SyncKind::Recording, id, u"v-2.mp4"_s), movie.left(200));
    EXPECT_EQ(inObjectStore(SyncKind::Recording, id, sent), movie);

    // The state file lost, as on a first start here: the start queues every record, so the row its pull
    // brings for this one is not applied over it; the files that row names count as uploaded all the same.
    sync.reset();
    ASSERT_TRUE(QFile::remove(statePath()));
    makeEngine();
    sync->setWorkspaceID(std::nullopt);
    recording.reads.clear();
    runToCompletion(sync->start(user));
    idle(*sync);
    EXPECT_TRUE(sync->isUploaded(SyncKind::Recording, id, sent));
    EXPECT_TRUE(sync->isUploaded(SyncKind::Recording, id, u"v-2.mp4"_s));
    EXPECT_EQ(recording.readsStartingWith(u"r2-put"_s), std::vector<QString>{}) << "sent again from the download cache";
    EXPECT_EQ(recording.readsStartingWith(u"upsert"_s).size(), 1u) << "its row still goes";
    EXPECT_EQ(sync->pending(), 0);
}

TEST_F(SyncInbound, AFullPageAsksOnceMoreAndAnEmptyPageLeavesTheCursor)
{
    QJsonArray rows;
    for (int i = 0; i < Sync::pageSize; ++i)
        rows.append(item(SyncKind::Dictation, u"D-%1"_s.arg(i, 3, 10, QLatin1Char('0')), QJsonObject{{u"n"_s, i}}));
    writeRows(rows);

    runToCompletion(sync->pull());
    EXPECT_EQ(recording.readsStartingWith(u"changes"_s).size(), 2u);
    EXPECT_EQ(dictations.applied.size(), static_cast<std::size_t>(Sync::pageSize));
    EXPECT_EQ(linesContaining(u"desceram"_s), QStringList{u"sync: desceram 500"_s});
    ASSERT_TRUE(sync->state().cursor);
    EXPECT_EQ(sync->state().cursorKey, u"dictation/D-499"_s);
    const auto saved = SyncState::fromJson(readFile(statePath()).value());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->cursor, sync->state().cursor);

    // Nothing new: one request, nothing applied, the cursor stays.
    const auto cursor = sync->state().cursor;
    runToCompletion(sync->pull());
    EXPECT_EQ(recording.readsStartingWith(u"changes"_s).size(), 3u);
    EXPECT_EQ(dictations.applied.size(), static_cast<std::size_t>(Sync::pageSize));
    EXPECT_EQ(sync->state().cursor, cursor);
}

TEST_F(SyncInbound, RowsTiedOnTheirTimeAcrossAPageBoundaryAreAllPulledOnce)
{
    // Two writes of 300 rows each: the page boundary falls inside the second write's rows.
    for (const QString& prefix : {u"A"_s, u"B"_s}) {
        QJsonArray rows;
        for (int i = 0; i < 300; ++i)
            rows.append(item(SyncKind::Dictation, u"%1-%2"_s.arg(prefix).arg(i, 3, 10, QLatin1Char('0')), QJsonObject{{u"n"_s, i}}));
        writeRows(rows);
    }
    runToCompletion(sync->pull());

    QSet<QString> seen;
    for (const auto& [id, data] : dictations.applied) {
        EXPECT_FALSE(seen.contains(id)) << id.toStdString() << " applied twice";
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 600);
    EXPECT_EQ(recording.readsStartingWith(u"changes"_s).size(), 2u);
    EXPECT_EQ(sync->state().cursorKey, u"dictation/B-299"_s);
}

TEST_F(SyncInbound, AnotherUsersRecordsAreNeverUploadedIntoThisAccount)
{
    const QString earlier = u"0B0A0000-0000-4000-8000-00000000000A"_s;
    ASSERT_TRUE(writeFileAtomically(statePath(), (uR"({"userID":"%1","cursor":"2026-01-01T00:00:00Z","outbox":["dictation/OLD-2"],"uploaded":{"dictation/OLD-1":["audio.wav"]},"shares":{"dictation/OLD-1":"abc"}})"_s.arg(earlier)).toUtf8()).ok());
    dictations.put(u"OLD-1"_s, R"({"text":"earlier account"})", {{u"audio.wav"_s, localFile(u"old1.wav"_s, "RIFF")}});
    dictations.put(u"OLD-2"_s, R"({"text":"earlier, not yet pushed"})", {{u"audio.wav"_s, localFile(u"old2.wav"_s, "RIFF")}});
    makeEngine();
    sync->setWorkspaceID(std::nullopt);

    runToCompletion(sync->start(user));
    idle(*sync);
    EXPECT_EQ(sync->state().userID, user);
    EXPECT_FALSE(sync->state().cursor);
    EXPECT_FALSE(sync->state().shares);
    EXPECT_TRUE(sync->state().uploaded.isEmpty());
    EXPECT_EQ(sync->state().earlierUserKeys, (QStringList{u"dictation/OLD-1"_s, u"dictation/OLD-2"_s}));
    // Edited after the switch, still not uploaded.
    sync->changed(SyncKind::Dictation, u"OLD-1"_s);
    runToCompletion(sync->refresh());
    idle(*sync);
    EXPECT_EQ(sync->pending(), 0);
    EXPECT_TRUE(rows().isEmpty());
    EXPECT_TRUE(recording.readsStartingWith(u"bucket-put"_s).empty());

    // A record made in the new account goes up as usual.
    dictations.put(u"NEW"_s, R"({"text":"new account"})");
    sync->changed(SyncKind::Dictation, u"NEW"_s);
    idle(*sync);
    EXPECT_EQ(rows().keys(), QStringList{u"dictation/NEW"_s});
    // Several at once: the earlier account's record is still passed over, the new one goes up.
    dictations.put(u"NEW-2"_s, R"({"text":"also new"})");
    sync->changed(SyncKind::Dictation, QStringList{u"OLD-2"_s, u"NEW-2"_s});
    idle(*sync);
    EXPECT_EQ(rows().keys(), (QStringList{u"dictation/NEW"_s, u"dictation/NEW-2"_s}));
    EXPECT_EQ(sync->pending(), 0);

    // The list survives a relaunch.
    makeEngine();
    EXPECT_EQ(sync->state().earlierUserKeys, (QStringList{u"dictation/OLD-1"_s, u"dictation/OLD-2"_s}));
}

TEST_F(SyncInbound, TheFirstSignInUploadsEveryRecordAndTheSameUserAgainResetsNothing)
{
    dictations.put(u"D-1"_s, R"({"text":"one"})", {{u"audio.wav"_s, localFile(u"d1.wav"_s, "RIFF-1")}});
    recordings.put(u"R-1"_s, R"({"title":"two"})");
    makeEngine();
    sync->setWorkspaceID(std::nullopt);
    runToCompletion(sync->start(user));
    idle(*sync);
    EXPECT_EQ(rows().keys(), (QStringList{u"dictation/D-1"_s, u"recording/R-1"_s}));
    EXPECT_EQ(inBucket(SyncKind::Dictation, u"D-1"_s, u"audio.wav"_s), QByteArray("RIFF-1"));
    EXPECT_FALSE(sync->state().earlierUserKeys);
    EXPECT_EQ(linesContaining(u"sync: start %1, fila 0"_s.arg(user.toString(QUuid::WithoutBraces).toUpper())).size(), 1);
    EXPECT_EQ(linesContaining(u"sync: workspace "_s + workspace.toString(QUuid::WithoutBraces).toUpper()).size(), 1);

    // The rows come back once; after that the state is what a later start finds.
    runToCompletion(sync->refresh());
    idle(*sync);
    const SyncState before = sync->state();
    ASSERT_TRUE(before.cursor);
    makeEngine();
    runToCompletion(sync->start(user));
    idle(*sync);
    EXPECT_EQ(sync->state(), before);
    EXPECT_EQ(sync->pending(), 0);
    EXPECT_EQ(recording.readsStartingWith(u"bucket-put"_s).size(), 1u);
}

}  // namespace
}  // namespace corvane::test
