// The transcript of a recording, with a transcriber the test answers for.
#include "LibraryFixture.h"

#include "foundation/Json.h"
#include "library/MediaPaths.h"
#include "stores/FakeRecordTitler.h"
#include "stores/IdeaStore.h"

#include <QFuture>
#include <QPromise>
#include <QTest>

#include <QCoroFuture>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

using Lines = Result<QList<TranscriptLine>>;

// The future is taken by value, so it lives in the coroutine's frame while the task is suspended.
// The task resumes once the matching promise in answers is finished, which is how a test decides
// when a transcription ends.
QCoro::Task<Lines> answerWhenReady(QFuture<Lines> answer)
{
    co_return co_await answer;
}

// Unlike answerWhenReady(), this task has nothing to wait for. The result is copied in when the
// call is made, so changing summaryAnswer afterwards affects later summaries only.
QCoro::Task<Result<Summarizer::RecordingSummary>> summaryOf(Result<Summarizer::RecordingSummary> result)
{
    co_return result;
}

// Cuts the text at spaces into two lines, the first three words at 0.0 and the rest at 2.5. "one
// two three four five" becomes "one two three" and "four five". A tab is no cut, so "one two
// three\tfour five six" becomes "one two three\tfour" and "five six".
QList<TranscriptLine> lines(const QString& text)
{
    return {TranscriptLine{0.0, text.section(u' ', 0, 2)}, TranscriptLine{2.5, text.section(u' ', 3)}};
}

class MediaProcessing : public LibraryFixture {
protected:
    // The lambdas capture this, so the library must be destroyed before the fixture; the tests
    // hold it in a local variable. Two libraries opened in one test share asked, answers and
    // summaries.
    std::unique_ptr<MediaLibrary> openWithTranscriber(MediaKind kind)
    {
        MediaLibraryServices services{defaults, workspace, clock, sync};
        services.transcribe = [this](QString path) {
            asked.append(path);
            // The promise is started but left unfinished, so the run stays under way until a test
            // answers. asked and answers grow together, so the path and the promise of a run have
            // the same position.
            answers.emplace_back(std::make_unique<QPromise<Lines>>());
            answers.back()->start();
            return answerWhenReady(answers.back()->future());
        };
        // The answer is read from summaryAnswer at the moment of the call, so a test can change it
        // between two summaries. The second argument is ignored.
        services.summarize = [this](QString title, std::optional<QString>, QList<TranscriptLine> transcript) {
            summaries.append({title, transcript});
            return summaryOf(summaryAnswer);
        };
        services.titler = &titler;
        return std::make_unique<MediaLibrary>(kind, services);
    }

    // Answers the newest run only. With several runs open, a test has to finish the promises
    // itself. The assertion returns from this helper alone, so the calling test carries on after
    // it fails.
    void answer(const Lines& result)
    {
        ASSERT_FALSE(answers.empty());
        // The result has to be added before finish(), because a finished promise takes no more
        // results.
        answers.back()->addResult(result);
        answers.back()->finish();
    }

    QStringList asked;
    std::vector<std::unique_ptr<QPromise<Lines>>> answers;
    struct Summary {
        QString title;
        QList<TranscriptLine> transcript;
    };
    QList<Summary> summaries;
    // By default a summary succeeds with a text and two empty members. Assigning an Error here
    // makes the following summaries fail.
    Result<Summarizer::RecordingSummary> summaryAnswer{Summarizer::RecordingSummary{u"**Resumo**"_s, {}, {}}};
    FakeRecordTitler titler;
};

TEST_F(MediaProcessing, FewerThanSixWordsAreNoTranscript)
{
    // The direct calls to transcribe() below are expected to run even with this setting off.
    defaults.set(u"recording.transcribe"_s, false);
    auto library = openWithTranscriber(MediaKind::Recording);
    // The second text holds six words only if the tab separates words too; split at spaces alone
    // it would have five. The pair sits on both sides of the limit.
    const struct {
        QString text;
        bool kept;
    } cases[] = {{u"one two three four five"_s, false}, {u"one two three\tfour five six"_s, true}};
    for (const auto& [text, kept] : cases) {
        SCOPED_TRACE(text.toStdString());
        const MediaRecord record = *library->add(makeFile(u"Rec/"_s + json::newIdentifier() + u".mp4"_s), false);
        // Adding the record may have left reports of its own. Clearing them ties the report
        // checked at the end of the loop to the transcription.
        sync.reports.clear();
        library->transcribe(record.id);
        library->transcribe(record.id);  // already running: starts nothing
        ASSERT_EQ(asked.size(), answers.size());
        EXPECT_TRUE(library->transcribing().contains(record.id));
        answer(lines(text));
        // qWaitFor() runs the event loop, which lets the suspended task resume. It waits for the
        // end of the run rather than for a transcript, since the short text ends without any
        // lines.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !library->transcribing().contains(record.id); }, 10000));
        const MediaRecord stored = *library->record(record.id);
        ASSERT_TRUE(stored.versions);
        ASSERT_EQ(stored.versions->size(), 1);
        EXPECT_EQ(stored.versions->first().id, record.id);
        // Too few words are stored as an empty transcript, not as an absent one, so the version
        // still shows that it has been transcribed.
        EXPECT_EQ(stored.versions->first().transcript, kept ? lines(text) : QList<TranscriptLine>{});
        EXPECT_EQ(sync.reportedIds(SyncKind::Recording).first(), record.id);
    }
    EXPECT_EQ(summaries.size(), 1) << "five words start no summary";
    EXPECT_EQ(titler.requests.size(), 1u) << "five words start no title";
}

