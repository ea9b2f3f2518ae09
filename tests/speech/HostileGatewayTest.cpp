// The speech services' gateway calls against a hostile gateway on loopback: a reply is read only up to
// the cap, whether its length is announced, streamed or chunked, and a redirect to another host is not
// followed, so neither the bearer nor the key reaches it.

#include "AwaitTask.h"
#include "ScriptedGateway.h"
#include "speech/BatchASR.h"
#include "speech/DictationASR.h"
#include "speech/GatewayReply.h"
#include "speech/RecordingTranscriber.h"
#include "speech/Summarizer.h"
#include "speech/TextFormatter.h"
#include "support/HostileServer.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace corvane {
namespace {

using test::HostileServer;

// What a call gave: the text formatter tells only whether it had an answer, the others their error.
struct CallOutcome {
    bool succeeded = false;
    std::optional<Error> error;
};

template <typename T>
CallOutcome outcomeOf(const Result<T>& result)
{
    if (result.ok())
        return {true, std::nullopt};
    return {false, result.error()};
}

struct GatewayCall {
    const char* name;
    std::function<CallOutcome(SpeechGateway&)> run;
};

const GatewayCall gatewayCalls[] = {
    {"text clean-up",
     [](SpeechGateway& gateway) {
         // The deadline runs on a clock nobody moves: only the reply can end the call.
         const std::optional<QString> text =
             test::awaitTask(TextFormatter(gateway).format(u"ola mundo"_s, DictationFormatter::QwenGroq, 60s));
         return CallOutcome{text.has_value(), std::nullopt};
     }},
    {"batch recognition",
     [](SpeechGateway& gateway) {
         return outcomeOf(test::awaitTask(BatchASR(gateway).transcribe(QByteArray(3200, '\0'), DictationASR::WhisperTurbo)));
     }},
    {"summary",
     [](SpeechGateway& gateway) {
         return outcomeOf(test::awaitTask(Summarizer(gateway).complete(u"Resuma."_s, u"uma nota"_s)));
     }},
    {"recording transcription",
     [](SpeechGateway& gateway) {
         return outcomeOf(test::awaitTask(RecordingTranscriber(gateway).transcribeSamples(QByteArray(32000, '\0'))));
     }},
};

TEST(HostileGateway, RepliesPastTheCapAndRedirectsToAnotherHostFailEveryCall)
{
    using Answer = HostileServer::Answer;
    using Script = HostileServer::Script;
    HostileServer elsewhere(Script::answering(Answer::Json), test::otherLoopbackHost());
    ASSERT_FALSE(elsewhere.url().isEmpty()) << "127.0.0.2 cannot be bound";
    QUrl stolen = elsewhere.url();
    stolen.setPath(u"/stolen"_s);

    // The services' own cap against a length past it; a smaller one against the bytes that arrive,
    // which shows the same at a sixteenth of the traffic.
    constexpr qint64 streamedCap = 1 << 20;
    const struct {
        const char* name;
        Script script;
        qint64 cap;
    } cases[] = {
        {"length past the cap", Script::answering(Answer::LengthLie), GatewayReply::largestBody},
        {"endless body", Script::answering(Answer::Endless), streamedCap},
        {"endless chunks", Script::answering(Answer::Chunked), streamedCap},
        {"302 to another host", Script::redirecting(302, stolen), GatewayReply::largestBody},
        {"307 to another host", Script::redirecting(307, stolen), GatewayReply::largestBody},
    };
    for (const auto& row : cases) {
        for (const GatewayCall& call : gatewayCalls) {
            SCOPED_TRACE(std::string(row.name) + ", " + call.name);
            HostileServer gatewayServer(row.script);
            ManualClock clock;
            test::ScriptedGateway gateway(gatewayServer.url(), clock);
            gateway.readLimit = row.cap;

            const CallOutcome outcome = call.run(gateway);
            EXPECT_FALSE(outcome.succeeded);
            ASSERT_EQ(gatewayServer.requests().size(), 1);
            const bool redirect = row.script.answer == Answer::Redirect;
            if (outcome.error) {
                EXPECT_EQ(outcome.error->code, ErrorCode::BadReply);
                if (redirect)
                    EXPECT_EQ(outcome.error->status, row.script.status);
                else
                    EXPECT_EQ(outcome.error->detail, u"the reply is larger than %1 bytes"_s.arg(row.cap));
            }
            if (!redirect) {
                // Cut off near the cap, not read to the end of what the server offered.
                EXPECT_TRUE(gatewayServer.waitForEarlyCloses(1));
                EXPECT_LT(gatewayServer.bodyBytesSent(), row.cap + (16 << 20));  // what the sockets hold besides
            }
            EXPECT_TRUE(elsewhere.credentialsReceived().isEmpty());
            EXPECT_TRUE(elsewhere.requests().isEmpty());
        }
    }
}

}  // namespace
}  // namespace corvane
