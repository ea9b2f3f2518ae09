// Realtime sessions decode while the audio arrives: accuracy against whole decoding on the sentence
// set, words before the flush, and the bounds of the session count and of dropped clients.

#include "local-backend-ai/RealtimePeer.h"
#include "local-backend-ai/SpeechBackend.h"
#include "local-backend-ai/SpokenSentences.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

class StreamedRecognitionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(speech.problem().isEmpty()) << speech.problem().toStdString();
        QString error;
        sentences = spokenSentences(QStringLiteral(SENTENCES_DIR), &error);
        ASSERT_FALSE(sentences.isEmpty()) << error.toStdString();
    }

    bool openSession(RealtimePeer& peer)
    {
        if (!peer.open(speech.realtimeUrl(), {u"realtime"_s, speech.realtimeToken()}))
            return false;
        return peer.next()[u"type"_s].toString() == u"session.created"_s;
    }

    const SpokenSentence& longest() const
    {
        return *std::max_element(sentences.begin(), sentences.end(),
                                 [](const auto& a, const auto& b) { return a.seconds() < b.seconds(); });
    }

    // The default recogniser: the English language model.
    SpeechBackend speech{{}, SpeechBackend::Recogniser::LanguageModel};
    QList<SpokenSentence> sentences;
};

TEST_F(StreamedRecognitionTest, StreamedTextHasNoMoreWordErrorsThanWholeDecoding)
{
    // All sentences stream at once, each in 100 ms chunks on a session of its own.
    std::vector<std::unique_ptr<RealtimePeer>> peers;
    for (const SpokenSentence& sentence : sentences) {
        peers.push_back(std::make_unique<RealtimePeer>());
        ASSERT_TRUE(openSession(*peers.back())) << sentence.file.toStdString();
        peers.back()->sendAudio(sentence.samples);
        peers.back()->send({{u"type"_s, u"input_audio.end"_s}});
    }
    int words = 0;
    int streamedErrors = 0;
    int wholeErrors = 0;
    for (qsizetype i = 0; i < sentences.size(); ++i) {
        const SpokenSentence& sentence = sentences[i];
        SCOPED_TRACE(sentence.file.toStdString());
        const QJsonObject done = peers[size_t(i)]->nextOfType(u"transcription.done"_s);
        ASSERT_EQ(done[u"type"_s].toString(), u"transcription.done"_s);
        const QString streamed = done[u"text"_s].toString();
        const QString whole = speech.transcribedWhole(sentence.samples);
        words += wordCount(sentence.text);
        streamedErrors += wordErrors(sentence.text, streamed);
        wholeErrors += wordErrors(sentence.text, whole);
        std::cerr << sentence.file.toStdString() << " streamed: " << streamed.toStdString()
                  << "\n        whole:    " << whole.toStdString() << '\n';
    }
    std::cerr << "word errors of " << words << " words: streamed " << streamedErrors << ", whole " << wholeErrors << '\n';
    EXPECT_LE(streamedErrors, wholeErrors);
}

TEST_F(StreamedRecognitionTest, WordsGoOutAsDeltasBeforeTheFlush)
{
    const SpokenSentence& sentence = longest();
    RealtimePeer peer;
    ASSERT_TRUE(openSession(peer));
    peer.sendAudio(sentence.samples);
    // No flush yet: what the search has settled on comes while the audio is decoded.
    const QJsonObject first = peer.next();
    ASSERT_EQ(first[u"type"_s].toString(), u"transcription.text.delta"_s) << QJsonDocument(first).toJson().toStdString();
    EXPECT_FALSE(first[u"text"_s].toString().trimmed().isEmpty());
    peer.send({{u"type"_s, u"input_audio.flush"_s}});
    const QJsonObject done = peer.nextOfType(u"transcription.done"_s);
    EXPECT_EQ(done[u"type"_s].toString(), u"transcription.done"_s);
    EXPECT_FALSE(done[u"text"_s].toString().isEmpty());
}

TEST_F(StreamedRecognitionTest, OneSessionMoreThanTheCapIsRefusedAndASlotFreesWhenASocketDrops)
{
    const QByteArray second = sentences.first().samples.left(16000 * 2);
    std::vector<std::unique_ptr<RealtimePeer>> open;
    for (int i = 0; i < 8; ++i) {
        open.push_back(std::make_unique<RealtimePeer>());
        ASSERT_TRUE(openSession(*open.back())) << i;
        open.back()->sendAudio(second);  // each holds a decoder
    }
    // The handshake succeeds, the error follows and the server closes at once.
    RealtimePeer refused;
    (void)refused.open(speech.realtimeUrl(), {u"realtime"_s, speech.realtimeToken()});
    ASSERT_TRUE(refused.waitForClose());
    ASSERT_EQ(refused.received.size(), 1);
    const QJsonObject error = refused.received.first();
    EXPECT_EQ(error[u"type"_s].toString(), u"error"_s);
    EXPECT_EQ(error[u"error"_s][u"code"_s].toString(), u"too_many_sessions"_s);
    EXPECT_FALSE(error[u"error"_s][u"message"_s].toString().isEmpty());
    EXPECT_EQ(refused.socket.closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);

    // A client that goes away in the middle of an utterance gives its place back.
    open.front()->socket.abort();
    open.erase(open.begin());
    ASSERT_TRUE(RealtimePeer::waitUntil([&] {
        RealtimePeer attempt;
        (void)attempt.open(speech.realtimeUrl(), {u"realtime"_s, speech.realtimeToken()});
        return attempt.next()[u"type"_s].toString() == u"session.created"_s;
    }));
    // The sessions still open go on as before.
    for (auto& peer : open)
        peer->send({{u"type"_s, u"input_audio.flush"_s}});
    for (auto& peer : open)
        EXPECT_EQ(peer->nextOfType(u"transcription.done"_s)[u"type"_s].toString(), u"transcription.done"_s);
}

}  // namespace
}  // namespace corvane::test
