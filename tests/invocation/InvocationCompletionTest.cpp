/*
 * Runs whole invocations through a coordinator whose speech, focus, keystroke and sync are fakes,
 * and checks what each one leaves behind: the toast, the trace line, the store records, the
 * clipboard and the sync reports. The fakes are loaded first, then started() gives the
 * coordinator, the test speaks and moves the clock, and the second key action ends the invocation.
 * A table covers results that arrive with text or empty, for dictations, ideas and tasks. The
 * later tests cover failed recognition, the formatter being off or falling back, completions that
 * overlap, and one that arrives after the coordinator is destroyed. Where speech.outcome is reset,
 * a session waits on its gate until the test sets it.
 */
#include "invocation/CoordinatorFixture.h"
#include "stores/DictationStore.h"
#include "stores/IdeaStore.h"
#include "stores/TaskStore.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>

namespace corvane::test {
namespace {

using Purpose = InvocationCoordinator::Purpose;
using SpokenTask = TextFormatter::SpokenTask;

// One row of the table. The fields up to tasks are fed to the fakes, and those from toast on are
// what must come out. The trailing defaults let a row stop early: "Pasted" ends at dictationsSaved
// = 1, so it also demands no idea and no task.
struct CompletionCase {
    const char* name;
    Purpose purpose;
    DictationSession::Outcome outcome;
    // Three states: only a plain false turns the paste into a copy. With nullopt the focus is
    // unknown and the text is still pasted.
    std::optional<bool> editable = true;  // the focused element
    // With nullopt the model gave no title, and the idea is named after the first six words of its
    // text.
    std::optional<QString> title;         // the model's idea title
    // With nullopt the model gave no tasks, and one task is made, named after the first eight
    // words of the text.
    std::optional<QList<SpokenTask>> tasks;
    QString toast;
    // With nullopt nothing was delivered, so the trace may hold no "delivered" mark.
    std::optional<QString> delivery;
    int dictationsSaved = 0;
    int ideasSaved = 0;
    QStringList taskTitles = {};
};

DictationSession::Outcome said(const QString& text)
{
    DictationSession::Outcome outcome;
    outcome.text = text;
    outcome.rawText = text;
    outcome.asrDoneAt = 5'000'000'000;
    outcome.formattedAt = 5'100'000'000;
    return outcome;
}

// A failed result: text and asrDoneAt stay unset. The two errors differ on purpose of the check,
// since the trace must report error ("Connection refused") and not streamingError.
DictationSession::Outcome failed(const QString& error)
{
    DictationSession::Outcome outcome;
    outcome.error = error;
    outcome.streamingError = u"socket closed"_s;
    return outcome;
}

// Ten words, so that both the six-word and the eight-word title have something to cut. The double
// space after "buy" shows that a fallback title closes up runs of spaces, while the saved text
// keeps them.
const QString longText = u"buy  milk and eggs before the shop closes tonight please"_s;

// The values are positional, and {} in the place of an optional means nullopt. EmptyText and
// SpacesAreNotEmpty belong together: an empty result is refused with a toast and saves nothing,
// while three spaces count as text and are pasted and saved.
const std::vector<CompletionCase> completionCases{
    {"Pasted", Purpose::Dictation, said(u"hello world"_s), true, {}, {}, QString(), u"pasted"_s, 1},
    {"UnknownFocusStillPastes", Purpose::Dictation, said(u"hello"_s), std::nullopt, {}, {}, QString(), u"pasted"_s, 1},
    {"CopiedForANonEditableFocus", Purpose::Dictation, said(u"hello world"_s), false, {}, {},
     u"Copied. Paste it with Ctrl+V"_s, u"copied"_s, 1},
    {"EmptyText", Purpose::Dictation, said(QString()), true, {}, {}, u"Didn't catch that"_s, std::nullopt, 0},
    {"SpacesAreNotEmpty", Purpose::Dictation, said(u"   "_s), true, {}, {}, QString(), u"pasted"_s, 1},
    {"IdeaFallbackTitleOfSixWords", Purpose::Idea, said(longText), true, std::nullopt, {},
     u"Idea saved: buy milk and eggs before the"_s, u"idea"_s, 0, 1},
    {"IdeaGeneratedTitle", Purpose::Idea, said(longText), true, u"Shopping"_s, {}, u"Idea saved: Shopping"_s,
     u"idea"_s, 0, 1},
    {"TaskFallbackTitleOfEightWords", Purpose::Task, said(longText), true, {}, std::nullopt,
     u"Task saved: buy milk and eggs before the shop closes"_s, u"task"_s, 0, 0,
     {u"buy milk and eggs before the shop closes"_s}},
    {"ThreeTasks", Purpose::Task, said(longText), true, {},
     QList<SpokenTask>{{u"Milk"_s, std::nullopt, std::nullopt}, {u"Eggs"_s, u"doing"_s, std::nullopt},
                       {u"Shop"_s, u"done"_s, u"before it closes"_s}},
     u"3 tasks saved"_s, u"task"_s, 0, 0, {u"Milk"_s, u"Eggs"_s, u"Shop"_s}},
    {"OneTaskKeepsItsTitle", Purpose::Task, said(longText), true, {},
     QList<SpokenTask>{{u"Groceries"_s, u"doing"_s, std::nullopt}}, u"Task saved: Groceries"_s, u"task"_s, 0, 0,
     {u"Groceries"_s}},
};

class Completion : public CoordinatorFixture, public ::testing::WithParamInterface<CompletionCase> {};

TEST_P(Completion, DeliversSavesAndTraces)
{
    const CompletionCase& testCase = GetParam();
    speech.outcome = testCase.outcome;
    speech.titleAnswer = testCase.title;
    speech.tasksAnswer = testCase.tasks;
    focus.editable = testCase.editable;
    InvocationCoordinator& subject = started();

    // The fn key drives dictations here. Ideas and tasks use the toggle, where a second call with
    // the same purpose ends what the first one began.
    if (testCase.purpose == Purpose::Dictation)
        pressFn();
    else
        subject.toggleSaved(testCase.purpose);
    speak();
    // The device toast comes with the pill, at most 120 ms after the start, and lives 2 s. It is
    // gone by 2120 ms, so a toast seen after the end belongs to the completion.
    advance(2500ms);  // the device toast of the first invocation is gone
    // Read before the key goes up, because the record's latency is measured from this moment.
    const std::uint64_t releasedAt = now();
    if (testCase.purpose == Purpose::Dictation)
        releaseFn();
    else
        subject.toggleSaved(testCase.purpose);

    EXPECT_EQ(toastText(), testCase.toast);
    // Fatal, because the next line reads the first element.
    ASSERT_EQ(traceLines().size(), 1u);
    const QJsonObject trace = traceLines()[0];
    EXPECT_EQ(trace.value(u"outcome"_s).toString(), u"completed"_s);
    EXPECT_EQ(trace.value(u"asr"_s).toString(), u"voxtralRealtime"_s);
    EXPECT_EQ(trace.value(u"formatter"_s).toString(), u"qwenGroq"_s);
    EXPECT_EQ(trace.value(u"textChars"_s).toInt(), testCase.outcome.text.size());
    // A missing key reads as an empty string, so a row without a delivery compares empty with
    // empty. The check on the "delivered" mark below tells a missing entry from a present one.
    EXPECT_EQ(trace.value(u"delivery"_s).toString(), testCase.delivery.value_or(QString()));
    const QJsonObject marks = trace.value(u"marks"_s).toObject();
    EXPECT_EQ(marks.contains(u"delivered"_s), testCase.delivery.has_value());
    EXPECT_EQ(trace.value(u"dictationError"_s).toString(), testCase.outcome.error.value_or(QString()));
    if (testCase.outcome.asrDoneAt) {
        // Read as a 64-bit integer: 5'000'000'000 does not fit in an int.
        EXPECT_EQ(marks.value(u"asrFinal"_s).toInteger(), static_cast<qint64>(*testCase.outcome.asrDoneAt));
    }

    EXPECT_EQ(subject.dictations().records().size(), testCase.dictationsSaved);
    EXPECT_EQ(subject.ideas().records().size(), testCase.ideasSaved);
    QStringList titles;
    for (const TaskStore::Record& task : subject.tasks().records())
        titles.append(task.title);
    // Compared as lists, so the number of tasks and their order both count: Milk, Eggs, Shop must
    // be stored as they were spoken.
    EXPECT_EQ(titles, testCase.taskTitles);

    if (testCase.dictationsSaved) {
        const DictationStore::Record& record = subject.dictations().records().first();
        // The record and the trace share one id, which is how the two can be matched.
        EXPECT_EQ(record.id, trace.value(u"id"_s).toString());
        EXPECT_EQ(record.text, testCase.outcome.text);
        EXPECT_EQ(record.app, u"Editor"_s);
        EXPECT_EQ(record.asr, u"voxtralRealtime"_s);
        ASSERT_TRUE(record.latencyMs);
        // The marks are nanoseconds, so dividing by 1e6 gives milliseconds: a delivery 3'000'000
        // ns after the release is a latency of 3.0 ms. The subtraction is done on integers first
        // and loses nothing.
        const double expected = (marks.value(u"delivered"_s).toInteger() - static_cast<qint64>(releasedAt)) / 1e6;
        EXPECT_DOUBLE_EQ(*record.latencyMs, expected);
        EXPECT_GT(record.seconds, 0.0);
        // Holds for pasted and copied rows alike: either way the text ends up on the clipboard.
        EXPECT_EQ(QGuiApplication::clipboard()->text(), testCase.outcome.text);
        EXPECT_EQ(sync.reportedIds(SyncKind::Dictation), QStringList{record.id});
    }
    if (testCase.ideasSaved) {
        const IdeaStore::Record& idea = subject.ideas().records().first();
        EXPECT_EQ(idea.text, testCase.outcome.text);
        EXPECT_TRUE(idea.seconds && *idea.seconds > 0.0);
        // The title is asked for exactly once, also in the row where the model then has no answer.
        EXPECT_EQ(speech.prompts, std::vector<QString>{IdeaStore::titlePrompt});
    }
    if (testCase.taskTitles.size() == 1) {
        // A single task carries the whole utterance as its details.
        EXPECT_EQ(subject.tasks().records().first().text, testCase.outcome.text);
    }
    EXPECT_EQ(subject.listeningModel().state(), PillState::idle());
}

// The row's name becomes part of the test's name, so it must be unique in the table and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, Completion, ::testing::ValuesIn(completionCases),
                         [](const auto& info) { return std::string(info.param.name); });

class KeptForRetry : public CoordinatorFixture {};

// Recognition away (the backend down, no network): what was said is kept in its store, failed, with its
// clip and no text, and reported for sync; nothing is pasted; the pill says it as before; the trace
// says it was kept. An idea or a task waits as "New idea" or "New task".
TEST_F(KeptForRetry, ARecognitionFailureKeepsTheSpeechWithItsClip)
{
    speech.outcome = failed(u"Connection refused"_s);
    InvocationCoordinator& subject = started();
    // Put there so that the check after the loop can tell an untouched clipboard from one that was
    // overwritten.
    QGuiApplication::clipboard()->setText(u"the user's own"_s);
    // One coordinator serves all three rounds. Each store therefore ends with one record, but the
    // traces add up, which is why the last line is the one read below.
    for (const Purpose purpose : {Purpose::Dictation, Purpose::Idea, Purpose::Task}) {
        SCOPED_TRACE(rawValue(purpose).toStdString());
        // Cleared in each round, so that the sync check at its end sees the reports of this
        // purpose alone.
        sync.reports.clear();
        if (purpose == Purpose::Dictation)
            pressFn();
        else
            subject.toggleSaved(purpose);
        speak();
        advance(2500ms);
        if (purpose == Purpose::Dictation)
            releaseFn();
        else
            subject.toggleSaved(purpose);

        // Said to be kept, with where its Retry is: not asked to be said again.
        const QString page = purpose == Purpose::Dictation ? u"Dictation"_s : purpose == Purpose::Idea ? u"Ideas"_s : u"Tasks"_s;
        EXPECT_EQ(toastText(), u"Couldn't transcribe. Your audio is saved: retry it in "_s + page + u'.');
        const QJsonObject trace = traceLines().back();
        EXPECT_EQ(trace.value(u"outcome"_s).toString(), u"completed"_s);
        EXPECT_EQ(trace.value(u"dictationError"_s).toString(), u"Connection refused"_s);
        // Compared as a JSON value: a missing key is undefined and does not equal true, so the
        // flag must really be written.
        EXPECT_EQ(trace.value(u"keptForRetry"_s), QJsonValue(true));
        EXPECT_FALSE(trace.contains(u"delivery"_s));
        EXPECT_FALSE(trace.value(u"marks"_s).toObject().contains(u"delivered"_s));

        // Hands out the store's single record, or nullopt when the store is empty, so that callers
        // skip their checks instead of reading from an empty list. It uses EXPECT because a fatal
        // assertion cannot be used in a function that returns a value.
        const auto kept = [](const auto& store) {
            EXPECT_EQ(store.records().size(), 1);
            return store.records().isEmpty() ? std::nullopt : std::optional(store.records().first());
        };
        // An idea or a task: waiting as its placeholder title, with no text and its length.
        const auto keptTitled = [&kept](const auto& store, const QString& placeholder) {
            const auto record = kept(store);
            // The empty id returned here makes the later check of the sync report fail too.
            if (!record)
                return QString();
            EXPECT_TRUE(record->transcriptFailed);
            EXPECT_EQ(record->title, placeholder);
            EXPECT_TRUE(record->text.isEmpty());
            EXPECT_TRUE(record->seconds && *record->seconds > 0.0);
            return record->id;
        };
        QString id;
        if (purpose == Purpose::Idea) {
            id = keptTitled(subject.ideas(), IdeaStore::placeholderTitle);
        } else if (purpose == Purpose::Task) {
            id = keptTitled(subject.tasks(), TaskStore::placeholderTitle);
        } else if (const auto record = kept(subject.dictations())) {
            // Reached for a dictation alone. Unlike the other two it has no placeholder title, and
            // its id must be that of the trace.
            id = record->id;
            EXPECT_EQ(record->id, trace.value(u"id"_s).toString());
            EXPECT_TRUE(record->transcriptFailed);
            EXPECT_TRUE(record->text.isEmpty());
            EXPECT_EQ(record->asr, u"voxtralRealtime"_s);
            // No formatter shaped anything, as there is no text.
            EXPECT_EQ(record->formatter, u"off"_s);
            EXPECT_GT(record->seconds, 0.0);
            EXPECT_EQ(record->app, u"Editor"_s);
            // Latency runs to the delivery, and nothing was delivered.
            EXPECT_FALSE(record->latencyMs);
        }
        // The casts to the common base give the three branches one type, so that the clip and sync
        // checks below are written once for all purposes.
        const VoiceRecordStore& store = purpose == Purpose::Dictation ? static_cast<VoiceRecordStore&>(subject.dictations())
                                        : purpose == Purpose::Idea    ? static_cast<VoiceRecordStore&>(subject.ideas())
                                                                      : static_cast<VoiceRecordStore&>(subject.tasks());
        EXPECT_GT(QFileInfo(store.clipPath(id)).size(), 44) << "the clip holds what was said";
        EXPECT_EQ(sync.reportedIds(store.syncKind()), QStringList{id});
    }
    EXPECT_EQ(keystroke.pastes, 0);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"the user's own"_s);
    EXPECT_TRUE(speech.titleFormatters.empty()) << "no title asked of text that is not there";
    EXPECT_TRUE(speech.taskFormatters.empty());
    EXPECT_EQ(subject.listeningModel().state(), PillState::idle());
}

