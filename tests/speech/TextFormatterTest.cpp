/*
 * Checks the three calls that send dictated text to a language model (clean-up, title, spoken
 * tasks), the static helpers that read the replies, and the saved choices of formatter and
 * recogniser. Most tests script a reply, run the call's task and then inspect both the result and
 * the request that the server kept. Deadlines run on a manual clock, so a test decides exactly
 * when one passes. The vocabulary and the language model status are shared by the whole process,
 * so tests that change them must put them back.
 */
#include "speech/TextFormatter.h"

#include "ChatTestSupport.h"
#include "ScriptedGateway.h"
#include "VocabularyTestAccess.h"
#include "foundation/Defaults.h"
#include "speech/DictationASR.h"
#include "speech/LanguageModelStatus.h"
#include "support/ScriptedServer.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace corvane {
namespace {

using test::chatReply;
using test::runUntilReady;

class TextFormatterTest : public ::testing::Test {
protected:
    // The published vocabulary outlives the fixture; emptying it here keeps one test's entries out
    // of the prompts of the next, even when an assertion ended the test early.
    ~TextFormatterTest() override { VocabularyTestAccess::publish({}); }

    [[nodiscard]] QJsonObject sentBody(qsizetype index = 0) const
    {
        return QJsonDocument::fromJson(server.requests().at(index).body).object();
    }
    // Scripts the same reply for both providers, so a test need not care which one its formatter
    // is sent to. A later call replaces the reply, which the tests that loop over replies rely on.
    void replyWith(test::ScriptedServer::Reply reply) { server.script("/functions/v1/ai/groq/chat/completions", reply); server.script("/functions/v1/ai/mistral/chat/completions", reply); }

    // The server and the gateway share this clock, so one `advance` moves both the delay of a held
    // reply and the deadline of a call. It is declared first because both are built from it.
    ManualClock clock;
    test::ScriptedServer server{clock};
    test::ScriptedGateway gateway{server.url(), clock};
    TextFormatter formatter{gateway};
};

TEST_F(TextFormatterTest, PromptsHaveTheirExactLengths)
{
    // Sizes are UTF-8 bytes, not characters, so an accented letter counts as two. Any edit to a
    // prompt, even of white space, has to change these numbers as well.
    EXPECT_EQ(TextFormatter::dictationPrompt().toUtf8().size(), 428);
    // The vocabulary section is appended directly to this prompt, so the closing space is what
    // separates the two.
    EXPECT_TRUE(TextFormatter::dictationPrompt().endsWith(u' '));
    EXPECT_EQ(TextFormatter::spokenTasksPrompt().toUtf8().size(), 1212);
    EXPECT_EQ(TextFormatter::spokenTasksPrompt().count(u'\n'), 5);
}

TEST_F(TextFormatterTest, FormatSendsTheBodyOfEachFormatter)
{
    // One correction, so that the system message has a pair to show besides the built-in terms.
    VocabularyTestAccess::publish({{u"00000000-0000-0000-0000-000000000001"_s, QDateTime::currentDateTimeUtc(),
                                    u"Zorro"_s, u"Zoho"_s}});
    // The white space around the reply must be gone from the result, while the full stop stays:
    // clean-up trims less than a title does.
    replyWith({200, chatReply(u"  Hello, world.\n"_s)});
    // Both Ministral models share one path and differ only in the model name. The Qwen request
    // alone carries `reasoning_effort`.
    const struct {
        DictationFormatter formatter;
        QByteArray path;
        QString model;
        bool reasoning;
    } cases[] = {
        {DictationFormatter::QwenGroq, "/functions/v1/ai/groq/chat/completions", u"qwen/qwen3.8-27b"_s, true},
        {DictationFormatter::Ministral8b, "/functions/v1/ai/mistral/chat/completions", u"ministral-8b-2512"_s, false},
        {DictationFormatter::Ministral3b, "/functions/v1/ai/mistral/chat/completions", u"ministral-3b-2512"_s, false},
    };
    qsizetype index = 0;
    for (const auto& [choice, path, model, reasoning] : cases) {
        SCOPED_TRACE(model.toStdString());
        const std::optional<QString> text = QCoro::waitFor(formatter.format(u"hello world"_s, choice, 1500ms));
        EXPECT_EQ(text, u"Hello, world."_s);
        ASSERT_EQ(server.requests().size(), index + 1);
        const test::ScriptedServer::Request& request = server.requests().at(index);
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.path, path);
        EXPECT_EQ(request.headers.value("content-type"), "application/json");
        EXPECT_EQ(request.headers.value("authorization"), "Bearer test-access-token");
        const QJsonObject body = sentBody(index);
        // The exact set of keys is compared, so an extra field fails too. `QJsonObject::keys()`
        // returns them sorted, and the appended `reasoning_effort` belongs before `temperature`,
        // hence the sort.
        QStringList keys{u"max_tokens"_s, u"messages"_s, u"model"_s, u"temperature"_s};
        if (reasoning)
            keys << u"reasoning_effort"_s;
        keys.sort();
        EXPECT_EQ(body.keys(), keys);
        EXPECT_EQ(body.value(u"model"_s).toString(), model);
        EXPECT_TRUE(body.value(u"temperature"_s).isDouble());
        // `toInt(-1)` gives -1 for a missing value or a fraction such as 0.2, so only a true zero
        // passes.
        EXPECT_EQ(body.value(u"temperature"_s).toInt(-1), 0);
        EXPECT_EQ(body.value(u"max_tokens"_s).toInt(), 800);
        if (reasoning) {
            EXPECT_EQ(body.value(u"reasoning_effort"_s).toString(), u"none"_s);
        }
        const QJsonArray messages = body.value(u"messages"_s).toArray();
        ASSERT_EQ(messages.size(), 2);
        // Comparing whole objects also rules out stray members beside `role` and `content`.
        EXPECT_EQ(messages[0].toObject(),
                  (QJsonObject{{u"role"_s, u"system"_s},
                               {u"content"_s, TextFormatter::dictationPrompt() + Vocabulary::promptSection()}}));
        EXPECT_TRUE(messages[0].toObject().value(u"content"_s).toString().contains(u"\"Zorro\" \u2192 \"Zoho\""_s));
        EXPECT_EQ(messages[1].toObject(), (QJsonObject{{u"role"_s, u"user"_s}, {u"content"_s, u"hello world"_s}}));
        // The transfer timeout of the network request is a fixed 60 s, separate from the 1500 ms
        // the caller allows; the shorter limit is the one that ends a slow call.
        EXPECT_EQ(gateway.recording.sent.at(index).transferTimeout(), 60000);
        ++index;
    }
}