TEST_F(MediaProcessing, ATranscriptStartsSummaryAndTitleAndATypedTitleWins)
{
    titler.formatterSetting = u"off"_s;
    auto library = openWithTranscriber(MediaKind::Recording);
    const MediaRecord typed = *library->add(makeFile(u"Rec/Weekly call.mp4"_s), false);
    const MediaRecord untitled = *library->add(makeFile(u"Rec/b.mp4"_s), false);
    const QString spoken = u"we agreed to ship the release on friday"_s;
    // Each run is answered before the next one starts, so answer(), which takes the newest
    // promise, always reaches the record of this round.
    for (const MediaRecord& record : {typed, untitled}) {
        library->transcribe(record.id);
        answer(lines(spoken));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !library->transcribing().contains(record.id); }, 10000));
    }
    ASSERT_EQ(summaries.size(), 2);
    // The record has no title yet, so the summarizer is given the name taken from "Weekly
    // call.mp4".
    EXPECT_EQ(summaries.first().title, u"Weekly call"_s);
    EXPECT_EQ(summaries.first().transcript, lines(spoken));
    const MediaVersion summarised = library->record(typed.id)->current();
    EXPECT_EQ(summarised.summary, u"**Resumo**"_s);
    EXPECT_FALSE(summarised.chapters) << "no chapters are stored absent";
    EXPECT_EQ(summarised.todos, QStringList{}) << "no to-dos stay an empty list";

    ASSERT_EQ(titler.requests.size(), 2u);
    // The title is asked for with the transcript's lines joined by one space: "we agreed to" and
    // "ship the release on friday" become the whole sentence again.
    EXPECT_EQ(titler.requests.front().input, spoken.section(u' ', 0, 2) + u' ' + spoken.section(u' ', 3));
    EXPECT_EQ(titler.requests.front().formatter, u"qwenGroq"_s);
    EXPECT_EQ(titler.requests.front().prompt, IdeaStore::titlePrompt);
    EXPECT_EQ(titler.requests.front().deadline, std::chrono::seconds(15));
    // The title is typed while both requests are still open, so the answer for this record arrives
    // after the edit and must not replace it.
    library->edit(typed.id, u"Typed by hand"_s, QString());
    titler.answer(u"Release on Friday"_s);
    titler.answer(u"Shipping plan"_s);
    // The wait is for the record answered second, so the first answer has been given as well when
    // the typed title is checked.
    ASSERT_TRUE(QTest::qWaitFor([&] { return library->record(untitled.id)->title.has_value(); }, 10000));
    EXPECT_EQ(library->record(untitled.id)->title, u"Shipping plan"_s);
    EXPECT_EQ(library->record(typed.id)->title, u"Typed by hand"_s);

    summaryAnswer = Error{ErrorCode::Server, u"model down"_s};
    library->summarize(untitled.id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return library->summaryFailed().contains(untitled.id); }, 10000));
    EXPECT_EQ(library->record(untitled.id)->current().summary, u"**Resumo**"_s) << "an earlier summary stays";
}

TEST_F(MediaProcessing, AFailureIsMarkedAndARetryClearsItAtOnce)
{
    auto library = openWithTranscriber(MediaKind::Recording);
    const MediaRecord record = *library->add(makeFile(u"Rec/a.mp4"_s), false);
    library->transcribe(record.id);
    answer(Error{ErrorCode::Network, u"offline"_s});
    ASSERT_TRUE(QTest::qWaitFor([&] { return library->transcriptFailed().contains(record.id); }, 10000));
    EXPECT_FALSE(library->transcribing().contains(record.id));
    // After a failure the transcript stays absent, unlike the empty list stored for a recording
    // with too few words. The two states must remain distinct.
    EXPECT_FALSE(library->record(record.id)->current().transcript);

    library->transcribe(record.id);
    // Checked before the event loop runs again, so transcribe() itself has to clear the mark, not
    // the answer that comes later.
    EXPECT_FALSE(library->transcriptFailed().contains(record.id));
    answer(lines(u"now it is heard clearly enough"_s));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !library->transcribing().contains(record.id); }, 10000));
    EXPECT_FALSE(library->transcriptFailed().contains(record.id));

    // A file that cannot be had fails the run without asking the transcriber.
    const MediaRecord gone = *library->add(makeFile(u"Rec/gone.mp4"_s), false);
    // The file is removed only after the record has been added, so the library knows the recording
    // but finds nothing at its path.
    ASSERT_TRUE(QFile::remove(gone.path));
    const qsizetype before = asked.size();
    library->transcribe(gone.id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return library->transcriptFailed().contains(gone.id); }, 10000));
    EXPECT_EQ(asked.size(), before);
}

