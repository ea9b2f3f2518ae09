/*
 * Tests the text sent to a language model for summaries and questions, the parsing of what comes
 * back, and the gateway calls that join the two. The plain tests call static functions that format
 * notes, transcripts and prompts or split a reply into summary, chapters and tasks. The fixture
 * tests script a chat reply, run one call to its end and then inspect both the result and the JSON
 * body the server received. Whether a language model is available is kept in one shared status
 * object, so the test that changes it has to restore it.
 */
#include "backend/DictationError.h"
#include "foundation/Clock.h"
#include "speech/AwaitTask.h"
#include "speech/LanguageModelStatus.h"
#include "speech/ScriptedGateway.h"
#include "speech/Summarizer.h"
#include "support/ScriptedServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

// A fixed locale, so that the expected date text does not depend on the settings of the machine.
const QLocale english(QLocale::English, QLocale::UnitedStates);

TranscriptSegment segment(Speaker speaker, double start, QString text)
{
    return TranscriptSegment::make(speaker, start, std::move(text));
}

// The base input that tests copy and change in one place. It has no service, and its values sit on
// edges: a duration just under 13 minutes, a segment just under a minute and one at exactly an
// hour.
SummaryInput note()
{
    SummaryInput input;
    input.title = u"Weekly sync"_s;
    input.startedAt = QDateTime(QDate(2026, 1, 5), QTime(9, 7));  // local time, as the user saw it
    input.duration = 779.9;
    input.notes = u"ask about pricing"_s;
    input.transcript = QList<TranscriptSegment>{segment(Speaker::You, 59.9, u"hello there"_s),
                                                segment(Speaker::Others, 3600, u"one hour in"_s)};
    return input;
}

// The date and time of the "Quando:" line as this Qt writes them for English (US).
QString whenText()
{
    // The time is formatted by Qt and not written out, because the space before AM can differ
    // between releases of its locale data.
    return u"Jan 5, 2026, "_s + english.toString(QTime(9, 7), QLocale::ShortFormat);
}

TEST(Summarizer, TimestampsAreMinutesBelowAnHourAndHoursFromThereOn)
{
    // Fractions are cut off, not rounded: 59.9 gives 0:59 and 3599.99 stays 59:59. From 3600 on an
    // hour field appears and the minutes get two digits, so 3723 = 3600 + 2 * 60 + 3 reads
    // 1:02:03. Negative times become 0:00.
    const struct {
        double seconds;
        QString text;
    } cases[] = {
        {0, u"0:00"_s},       {5, u"0:05"_s},          {59.9, u"0:59"_s},        {754, u"12:34"_s},
        {3599.99, u"59:59"_s}, {3600, u"1:00:00"_s},   {3723, u"1:02:03"_s},     {36000.5, u"10:00:00"_s},
        {-3, u"0:00"_s},
    };
    for (const auto& [seconds, text] : cases) {
        SCOPED_TRACE(seconds);
        EXPECT_EQ(Summarizer::timestamp(seconds), text);
    }
}

TEST(Summarizer, NoteInputIsExact)
{
    // Pins the whole text, blank lines included. The duration of 779.9 s is shown in full minutes:
    // 12, not 13.
    SummaryInput withService = note();
    withService.service = u"Meet"_s;
    EXPECT_EQ(Summarizer::input(withService, english),
              u"Título: Weekly sync\n"
              u"Onde: Meet\n"
              u"Quando: "_s + whenText() + u", 12 min\n"
              u"\n"
              u"My thoughts:\n"
              u"ask about pricing\n"
              u"\n"
              u"Transcrição:\n"
              u"[0:59] You: hello there\n"
              u"[1:00:00] Others: one hour in"_s);
}

