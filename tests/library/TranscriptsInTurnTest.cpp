// Transcriptions wait their turn: a few at a time, the owner's own first, then one per request link in
// rotation; one that ran out of time is tried again after a pause on the library's clock; after a start,
// a received recording whose try failed says so, and one nobody tried takes its turn.
#include "LibraryFixture.h"

#include "foundation/Json.h"
#include "library/MediaPaths.h"
#include "library/TranscriptionQueue.h"

#include <QFuture>
#include <QJsonArray>
#include <QPromise>
#include <QTest>

#include <QCoroFuture>

#include <gtest/gtest.h>

#include <map>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

using TurnLines = Result<QList<TranscriptLine>>;

QCoro::Task<TurnLines> turnAnswerWhenReady(QFuture<TurnLines> answer)
{
    co_return co_await answer;
}

const QList<TranscriptLine> turnSpoken{TranscriptLine{0.0, u"a message left through the link for you"_s}};

TEST(TranscriptsInTurn, TheQueueTakesTheOwnersFirstThenOneOfEachLinkInTurn)
{
    ManualClock clock;
    QObject context;
    QStringList started;
    TranscriptionQueue queue(clock, &context, [&](const QString& id) { started << id; },
                             TranscriptionQueue::Limits{1, 3, std::chrono::seconds(10)});
    for (const QString& id : {u"B1"_s, u"B2"_s, u"B3"_s, u"B4"_s, u"B5"_s})
        queue.add(id, u"flood"_s);
    queue.add(u"A1"_s, u"visit"_s);
    queue.add(u"own1"_s, QString());
    queue.add(u"B6"_s, u"flood"_s);
    queue.add(u"A2"_s, u"visit"_s);
    queue.add(u"A1"_s, u"visit"_s);  // already in line: stays where it is
    while (!started.isEmpty() && queue.runningCount() > 0) {
        const qsizetype before = started.size();
        EXPECT_FALSE(queue.finished(started.last(), false));
        if (started.size() == before)
            break;
    }
    EXPECT_EQ(started, (QStringList{u"B1"_s, u"own1"_s, u"B2"_s, u"A1"_s, u"B3"_s, u"A2"_s, u"B4"_s, u"B5"_s, u"B6"_s}));
    EXPECT_FALSE(queue.contains(u"B6"_s));
}

TEST(TranscriptsInTurn, OneOutOfTimeIsTriedAgainAfterADoublingPauseABoundedNumberOfTimes)
{
    ManualClock clock;
    QObject context;
    QStringList started;
    TranscriptionQueue queue(clock, &context, [&](const QString& id) { started << id; },
                             TranscriptionQueue::Limits{1, 2, std::chrono::seconds(10)});
    queue.add(u"slow"_s, u"visit"_s);
    queue.add(u"next"_s, u"visit"_s);
    ASSERT_EQ(started, QStringList{u"slow"_s});

    EXPECT_TRUE(queue.finished(u"slow"_s, true));
    EXPECT_TRUE(queue.contains(u"slow"_s)) << "it pauses, still in line";
    EXPECT_EQ(started.last(), u"next"_s) << "the pause holds no one back";
    EXPECT_FALSE(queue.finished(u"next"_s, false));
    clock.advance(std::chrono::milliseconds(9999));
    EXPECT_EQ(started.size(), 2);
    clock.advance(std::chrono::milliseconds(1));
    ASSERT_EQ(started.size(), 3);
    EXPECT_EQ(started.last(), u"slow"_s);

    EXPECT_TRUE(queue.finished(u"slow"_s, true));
    clock.advance(std::chrono::milliseconds(19999));
    EXPECT_EQ(started.size(), 3) << "the second pause is twice the first";
    clock.advance(std::chrono::milliseconds(1));
    ASSERT_EQ(started.size(), 4);

    EXPECT_FALSE(queue.finished(u"slow"_s, true)) << "two retries were all it had";
    EXPECT_FALSE(queue.contains(u"slow"_s));
    clock.advance(std::chrono::hours(1));
    EXPECT_EQ(started.size(), 4);

    // A new ask starts with its tries afresh.
    queue.add(u"slow"_s, u"visit"_s);
    EXPECT_TRUE(queue.finished(u"slow"_s, true));
}

// A recordings library whose transcriber answers each file when the test says.
class TranscriptsInTurnLibrary : public LibraryFixture {
protected:
    ~TranscriptsInTurnLibrary() override { answerAllLeft(); }