TEST_F(TextFormatterTest, NothingIsSentWhenOffOrEmptyButSpacesAreSent)
{
    // A usable reply is ready, so an empty result below can only mean that the call chose not to
    // ask.
    replyWith({200, chatReply(u"x"_s)});
    EXPECT_EQ(QCoro::waitFor(formatter.format(u"hello"_s, DictationFormatter::Off, 1500ms)), std::nullopt);
    EXPECT_EQ(QCoro::waitFor(formatter.format(QString(), DictationFormatter::QwenGroq, 1500ms)), std::nullopt);
    // Titles and tasks trim their input first, so text made only of white space counts as empty
    // for them.
    EXPECT_EQ(QCoro::waitFor(formatter.title(u" \n "_s, DictationFormatter::QwenGroq, 1500ms, u"p"_s)), std::nullopt);
    EXPECT_EQ(QCoro::waitFor(formatter.spokenTasks(u"\t"_s, DictationFormatter::QwenGroq, 1500ms)), std::nullopt);
    EXPECT_TRUE(server.requests().isEmpty());

    // Clean-up does not trim: three spaces are not empty, and they reach the model unchanged.
    EXPECT_EQ(QCoro::waitFor(formatter.format(u"   "_s, DictationFormatter::QwenGroq, 1500ms)), u"x"_s);
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(sentBody().value(u"messages"_s).toArray()[1].toObject().value(u"content"_s).toString(), u"   "_s);
}

TEST_F(TextFormatterTest, ALateReplyGivesNothingAtTheDeadline)
{
    // The reply is due at 2000 ms and the deadline at 1500 ms. The two steps below stop at 1499
    // ms, where the task must still be waiting, and at 1500 ms, where it must end.
    replyWith({200, chatReply(u"too late"_s), "application/json", 2000ms});
    QCoro::Task<std::optional<QString>> task = formatter.format(u"hello"_s, DictationFormatter::QwenGroq, 1500ms);
    ASSERT_TRUE(server.waitForRequests(1));
    clock.advance(1499ms);
    EXPECT_FALSE(task.isReady());
    clock.advance(1ms);
    ASSERT_TRUE(runUntilReady(task));
    EXPECT_EQ(QCoro::waitFor(std::move(task)), std::nullopt);
    // Now at 2500 ms, past the 2000 ms at which the reply was due.
    clock.advance(1s);  // the held reply goes out to a client that has gone
    EXPECT_EQ(server.pendingReplies(), 0);
    QCoreApplication::processEvents();  // the aborted request's task winds down
}

