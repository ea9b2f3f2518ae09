// One current version by one rule, whatever the order of the application's and the backend's writes: a
// visitor's WebM sent through a request page of the real backend, the MP4 the backend makes of it (its
// ffmpeg waits for the test's word), the owner's computer transcribing it, making a retake or choosing
// the WebM, and stale writes of another client (an upsert, a PATCH). In every order the current version
// has the recording's words, what the owner made current stays current, the MP4 carries the name and
// words of the file as sent only, and neither the library nor the share page shows a version id.

#include "sync/BackendFixture.h"

#include "foundation/Defaults.h"
#include "foundation/Json.h"
#include "library/MediaLibrary.h"
#include "local-backend/BackendHttp.h"
#include "local-backend/HostileMedia.h"
#include "speech/RecordingTranscriber.h"
#include "support/FakeWorkspace.h"

#include <QFuture>
#include <QPromise>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <QCoroFuture>

#include <gtest/gtest.h>

#include <map>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

using Words = QList<TranscriptLine>;
const Words sentWords{TranscriptLine{0.0, u"the visitor says what went wrong today"_s}};
const Words retakeWords{TranscriptLine{0.0, u"the owner says it again in other words"_s}};
const QString requestSlug = u"versions-link"_s;

// An ffmpeg put first on the backend's PATH while it starts: it waits until the test lets it run, then
// is the system's. The backend's rewrite of a WebM lands when the test says, not when the machine does.
struct HeldFfmpeg {
    HeldFfmpeg()
    {
        const QString real = QStandardPaths::findExecutable(u"ffmpeg"_s);
        QFile script(programs.filePath(u"ffmpeg"_s));
        EXPECT_FALSE(real.isEmpty());
        EXPECT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nuntil [ -e '" + QFile::encodeName(gate()) + "' ]; do sleep 0.05; done\nexec '" +
                     QFile::encodeName(real) + "' \"$@\"\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("PATH", QFile::encodeName(programs.path()) + ':' + systemPath);
    }
    [[nodiscard]] QString gate() const { return programs.filePath(u"go"_s); }
    void restorePath() { qputenv("PATH", systemPath); }
    void letRun() { EXPECT_TRUE(writeFileAtomically(gate(), "go").ok()); }

    QTemporaryDir programs;
    QByteArray systemPath = qgetenv("PATH");
};

QCoro::Task<Result<Words>> wordsWhenAnswered(QFuture<Result<Words>> answer)
{
    co_return co_await answer;
}

// The owner's computer: an engine and a recordings library whose transcriber answers when the test says:
// the retake's file with the owner's words, any other with the visitor's.
struct OwnersComputer {
    OwnersComputer(SyncRemote& remote, Clock& clock, QUuid user, QUuid workspace)
        : engine(std::make_unique<Sync>(remote, syncClock, AppPaths::dataFolder() + u"/sync.json"_s))
    {
        defaults.set(u"recording.summarize"_s, false);
        engine->setUserID(user);
        engine->setWorkspaceID(workspace);
        MediaLibraryServices services{defaults, workspace_, clock, *engine};
        services.transcribe = [this](QString path) {
            auto promise = std::make_shared<QPromise<Result<Words>>>();
            promise->start();
            asked[path] = promise;
            return wordsWhenAnswered(promise->future());
        };
        library = std::make_unique<MediaLibrary>(MediaKind::Recording, services);
        engine->registerSource(*library);
    }

    ~OwnersComputer()
    {
        for (auto& [path, promise] : asked) {
            promise->addResult(Error{ErrorCode::Cancelled, u"ended with the test"_s});
            promise->finish();
        }
        library->waitUntilWritten();
        engine.reset();
        library.reset();
    }

    Defaults defaults{AppPaths::dataFolder() + u"/defaults.json"_s};
    FakeWorkspace workspace_;
    ManualClock syncClock;
    std::unique_ptr<Sync> engine;
    std::map<QString, std::shared_ptr<QPromise<Result<Words>>>> asked;
    std::unique_ptr<MediaLibrary> library;
    bool started = false;
};

