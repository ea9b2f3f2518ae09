// Two speakers of one recording, each through its own live transcriber and realtime session, against
// the local backend recognising espeak-ng speech with a sentence grammar.

#include "audio/RecordingTimeline.h"
#include "backend/Credentials.h"
#include "backend/client/BackendClient.h"
#include "foundation/Clock.h"
#include "local-backend-ai/SpeechBackend.h"
#include "speech/CredentialsGateway.h"
#include "speech/LiveTranscriber.h"
#include "support/Async.h"
#include "support/MemorySecretStore.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace corvane {
namespace {

constexpr std::int64_t chunkFrames = 1600;  // 100 ms at 16 kHz

QByteArray silence(double seconds)
{
    return QByteArray(qsizetype(seconds * 16000) * 2, '\0');
}

// One speaker's track: silence, the sentence, then silence up to the track's length.
QByteArray track(double lead, const QByteArray& speech, double length)
{
    QByteArray samples = silence(lead) + speech;
    samples.append(QByteArray(std::max<qsizetype>(0, qsizetype(length * 16000) * 2 - samples.size()), '\0'));
    return samples;
}

double seconds(const QByteArray& samples)
{
    return double(samples.size()) / 32000.0;
}

class TwoSpeakerEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(speech.problem().isEmpty()) << speech.problem().toStdString();
        client = std::make_unique<BackendClient>(
            BackendConfiguration{speech.backend->baseUrl(), speech.backend->publishableKey(), {}, {}}, store,
            Clock::system(), QUrl(u"corvane://auth-callback"_s));
        const Result<AuthSession> signedIn = test::runToCompletion(
            client->auth().signIn(test::SpeechBackend::email(), test::SpeechBackend::password()));
        ASSERT_TRUE(signedIn.ok()) << signedIn.error().detail.toStdString();
        credentials = std::make_unique<Credentials>(client->auth(), Clock::system(), speech.backend->baseUrl(),
                                                    speech.backend->publishableKey());
        gateway = std::make_unique<CredentialsGateway>(*credentials, speech.backend->realtimeUrl(), Clock::system());
    }

    // Processes events in real time (the recogniser works in real time) until done() or a generous bound.
    static bool waitUntil(const std::function<bool()>& done)
    {
        QDeadlineTimer bound(60s);
        while (!done() && !bound.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(5);
        }
        return done();
    }

    test::SpeechBackend speech;
    test::MemorySecretStore store;
    std::unique_ptr<BackendClient> client;
    std::unique_ptr<Credentials> credentials;
    std::unique_ptr<CredentialsGateway> gateway;
};

TEST_F(TwoSpeakerEndToEndTest, EachSpeakerBecomesOneTimedSegmentInOrder)
{
    const QString yourSentence = test::SpeechBackend::sentences().at(0);
    const QString theirSentence = test::SpeechBackend::sentences().at(2);
    const QByteArray yourSpeech = speech.audio.samples(yourSentence);
    const QByteArray theirSpeech = speech.audio.samples(theirSentence);
    ASSERT_FALSE(yourSpeech.isEmpty()) << speech.audio.error().toStdString();
    ASSERT_FALSE(theirSpeech.isEmpty()) << speech.audio.error().toStdString();

    // You speak from 0.5 s; the others answer 1.5 s after you stop, and both tracks end in silence.
    const double yourLead = 0.5;
    const double theirLead = yourLead + seconds(yourSpeech) + 1.5;
    const double length = theirLead + seconds(theirSpeech) + 2.0;
    const QByteArray yours = track(yourLead, yourSpeech, length);
    const QByteArray theirs = track(theirLead, theirSpeech, length);

    // The transcribers' own timing (utterance ends, polls) runs on a manual clock that moves with the
    // fed audio; the network and the recogniser run in real time.
    ManualClock clock;
    RecordingTimeline timeline(clock);
    const std::uint64_t origin = clock.uptimeNanoseconds();
    QList<TranscriptSegment> segments;
    LiveTranscriber you(Speaker::You, timeline, clock, realtimeSessions(*gateway));
    LiveTranscriber others(Speaker::Others, timeline, clock, realtimeSessions(*gateway));
    for (LiveTranscriber* transcriber : {&you, &others}) {
        transcriber->onSegment = [&segments](TranscriptSegment segment) { segments << segment; };
        transcriber->start();
    }

    const qsizetype chunkBytes = chunkFrames * 2;
    for (qsizetype at = 0; at + chunkBytes <= yours.size(); at += chunkBytes) {
        const std::uint64_t capturedAt = origin + std::uint64_t(at / 2) * 1'000'000'000u / 16000u;
        you.append(AudioBuffer::copy(yours.constData() + at, chunkFrames, AudioBuffer::SampleFormat::Int16, 1, 16000, 0),
                   capturedAt);
        others.append(
            AudioBuffer::copy(theirs.constData() + at, chunkFrames, AudioBuffer::SampleFormat::Int16, 1, 16000, 0),
            capturedAt);
        QCoreApplication::processEvents();
        clock.advance(100ms);
        QCoreApplication::processEvents();
    }

    ASSERT_TRUE(waitUntil([&] { return segments.size() >= 2; })) << "segments: " << segments.size();

    bool finished = false;
    auto finishBoth = [&]() -> QCoro::Task<> {
        co_await you.finish();
        co_await others.finish();
        finished = true;
    };
    QCoro::Task<> finishing = finishBoth();
    ASSERT_TRUE(waitUntil([&] {
        clock.advance(100ms);
        return finished;
    }));

    ASSERT_EQ(segments.size(), 2);
    std::stable_sort(segments.begin(), segments.end(),
                     [](const TranscriptSegment& a, const TranscriptSegment& b) { return a.start < b.start; });
    EXPECT_EQ(segments[0].speaker, Speaker::You);
    EXPECT_EQ(segments[0].text, yourSentence);
    EXPECT_EQ(segments[1].speaker, Speaker::Others);
    EXPECT_EQ(segments[1].text, theirSentence);
    // Each segment starts where its speech began on the recording, to the 100 ms chunk (espeak-ng leads
    // in with a little silence of its own).
    EXPECT_GE(segments[0].start, yourLead - 1e-9);
    EXPECT_LE(segments[0].start, yourLead + 0.4);
    EXPECT_GE(segments[1].start, theirLead - 0.1);
    EXPECT_LE(segments[1].start, theirLead + 0.4);
}

}  // namespace
}  // namespace corvane