TEST_F(TextFormatterTest, FailedRepliesGiveNothingAtOnce)
{
    // Each reply breaks at a different stage: the HTTP status, the JSON itself, the `choices`
    // list, or the type of `content`. All must look the same to the caller, an empty result.
    const struct {
        const char* name;
        test::ScriptedServer::Reply reply;
    } cases[] = {
        {"server error", {500, R"({"error":"boom"})"}},
        {"200 without choices", {200, R"({"id":"x"})"}},
        {"200 that is not JSON", {200, "<html>", "text/html"}},
        {"content not a string", {200, R"({"choices":[{"message":{"content":7}}]})"}},
        {"empty choices", {200, R"({"choices":[]})"}},
    };
    for (const auto& [name, reply] : cases) {
        SCOPED_TRACE(name);
        replyWith(reply);
        QCoro::Task<std::optional<QString>> task = formatter.format(u"hello"_s, DictationFormatter::QwenGroq, 1500ms);
        ASSERT_TRUE(runUntilReady(task));  // the clock never moves: no deadline was waited for
        EXPECT_EQ(QCoro::waitFor(std::move(task)), std::nullopt);
    }
    // Without a sign-in the result is the same as for a failed reply, so callers need only one
    // fallback.
    gateway.signedIn = false;
    EXPECT_EQ(QCoro::waitFor(formatter.format(u"hello"_s, DictationFormatter::QwenGroq, 1500ms)), std::nullopt);
}

// A gateway that said it has no language model is not asked at all: each call gives its fallback at
// once. Its 503 teaches that as well as the status does, and an answer clears it again.
TEST_F(TextFormatterTest, NoRequestWhileTheGatewaySaysItHasNoLanguageModel)
{
    LanguageModelStatus& status = LanguageModelStatus::shared();
    // The status is shared by the process. The guard resets it even when an ASSERT leaves the test
    // early, which would otherwise silence the calls of later tests.
    const auto restore = qScopeGuard([&status] { status.setMissing(false); });
    // Runs all three calls and expects nothing from each. The title uses `Off`, which normally
    // still asks Qwen, so the status has to stop that route as well.
    const auto callEach = [this] {
        QCoro::Task<std::optional<QString>> formatted = formatter.format(u"hello"_s, DictationFormatter::QwenGroq, 1500ms);
        EXPECT_TRUE(runUntilReady(formatted));
        EXPECT_EQ(QCoro::waitFor(std::move(formatted)), std::nullopt);
        QCoro::Task<std::optional<QString>> titled =
            formatter.title(u"hello"_s, DictationFormatter::Off, 3000ms, u"Name it."_s);
        EXPECT_TRUE(runUntilReady(titled));
        EXPECT_EQ(QCoro::waitFor(std::move(titled)), std::nullopt);
        QCoro::Task<std::optional<QList<TextFormatter::SpokenTask>>> tasks =
            formatter.spokenTasks(u"call Ann"_s, DictationFormatter::Ministral8b, 3000ms);
        EXPECT_TRUE(runUntilReady(tasks));
        EXPECT_EQ(QCoro::waitFor(std::move(tasks)), std::nullopt);
    };

    status.setMissing(true);
    // This reply would satisfy all three calls, the task reader included. Getting nothing
    // therefore shows that no request was made, not that a reply was refused.
    replyWith({200, chatReply(u"{\"tasks\": [{\"title\": \"Call Ann\"}]}"_s)});
    callEach();
    EXPECT_TRUE(server.requests().isEmpty());

    status.setMissing(false);
    // The `no_language_model` code marks this 503; the 500 with a plain error in the test above is
    // only checked for its empty result.
    replyWith({503, R"({"error":{"type":"service_unavailable","code":"no_language_model","message":"none"}})"});
    QCoro::Task<std::optional<QString>> first = formatter.format(u"hello"_s, DictationFormatter::QwenGroq, 1500ms);
    ASSERT_TRUE(runUntilReady(first));
    EXPECT_EQ(QCoro::waitFor(std::move(first)), std::nullopt);
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_TRUE(status.missing());
    // The first call had to ask in order to learn; the three calls here must leave the count at 1.
    callEach();
    EXPECT_EQ(server.requests().size(), 1);

    // Told again that there is one (a new sign-in's status): the calls go out, and the answers count.
    status.setMissing(false);
    replyWith({200, chatReply(u"Hello."_s)});
    EXPECT_EQ(QCoro::waitFor(formatter.format(u"hello"_s, DictationFormatter::QwenGroq, 1500ms)), u"Hello."_s);
    // The same reply, `Hello.`, keeps its full stop as clean-up text and loses it as a title.
    EXPECT_EQ(QCoro::waitFor(formatter.title(u"hello"_s, DictationFormatter::QwenGroq, 3000ms, u"Name it."_s)),
              u"Hello"_s);
    // One request that got the 503, plus the two just answered.
    EXPECT_EQ(server.requests().size(), 3);
    EXPECT_FALSE(status.missing());
}

