/*
 * Drives a note's questions and answers through the controller, from the draft to the HTTP request
 * body and back to the messages shown. Each test scripts the server's reply first, asks through
 * the controller, then runs the event loop until an answer appears. It checks both the
 * conversation and what the server received. Delayed replies are held by a manual clock, so such a
 * test waits for the request to arrive before it advances the clock.
 */
#include "NotetakerHarness.h"

#include "speech/ChatTestSupport.h"
#include "speech/LanguageModelStatus.h"
#include "speech/ScriptedGateway.h"
#include "speech/Summarizer.h"
#include "support/ScriptedServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace corvane {
namespace {

using test::NotetakerHarness;

// Questions through the real language-model client, against a scripted gateway on loopback whose
// replies wait on the harness's manual clock.
class NotetakerAsk : public ::testing::Test {
protected:
    NotetakerAsk() { h.controller->begin(std::nullopt); }

    // Must be called before the question it answers. The delay counts on serverClock: with the
    // default of zero the answer comes without touching the clock, while any other delay holds it
    // until the test advances that far.
    void reply(const QString& text, std::chrono::milliseconds delay = 0ms)
    {
        server.script(test::groqChat, {200, test::chatReply(text), "application/json", delay});
    }
    void fail() { server.script(test::groqChat, {500, R"({"error":"overloaded"})", "application/json", 0ms}); }

    bool waitForAnswers(qsizetype count)
    {
        // Runs the event loop while waiting, which lets the network reply reach the controller.
        // The ten seconds are real time, not serverClock's.
        return QTest::qWaitFor([&] { return answers() >= count; }, 10000);
    }
    [[nodiscard]] qsizetype answers() const
    {
        qsizetype count = 0;
        // Counts every message that is not the user's, so the sentence shown for a failed question
        // counts as an answer too.
        for (const AskMessage& message : h.controller->askMessages())
            count += message.isUser ? 0 : 1;
        return count;
    }
    // The chat messages of the n-th request: system, history..., question.
    [[nodiscard]] QJsonArray sentMessages(qsizetype n) const
    {
        // n starts at 0 and that request must already have arrived, since at() does not allow an
        // index out of range. A body that is not the expected JSON gives an empty array, which the
        // size checks in the tests catch.
        return QJsonDocument::fromJson(server.requests().at(n).body).object().value(u"messages"_s).toArray();
    }