enum class Step {
    Pull,          // the owner's computer pulls (its engine starts the first time)
    Mp4Lands,      // the backend's ffmpeg runs; the MP4 is in the account's row afterwards
    Transcribed,   // the transcriptions asked for end, with their words
    Pushed,        // what the owner's computer changed is in the account
    Retake,        // the owner records a version of their own; it is prepared (processing) meanwhile
    RetakeReady,   // its preparation ends: it is the current version
    ChooseWebm,    // the owner makes the WebM current again
    StaleUpsert,   // another client writes the row as it was sent, by an upsert
    StalePatch,    // the same by a PATCH
};

enum class Current { Webm, Mp4, Retake };

struct Ordering {
    const char* name;
    std::vector<Step> steps;
    Current current;
};

void PrintTo(const Ordering& ordering, std::ostream* out)
{
    *out << ordering.name;
}

const Ordering orderings[] = {
    {"Mp4PulledBeforeTheTranscription", {Step::Mp4Lands, Step::Pull, Step::Transcribed, Step::Pushed}, Current::Mp4},
    {"Mp4PulledDuringTheTranscription",
     {Step::Pull, Step::Mp4Lands, Step::Pull, Step::Transcribed, Step::Pushed},
     Current::Mp4},
    {"Mp4LandedDuringTheTranscriptionAndPulledAfterItsPush",
     {Step::Pull, Step::Mp4Lands, Step::Transcribed, Step::Pushed},
     Current::Mp4},
    {"Mp4LandedAfterTheTranscriptWasPushed", {Step::Pull, Step::Transcribed, Step::Pushed, Step::Mp4Lands}, Current::Mp4},
    {"RetakeMadeBeforeTheMp4LandedAndPushedAfter",
     {Step::Pull, Step::Transcribed, Step::Pushed, Step::Retake, Step::Mp4Lands, Step::RetakeReady, Step::Pushed,
      Step::Transcribed, Step::Pushed},
     Current::Retake},
    {"RetakeCurrentWhenTheMp4Lands",
     {Step::Pull, Step::Transcribed, Step::Pushed, Step::Retake, Step::RetakeReady, Step::Transcribed, Step::Pushed,
      Step::Mp4Lands},
     Current::Retake},
    {"StaleRowAsSentAfterTheOwnerChoseTheWebm",
     {Step::Mp4Lands, Step::Pull, Step::Transcribed, Step::Pushed, Step::ChooseWebm, Step::Pushed, Step::StaleUpsert},
     Current::Webm},
    {"StaleRowAsSentByPatch", {Step::Mp4Lands, Step::Pull, Step::Transcribed, Step::Pushed, Step::StalePatch}, Current::Mp4},
};

class OneCurrentVersion : protected HeldFfmpeg, public BackendFixture, public ::testing::WithParamInterface<Ordering> {
protected:
    OneCurrentVersion() { restorePath(); }  // the backend has started with the held ffmpeg; the test uses the system's

    void SetUp() override
    {
        BackendFixture::SetUp();
        if (HasFatalFailure())
            return;
        sync.reset();
        owner = http.signIn(u"sync@example.org"_s);
        ASSERT_FALSE(owner.accessToken.isEmpty());
        ASSERT_TRUE(makeRequestLink(http, owner, requestSlug.toStdString()));
        computer = std::make_unique<OwnersComputer>(remote, clock, user, workspace);
        computer->engine->setShareBase(backend.siteUrl());
    }

    void TearDown() override { computer.reset(); }

    // The owner's row of the received recording, with its files.
    QJsonObject row()
    {
        const QJsonArray rows =
            http.get("/rest/v1/items?select=id,workspace_id,kind,data,files,r2_files&kind=eq.recording",
                     http.headers(owner.accessToken))
                .array();
        EXPECT_EQ(rows.size(), 1);
        return rows.isEmpty() ? QJsonObject() : rows.first().toObject();
    }

    // Another client's write of `data` over the row, by an upsert or a PATCH.
    void writeStale(const QJsonObject& data, bool patch)
    {
        HttpReply reply;
        if (patch) {
            reply = http.sendJson("PATCH", "/rest/v1/items?kind=eq.recording&id=eq." + encoded(id),
                                  http.headers(owner.accessToken), QJsonObject{{u"data"_s, data}});
        } else {
            QJsonObject stale = asSent;
            stale.insert(u"data"_s, data);
            stale.insert(u"deleted"_s, false);
            httplib::Headers headers = http.headers(owner.accessToken);
            headers.emplace("Prefer", "resolution=merge-duplicates");
            reply = http.sendJson("POST", "/rest/v1/items?on_conflict=workspace_id,kind,id", headers, stale);
        }
        ASSERT_LT(reply.status, 300) << reply.body;
    }