TEST_F(TextFormatterTest, TitleTrimsItsInputAndTheReply)
{
    // Quotes and full stops are stripped from the ends in any mix, while those inside stay:
    // `v2.0.` loses its last stop but keeps the one between the digits. A reply of nothing else
    // gives an empty title.
    const struct {
        const char* name;
        QString reply;
        QString title;
    } cases[] = {
        {"curly quotes and full stop", u"\u201CWeekly plan.\u201D"_s, u"Weekly plan"_s},
        {"straight quotes", u"'\"Weekly plan\"'"_s, u"Weekly plan"_s},
        {"only quotes and stops", u"\"..\u201D'"_s, QString()},
        {"inner marks stay", u"Dr. Who's \"plan\" v2.0."_s, u"Dr. Who's \"plan\" v2.0"_s},
    };
    for (const auto& [name, reply, title] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(TextFormatter::trimTitle(reply), title);
    }

    replyWith({200, chatReply(u"\u201CA title.\u201D"_s)});
    // Trimming comes before the cut to 6000 characters. Cutting first would count the two leading
    // spaces and leave 5998 letters, not the 6000 expected below.
    const QString longText = u"  "_s + QString(10000, u'a') + u"\n"_s;
    // `Off` disables clean-up only; a title still goes to the Qwen model.
    EXPECT_EQ(QCoro::waitFor(formatter.title(longText, DictationFormatter::Off, 3s, u"Name it."_s)), u"A title"_s);
    const QJsonObject body = sentBody();
    EXPECT_EQ(body.value(u"model"_s).toString(), u"qwen/qwen3.8-27b"_s);
    EXPECT_EQ(body.value(u"max_tokens"_s).toInt(), 30);
    const QJsonArray messages = body.value(u"messages"_s).toArray();
    EXPECT_EQ(messages[0].toObject().value(u"content"_s).toString(), u"Name it."_s);
    EXPECT_EQ(messages[1].toObject().value(u"content"_s).toString(), QString(6000, u'a'));
}

TEST_F(TextFormatterTest, SpokenTasksAreReadFromTheOuterBraces)
{
    using Task = TextFormatter::SpokenTask;
    // The reader takes the text from the first opening to the last closing brace, so chatter
    // around the JSON does no harm. An empty result means that no usable task was found: a reply
    // without one gives `nullopt`, never an empty list. One task without a title refuses the whole
    // reply, whereas a blank title only drops its own task. Spaces and tabs count as blank but a
    // newline does not: `\n` in the raw strings is a JSON escape, and that task is kept.
    const struct {
        const char* name;
        QString reply;
        std::optional<QList<Task>> tasks;
    } cases[] = {
        {"wrapped in words",
         uR"(Here you go: {"tasks": [{"title": "Revisar o contrato", "status": "doing", "details": "Ver a multa."}]} done)"_s,
         QList<Task>{{u"Revisar o contrato"_s, u"doing"_s, u"Ver a multa."_s}}},
        {"null status and no details", uR"({"tasks":[{"title":"Call Ana","status":null}]})"_s,
         QList<Task>{{u"Call Ana"_s, std::nullopt, std::nullopt}}},
        {"closing brace before opening", uR"(} "tasks": [] {)"_s, std::nullopt},
        {"no braces", u"nothing here"_s, std::nullopt},
        {"every title blank", uR"({"tasks":[{"title":""},{"title":" \t "}]})"_s, std::nullopt},
        {"blank titles dropped, untrimmed kept in order",
         uR"({"tasks":[{"title":" "},{"title":" Buy milk "},{"title":"\n"},{"title":"Pay rent"}]})"_s,
         QList<Task>{{u" Buy milk "_s, std::nullopt, std::nullopt},
                     {u"\n"_s, std::nullopt, std::nullopt},
                     {u"Pay rent"_s, std::nullopt, std::nullopt}}},
        {"a task without title spoils the reply", uR"({"tasks":[{"title":"A"},{"status":"done"}]})"_s, std::nullopt},
        {"no tasks member", uR"({"items":[]})"_s, std::nullopt},
        {"empty list", uR"({"tasks":[]})"_s, std::nullopt},
        {"not JSON between the braces", u"{tasks: nope}"_s, std::nullopt},
    };
    for (const auto& [name, reply, tasks] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(TextFormatter::readSpokenTasks(reply), tasks);
    }
}