    // Runs still awaited end (their library is gone by now).
    void answerAllLeft()
    {
        for (auto& [path, promise] : pending) {
            promise->addResult(Error{ErrorCode::Cancelled, u"ended with the test"_s});
            promise->finish();
        }
        pending.clear();
    }

    std::unique_ptr<MediaLibrary> openTurnLibrary()
    {
        defaults.set(u"recording.summarize"_s, false);
        MediaLibraryServices services{defaults, workspace, clock, sync};
        services.transcribe = [this](QString path) {
            asked.append(path);
            auto promise = std::make_shared<QPromise<TurnLines>>();
            promise->start();
            pending[path] = promise;
            return turnAnswerWhenReady(promise->future());
        };
        return std::make_unique<MediaLibrary>(MediaKind::Recording, services);
    }

    // A recording sent through the link, pulled as the engine would.
    MediaRecord arrive(MediaLibrary& library, const QString& link)
    {
        MediaRecord record;
        record.id = json::newIdentifier();
        record.date = QDateTime(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC);
        record.path = record.id + u".mp4"_s;
        record.request = link;
        sync.putInCloud(SyncKind::Recording, record.id, record.current().file, "movie");
        library.applyRemote(record.id, json::encode(record.toJson(), json::Format::Compact));
        return *library.record(record.id);
    }

    // Waits for the fetches to land in asks.
    void settle(qsizetype asks)
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return asked.size() >= asks; }, 10000)) << asked.size() << " of " << asks;
        QTest::qWait(20);
        EXPECT_EQ(asked.size(), asks) << "no more than the running ones are asked";
    }

    void answer(const MediaRecord& record, const TurnLines& result)
    {
        const auto found = std::find_if(pending.begin(), pending.end(),
                                        [&](const auto& each) { return isFileOf(each.first, record); });
        ASSERT_NE(found, pending.end()) << "not asked: " << record.id.toStdString();
        const std::shared_ptr<QPromise<TurnLines>> promise = found->second;
        pending.erase(found);
        promise->addResult(result);
        promise->finish();
    }

    // Its own file, or the one fetched for it into the cache.
    static bool isFileOf(const QString& path, const MediaRecord& record)
    {
        return path == record.path || path.contains(record.id);
    }

    bool askedFor(const MediaRecord& record) const
    {
        return std::any_of(asked.begin(), asked.end(), [&](const QString& path) { return isFileOf(path, record); });
    }

    QStringList asked;
    std::map<QString, std::shared_ptr<QPromise<TurnLines>>> pending;
};

TEST_F(TranscriptsInTurnLibrary, AVisitorsRecordingGoesBetweenAFloodsAndTheOwnersBeforeBoth)
{
    auto library = openTurnLibrary();
    const int limit = 2;
    std::vector<MediaRecord> flood;
    for (int each = 0; each < 40; ++each)
        flood.push_back(arrive(*library, u"flood1"_s));
    const MediaRecord visitor = arrive(*library, u"visit1"_s);
    EXPECT_TRUE(library->transcribing().contains(visitor.id)) << "waiting in line shows as transcribing";
    settle(limit);
    EXPECT_FALSE(askedFor(visitor));

    // The flood's lane had the first turn, the visitor's link the next: it waits for one flood run only.
    answer(flood.at(0), turnSpoken);
    settle(limit + 1);
    EXPECT_FALSE(askedFor(visitor));
    answer(flood.at(1), turnSpoken);
    ASSERT_TRUE(QTest::qWaitFor([&] { return askedFor(visitor); }, 10000));
    settle(limit + 2);

    // The owner's own recording goes before everyone waiting.
    const MediaRecord own = *library->add(makeFile(u"Rec/own.mp4"_s), true);
    library->finishProcessing(own.id);
    EXPECT_TRUE(library->transcribing().contains(own.id));
    answer(flood.at(2), turnSpoken);
    ASSERT_TRUE(QTest::qWaitFor([&] { return askedFor(own); }, 10000));
    settle(limit + 3);

    // A queued transcription's time starts with its run: however long it waited, it is not failed.
    clock.advance(std::chrono::minutes(10));
    answer(visitor, turnSpoken);
    answer(own, turnSpoken);
    ASSERT_TRUE(QTest::qWaitFor([&] { return library->record(visitor.id)->current().transcript.has_value(); }, 10000));
    settle(limit + 5);
    EXPECT_TRUE(library->transcriptFailed().isEmpty());
    EXPECT_EQ(library->transcribing().size(), 37);
}