    void pull()
    {
        if (!std::exchange(computer->started, true))
            runToCompletion(computer->engine->start(user));
        else
            runToCompletion(computer->engine->pull());
    }

    // Every transcription asked for ends; at least one is asked for first.
    void answerTranscriptions()
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !computer->asked.empty(); }, 60000)) << "no transcription was asked for";
        for (auto& [path, promise] : std::exchange(computer->asked, {})) {
            promise->addResult(path.contains(u"retake"_s) ? retakeWords : sentWords);
            promise->finish();
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return computer->library->transcribing().isEmpty(); }, 60000));
    }

    // The outbox drains; a record changed again waits for a quiet moment, which the test passes.
    void push()
    {
        QCoreApplication::processEvents();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                if (computer->engine->pending() > 0 && !computer->engine->isSyncing())
                    computer->syncClock.advance(SyncChangePace::quietTime);
                return computer->engine->pending() == 0 && !computer->engine->isSyncing();
            },
            60000))
            << "the owner's changes did not reach the account";
    }

    void run(Step step)
    {
        switch (step) {
        case Step::Pull:
            pull();
            ASSERT_TRUE(computer->library->record(id)) << "the pull brought the recording";
            break;
        case Step::Mp4Lands:
            letRun();
            ASSERT_TRUE(backend.waitForReceivedRecordings()) << "the MP4 was never made";
            break;
        case Step::Transcribed:
            answerTranscriptions();
            break;
        case Step::Pushed:
            push();
            break;
        case Step::Retake: {
            const QString file = root.path() + u"/takes/retake.mp4"_s;
            ASSERT_TRUE(writeFileAtomically(file, "the owner's retake").ok());
            computer->library->addVersion(id, file);
            retake = computer->library->record(id)->current().id;
            break;
        }
        case Step::RetakeReady:
            computer->library->finishProcessing(id);
            break;
        case Step::ChooseWebm:
            computer->library->switchVersion(id, id);
            ASSERT_EQ(computer->library->record(id)->current().id, id);
            break;
        case Step::StaleUpsert:
        case Step::StalePatch:
            writeStale(asSent[u"data"_s].toObject(), step == Step::StalePatch);
            break;
        }
    }

    BackendHttp http{backend};
    Session owner;
    std::unique_ptr<OwnersComputer> computer;
    QJsonObject asSent;  // the row as the request page wrote it, before the MP4
    QString id;
    QString retake;
};

QJsonArray versionsOf(const QJsonObject& data)
{
    return data[u"versions"_s].toArray();
}

QJsonObject currentOf(const QJsonObject& data)
{
    const QJsonArray versions = versionsOf(data);
    for (const QJsonValue version : versions) {
        if (version[u"id"_s].toString() == data[u"currentVersion"_s].toString())
            return version.toObject();
    }
    return versions.isEmpty() ? QJsonObject() : versions.last().toObject();
}

QJsonArray wordsJson(const Words& words)
{
    QJsonArray lines;
    for (const TranscriptLine& line : words)
        lines.append(QJsonObject{{u"start"_s, line.start}, {u"text"_s, line.text}});
    return lines;
}