TEST(Summarizer, NoteInputLinesFollowWhatTheNoteHolds)
{
    const auto lines = [](const SummaryInput& input) { return Summarizer::input(input, english).split(u'\n'); };

    SummaryInput noService = note();
    EXPECT_FALSE(Summarizer::input(noService, english).contains(u"Onde:"_s));
    EXPECT_EQ(lines(noService).at(1), u"Quando: "_s + whenText() + u", 12 min"_s);

    SummaryInput emptyService = note();
    // A service that is set but empty still gets its line, with nothing after the colon; one that
    // was not set, as above, gets no line at all.
    emptyService.service = QString();
    EXPECT_EQ(lines(emptyService).at(1), u"Onde: "_s);

    SummaryInput emptyNotes = note();
    emptyNotes.notes.clear();
    EXPECT_EQ(lines(emptyNotes).at(4), u"(nada escrito)"_s);

    SummaryInput spaceNotes = note();
    // The placeholder stands in for empty notes only. Notes made of spaces are sent as they are,
    // although canSummarize does not count them as content.
    spaceNotes.notes = u"   "_s;
    EXPECT_EQ(lines(spaceNotes).at(4), u"   "_s);

    SummaryInput multilineNotes = note();
    multilineNotes.notes = u"one\ntwo"_s;
    EXPECT_TRUE(Summarizer::input(multilineNotes, english).contains(u"My thoughts:\none\ntwo\n\nTranscrição:"_s));

    SummaryInput noTranscript = note();
    // A missing transcript and an empty one, checked next, must read the same to the model.
    noTranscript.transcript.reset();
    EXPECT_TRUE(Summarizer::input(noTranscript, english).endsWith(u"Transcrição:\n(sem transcrição)"_s));

    SummaryInput emptyTranscript = note();
    emptyTranscript.transcript = QList<TranscriptSegment>();
    EXPECT_TRUE(Summarizer::input(emptyTranscript, english).endsWith(u"Transcrição:\n(sem transcrição)"_s));

    SummaryInput fresh = note();
    // Less than a full minute is cut down to 0 min.
    fresh.duration = 59.99;
    EXPECT_TRUE(lines(fresh).at(1).endsWith(u", 0 min"_s));
}

