// A spoken sentence through a whole dictation against the local backend, recognised offline with a
// sentence grammar: over the realtime websocket and over the batch upload; and a dictation that finds
// every realtime session the backend takes already open.

#include "speech/DictationSession.h"

#include "AwaitTask.h"
#include "backend/Credentials.h"
#include "backend/client/BackendClient.h"
#include "foundation/Clock.h"
#include "local-backend-ai/RealtimePeer.h"
#include "local-backend-ai/SpeechBackend.h"
#include "speech/CredentialsGateway.h"
#include "speech/DictationAudio.h"
#include "support/MemorySecretStore.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

// The clip as the microphone would hand it over: 48 kHz stereo float in 10 ms buffers.
QList<AudioBuffer> microphoneBuffers(const QByteArray& samples16k)
{
    const auto* pcm = reinterpret_cast<const std::int16_t*>(samples16k.constData());
    const qsizetype frames16k = samples16k.size() / 2;
    std::vector<float> interleaved;
    interleaved.reserve(size_t(frames16k) * 3 * 2);
    for (qsizetype i = 0; i < frames16k; ++i) {
        // Linear interpolation up to 48 kHz; the recogniser only needs the speech band.
        const float current = pcm[i] / 32768.0f;
        const float following = i + 1 < frames16k ? pcm[i + 1] / 32768.0f : current;
        for (int step = 0; step < 3; ++step) {
            const float value = current + (following - current) * float(step) / 3.0f;
            interleaved.push_back(value);
            interleaved.push_back(value);
        }
    }
    QList<AudioBuffer> buffers;
    const std::int64_t total = std::int64_t(interleaved.size() / 2);
    for (std::int64_t at = 0; at < total; at += 480)
        buffers << AudioBuffer::copy(interleaved.data() + at * 2, std::min<std::int64_t>(480, total - at),
                                     AudioBuffer::SampleFormat::Float32, 2, 48000, 0);
    return buffers;
}

// The application's own chain against the local backend: the backend client signed in as the test's
// user, the gateway credentials over it, and the speech services' adapter over those.
class SignedInChain {
protected:
    void signIn()
    {
        ASSERT_TRUE(speech.problem().isEmpty()) << speech.problem().toStdString();
        client = std::make_unique<BackendClient>(
            BackendConfiguration{speech.backend->baseUrl(), speech.backend->publishableKey(), {}, {}}, store,
            Clock::system(), QUrl(u"corvane://auth-callback"_s));
        const Result<AuthSession> signedIn =
            test::awaitTask(client->auth().signIn(test::SpeechBackend::email(), test::SpeechBackend::password()));
        ASSERT_TRUE(signedIn.ok()) << signedIn.error().detail.toStdString();
        credentials = std::make_unique<Credentials>(client->auth(), Clock::system(), speech.backend->baseUrl(),
                                                    speech.backend->publishableKey());
        gateway = std::make_unique<CredentialsGateway>(*credentials, speech.backend->realtimeUrl(), Clock::system());
    }

    test::SpeechBackend speech;
    test::MemorySecretStore store;
    std::unique_ptr<BackendClient> client;
    std::unique_ptr<Credentials> credentials;
    std::unique_ptr<CredentialsGateway> gateway;
};

class DictationEndToEndTest : public ::testing::TestWithParam<DictationASR>, protected SignedInChain {
protected:
    void SetUp() override { signIn(); }
};

class RealtimeSessionCapTest : public ::testing::Test, protected SignedInChain {
protected:
    void SetUp() override { signIn(); }
};

TEST_P(DictationEndToEndTest, TheSpokenSentenceComesBackExactly)
{
    for (const QString& sentence : {test::SpeechBackend::sentences().at(0), test::SpeechBackend::sentences().at(2)}) {
        SCOPED_TRACE(sentence.toStdString());
        const QByteArray samples = speech.audio.samples(sentence);
        ASSERT_FALSE(samples.isEmpty()) << speech.audio.error().toStdString();

        // The formatter is off: the local backend has no language model, and the text must be the words.
        DictationSession session(GetParam(), DictationFormatter::Off, *gateway);
        EXPECT_EQ(session.realtime() != nullptr, GetParam() == DictationASR::VoxtralRealtime);
        for (const AudioBuffer& buffer : microphoneBuffers(samples))
            session.audio().append(buffer);
        const DictationSession::Outcome outcome = test::awaitTask(session.complete());

        EXPECT_EQ(outcome.streamingError, std::nullopt);
        EXPECT_EQ(outcome.error, std::nullopt);
        EXPECT_EQ(outcome.rawText, sentence);
        EXPECT_EQ(outcome.text, sentence);
        EXPECT_TRUE(outcome.asrDoneAt.has_value());
    }
}

TEST_F(RealtimeSessionCapTest, ADictationBeyondTheCapIsToldWhyAndStillGetsItsText)
{
    const QString sentence = test::SpeechBackend::sentences().at(0);
    const QByteArray samples = speech.audio.samples(sentence);
    ASSERT_FALSE(samples.isEmpty()) << speech.audio.error().toStdString();
    std::vector<std::unique_ptr<test::RealtimePeer>> others;
    for (int i = 0; i < 8; ++i) {
        others.push_back(std::make_unique<test::RealtimePeer>());
        ASSERT_TRUE(others.back()->open(speech.realtimeUrl(), {u"realtime"_s, speech.realtimeToken()})) << i;
        ASSERT_EQ(others.back()->next()[u"type"_s].toString(), u"session.created"_s) << i;
    }

    DictationSession session(DictationASR::VoxtralRealtime, DictationFormatter::Off, *gateway);
    for (const AudioBuffer& buffer : microphoneBuffers(samples))
        session.audio().append(buffer);
    const DictationSession::Outcome outcome = test::awaitTask(session.complete());

    // The backend's own words, not the socket's; the clip then goes to the batch engine.
    EXPECT_EQ(outcome.streamingError.value_or(u"none"_s).toStdString(),
              "servidor: 8 realtime sessions are open already; end one first.");
    EXPECT_EQ(outcome.error, std::nullopt);
    EXPECT_EQ(outcome.rawText, sentence);
}

INSTANTIATE_TEST_SUITE_P(Engines, DictationEndToEndTest,
                         ::testing::Values(DictationASR::VoxtralRealtime, DictationASR::WhisperTurbo,
                                           DictationASR::VoxtralBatch),
                         [](const ::testing::TestParamInfo<DictationASR>& info) {
                             return rawValue(info.param).toStdString();
                         });

}  // namespace
}  // namespace corvane