// The result claims a formatter fallback although the formatter is off, and the trace must leave
// that flag out. Titles and tasks still need a model, so the idea and the task each ask QwenGroq
// once, and the dictation adds no request.
TEST_F(CoordinatorFixture, FormatterOffLeavesNoFallbackFlagAndTitlesWithTheDefaultModel)
{
    ASSERT_TRUE(defaults.set(u"dictation.formatter"_s, u"off"_s));
    DictationSession::Outcome outcome = text(u"call the bank"_s);
    outcome.formatFellBack = true;
    speech.outcome = outcome;
    InvocationCoordinator& subject = started();
    for (const Purpose purpose : {Purpose::Idea, Purpose::Task, Purpose::Dictation}) {
        subject.toggleSaved(purpose);
        speak();
        // onConfirm() returns the pill's callback and the second pair of parentheses runs it. No
        // time passes before it, which is fine for an invocation that was toggled on: the minimum
        // hold applies to push-to-talk.
        subject.listeningModel().onConfirm()();
    }
    EXPECT_EQ(speech.titleFormatters, std::vector<DictationFormatter>{DictationFormatter::QwenGroq});
    EXPECT_EQ(speech.taskFormatters, std::vector<DictationFormatter>{DictationFormatter::QwenGroq});
    ASSERT_EQ(traceLines().size(), 3u);
    for (const QJsonObject& line : traceLines()) {
        EXPECT_FALSE(line.contains(u"formatFellBack"_s));
        EXPECT_EQ(line.value(u"formatter"_s).toString(), u"off"_s);
    }
}