TEST(Summarizer, CanSummarizeWithASegmentOrVisibleNotes)
{
    // One segment or one visible character in the notes is enough. The title and times that note()
    // fills in do not count, as the first row shows.
    const struct {
        const char* name;
        std::optional<QList<TranscriptSegment>> transcript;
        QString notes;
        bool expected;
    } cases[] = {
        {"nothing", std::nullopt, QString(), false},
        {"blank notes", QList<TranscriptSegment>(), u" \n\t"_s, false},
        {"one character", std::nullopt, u" x "_s, true},
        {"one segment", QList<TranscriptSegment>{segment(Speaker::You, 0, u"hi"_s)}, QString(), true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // These results also depend on the shared language model status, which must not say that
        // the model is missing.
        SummaryInput input = note();
        input.transcript = row.transcript;
        input.notes = row.notes;
        EXPECT_EQ(Summarizer::canSummarize(input), row.expected);
    }
}

// Only the gateway's own word that no language model is set up counts; any other failure is a
// failure of that one request, and any answer clears the state.
TEST(NoLanguageModel, IsLearnedFromTheGatewaysAnswerAndClearedByAnyAnswer)
{
    // Shared by the whole process, so a value left behind here would change canSummarize for the
    // tests that run later.
    LanguageModelStatus& status = LanguageModelStatus::shared();
    const QByteArray missing = R"({"error":{"type":"service_unavailable","code":"no_language_model","message":"x"}})";
    // Going to missing takes both the 503 status and the code inside a JSON error; either one
    // alone is not enough. Once missing, the 502 and the 400 leave it so, and the 200 clears it
    // even though its list of choices is empty.
    const struct {
        const char* name;
        bool before;
        int status;
        QByteArray body;
        bool after;
    } cases[] = {
        {"the gateway says so", false, 503, missing, true},
        {"another 503", false, 503, R"({"error":{"code":"no_recognizer"}})", false},
        {"the code on another status", false, 500, missing, false},
        {"not JSON", false, 503, "no_language_model", false},
        {"a passing fault keeps what was learned", true, 502, R"({"error":{"code":"upstream_unreachable"}})", true},
        {"a refused request keeps it too", true, 400, "{}", true},
        {"an answer clears it", true, 200, R"({"choices":[]})", false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Sets the starting state for each row, so that no row depends on the one before it.
        status.setMissing(row.before);
        status.learnFromReply(row.status, row.body);
        EXPECT_EQ(status.missing(), row.after);
        // Without an input, canSummarize reports the status alone.
        EXPECT_EQ(Summarizer::canSummarize(), !row.after);
        SummaryInput input = note();
        // Written notes would be enough by themselves, so a false result can only come from the
        // status.
        input.notes = u"written"_s;
        EXPECT_EQ(Summarizer::canSummarize(input), !row.after);
    }
    // The loop has no fatal assertions, so a failed row does not keep this reset from running.
    status.setMissing(false);
}

TEST(Summarizer, RecordingInputSendsADescriptionOnlyWhenGiven)
{
    const QList<TranscriptLine> lines{{1.5, u"first"_s}, {3723, u"later"_s}};
    // Without a description there is no line for it, while an empty one, checked next, still sends
    // the label. With no lines the text stops at the transcript heading, without the placeholder
    // that a note gets.
    EXPECT_EQ(Summarizer::recordingInput(u"Demo"_s, std::nullopt, lines),
              u"Título: Demo\n\nTranscrição:\n[0:01] first\n[1:02:03] later"_s);
    EXPECT_EQ(Summarizer::recordingInput(u"Demo"_s, QString(), {}), u"Título: Demo\nDescrição: \n\nTranscrição:"_s);
}

TEST(Summarizer, SplitBlockCutsTheFirstTaggedBlock)
{
    // The rest is what stands before and after the block, joined and then trimmed; the block keeps
    // its own line breaks. In the closed row "sum\n" and "\nafter " join to "sum\n\nafter".
    // Without a closing tag the block runs to the end of the text, and a closing tag counts only
    // after the opening one.
    const struct {
        const char* name;
        QString text;
        Summarizer::Split expected;
    } cases[] = {
        {"no block", u"  summary \n"_s, {u"summary"_s, QString()}},
        {"closed", u"sum\n<todos>\n- a\n</todos>\nafter "_s, {u"sum\n\nafter"_s, u"\n- a\n"_s}},
        {"unclosed", u"sum <todos>\n- a\n- b"_s, {u"sum"_s, u"\n- a\n- b"_s}},
        {"second block stays", u"<todos>a</todos> mid <todos>b</todos>"_s, {u"mid <todos>b</todos>"_s, u"a"_s}},
        {"case matters", u"<TODOS>a</TODOS>"_s, {u"<TODOS>a</TODOS>"_s, QString()}},
        {"close before open is not a close", u"</todos> x <todos>y"_s, {u"</todos> x"_s, u"y"_s}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const Summarizer::Split split = Summarizer::splitBlock(row.text, u"todos"_s);
        EXPECT_EQ(split.rest, row.expected.rest);
        EXPECT_EQ(split.block, row.expected.block);
    }
}

TEST(Summarizer, ChapterLinesReadMinutesAndHours)
{
    // The bracket is split at colons and pieces that are empty or not numbers are dropped; two or
    // three numbers must remain. So [1::05] is 1 * 60 + 5 = 65 and [x:1:10] is 70, while [x:10] is
    // left with one number and gives no chapter. A title is required too.
    const struct {
        const char* name;
        QString line;
        std::optional<Chapter> expected;
    } cases[] = {
        {"m:ss zero", u"[0:00] Intro"_s, Chapter{0, u"Intro"_s}},
        {"m:ss", u"  [12:34]   Middle part\t"_s, Chapter{754, u"Middle part"_s}},
        {"h:mm:ss", u"[1:02:03] Late"_s, Chapter{3723, u"Late"_s}},
        {"fractions", u"[0:1.5] Half"_s, Chapter{1.5, u"Half"_s}},
        {"empty pieces dropped", u"[1::05] Gap"_s, Chapter{65, u"Gap"_s}},
        {"no title", u"[0:10]   "_s, std::nullopt},
        {"no closing bracket", u"[0:10 Title"_s, std::nullopt},
        {"one number", u"[10] Title"_s, std::nullopt},
        {"four numbers", u"[1:02:03:04] Title"_s, std::nullopt},
        {"no bracket", u"0:10 Title"_s, std::nullopt},
        {"words dropped leave one number", u"[x:10] Title"_s, std::nullopt},
        {"words dropped leave two", u"[x:1:10] Title"_s, Chapter{70, u"Title"_s}},
        {"not a number", u"[nan:10] Title"_s, std::nullopt},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const QList<Chapter> chapters = Summarizer::chapters(row.line);
        if (row.expected) {
            // Fatal, because first() on an empty list would be invalid.
            ASSERT_EQ(chapters.size(), 1);
            EXPECT_EQ(chapters.first(), *row.expected);
        } else {
            EXPECT_TRUE(chapters.isEmpty());
        }
    }
}

TEST(Summarizer, ChaptersAreSortedStably)
{
    // The two chapters at 60 s must keep the order they had in the reply, which a sort that is not
    // stable would not promise. Blank lines are skipped.
    const QList<Chapter> chapters =
        Summarizer::chapters(u"\n[1:00] B first\n\n[0:00] A\n[1:00] B second\n[0:30] middle\n"_s);
    const QList<Chapter> expected{{0, u"A"_s}, {30, u"middle"_s}, {60, u"B first"_s}, {60, u"B second"_s}};
    EXPECT_EQ(chapters, expected);
}

TEST(Summarizer, TodoLinesNeedADashOrStarAndText)
{
    // Spaces and tabs around a line do not matter, but the marker must be followed by whitespace
    // and then text. So "-four" is not a task, and neither is a dash or star with nothing after
    // it.
    const QStringList todos = Summarizer::todos(u"\n- one\n  * two  \nthree\n-four\n- \n*\t\n\t- five\n"_s);
    EXPECT_EQ(todos, (QStringList{u"one"_s, u"two"_s, u"five"_s}));
}

TEST(Summarizer, QuestionSendsTheLastEightMessagesAndTheLast300Segments)
{
    QList<Summarizer::ChatEntry> history;
    // Even entries come from the user and odd ones from the assistant, as the roles checked below
    // show.
    for (int i = 0; i < 10; ++i)
        history << Summarizer::ChatEntry{i % 2 == 0, u"message %1"_s.arg(i)};
    QList<TranscriptSegment> transcript;
    // Segment i starts at i seconds, so its timestamp tells which ones were kept. Of 350 the last
    // 300 remain: 50, at 0:50, to 349, at 5 * 60 + 49 seconds, or 5:49.
    for (int i = 0; i < 350; ++i)
        transcript << segment(i % 2 ? Speaker::Others : Speaker::You, i, u"segment %1"_s.arg(i));

    const QList<Summarizer::Message> messages =
        Summarizer::questionMessages(u"What should I say?"_s, history, u"Call"_s, QString(), transcript);
    // One system message, eight from the history and the new question.
    ASSERT_EQ(messages.size(), 10);
    EXPECT_EQ(messages.first().role, u"system"_s);
    const QString& system = messages.first().content;
    EXPECT_TRUE(system.startsWith(Summarizer::questionPrompt() + u"Título: Call\n\nMy thoughts:\n(nada escrito)\n\n"
                                                                 u"Transcrição até agora:\n[0:50] You: segment 50\n"_s));
    EXPECT_FALSE(system.contains(u"segment 49\n"_s));
    EXPECT_TRUE(system.endsWith(u"[5:49] Others: segment 349"_s));
    // Ten entries cut to the last eight begin at message 2. Dropping an even number leaves the
    // user first.
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(messages[1 + i].content, u"message %1"_s.arg(i + 2));
        EXPECT_EQ(messages[1 + i].role, i % 2 == 0 ? u"user"_s : u"assistant"_s);
    }
    // The question comes last, after the history, as a user message of its own.
    EXPECT_EQ(messages.last(), (Summarizer::Message{u"user"_s, u"What should I say?"_s}));

    // Without history just the system message and the question remain. The placeholder for a
    // missing transcript is worded differently from the one in a note, since the call is still
    // going on.
    const QList<Summarizer::Message> fresh = Summarizer::questionMessages(u"q"_s, {}, u"T"_s, u"n"_s, {});
    ASSERT_EQ(fresh.size(), 2);
    EXPECT_TRUE(fresh.first().content.endsWith(u"Transcrição até agora:\n(ainda sem transcrição)"_s));
}

TEST(Summarizer, PromptsEndAsTheModelExpects)
{
    // Pins the tail and the line count of each prompt, so that an accidental edit or a lost line
    // shows up here. A prompt changed on purpose needs these values changed with it.
    EXPECT_TRUE(Summarizer::notePrompt().endsWith(u"fora das seções."_s));
    EXPECT_TRUE(Summarizer::recordingPrompt().endsWith(u"</todos>"_s));
    // The blank line at the end is needed: questionMessages puts the title right behind this
    // prompt in the same message.
    EXPECT_TRUE(Summarizer::questionPrompt().endsWith(u"nem falas.\n\n"_s));
    EXPECT_EQ(Summarizer::notePrompt().count(u'\n'), 17);
    EXPECT_EQ(Summarizer::recordingPrompt().count(u'\n'), 19);
}

// Every gateway call, against a scripted server.
class SummarizerCall : public ::testing::Test {
protected:
    // Each of these is built from members above it, so the order of declaration has to stay.
    ManualClock clock;
    test::ScriptedServer server{clock};
    test::ScriptedGateway gateway{server.url(), clock};
    Summarizer summarizer{gateway};

    static constexpr const char* route = "/functions/v1/ai/groq/chat/completions";

    // Wraps the content in the smallest chat reply, one choice with one message. It takes any JSON
    // value, and must be called before the request it is meant for.
    void reply(const QJsonValue& content, int status = 200)
    {
        const QJsonObject body{{u"choices"_s, QJsonArray{QJsonObject{{u"message"_s, QJsonObject{{u"content"_s, content}}}}}}};
        server.script(route, {status, QJsonDocument(body).toJson(QJsonDocument::Compact)});
    }
    [[nodiscard]] QJsonObject sentBody(qsizetype index = 0) const
    {
        // The request at this index must have arrived already. A body that is not a JSON object
        // comes back as an empty object, so the checks on its fields then fail.
        return QJsonDocument::fromJson(server.requests().at(index).body).object();
    }
};

TEST_F(SummarizerCall, SendsTheChatBodyWithItsLimits)
{
    // The spaces and line breaks around the answer must be gone from the result, while the one
    // inside it stays.
    reply(u"  ## Resumo\nTudo certo.\n "_s);
    const Result<QString> summary = test::awaitTask(summarizer.summarizeNote(note()));
    ASSERT_TRUE(summary.ok()) << summary.error().detail.toStdString();
    EXPECT_EQ(summary.value(), u"## Resumo\nTudo certo."_s);

    ASSERT_EQ(server.requests().size(), 1);
    const test::ScriptedServer::Request& request = server.requests().first();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, route);
    EXPECT_EQ(request.headers.value("content-type"), "application/json");
    EXPECT_EQ(request.headers.value("authorization"), "Bearer test-access-token");
    ASSERT_EQ(gateway.recording.sent.size(), 1);
    // In milliseconds, so two minutes.
    EXPECT_EQ(gateway.recording.sent.first().transferTimeout(), 120000);

    const QJsonObject body = sentBody();
    EXPECT_EQ(body.value(u"model"_s).toString(), u"openai/gpt-oss-120b"_s);
    EXPECT_DOUBLE_EQ(body.value(u"temperature"_s).toDouble(), 0.3);
    EXPECT_EQ(body.value(u"max_tokens"_s).toInt(), 6000);
    EXPECT_EQ(body.value(u"reasoning_effort"_s).toString(), u"medium"_s);
    // Compared as a JSON value and not through toBool, which would give false for a missing field
    // as well. This way the test proves that the field is really sent.
    EXPECT_EQ(body.value(u"include_reasoning"_s), QJsonValue(false));
    const QJsonArray messages = body.value(u"messages"_s).toArray();
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0].toObject().value(u"role"_s).toString(), u"system"_s);
    EXPECT_EQ(messages[0].toObject().value(u"content"_s).toString(), Summarizer::notePrompt());
    EXPECT_EQ(messages[1].toObject().value(u"role"_s).toString(), u"user"_s);
    // Both sides format the date with the default locale here, so the comparison holds on any
    // machine.
    EXPECT_EQ(messages[1].toObject().value(u"content"_s).toString(), Summarizer::input(note()));
}