TEST_F(TranscriptsInTurnLibrary, ARunOutOfTimeIsTriedAgainOnItsOwnAndAFailureOfAnotherKindIsNot)
{
    auto library = openTurnLibrary();
    const MediaRecord visitor = arrive(*library, u"visit1"_s);
    settle(1);
    answer(visitor, Error{ErrorCode::Timeout, u"Operation canceled"_s});
    QTest::qWait(20);
    EXPECT_TRUE(library->transcribing().contains(visitor.id)) << "it waits for another try";
    EXPECT_FALSE(library->transcriptFailed().contains(visitor.id));
    clock.advance(TranscriptionQueue::Limits{}.firstPause);
    settle(2);
    answer(visitor, turnSpoken);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !library->transcribing().contains(visitor.id); }, 10000));
    EXPECT_EQ(library->record(visitor.id)->current().transcript, turnSpoken);
    EXPECT_FALSE(library->transcriptFailed().contains(visitor.id));

    // Out of time on every try: failed after the last, with nothing more asked.
    const MediaRecord hopeless = arrive(*library, u"visit2"_s);
    const int tries = 1 + TranscriptionQueue::Limits{}.retries;
    for (int attempt = 1; attempt <= tries; ++attempt) {
        settle(2 + attempt);
        answer(hopeless, Error{ErrorCode::Cancelled, u"request dropped"_s});
        QTest::qWait(20);
        clock.advance(std::chrono::minutes(30));
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return library->transcriptFailed().contains(hopeless.id); }, 10000));
    EXPECT_FALSE(library->transcribing().contains(hopeless.id));
    settle(2 + tries);

    // A refused file is not a matter of time.
    const MediaRecord refused = arrive(*library, u"visit3"_s);
    settle(3 + tries);
    answer(refused, Error{ErrorCode::BadReply, u"HTTP 400"_s});
    ASSERT_TRUE(QTest::qWaitFor([&] { return library->transcriptFailed().contains(refused.id); }, 10000));
    clock.advance(std::chrono::minutes(30));
    settle(3 + tries);
}

// After a start: a received recording is failed only when its last try failed; one nobody tried, or
// whose turn a quit cut short, is transcribed in its turn once the engine has started for the account.
class UntriedIsNotFailed : public TranscriptsInTurnLibrary {
protected:
    // What the engine does once it has started for the account and pulled.
    static void engineStarted(MediaLibrary& library)
    {
        for (const QString& id : library.syncIDs())
            library.didUpload(id);
    }
};

TEST_F(UntriedIsNotFailed, OneCutShortByAQuitIsTriedOnceTheEngineStartsAndOneThatFailedSaysSo)
{
    MediaRecord waiting;
    MediaRecord refused;
    MediaRecord done;
    {
        auto library = openTurnLibrary();
        waiting = arrive(*library, u"visit1"_s);
        refused = arrive(*library, u"visit2"_s);
        done = arrive(*library, u"visit3"_s);
        settle(2);
        answer(refused, Error{ErrorCode::BadReply, u"HTTP 400"_s});
        ASSERT_TRUE(QTest::qWaitFor([&] { return library->transcriptFailed().contains(refused.id); }, 10000));
        settle(3);
        answer(done, turnSpoken);
        ASSERT_TRUE(QTest::qWaitFor([&] { return library->record(done.id)->current().transcript.has_value(); }, 10000));
        library->waitUntilWritten();
    }  // quit while the first visitor's recording was still being transcribed
    answerAllLeft();
    asked.clear();

    auto library = openTurnLibrary();
    EXPECT_EQ(library->transcriptFailed(), QSet<QString>{refused.id}) << "only what failed says so";
    EXPECT_TRUE(library->transcribing().isEmpty()) << "nothing is tried before the engine has started";
    engineStarted(*library);
    EXPECT_EQ(library->transcribing(), QSet<QString>{waiting.id});
    settle(1);
    EXPECT_TRUE(askedFor(waiting));
    answer(waiting, turnSpoken);
    ASSERT_TRUE(QTest::qWaitFor([&] { return library->record(waiting.id)->current().transcript.has_value(); }, 10000));
    engineStarted(*library);
    settle(1);

    // The failed one's Transcribe gets it, and then it is failed no more, also after a start.
    library->transcribe(refused.id);
    EXPECT_FALSE(library->transcriptFailed().contains(refused.id));
    settle(2);
    answer(refused, turnSpoken);
    ASSERT_TRUE(QTest::qWaitFor([&] { return library->record(refused.id)->current().transcript.has_value(); }, 10000));
    library->waitUntilWritten();
    library.reset();
    EXPECT_TRUE(openTurnLibrary()->transcriptFailed().isEmpty());
}

