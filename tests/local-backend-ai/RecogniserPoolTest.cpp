// The recognisers behind realtime sessions: held only while an utterance runs, pooled between
// utterances, and after a quiet spell (shortened here with --idle-release) dropped to one warm spare.
// Read through the realtime port's status request.

#include "local-backend-ai/RealtimePeer.h"
#include "local-backend-ai/SpeechBackend.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

// One reading of the status reply. The counts start at -1, below any real count, so a reply that
// never came or lacks a field cannot satisfy a condition such as inUse == 0.
struct Pool {
    int sessions = -1;
    int inUse = -1;
    int idle = -1;
    bool loading = false;
    // Stays 0 when no HTTP reply arrived, which tells that case apart from a refusal such as 401.
    int status = 0;
    std::string body;
};

class RecogniserPoolTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(speech.problem().isEmpty()) << speech.problem().toStdString(); }

    // Makes one request with a client of its own. A refused request still yields its status and
    // body, while the counts stay at -1 as long as the body carries none.
    Pool pool(const std::string& authorization) const
    {
        httplib::Client client("127.0.0.1", speech.backend->realtimeUrl().port());
        client.set_read_timeout(30);
        httplib::Headers headers;
        // An empty argument leaves the header out altogether instead of sending it without a
        // value; the "no authorization" case depends on this.
        if (!authorization.empty())
            headers.emplace("Authorization", authorization);
        const httplib::Result reply = client.Get("/v1/audio/transcriptions/realtime/status", headers);
        Pool result;
        if (!reply)
            return result;
        result.status = reply->status;
        result.body = reply->body;
        // A body that is not JSON parses to an empty object, so the lookups below fall back to
        // their defaults.
        const QJsonObject status = QJsonDocument::fromJson(QByteArray::fromStdString(reply->body)).object();
        const QJsonObject recognisers = status[u"recognisers"_s].toObject();
        result.sessions = status[u"sessions"_s].toInt(-1);
        result.inUse = recognisers[u"in_use"_s].toInt(-1);
        result.idle = recognisers[u"idle"_s].toInt(-1);
        result.loading = recognisers[u"loading"_s].toBool();
        return result;
    }

    Pool pool() const { return pool("Bearer " + speech.realtimeToken().toStdString()); }

    // Polls the status (generously: a loaded machine decodes slowly) until it satisfies condition.
    template <typename Condition>
    bool poolBecomes(Condition condition, Pool* last)
    {
        // Each poll overwrites *last, so after a timeout it holds the latest reading and the
        // caller's assertion can print its body.
        return RealtimePeer::waitUntil([&] {
            *last = pool();
            return condition(*last);
        });
    }

    // A failed ASSERT returns from this helper alone, so a caller that must not go on checks
    // HasFatalFailure(). The session.created message is consumed here and the test's next read
    // starts after it.
    void openSession(RealtimePeer& peer)
    {
        ASSERT_TRUE(peer.open(speech.realtimeUrl(), {u"realtime"_s, speech.realtimeToken()}))
            << peer.socket.errorString().toStdString();
        ASSERT_EQ(peer.next()[u"type"_s].toString(), u"session.created"_s);
    }

    QByteArray samples(const QString& sentence)
    {
        const QByteArray pcm = speech.audio.samples(sentence);
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and would not
        // compile in a function that returns one.
        EXPECT_FALSE(pcm.isEmpty()) << speech.audio.error().toStdString();
        return pcm;
    }

    // GoogleTest builds a new fixture for each test, so each starts its own backend and its counts
    // hold no sessions of another test.
    SpeechBackend speech{{u"--idle-release"_s, u"1"_s}};
};