TEST_F(SummarizerCall, WhitespaceContentIsAnEmptyAnswer)
{
    // Content made of whitespace is a successful answer that trims to nothing. Content that is
    // empty from the start is an error, as the table in the next test shows.
    reply(u" \n\t "_s);
    const Result<QString> answer = test::awaitTask(summarizer.complete(u"s"_s, u"u"_s));
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(answer.value(), QString());
}

TEST_F(SummarizerCall, FailuresCarryTheStatusAndTheFirst300Bytes)
{
    const QByteArray longBody = "{\"choices\":[]," + QByteArray(1000, 'x') + "}";
    // Valid JSON with a status of 200 and no choices, padded beyond 300 bytes so that the cut in
    // the error detail can be seen.
    const QByteArray emptyChoices = R"({"choices":[],"note":")" + QByteArray(400, 'y') + "\"}";
    const struct {
        const char* name;
        int status;
        QByteArray body;
    } cases[] = {
        {"empty choices", 200, emptyChoices},
        {"empty content", 200, R"({"choices":[{"message":{"content":""}}]})"},
        {"content not text", 200, R"({"choices":[{"message":{"content":7}}]})"},
        {"server error", 500, longBody},
        {"unauthorised", 401, "denied"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        server.script(route, {row.status, row.body});
        const Result<QString> answer = test::awaitTask(summarizer.complete(u"s"_s, u"u"_s));
        ASSERT_FALSE(answer.ok());
        // The code is BadReply for each row, even the 401, so a caller has to look at the status
        // to tell them apart.
        EXPECT_EQ(answer.error().code, ErrorCode::BadReply);
        EXPECT_EQ(answer.error().status, row.status);
        // At most 300 bytes of the body are kept, where a failed transcription keeps 200.
        EXPECT_EQ(answer.error().detail, u"HTTP %1: %2"_s.arg(row.status).arg(QString::fromUtf8(row.body.left(300))));
        // The general error must convert back to the gateway's own type and equal one built
        // directly from the status and body, so nothing is lost on the way.
        const std::optional<DictationError> gatewayError = DictationError::from(answer.error());
        ASSERT_TRUE(gatewayError.has_value());
        EXPECT_EQ(*gatewayError, DictationError::http(row.status, row.body, 300));
    }
}