TEST_F(TextFormatterTest, SpokenTasksWithFormatterOffUseQwenAndTheTasksPrompt)
{
    // The result must have a value although `details` is empty, so only the title decides whether
    // a task counts.
    replyWith({200, chatReply(uR"({"tasks":[{"title":"Ligar pra Ana","status":"backlog","details":""}]})"_s)});
    const auto tasks = QCoro::waitFor(formatter.spokenTasks(u" ligar pra Ana "_s, DictationFormatter::Off, 3s));
    ASSERT_TRUE(tasks.has_value());
    EXPECT_EQ(tasks->size(), 1);
    EXPECT_EQ(server.requests().at(0).path, "/functions/v1/ai/groq/chat/completions");
    const QJsonObject body = sentBody();
    EXPECT_EQ(body.value(u"model"_s).toString(), u"qwen/qwen3.8-27b"_s);
    EXPECT_EQ(body.value(u"max_tokens"_s).toInt(), 800);
    const QJsonArray messages = body.value(u"messages"_s).toArray();
    // Exact equality also shows that no vocabulary section is appended here, unlike in clean-up;
    // that section has its built-in terms even when the dictionary is empty.
    EXPECT_EQ(messages[0].toObject().value(u"content"_s).toString(), TextFormatter::spokenTasksPrompt());
    // The spaces around the input are trimmed before it is sent.
    EXPECT_EQ(messages[1].toObject().value(u"content"_s).toString(), u"ligar pra Ana"_s);
}

TEST(DictationChoices, SavedValuesFallBackToTheirDefaults)
{
    QTemporaryDir folder;
    Defaults defaults(folder.filePath(u"defaults.json"_s));
    // Nothing is stored yet, so these are the defaults that the unknown names below fall back to.
    EXPECT_EQ(savedDictationFormatter(defaults), DictationFormatter::QwenGroq);
    EXPECT_EQ(savedDictationASR(defaults), DictationASR::VoxtralRealtime);
    const struct {
        QString stored;
        DictationFormatter formatter;
    } cases[] = {
        {u"ministral8b"_s, DictationFormatter::Ministral8b},
        {u"off"_s, DictationFormatter::Off},
        {u"Ministral8b"_s, DictationFormatter::QwenGroq},
        {u"gpt"_s, DictationFormatter::QwenGroq},
    };
    // `off` is a real choice and is kept, while a wrong capital or an unknown name gives the
    // default. An earlier valid value does not linger: `Ministral8b` comes after `off` and yields
    // Qwen.
    for (const auto& [stored, expected] : cases) {
        SCOPED_TRACE(stored.toStdString());
        defaults.set(u"dictation.formatter"_s, stored);
        EXPECT_EQ(savedDictationFormatter(defaults), expected);
    }
    defaults.set(u"dictation.asr"_s, u"whisperLarge"_s);
    EXPECT_EQ(savedDictationASR(defaults), DictationASR::WhisperLarge);
    // Names must match in full: `whisper` is only the start of `whisperLarge`, so the default
    // comes back.
    defaults.set(u"dictation.asr"_s, u"whisper"_s);
    EXPECT_EQ(savedDictationASR(defaults), DictationASR::VoxtralRealtime);
}

}  // namespace
}  // namespace corvane