TEST_P(OneCurrentVersion, TheCurrentVersionHasTheWordsAndTheOwnersChoiceStays)
{
    const Ordering& ordering = GetParam();
    QTemporaryDir folder;
    ASSERT_EQ(sendThrough(backend.port(), requestSlug.toStdString(), "talk.webm", browserRecordingOf(folder.path(), 0)),
              201);
    asSent = row();
    id = asSent[u"id"_s].toString();
    ASSERT_FALSE(id.isEmpty());
    ASSERT_FALSE(asSent[u"data"_s].toObject().contains(u"versions"_s)) << "the MP4 waited for the test";

    for (const Step step : ordering.steps) {
        SCOPED_TRACE(int(step));
        ASSERT_NO_FATAL_FAILURE(run(step));
    }
    // Whatever is left: the MP4, what the computer has to say, and the account's row read back.
    ASSERT_NO_FATAL_FAILURE(run(Step::Mp4Lands));
    ASSERT_NO_FATAL_FAILURE(run(Step::Pushed));
    ASSERT_NO_FATAL_FAILURE(run(Step::Pull));

    const QJsonObject stored = row();
    const QJsonObject data = stored[u"data"_s].toObject();
    const QJsonArray versions = versionsOf(data);
    QJsonObject mp4;
    for (const QJsonValue version : versions) {
        if (version[u"file"_s].toString() == u"v-"_s + version[u"id"_s].toString().toLower() + u".mp4"_s)
            mp4 = version.toObject();
    }
    ASSERT_FALSE(mp4.isEmpty()) << "the MP4 is a version of the item";
    EXPECT_EQ(versions.first()[u"id"_s].toString(), id);
    EXPECT_EQ(versions.first()[u"file"_s].toString(), u"file.webm"_s);
    EXPECT_EQ(mp4[u"name"_s].toString(), u"talk.mp4"_s) << "named after the file as sent";
    EXPECT_TRUE(stored[u"files"_s].toArray().contains(mp4[u"file"_s]));
    EXPECT_TRUE(stored[u"r2_files"_s].toArray().contains(mp4[u"file"_s]));
    EXPECT_EQ(mp4[u"transcript"_s].toArray(), wordsJson(sentWords)) << "the MP4 has the words of the file as sent only";
    EXPECT_EQ(versions.first()[u"transcript"_s].toArray(), wordsJson(sentWords));

    const QJsonObject current = currentOf(data);
    const QString expected = ordering.current == Current::Webm ? id : ordering.current == Current::Mp4 ? mp4[u"id"_s].toString() : retake;
    EXPECT_EQ(current[u"id"_s].toString(), expected) << "the current version";
    const QString name = ordering.current == Current::Retake ? u"retake"_s : u"talk"_s;
    EXPECT_EQ(QFileInfo(current[u"name"_s].toString()).completeBaseName(), name);
    EXPECT_EQ(current[u"transcript"_s].toArray(), wordsJson(ordering.current == Current::Retake ? retakeWords : sentWords))
        << "the current version's words";
    if (ordering.current != Current::Retake) {
        EXPECT_EQ(QFileInfo(data[u"path"_s].toString()).suffix(), QFileInfo(current[u"name"_s].toString()).suffix())
            << "the path is the current version's";
    }

    // The owner's computer shows the same.
    const std::optional<MediaRecord> here = computer->library->record(id);
    ASSERT_TRUE(here);
    EXPECT_EQ(here->current().id, expected);
    EXPECT_EQ(here->current().transcript, ordering.current == Current::Retake ? retakeWords : sentWords);
    EXPECT_EQ(here->name(), name);
    EXPECT_FALSE(computer->library->transcriptFailed().contains(id));

    // And so does the share page: its title is the name given, never a version's id.
    const Result<QUrl> link = runToCompletion(computer->engine->link(SyncKind::Recording, id));
    ASSERT_TRUE(link.ok()) << link.error().detail.toStdString();
    const HttpReply page = http.get(link.value().path().toStdString(), {});
    ASSERT_EQ(page.status, 200);
    const QString html = QString::fromStdString(page.body);
    const QRegularExpressionMatch title = QRegularExpression(u"<title>(.*)</title>"_s).match(html);
    ASSERT_TRUE(title.hasMatch());
    EXPECT_EQ(title.captured(1), name);
    for (const QJsonValue version : versions)
        EXPECT_FALSE(html.contains(version[u"id"_s].toString(), Qt::CaseInsensitive)) << "no version id on the page";
    EXPECT_TRUE(html.contains((ordering.current == Current::Retake ? retakeWords : sentWords).first().text))
        << "the page shows the current version's words";
}

INSTANTIATE_TEST_SUITE_P(Orderings, OneCurrentVersion, ::testing::ValuesIn(orderings),
                         [](const ::testing::TestParamInfo<Ordering>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvane::test
