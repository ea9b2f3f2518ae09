/*
 * Checks the record kept for one invocation, from its press time and start date through stage
 * marks in nanoseconds to one line of JSON. Each test builds a trace, fills its public fields and
 * marks directly or through markIfAbsent and resume, then compares durations, whole records or
 * exact JSON text. One map keyed by stage feeds the durations, the undo of a cancel and the
 * "marks" object in the JSON. The strings from rawValue are fixed here too, since the same
 * spellings appear in that JSON.
 */
#include "invocation/InvocationTrace.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <limits>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

using Stage = InvocationTrace::Stage;

// The 789 ms fraction separates truncating from rounding: a trace must hold 09:15:02, while
// rounding would give 09:15:03.
const QDateTime pressDate(QDate(2025, 3, 1), QTime(9, 15, 2, 789), Qt::UTC);

// Every construction draws a fresh id, so tests that compare the whole JSON line need it replaced
// by a constant first.
InvocationTrace fixedTrace(std::uint64_t keyDownAt)
{
    InvocationTrace trace(keyDownAt, pressDate);
    trace.id = u"0F8E2C7A-5B1D-4E39-9C3A-7D2B6E1F4A90"_s;
    return trace;
}

TEST(InvocationTrace, StartsAsACompletedPushToTalkWithOnlyThePress)
{
    const InvocationTrace trace(5'000, pressDate);
    // Only upper-case hex digits in groups of 8-4-4-4-12 match, with no braces around them.
    EXPECT_TRUE(QRegularExpression(u"^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$"_s).match(trace.id).hasMatch())
        << trace.id.toStdString();
    EXPECT_EQ(trace.startedAt, QDateTime(QDate(2025, 3, 1), QTime(9, 15, 2), Qt::UTC));  // fraction dropped
    EXPECT_EQ(trace.mode, InvocationMode::PushToTalk);
    EXPECT_EQ(trace.outcome, InvocationOutcome::Completed);
    EXPECT_EQ(trace.abortReason, std::nullopt);
    EXPECT_EQ(trace.inputDevice, std::nullopt);
    EXPECT_EQ(trace.purpose, std::nullopt);
    EXPECT_EQ(trace.formatFellBack, std::nullopt);
    EXPECT_EQ(trace.micRestarts, 0);
    EXPECT_EQ(trace.resumes, 0);
    EXPECT_FALSE(trace.synthetic);
    EXPECT_EQ(trace.marks, (std::map<Stage, std::uint64_t>{{Stage::KeyDown, 5'000}}));

    // Equal arguments must still give another id, so the id cannot be derived from the press time
    // or the date.
    EXPECT_NE(InvocationTrace(5'000, pressDate).id, trace.id);
}

TEST(InvocationTrace, StartDateFromAnotherZoneIsKeptInUtc)
{
    // The zone is 3600 seconds ahead of UTC, so 10:00:00.500 becomes 09:00:00 once it is converted
    // and the half second is dropped.
    const QDateTime lisbonSummer(QDate(2025, 7, 1), QTime(10, 0, 0, 500), QTimeZone(3600));
    const InvocationTrace trace(1, lisbonSummer);
    EXPECT_EQ(trace.startedAt, QDateTime(QDate(2025, 7, 1), QTime(9, 0), Qt::UTC));
    // QDateTime compares moments whatever their zones, so the check above would also pass for a
    // value still held at +01:00. The text ending in Z is what shows the conversion.
    EXPECT_TRUE(trace.toJson().contains(R"("startedAt":"2025-07-01T09:00:00Z")"));
}

TEST(InvocationTrace, MarkIfAbsentKeepsTheFirstTime)
{
    InvocationTrace trace(100, pressDate);
    trace.markIfAbsent(Stage::MicStarted, 200);
    trace.markIfAbsent(Stage::MicStarted, 300);
    // The constructor has already marked KeyDown at 100. The first time written wins, not the
    // smallest, so 50 is ignored although it is earlier.
    trace.markIfAbsent(Stage::KeyDown, 50);
    EXPECT_EQ(trace.marks.at(Stage::MicStarted), 200u);
    EXPECT_EQ(trace.marks.at(Stage::KeyDown), 100u);
}

TEST(InvocationTrace, MillisecondsBetweenMarks)
{
    // Near 2^62 neighbouring doubles lie 1024 apart, and 149'000'000 is not a multiple of 1024.
    // The times must therefore be subtracted as integers before the conversion, or the 149 ms row
    // would come out slightly off.
    constexpr std::uint64_t big = 1ull << 62;
    const struct {
        const char* name;
        std::map<Stage, std::uint64_t> marks;
        // Empty when either mark is missing or the end comes before the start. The order has to be
        // tested before subtracting: 2'000 - 3'000 in unsigned arithmetic wraps to about 1.8e19
        // instead of going negative.
        std::optional<double> holdMs;
    } rows[] = {
        {"a 1.5 s press", {{Stage::KeyDown, 2'000'000'000}, {Stage::Release, 3'500'000'000}}, 1500.0},
        {"fractions of a millisecond stay", {{Stage::KeyDown, 10}, {Stage::Release, 1'250'010}}, 1.25},
        {"one nanosecond", {{Stage::KeyDown, 7}, {Stage::Release, 8}}, 1e-6},
        {"the same moment", {{Stage::KeyDown, 7}, {Stage::Release, 7}}, 0.0},
        {"149 ms just under the short-press limit", {{Stage::KeyDown, big}, {Stage::Release, big + 149'000'000}},
         149.0},
        {"release before the press", {{Stage::KeyDown, 3'000}, {Stage::Release, 2'000}}, std::nullopt},
        {"no release", {{Stage::KeyDown, 3'000}}, std::nullopt},
        {"no press", {{Stage::Release, 3'000}}, std::nullopt},
        {"the whole 64-bit range", {{Stage::KeyDown, 0}, {Stage::Release, std::numeric_limits<std::uint64_t>::max()}},
         static_cast<double>(std::numeric_limits<std::uint64_t>::max()) / 1e6},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        InvocationTrace trace(0, pressDate);
        // Replaces the whole map, including the KeyDown mark made by the constructor. Without that
        // the row with no press could not exist.
        trace.marks = row.marks;
        // Compared exactly, with no tolerance, and holdDurationMs must agree with ms from KeyDown
        // to Release in each row.
        EXPECT_EQ(trace.holdDurationMs(), row.holdMs);
        EXPECT_EQ(trace.ms(Stage::KeyDown, Stage::Release), row.holdMs);
    }
}

TEST(InvocationTrace, MillisecondsBetweenAnyTwoStages)
{
    InvocationTrace trace(1'000'000, pressDate);
    // Marks are nanoseconds: 9'500'000 - 5'000'000 gives 4.5 ms, and counting from the press at
    // 1'000'000 gives 8.5 ms. The reversed pair yields no value rather than -4.5.
    trace.marks[Stage::ReleaseHandled] = 5'000'000;
    trace.marks[Stage::Delivered] = 9'500'000;
    EXPECT_EQ(trace.ms(Stage::ReleaseHandled, Stage::Delivered), 4.5);
    EXPECT_EQ(trace.ms(Stage::Delivered, Stage::ReleaseHandled), std::nullopt);
    EXPECT_EQ(trace.ms(Stage::KeyDown, Stage::Delivered), 8.5);
    EXPECT_EQ(trace.ms(Stage::KeyDown, Stage::AsrFinal), std::nullopt);
}

TEST(InvocationTrace, ResumeTakesBackACancel)
{
    const struct {
        const char* name;
        bool wasAborted;
    } rows[] = {{"after a cancel", true}, {"without an aborted mark", false}};
    // The second row shows that resume does not depend on an Aborted mark: the trace still turns
    // hands-free and the resume is still counted.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        InvocationTrace trace(100, pressDate);
        trace.purpose = u"idea"_s;
        trace.inputDevice = u"Desk mic"_s;
        trace.micRestarts = 2;
        trace.resumes = 1;
        trace.marks[Stage::KeyDownHandled] = 110;
        trace.marks[Stage::MicStarted] = 150;
        if (row.wasAborted) {
            trace.outcome = InvocationOutcome::Aborted;
            trace.abortReason = AbortReason::UserCancelled;
            trace.marks[Stage::Aborted] = 900;
        }
        // Copied before the call and then edited by hand, so comparing whole records also catches
        // a field that resume changes by mistake.
        InvocationTrace expected = trace;
        expected.marks.erase(Stage::Aborted);
        expected.outcome = InvocationOutcome::Completed;
        expected.abortReason.reset();
        expected.mode = InvocationMode::HandsFree;
        // The count starts at 1 so that adding one (2) can be told from merely setting it to 1.
        expected.resumes = 2;

        trace.resume();
        EXPECT_EQ(trace, expected);  // every other mark and field, the id included, stays
    }
}

TEST(InvocationTrace, RawValuesAreTheCaseNames)
{
    // The order of this table matters as well as its names, because allStages is compared with it
    // index by index.
    const std::pair<Stage, QString> stages[] = {
        {Stage::KeyDown, u"keyDown"_s},
        {Stage::KeyDownHandled, u"keyDownHandled"_s},
        {Stage::ScreenCaptured, u"screenCaptured"_s},
        {Stage::MicStarted, u"micStarted"_s},
        {Stage::MicFirstAudio, u"micFirstAudio"_s},
        {Stage::ScreenText, u"screenText"_s},
        {Stage::Release, u"release"_s},
        {Stage::ReleaseHandled, u"releaseHandled"_s},
        {Stage::AsrFinal, u"asrFinal"_s},
        {Stage::Formatted, u"formatted"_s},
        {Stage::Delivered, u"delivered"_s},
        {Stage::Aborted, u"aborted"_s},
    };
    // Stops the test on a mismatch, since the loop indexes allStages by the length of the table. A
    // stage added to allStages needs a row here.
    ASSERT_EQ(std::size(stages), InvocationTrace::allStages.size());
    for (std::size_t i = 0; i < std::size(stages); ++i) {
        EXPECT_EQ(InvocationTrace::allStages[i], stages[i].first) << i;
        EXPECT_EQ(rawValue(stages[i].first), stages[i].second);
    }
    EXPECT_EQ(rawValue(InvocationMode::PushToTalk), u"pushToTalk"_s);
    EXPECT_EQ(rawValue(InvocationMode::HandsFree), u"handsFree"_s);
    EXPECT_EQ(rawValue(InvocationOutcome::Completed), u"completed"_s);
    EXPECT_EQ(rawValue(InvocationOutcome::Aborted), u"aborted"_s);
    EXPECT_EQ(rawValue(AbortReason::TooShort), u"tooShort"_s);
    EXPECT_EQ(rawValue(AbortReason::Chord), u"chord"_s);
    EXPECT_EQ(rawValue(AbortReason::UserCancelled), u"userCancelled"_s);
    EXPECT_EQ(rawValue(AbortReason::NoAudio), u"noAudio"_s);
}

TEST(InvocationTraceJson, AbortedAtOnceAfterThePress)
{
    InvocationTrace trace = fixedTrace(1'000'000'000);
    trace.purpose = u"dictation"_s;
    trace.marks[Stage::KeyDownHandled] = 1'000'400'000;
    trace.outcome = InvocationOutcome::Aborted;
    trace.abortReason = AbortReason::TooShort;
    trace.marks[Stage::Aborted] = 1'090'000'000;

    // Keys are sorted by name at both levels, not by stage: "aborted" comes first in "marks"
    // although it is the last entry of allStages. Marks are written as plain integers.
    EXPECT_EQ(trace.toJson(),
              R"({"abortReason":"tooShort","id":"0F8E2C7A-5B1D-4E39-9C3A-7D2B6E1F4A90",)"
              R"("marks":{"aborted":1090000000,"keyDown":1000000000,"keyDownHandled":1000400000},)"
              R"("micRestarts":0,"mode":"pushToTalk","outcome":"aborted","purpose":"dictation","resumes":0,)"
              R"("startedAt":"2025-03-01T09:15:02Z","synthetic":false})");
}

TEST(InvocationTraceJson, CompletedWithEveryField)
{
    constexpr std::uint64_t aboveDoubles = (1ull << 53) + 1;  // a double would round it to 2^53
    InvocationTrace trace = fixedTrace(aboveDoubles);
    trace.mode = InvocationMode::HandsFree;
    // Quotes, a line break and a backslash must all be escaped in the output, while the slash in
    // screenError below is written as it stands.
    trace.inputDevice = u"USB \"Pod\"\nline two\\"_s;
    trace.trigger = u"fn"_s;
    trace.micRestarts = 1;
    trace.resumes = 2;
    trace.screenApp = u"Files"_s;
    // Zero is a value, not an absence, so the key must still be written. The same holds for
    // formatFellBack set to false.
    trace.screenChars = 0;
    trace.screenError = u"a/b"_s;
    trace.purpose = u"task"_s;
    trace.asr = u"voxtralRealtime"_s;
    trace.formatter = u"qwenGroq"_s;
    trace.formatFellBack = false;
    trace.streamingError = u"socket\r\nclosed\t"_s;
    trace.textChars = 42;
    trace.delivery = u"task"_s;
    trace.dictationError = u"não"_s;
    // This mark and the next exceed the largest signed 64-bit value, 9223372036854775807. Written
    // through a signed type they would turn negative, this one into -1.
    trace.marks[Stage::Release] = std::numeric_limits<std::uint64_t>::max();
    trace.marks[Stage::MicFirstAudio] = (1ull << 63) + 7;

    const QByteArray line = trace.toJson();
    EXPECT_EQ(line,
              R"({"asr":"voxtralRealtime","delivery":"task","dictationError":"não","formatFellBack":false,)"
              R"("formatter":"qwenGroq","id":"0F8E2C7A-5B1D-4E39-9C3A-7D2B6E1F4A90",)"
              R"("inputDevice":"USB \"Pod\"\nline two\\",)"
              R"("marks":{"keyDown":9007199254740993,"micFirstAudio":9223372036854775815,)"
              R"("release":18446744073709551615},)"
              R"("micRestarts":1,"mode":"handsFree","outcome":"completed","purpose":"task","resumes":2,)"
              R"("screenApp":"Files","screenChars":0,"screenError":"a/b","startedAt":"2025-03-01T09:15:02Z",)"
              R"("streamingError":"socket\r\nclosed\t","synthetic":false,"textChars":42,"trigger":"fn"})");
    // The breaks inside inputDevice and streamingError may appear only as escapes, so one trace
    // always takes exactly one line.
    EXPECT_FALSE(line.contains('\n'));
    EXPECT_FALSE(line.contains('\r'));

    QJsonParseError error{};
    // Parsing the line back shows that the escaped and non-ASCII texts decode to what was stored,
    // independently of the literal above.
    const QJsonObject parsed = QJsonDocument::fromJson(line, &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    EXPECT_EQ(parsed.value(u"inputDevice"_s).toString(), *trace.inputDevice);
    EXPECT_EQ(parsed.value(u"streamingError"_s).toString(), *trace.streamingError);
    EXPECT_EQ(parsed.value(u"dictationError"_s).toString(), u"não"_s);
}

TEST(InvocationTraceJson, AbsentFieldsAreLeftOutNeverNull)
{
    const QByteArray line = fixedTrace(3).toJson();
    EXPECT_FALSE(line.contains("null"));
    const QJsonObject parsed = QJsonDocument::fromJson(line).object();
    // These eight keys are present even in a bare trace. QJsonObject returns its keys sorted, so
    // this list must be alphabetical too.
    EXPECT_EQ(parsed.keys(), (QStringList{u"id"_s, u"marks"_s, u"micRestarts"_s, u"mode"_s, u"outcome"_s,
                                          u"resumes"_s, u"startedAt"_s, u"synthetic"_s}));
}

}  // namespace
}  // namespace corvane