// The counterpart of the test above: with the formatter left on, the same result must put the flag
// in the trace.
TEST_F(CoordinatorFixture, FormatterFallBackIsTraced)
{
    DictationSession::Outcome outcome = text(u"call the bank"_s);
    outcome.formatFellBack = true;
    speech.outcome = outcome;
    started();
    pressFn();
    speak();
    // Well over the 150 ms below which a push-to-talk counts as too short.
    advance(500ms);
    releaseFn();
    ASSERT_EQ(traceLines().size(), 1u);
    EXPECT_EQ(traceLines()[0].value(u"formatFellBack"_s), QJsonValue(true));
    EXPECT_EQ(traceLines()[0].value(u"formatter"_s).toString(), u"qwenGroq"_s);  // what was asked
    // The record names what shaped its text: the raw recognition, no clean-up.
    ASSERT_EQ(coordinator().dictations().records().size(), 1);
    EXPECT_EQ(coordinator().dictations().records().first().formatter, u"off"_s);
}

TEST_F(CoordinatorFixture, OverlappingCompletionsKeepProcessingUntilTheLast)
{
    // Without a ready outcome each completion waits on its session's gate, so the test decides
    // when and in what order they finish.
    speech.outcome.reset();
    InvocationCoordinator& subject = started();
    for (int round = 0; round < 2; ++round) {
        pressFn();
        speak();
        advance(300ms);
        releaseFn();
        EXPECT_EQ(subject.listeningModel().state(), PillState::processing());
    }
    ASSERT_EQ(speech.sessions.size(), 2u);
    EXPECT_EQ(subject.completionsInFlight(), 2);

    // A third invocation listens while both are processing; the older ones never take its pill away.
    pressFn();
    speak();
    advance(200ms);
    EXPECT_EQ(subject.listeningModel().state(), PillState::listening(false));
    // The first completion delivers its text at once, although a third invocation is listening.
    // Only the pill is left alone.
    speech.sessions[0]->gate.set(text(u"first"_s));
    EXPECT_EQ(subject.listeningModel().state(), PillState::listening(false));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"first"_s);
    chordKey();  // aborted: the second completion is still on its way
    EXPECT_EQ(subject.listeningModel().state(), PillState::processing());
    speech.sessions[1]->gate.set(text(u"second"_s));
    EXPECT_EQ(subject.listeningModel().state(), PillState::idle());
    EXPECT_EQ(subject.completionsInFlight(), 0);
    // Three invocations give three lines, the aborted one included, but only the two completed
    // ones leave a record.
    EXPECT_EQ(traceLines().size(), 3u);
    EXPECT_EQ(subject.dictations().records().size(), 2);
}

// A completion still waiting when the coordinator is destroyed must write no trace and paste
// nothing once its result comes in.
TEST_F(CoordinatorFixture, ACompletionAfterTheCoordinatorIsGoneDoesNothing)
{
    speech.outcome.reset();
    started();
    pressFn();
    speak();
    advance(300ms);
    releaseFn();
    ASSERT_EQ(speech.sessions.size(), 1u);
    // Taken now, because the trace store cannot be asked once the coordinator is gone.
    const QString traces = coordinator().traces().filePath();
    // The session has to outlive the coordinator here, since its gate is set after the
    // destruction.
    FakeSession* session = speech.sessions[0];
    destroyCoordinator();
    session->gate.set(text(u"too late"_s));
    EXPECT_FALSE(QFileInfo::exists(traces));
    EXPECT_EQ(keystroke.pastes, 0);
}

}  // namespace
}  // namespace corvane::test