TEST_F(SummarizerCall, A200ThatIsNotJsonFailsWithTheParserError)
{
    server.script(route, {200, "not json at all", "text/plain"});
    const Result<QString> answer = test::awaitTask(summarizer.complete(u"s"_s, u"u"_s));
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().status, 200);
    // The detail comes from the JSON parser and not from the usual status and body form, though
    // the status is still carried.
    EXPECT_FALSE(answer.error().detail.startsWith(u"HTTP"_s));
}

TEST_F(SummarizerCall, SignedOutMakesNoRequest)
{
    // Without a session the call must fail before it reaches the network.
    gateway.signedIn = false;
    const Result<QString> answer = test::awaitTask(summarizer.complete(u"s"_s, u"u"_s));
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().code, ErrorCode::Unauthorized);
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(SummarizerCall, RecordingSummaryIsSplitIntoSummaryChaptersAndTasks)
{
    // The chapters are out of order on purpose and one line in the task block has no marker, so
    // the sorting and filtering must also work on a real reply.
    reply(u"## Resumo\nUma demo.\n\n<chapters>\n[0:52] Contatos ativos\n[0:00] Abertura\n</chapters>\n\n"
          u"<todos>\n- Revisar a lista até sexta\nnot a task\n* Ligar pro cliente\n</todos>"_s);
    const QList<TranscriptLine> transcript{{0, u"oi"_s}, {52.4, u"contatos"_s}};
    const Result<Summarizer::RecordingSummary> result =
        test::awaitTask(summarizer.summarizeRecording(u"Demo"_s, std::nullopt, transcript));
    ASSERT_TRUE(result.ok());
    // Both blocks are cut out first, and the blank lines they leave behind are trimmed away.
    EXPECT_EQ(result.value().summary, u"## Resumo\nUma demo."_s);
    EXPECT_EQ(result.value().chapters, (QList<Chapter>{{0, u"Abertura"_s}, {52, u"Contatos ativos"_s}}));
    EXPECT_EQ(result.value().todos, (QStringList{u"Revisar a lista até sexta"_s, u"Ligar pro cliente"_s}));

    const QJsonArray messages = sentBody().value(u"messages"_s).toArray();
    EXPECT_EQ(messages[0].toObject().value(u"content"_s).toString(), Summarizer::recordingPrompt());
    EXPECT_EQ(messages[1].toObject().value(u"content"_s).toString(),
              Summarizer::recordingInput(u"Demo"_s, std::nullopt, transcript));
}