TEST_F(RecogniserPoolTest, AfterABurstOfSessionsTheRecognisersDropToOneWarmSpareAndTheNextSessionTranscribes)
{
    constexpr int burst = 4;
    std::vector<std::unique_ptr<RealtimePeer>> peers;
    for (int i = 0; i < burst; ++i) {
        peers.push_back(std::make_unique<RealtimePeer>());
        openSession(*peers.back());
        if (HasFatalFailure())
            return;
        // No flush or end follows yet, so the utterances stay open and all four can be counted at
        // once. With three sentences, i % 3 picks 0, 1, 2 and then 0 again.
        peers.back()->sendAudio(samples(SpeechBackend::sentences().at(i % 3)));
    }
    // Every session's utterance runs: each holds a recogniser of its own.
    Pool state;
    ASSERT_TRUE(poolBecomes([&](const Pool& now) { return now.inUse == burst; }, &state)) << state.body;
    EXPECT_EQ(state.sessions, burst);

    // All peers are told to finish before the first result is awaited, so the utterances end
    // together and not one after another.
    for (auto& peer : peers) {
        peer->send({{u"type"_s, u"input_audio.flush"_s}});
        peer->send({{u"type"_s, u"input_audio.end"_s}});
    }
    for (int i = 0; i < burst; ++i) {
        EXPECT_EQ(peers[i]->nextOfType(u"transcription.done"_s)[u"text"_s].toString(), SpeechBackend::sentences().at(i % 3));
        EXPECT_TRUE(peers[i]->waitForClose());
    }
    peers.clear();

    // A second after the last session ended, what the burst loaded is freed but one spare.
    ASSERT_TRUE(poolBecomes(
        [](const Pool& now) { return now.sessions == 0 && now.inUse == 0 && now.idle == 1 && !now.loading; }, &state))
        << state.body;

    // The spare serves the next session as before.
    RealtimePeer next;
    openSession(next);
    const QString sentence = SpeechBackend::sentences().at(0);
    next.sendAudio(samples(sentence));
    next.send({{u"type"_s, u"input_audio.end"_s}});
    EXPECT_EQ(next.nextOfType(u"transcription.done"_s)[u"text"_s].toString(), sentence);
    EXPECT_TRUE(next.waitForClose());
    EXPECT_TRUE(poolBecomes([](const Pool& now) { return now.inUse == 0 && now.idle == 1 && !now.loading; }, &state))
        << state.body;
}

TEST_F(RecogniserPoolTest, ASessionHoldsARecogniserOnlyWhileAnUtteranceRuns)
{
    RealtimePeer peer;
    openSession(peer);
    Pool state;
    // Two utterances on one session show that it can take a recogniser again after giving one up.
    for (const QString& sentence : {SpeechBackend::sentences().at(1), SpeechBackend::sentences().at(2)}) {
        SCOPED_TRACE(sentence.toStdString());
        peer.sendAudio(samples(sentence));
        ASSERT_TRUE(poolBecomes([](const Pool& now) { return now.inUse == 1; }, &state)) << state.body;
        // A flush alone finishes the utterance and leaves the session open; the burst test also
        // sends input_audio.end and then waits for the close.
        peer.send({{u"type"_s, u"input_audio.flush"_s}});
        EXPECT_EQ(peer.nextOfType(u"transcription.done"_s)[u"text"_s].toString(), sentence);
        // Between utterances the open session holds none.
        EXPECT_TRUE(poolBecomes([](const Pool& now) { return now.sessions == 1 && now.inUse == 0; }, &state))
            << state.body;
    }
    // A client that goes away in the middle of an utterance gives its recogniser up too.
    peer.sendAudio(samples(SpeechBackend::sentences().at(0)));
    ASSERT_TRUE(poolBecomes([](const Pool& now) { return now.inUse == 1; }, &state)) << state.body;
    // Neither flush nor end is sent first, so the backend has only the lost connection to tell it
    // that the utterance is over.
    peer.socket.abort();
    EXPECT_TRUE(poolBecomes([](const Pool& now) { return now.sessions == 0 && now.inUse == 0; }, &state)) << state.body;
}

TEST_F(RecogniserPoolTest, OnlyARealtimeTokenReadsTheStatus)
{
    const struct {
        const char* name;
        std::string authorization;
        int status;
    } cases[] = {
        {"a realtime token", "Bearer " + speech.realtimeToken().toStdString(), 200},
        {"no authorization", "", 401},
        {"an expired realtime token", "Bearer " + speech.realtimeToken(-1).toStdString(), 401},
        {"a user's access token", "Bearer " + speech.session.accessToken.toStdString(), 401},
        {"the token without its scheme", speech.realtimeToken().toStdString(), 401},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const Pool state = pool(test.authorization);
        EXPECT_EQ(state.status, test.status) << state.body;
        // Checks both directions: an accepted request must carry a session count, and a refused
        // one must not. With 401 and no count, sessions is -1 and both sides are false; with 200
        // and 0 sessions, both are true.
        EXPECT_EQ(state.sessions >= 0, test.status == 200) << state.body;
    }
}

}  // namespace
}  // namespace corvane::test