TEST_F(MediaProcessing, TheResultLandsOnTheVersionCurrentAtTheStart)
{
    auto library = openWithTranscriber(MediaKind::Recording);
    const MediaRecord record = *library->add(makeFile(u"Rec/a.mp4"_s), false);
    library->transcribe(record.id);
    // The new version becomes current while the first take's answer is still open. A result
    // written to whatever is current at the end would land on the wrong take.
    library->addVersion(record.id, makeFile(u"Rec/take2.mp4"_s));
    library->finishProcessing(record.id);  // asks again, but a run is under way
    answer(lines(u"words of the first take only"_s));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !library->transcribing().contains(record.id); }, 10000));
    const MediaRecord stored = *library->record(record.id);
    EXPECT_EQ(stored.allVersions().first().transcript, lines(u"words of the first take only"_s));
    EXPECT_FALSE(stored.current().transcript);
    // One request in total shows that finishProcessing() neither started a second run nor queued
    // one for after the first.
    EXPECT_EQ(asked.size(), 1);
}

TEST_F(MediaProcessing, RecordingsSentThroughARequestLinkAreTranscribedOnArrival)
{
    auto recordings = openWithTranscriber(MediaKind::Recording);
    auto screenshots = openWithTranscriber(MediaKind::Screenshot);
    // Builds a record as another device would send it. The path is a bare file name, so the movie
    // itself has to come from the cloud.
    const auto pulled = [&](const QString& name, bool request, bool transcript) {
        MediaRecord record;
        record.id = json::newIdentifier();
        record.date = QDateTime(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC);
        record.path = name;
        if (request)
            record.request = json::newIdentifier();
        if (transcript) {
            // With no versions listed, current() derives one from the record's path, so the path
            // must be set first. The empty transcript added to it still counts as having one.
            MediaVersion first = record.current();
            first.transcript = QList<TranscriptLine>{};
            record.versions = QList<MediaVersion>{first};
        }
        return record;
    };
    const struct {
        const char* what;
        MediaRecord record;
        MediaLibrary* library;
        bool transcribed;
    } cases[] = {
        {"request and movie", pulled(u"sent.MP4"_s, true, false), recordings.get(), true},
        {"request and a browser's WebM", pulled(u"sent.webm"_s, true, false), recordings.get(), true},
        {"no request", pulled(u"own.mp4"_s, false, false), recordings.get(), false},
        {"sound only", pulled(u"sent.m4a"_s, true, false), recordings.get(), false},
        {"has a transcript", pulled(u"done.mp4"_s, true, true), recordings.get(), false},
        {"a screenshot", pulled(u"sent.mp4"_s, true, false), screenshots.get(), false},
    };
    for (const auto& [what, record, library, transcribed] : cases) {
        SCOPED_TRACE(what);
        // The movie is put in the cloud before the record arrives, because applying the record may
        // at once start a run that fetches it.
        sync.putInCloud(library->syncKind(), record.id, record.current().file, "movie");
        library->applyRemote(record.id, json::encode(record.toJson(), json::Format::Compact));
        ASSERT_TRUE(library->record(record.id));
        // Checked without waiting: a run has to be marked as under way before its movie has been
        // fetched.
        EXPECT_EQ(library->transcribing().contains(record.id), transcribed);
    }
    // Two of the six cases ask the transcriber. The request comes only after the fetch, so it
    // needs a wait although the mark above did not.
    ASSERT_TRUE(QTest::qWaitFor([&] { return asked.size() == 2; }, 10000));
    for (const QString& path : asked)
        EXPECT_TRUE(MediaPaths::isInside(path, MediaPaths::cacheFolder(MediaKind::Recording))) << path.toStdString();
    // Both runs are open at the same time, so each promise is finished here instead of through
    // answer(), which would reach just the last.
    for (const auto& pending : answers) {
        pending->addResult(lines(u"a message left through the link"_s));
        pending->finish();
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return recordings->transcribing().isEmpty(); }, 10000));

    // An update of a listed recording, or the setting off, starts nothing.
    MediaRecord update = pulled(u"later.mp4"_s, false, false);
    recordings->applyRemote(update.id, json::encode(update.toJson(), json::Format::Compact));
    // The second arrival has the same id and now carries a request, but the recording is already
    // listed, so it does not count as a new arrival.
    update.request = json::newIdentifier();
    recordings->applyRemote(update.id, json::encode(update.toJson(), json::Format::Compact));
    // The library has been open since the start of the test, so the setting must be read when a
    // record arrives, not once at opening.
    defaults.set(u"recording.transcribe"_s, false);
    const MediaRecord off = pulled(u"off.mp4"_s, true, false);
    recordings->applyRemote(off.id, json::encode(off.toJson(), json::Format::Compact));
    EXPECT_TRUE(recordings->transcribing().isEmpty());
    EXPECT_EQ(asked.size(), 2);
}

}  // namespace
}  // namespace corvane::test
