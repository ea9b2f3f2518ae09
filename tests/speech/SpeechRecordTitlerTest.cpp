/*
 * Checks which model is asked for a title, what the request holds and what comes back, with a
 * scripted server and a hand-moved clock in place of the network and real time. A test scripts a
 * reply for a path, waits for the titler's task, then reads the request back from the server. The
 * saved formatter comes from a settings file in a temporary folder, which the titler reaches
 * through `defaults`. The server's list of requests grows through a whole test, so indexes and
 * counts run on from one call to the next.
 */
#include "speech/SpeechRecordTitler.h"

#include "ChatTestSupport.h"
#include "ScriptedGateway.h"
#include "foundation/Defaults.h"
#include "support/ScriptedServer.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace corvane {
namespace {

using test::chatReply;
using test::groqChat;
using test::mistralChat;
using test::runUntilReady;

class SpeechRecordTitlerTest : public ::testing::Test {
protected:
    [[nodiscard]] QJsonObject sentBody(qsizetype index) const
    {
        return QJsonDocument::fromJson(server.requests().at(index).body).object();
    }

    // Declaration order matters: later members are built from earlier ones (the folder's path, the
    // clock, the server's URL). Destruction runs the other way, so the titler goes before the
    // gateway and settings it was given.
    QTemporaryDir folder;
    Defaults defaults{folder.filePath(u"defaults.json"_s)};
    ManualClock clock;
    test::ScriptedServer server{clock};
    test::ScriptedGateway gateway{server.url(), clock};
    SpeechRecordTitler titler{gateway, defaults};
};

TEST_F(SpeechRecordTitlerTest, SavedFormatterIsReadAtEachCall)
{
    const struct {
        std::optional<QString> stored;
        QString saved;
    } rows[] = {
        {std::nullopt, u"qwenGroq"_s},
        {u"ministral8b"_s, u"ministral8b"_s},
        {u"ministral3b"_s, u"ministral3b"_s},
        {u"off"_s, u"off"_s},  // the store decides what a title uses when clean-up is off
        {u"Ministral8b"_s, u"qwenGroq"_s},
        {u""_s, u"qwenGroq"_s},
    };
    // One titler serves all the rows, so a value remembered from an earlier call would fail a
    // later row. The match is case-sensitive: `Ministral8b` gives `qwenGroq`, just as a removed
    // key does.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.stored.value_or(u"<unset>"_s).toStdString());
        if (row.stored)
            defaults.set(u"dictation.formatter"_s, *row.stored);
        else
            defaults.remove(u"dictation.formatter"_s);
        EXPECT_EQ(titler.savedFormatter(), row.saved);
    }
}

TEST_F(SpeechRecordTitlerTest, TitlesWithTheNamedModelUnderTheGivenPrompt)
{
    // One scripted reply answers repeated requests to its path: three rows below go to Groq and
    // two to Mistral. The curly quotes and the full stop must be gone from the title.
    server.script(groqChat, {200, chatReply(u"\u201CWeekly plan.\u201D"_s)});
    server.script(mistralChat, {200, chatReply(u"Mistral title"_s)});
    const struct {
        QString formatter;
        QByteArray path;
        QString model;
        QString title;
    } rows[] = {
        {u"qwenGroq"_s, groqChat, u"qwen/qwen3.8-27b"_s, u"Weekly plan"_s},
        {u"ministral8b"_s, mistralChat, u"ministral-8b-2512"_s, u"Mistral title"_s},
        {u"ministral3b"_s, mistralChat, u"ministral-3b-2512"_s, u"Mistral title"_s},
        // A title needs a model even when clean-up is off, and from a name nobody knows.
        {u"off"_s, groqChat, u"qwen/qwen3.8-27b"_s, u"Weekly plan"_s},
        {u"gpt"_s, groqChat, u"qwen/qwen3.8-27b"_s, u"Weekly plan"_s},
    };
    qsizetype index = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.formatter.toStdString());
        EXPECT_EQ(QCoro::waitFor(titler.title(u"plan the week with the team"_s, row.formatter, 15s, u"Name it."_s)),
                  row.title);
        // Stops the test here when no request arrived, since the lookups below index into the
        // list.
        ASSERT_EQ(server.requests().size(), index + 1);
        EXPECT_EQ(server.requests().at(index).path, row.path);
        const QJsonObject body = sentBody(index);
        EXPECT_EQ(body.value(u"model"_s).toString(), row.model);
        EXPECT_EQ(body.value(u"max_tokens"_s).toInt(), 30);
        const QJsonArray messages = body.value(u"messages"_s).toArray();
        ASSERT_EQ(messages.size(), 2);
        EXPECT_EQ(messages[0].toObject().value(u"content"_s).toString(), u"Name it."_s);
        EXPECT_EQ(messages[1].toObject().value(u"content"_s).toString(), u"plan the week with the team"_s);
        ++index;
    }
}

TEST_F(SpeechRecordTitlerTest, NoTitleWhenTheRequestFailsOrIsLate)
{
    server.script(groqChat, {500, R"({"error":"boom"})"});
    QCoro::Task<std::optional<QString>> failed = titler.title(u"some idea"_s, u"qwenGroq"_s, 15s, u"p"_s);
    ASSERT_TRUE(runUntilReady(failed));
    EXPECT_EQ(QCoro::waitFor(std::move(failed)), std::nullopt);

    // Held for 16 s, one second more than the 15 s the call allows.
    server.script(groqChat, {200, chatReply(u"late"_s), "application/json", 16s});
    QCoro::Task<std::optional<QString>> late = titler.title(u"some idea"_s, u"qwenGroq"_s, 15s, u"p"_s);
    // The failed call above was request 1. Time moves only after request 2 has arrived, so the
    // call is already waiting for its reply.
    ASSERT_TRUE(server.waitForRequests(2));
    clock.advance(14999ms);
    EXPECT_FALSE(late.isReady());
    clock.advance(1ms);
    ASSERT_TRUE(runUntilReady(late));
    EXPECT_EQ(QCoro::waitFor(std::move(late)), std::nullopt);
    // 15 s + 2 s passes the 16 s mark, so the held reply falls due before the next check and the
    // event loop gets a turn to deal with it.
    clock.advance(2s);
    QCoreApplication::processEvents();

    gateway.signedIn = false;
    EXPECT_EQ(QCoro::waitFor(titler.title(u"some idea"_s, u"qwenGroq"_s, 15s, u"p"_s)), std::nullopt);
    // Still the two requests from above: signed out, the call ends without reaching the server.
    EXPECT_EQ(server.requests().size(), 2);
}

}  // namespace
}  // namespace corvane