TEST_F(UntriedIsNotFailed, NoneWhoseWebmHoldsTheWordsIsFailedOrTranscribedAgain)
{
    // Left by a run that wrote the words on the WebM only, while the MP4 pulled meanwhile was current.
    MediaRecord both;
    both.id = json::newIdentifier();
    both.date = QDateTime(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC);
    both.request = u"visit1"_s;
    MediaVersion sent{both.id, both.date, u"file.webm"_s, u"talk.webm"_s, {}, {}, turnSpoken, {}, {}, {}};
    const QString mp4 = json::newIdentifier();
    MediaVersion rewrite{mp4, both.date, u"v-"_s + mp4.toLower() + u".mp4"_s, u"talk.mp4"_s, 2.0, true, {}, {}, {}, {}};
    both.versions = QList<MediaVersion>{sent, rewrite};
    both.currentVersion = mp4;
    both.path = u"talk.mp4"_s;
    ASSERT_TRUE(writeFileAtomically(MediaPaths::indexPath(MediaKind::Recording),
                                    json::encode(QJsonArray{both.toJson()}, json::Format::Compact))
                    .ok());

    auto library = openTurnLibrary();
    EXPECT_FALSE(library->transcriptFailed().contains(both.id));
    ASSERT_TRUE(library->record(both.id));
    EXPECT_EQ(library->record(both.id)->current().transcript, turnSpoken) << "the MP4 shows the words";
    EXPECT_TRUE(sync.reportedIds(SyncKind::Recording).contains(both.id)) << "and the account hears of them";
    engineStarted(*library);
    EXPECT_TRUE(library->transcribing().isEmpty()) << "made once, not twice";
    EXPECT_TRUE(asked.isEmpty());
}

TEST_F(UntriedIsNotFailed, WithTranscriptionOffNothingIsPromisedOrTried)
{
    defaults.set(u"recording.transcribe"_s, false);
    MediaRecord pulled;
    {
        auto library = openTurnLibrary();
        pulled = arrive(*library, u"visit1"_s);
        library->waitUntilWritten();
    }
    auto library = openTurnLibrary();
    EXPECT_TRUE(library->transcriptFailed().isEmpty());
    engineStarted(*library);
    EXPECT_TRUE(library->transcribing().isEmpty());
    EXPECT_TRUE(asked.isEmpty());
}

// A received recording is one recording in two containers, the WebM sent and the MP4 the backend made
// of it: the words made of one are the other's too, whichever is current when they land.
class WordsFollowTheRecording : public TranscriptsInTurnLibrary {
protected:
    // A browser's WebM sent through the link, pulled as the engine would.
    MediaRecord arriveAsSent(MediaLibrary& library)
    {
        MediaRecord record;
        record.id = json::newIdentifier();
        record.date = QDateTime(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC);
        record.path = u"talk.webm"_s;
        record.request = u"visit1"_s;
        sync.putInCloud(SyncKind::Recording, record.id, record.current().file, "webm");
        library.applyRemote(record.id, json::encode(record.toJson(), json::Format::Compact));
        return *library.record(record.id);
    }

    // The row once the backend added the MP4 of the file as sent, named after its own id, as current.
    MediaRecord withMp4(MediaRecord record)
    {
        const QString mp4 = json::newIdentifier();
        MediaVersion sent = record.allVersions().first();
        MediaVersion rewrite{mp4, record.date, u"v-"_s + mp4.toLower() + u".mp4"_s, u"talk.mp4"_s, 2.0, true,
                             sent.transcript, {}, {}, {}};
        record.versions = QList<MediaVersion>{sent, rewrite};
        record.currentVersion = mp4;
        record.path = u"talk.mp4"_s;
        record.seconds = 2.0;
        record.hasAudio = true;
        sync.putInCloud(SyncKind::Recording, record.id, rewrite.file, "mp4");
        return record;
    }
};