    // The order of these members matters: each one is built from those above it, and destruction
    // runs in reverse, so the harness goes before the summarizer it points to.
    ManualClock serverClock;
    test::ScriptedServer server{serverClock};
    test::ScriptedGateway gateway{server.url(), serverClock};
    Summarizer summarizer{gateway};
    NotetakerHarness h{{.summarizer = &summarizer}};
};

TEST_F(NotetakerAsk, AQuestionIsTrimmedSentWithTheNoteAndAnswered)
{
    reply(u"Say yes."_s);
    h.controller->setTitle(u"Pricing call"_s);
    h.controller->setNotes(u"they want a discount"_s);
    // The 3 is the segment's start in seconds and shows up in the request as [0:03].
    Q_EMIT h.capture.segmentReceived(TranscriptSegment::make(Speaker::Others, 3, u"what about the price"_s),
                                     h.currentId());
    h.controller->setAskDraft(u"  What should I say?\n"_s);
    h.controller->ask(h.controller->askDraft());
    // No event loop has run since ask(), so these checks see what it does before returning: the
    // draft is cleared and the trimmed question is already listed.
    EXPECT_TRUE(h.controller->askDraft().isEmpty());
    EXPECT_TRUE(h.controller->asking());
    ASSERT_EQ(h.controller->askMessages().size(), 1);
    EXPECT_TRUE(h.controller->askMessages()[0].isUser);
    EXPECT_EQ(h.controller->askMessages()[0].text, u"What should I say?"_s);
    h.controller->setNotes(u"changed after asking"_s);  // not part of this request

    ASSERT_TRUE(waitForAnswers(1));
    EXPECT_FALSE(h.controller->asking());
    EXPECT_EQ(h.controller->askMessages()[1].text, u"Say yes."_s);
    EXPECT_NE(h.controller->askMessages()[0].id, h.controller->askMessages()[1].id);
    const QJsonArray messages = sentMessages(0);
    ASSERT_EQ(messages.size(), 2);  // no history yet
    const QString context = messages[0].toObject().value(u"content"_s).toString();
    EXPECT_TRUE(context.contains(u"Título: Pricing call"_s));
    EXPECT_TRUE(context.contains(u"they want a discount"_s));
    EXPECT_FALSE(context.contains(u"changed after asking"_s));
    EXPECT_TRUE(context.contains(u"[0:03] Others: what about the price"_s));
    EXPECT_EQ(messages[1].toObject().value(u"content"_s).toString(), u"What should I say?"_s);
}

TEST_F(NotetakerAsk, BlankQuestionsAndQuestionsWhileAskingChangeNothing)
{
    // The one-second delay keeps the first question pending for as long as the clock stands still,
    // so the second is certain to be asked meanwhile.
    reply(u"First."_s, 1s);
    h.controller->setAskDraft(u" \n\t "_s);
    h.controller->ask(h.controller->askDraft());
    EXPECT_EQ(h.controller->askDraft(), u" \n\t "_s);
    EXPECT_TRUE(h.controller->askMessages().isEmpty());
    EXPECT_FALSE(h.controller->asking());

    h.controller->ask(u"One"_s);
    h.controller->setAskDraft(u"Two"_s);
    h.controller->ask(u"Two"_s);
    EXPECT_EQ(h.controller->askDraft(), u"Two"_s);  // kept for when the answer is in
    EXPECT_EQ(h.controller->askMessages().size(), 1);
    ASSERT_TRUE(server.waitForRequests(1));
    serverClock.advance(1s);
    ASSERT_TRUE(waitForAnswers(1));
    // Still one request after the answer is in: the second question was neither sent at once nor
    // queued for later.
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(NotetakerAsk, AFailureAnswersWithTheSentenceAndStaysInTheHistory)
{
    fail();
    h.controller->ask(u"Recap?"_s);
    ASSERT_TRUE(waitForAnswers(1));
    EXPECT_FALSE(h.controller->asking());
    EXPECT_EQ(h.controller->askMessages().last().text, u"Couldn't answer this one. Try again in a moment."_s);
    EXPECT_FALSE(h.controller->askMessages().last().isUser);
    EXPECT_EQ(h.notetakerLogs().filter(u"notetaker: pergunta falhou ("_s).size(), 1);

    reply(u"Here is the recap."_s);
    h.controller->ask(u"Recap, please?"_s);
    ASSERT_TRUE(waitForAnswers(2));
    const QJsonArray messages = sentMessages(1);
    // The system message, the first question, the failure sentence as the assistant's turn, and
    // the new question. That this is request 1 also shows the failed one was not sent again.
    ASSERT_EQ(messages.size(), 4);
    EXPECT_EQ(messages[1].toObject().value(u"role"_s).toString(), u"user"_s);
    EXPECT_EQ(messages[2].toObject().value(u"role"_s).toString(), u"assistant"_s);
    EXPECT_EQ(messages[2].toObject().value(u"content"_s).toString(),
              u"Couldn't answer this one. Try again in a moment."_s);
}

class NoLanguageModel : public NotetakerAsk {
protected:
    // The status is shared by the whole process, so it is reset even when a test stops at a failed
    // assertion; otherwise later tests would start with the model marked as missing.
    ~NoLanguageModel() override { LanguageModelStatus::shared().setMissing(false); }
};

// A gateway without a language model is a state of this computer: the answer says so calmly, once,
// instead of asking for a retry that cannot help, and a later real answer clears it.
TEST_F(NoLanguageModel, TheAnswerSaysWhatIsMissingInsteadOfAskingToTryAgain)
{
    server.script(test::groqChat,
                  {503,
                   R"({"error":{"message":"No language model is configured","type":"service_unavailable",)"
                   R"("code":"no_language_model"}})",
                   "application/json", 0ms});
    h.controller->ask(u"Recap?"_s);
    ASSERT_TRUE(waitForAnswers(1));
    EXPECT_EQ(h.controller->askMessages().last().text, LanguageModelStatus::explanation());
    EXPECT_FALSE(h.controller->askMessages().last().text.contains(u"Try again"_s));
    EXPECT_TRUE(LanguageModelStatus::shared().missing());
    EXPECT_FALSE(Summarizer::canSummarize());

    reply(u"Here is the recap."_s);
    h.controller->ask(u"Recap, please?"_s);
    ASSERT_TRUE(waitForAnswers(2));
    EXPECT_EQ(h.controller->askMessages().last().text, u"Here is the recap."_s);
    EXPECT_FALSE(LanguageModelStatus::shared().missing());
}

// A reply to the previous note's question arrives while the next note's own question is pending: it
// is dropped, and the pending question stays pending.
TEST_F(NotetakerAsk, AReplyAfterTheNoteEndedIsDropped)
{
    reply(u"About the old call."_s, 1s);
    h.controller->ask(u"Old question"_s);
    ASSERT_TRUE(server.waitForRequests(1));
    h.controller->finishNote(u"encerrada"_s);
    EXPECT_TRUE(h.controller->askMessages().isEmpty());
    EXPECT_FALSE(h.controller->asking());
    h.controller->begin(std::nullopt);
    reply(u"About the new call."_s, 5s);
    h.controller->ask(u"New question"_s);
    // Both requests must be waiting at the server before the clock moves, with 1 s and 5 s to go.
    ASSERT_TRUE(server.waitForRequests(2));

    // A dropped reply leaves no trace in the conversation, so its arrival is watched on the
    // network manager. Without this wait the checks below could pass merely because the reply had
    // not come yet.
    QSignalSpy replies(&gateway.recording, &QNetworkAccessManager::finished);
    serverClock.advance(1s);
    // The old reply has gone through the client and reached the controller.
    ASSERT_TRUE(QTest::qWaitFor([&] { return replies.count() == 1; }, 10000));
    EXPECT_TRUE(h.controller->asking());
    // The one message is the new question; the old answer was not added to it.
    EXPECT_EQ(h.controller->askMessages().size(), 1);

    // 1 s + 4 s reaches the 5 s delay of the second reply.
    serverClock.advance(4s);
    ASSERT_TRUE(waitForAnswers(1));
    EXPECT_FALSE(h.controller->asking());
    ASSERT_EQ(h.controller->askMessages().size(), 2);
    EXPECT_EQ(h.controller->askMessages()[1].text, u"About the new call."_s);
}

}  // namespace
}  // namespace corvane