TEST_F(SummarizerCall, RecordingReplyWithoutBlocksIsAllSummary)
{
    // Missing blocks are not an error: the trimmed reply becomes the summary and both lists stay
    // empty.
    reply(u"  Só um resumo.  "_s);
    const Result<Summarizer::RecordingSummary> result =
        test::awaitTask(summarizer.summarizeRecording(u"Demo"_s, u""_s, {}));
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.value().summary, u"Só um resumo."_s);
    EXPECT_TRUE(result.value().chapters.isEmpty());
    EXPECT_TRUE(result.value().todos.isEmpty());
}

TEST_F(SummarizerCall, LiveQuestionIsShortAndBounded)
{
    reply(u"Diga que sim."_s);
    QList<Summarizer::ChatEntry> history;
    for (int i = 0; i < 10; ++i)
        history << Summarizer::ChatEntry{i % 2 == 0, u"m%1"_s.arg(i)};
    QList<TranscriptSegment> transcript;
    // All from one speaker, so that a single search string can count the transcript lines in the
    // prompt below.
    for (int i = 0; i < 350; ++i)
        transcript << segment(Speaker::Others, i, u"s%1"_s.arg(i));
    const Result<QString> answer =
        test::awaitTask(summarizer.ask(u"E agora?"_s, history, u"Call"_s, u"notes"_s, transcript));
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(answer.value(), u"Diga que sim."_s);

    const QJsonObject body = sentBody();
    // A question during a call gets less reasoning and fewer tokens than a note, which is sent
    // with medium and 6000.
    EXPECT_EQ(body.value(u"reasoning_effort"_s).toString(), u"low"_s);
    EXPECT_EQ(body.value(u"max_tokens"_s).toInt(), 1500);
    const QJsonArray messages = body.value(u"messages"_s).toArray();
    ASSERT_EQ(messages.size(), 10);
    // Ten history entries are cut to eight, so the first one sent is m2 and the question follows
    // at index 9.
    EXPECT_EQ(messages[1].toObject().value(u"content"_s).toString(), u"m2"_s);
    EXPECT_EQ(messages[9].toObject().value(u"content"_s).toString(), u"E agora?"_s);
    const QString system = messages[0].toObject().value(u"content"_s).toString();
    // Each segment that was kept adds one match, so this counts 300 lines out of the 350 passed
    // in.
    EXPECT_EQ(system.count(u"] Others: s"_s), 300);
}

}  // namespace
}  // namespace corvane