TEST_F(WordsFollowTheRecording, TheWordsOfTheWebmReachTheMp4PulledWhileItWasTranscribed)
{
    auto library = openTurnLibrary();
    const MediaRecord sent = arriveAsSent(*library);
    settle(1);
    const MediaRecord pulled = withMp4(sent);
    library->applyRemote(sent.id, json::encode(pulled.toJson(), json::Format::Compact));
    ASSERT_EQ(library->record(sent.id)->current().id, pulled.currentVersion);
    sync.reports.clear();

    answer(sent, turnSpoken);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !library->transcribing().contains(sent.id); }, 10000));
    const MediaRecord now = *library->record(sent.id);
    ASSERT_EQ(now.versions->size(), 2);
    EXPECT_EQ(now.current().id, pulled.currentVersion) << "the MP4 stays current";
    EXPECT_EQ(now.current().transcript, turnSpoken) << "and shows the words";
    EXPECT_EQ(now.versions->first().transcript, turnSpoken) << "the version the run started on has them too";
    EXPECT_FALSE(library->transcriptFailed().contains(sent.id));
    EXPECT_TRUE(sync.reportedIds(SyncKind::Recording).contains(sent.id));

    // Nothing asks for them again: not a start, not the row's status.
    library->waitUntilWritten();
    library.reset();
    library = openTurnLibrary();
    EXPECT_FALSE(library->transcriptFailed().contains(sent.id));
    for (const QString& id : library->syncIDs())
        library->didUpload(id);
    EXPECT_TRUE(library->transcribing().isEmpty());
    EXPECT_EQ(asked.size(), 1);
}

TEST_F(WordsFollowTheRecording, AnMp4PulledWhileTheWebmCameIsTranscribedInsteadAndNothingFails)
{
    sync.holdFetches = true;
    auto library = openTurnLibrary();
    const MediaRecord sent = arriveAsSent(*library);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sync.heldFetches() == 1; }, 10000)) << "the WebM is being fetched";
    const MediaRecord pulled = withMp4(sent);
    library->applyRemote(sent.id, json::encode(pulled.toJson(), json::Format::Compact));
    sync.holdFetches = false;
    sync.releaseFetches();

    settle(1);
    EXPECT_TRUE(asked.first().endsWith(u"talk.mp4"_s)) << asked.first().toStdString();
    answer(sent, turnSpoken);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !library->transcribing().contains(sent.id); }, 10000));
    EXPECT_FALSE(library->transcriptFailed().contains(sent.id)) << "nothing failed: the file current now was transcribed";
    const MediaRecord now = *library->record(sent.id);
    EXPECT_EQ(now.current().transcript, turnSpoken);
    EXPECT_EQ(now.versions->first().transcript, turnSpoken);
}

TEST_F(WordsFollowTheRecording, AVersionTheOwnerMadeKeepsItsOwnWords)
{
    auto library = openTurnLibrary();
    MediaRecord sent = arriveAsSent(*library);
    settle(1);
    answer(sent, turnSpoken);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !library->transcribing().contains(sent.id); }, 10000));

    // A retake of the owner's is another recording: it gets no words of the one sent.
    const MediaRecord mp4 = withMp4(*library->record(sent.id));
    MediaRecord retaken = mp4;
    const QString retake = json::newIdentifier();
    retaken.versions->append(
        MediaVersion{retake, mp4.date, u"v-"_s + json::newIdentifier().toLower() + u".mp4"_s, u"retake.mp4"_s, 3.0, true, {}, {}, {}, {}});
    retaken.currentVersion = retake;
    retaken.path = u"retake.mp4"_s;
    library->applyRemote(sent.id, json::encode(retaken.toJson(), json::Format::Compact));
    const MediaRecord now = *library->record(sent.id);
    EXPECT_EQ(now.current().id, retake);
    EXPECT_FALSE(now.current().transcript.has_value());
    EXPECT_EQ(now.versions->at(1).transcript, turnSpoken);
}

TEST_F(TranscriptsInTurnLibrary, ATranscriptFromAnotherComputerClearsTheFailure)
{
    auto library = openTurnLibrary();
    MediaRecord visitor = arrive(*library, u"visit1"_s);
    settle(1);
    answer(visitor, Error{ErrorCode::BadReply, u"HTTP 400"_s});
    ASSERT_TRUE(QTest::qWaitFor([&] { return library->transcriptFailed().contains(visitor.id); }, 10000));
    MediaVersion current = visitor.current();
    current.transcript = turnSpoken;
    visitor.versions = QList<MediaVersion>{current};
    library->applyRemote(visitor.id, json::encode(visitor.toJson(), json::Format::Compact));
    EXPECT_FALSE(library->transcriptFailed().contains(visitor.id));
}

}  // namespace
}  // namespace corvane::test
