/*
 * Drives a LiveTranscriber with synthetic audio, a hand-moved clock and fake sessions, so that
 * timing is exact and no network is needed. Audio fed in is cut into 100 ms chunks that go to the
 * session; voiced chunks open an utterance, and silence, a pause, the length limit or finish
 * closes it with a flush. Each flush leaves a start time waiting, and the session's final texts
 * take those starts in order to become segments. Results arrive through posted events, so they
 * must be delivered before a test looks at them. The last test checks the JSON form of a segment.
 */
#include "audio/RecordingTimeline.h"
#include "foundation/Clock.h"
#include "foundation/Log.h"
#include "speech/LiveTranscriber.h"

#include <QCoreApplication>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace corvane {
namespace {

// What one fake session was asked to do, kept after the transcriber lets the session go.
struct SessionRecord {
    // The fake's destructor clears this, so text(), delta() and fail() may be called only while
    // the transcriber still holds the session.
    RealtimeSession* session = nullptr;  // null once released
    bool started = false;
    bool cancelled = false;
    int chunks = 0;
    QList<std::uint64_t> flushedAt;  // uptime of each flush

    // These helpers call the handlers on the session directly, as if the server had answered. The
    // outcome shows only after settle().
    void text(const QString& value) const { session->onSegment(value); }
    void delta(const QString& value) const { session->onDelta(value); }
    void fail() const { session->onFailure(Error{ErrorCode::Network, u"conexão perdida"_s}); }
};

// The record is shared with the fixture and outlives the session, so flags such as cancelled can
// still be read afterwards.
class FakeSession final : public RealtimeSession {
public:
    FakeSession(std::shared_ptr<SessionRecord> record, const Clock& clock) : m_record(std::move(record)), m_clock(clock)
    {
        m_record->session = this;
    }
    ~FakeSession() override { m_record->session = nullptr; }

    void start() override { m_record->started = true; }
    void append(QByteArray chunk) override
    {
        // 100 ms at 16 kHz mono is 1600 samples of 2 bytes, 3200 bytes. The check runs for every
        // chunk in every test, so a partial chunk fails wherever it appears.
        EXPECT_EQ(chunk.size(), 3200);
        ++m_record->chunks;
    }
    // A flush is only noted and brings no text. The utterance keeps waiting until the test itself
    // calls text().
    void flush() override { m_record->flushedAt << m_clock.uptimeNanoseconds(); }
    void cancel() override { m_record->cancelled = true; }

private:
    std::shared_ptr<SessionRecord> m_record;
    const Clock& m_clock;
};

// Makes 16-bit mono audio at 16 kHz, either all zeros or a tone loud enough to count as voice.
// 1600 frames are 100 ms, exactly one chunk.
AudioBuffer chunkOf(std::int64_t frames, bool voiced)
{
    AudioBuffer buffer = AudioBuffer::silence(frames, AudioBuffer::SampleFormat::Int16, 1, 16000);
    if (voiced) {
        auto* samples = reinterpret_cast<std::int16_t*>(buffer.bytes.data());
        // The tone peaks at 3000 of 32767. In 1600 frames it runs 440 * 0.1 = 44 whole cycles, so
        // chunks fed one after another join without a jump.
        for (std::int64_t i = 0; i < frames; ++i)
            samples[i] = static_cast<std::int16_t>(3000 * std::sin(2 * std::numbers::pi * 440 * i / 16000.0));
    }
    return buffer;
}

class LiveTranscriberTest : public ::testing::Test {
protected:
    ManualClock clock;
    RecordingTimeline timeline{clock};
    // Read before any test moves the clock, so it marks second 0.0 of the recording for both
    // feed() and the flush times.
    std::uint64_t origin = clock.uptimeNanoseconds();
    QList<std::shared_ptr<SessionRecord>> sessions;
    QList<TranscriptSegment> segments;
    QList<QString> partials;
    QStringList logLines;
    // Declared after the clock, the timeline and the lists, so it is destroyed before them; its
    // callbacks and sessions refer to those members.
    std::unique_ptr<LiveTranscriber> transcriber;
    double timelineSeconds = 0;  // where the next fed chunk lies on the recording

    void SetUp() override
    {
        // The sink has to be in place before start(), which already logs the opening of the
        // session.
        Log::setSink([this](Log::Level, const QString& line) { logLines << line; });
        // The factory adds one record per session, so sessions.size() counts the openings and the
        // index follows their order.
        transcriber = std::make_unique<LiveTranscriber>(Speaker::You, timeline, clock, [this] {
            sessions << std::make_shared<SessionRecord>();
            return std::make_unique<FakeSession>(sessions.last(), clock);
        });
        transcriber->onSegment = [this](TranscriptSegment segment) { segments << segment; };
        transcriber->onPartial = [this](Speaker speaker, QString text) {
            EXPECT_EQ(speaker, Speaker::You);
            partials << text;
        };
        transcriber->start();
        settle();
    }
    // The sink captures the fixture, so it must be taken out before the fixture is destroyed.
    void TearDown() override { Log::setSink({}); }

    static void settle()
    {
        // The test bodies run no event loop, so posted work is delivered here. Several passes are
        // made because handling one event may post another.
        for (int i = 0; i < 4; ++i)
            QCoreApplication::sendPostedEvents();
    }
    void feed(const AudioBuffer& buffer, double at)
    {
        // The time is in seconds from the origin, and the clock does not move. Rounding matters:
        // 0.1 added eight times gives 0.7999999999999999, which plain truncation would turn into
        // 799999999 ns.
        transcriber->append(buffer, origin + static_cast<std::uint64_t>(std::llround(at * 1e9)));
        settle();
    }
    // Feeds 100 ms chunks as they would arrive in real time, the clock moving with them.
    void speak(double seconds, bool voiced)
    {
        const int count = static_cast<int>(std::lround(seconds * 10));
        for (int i = 0; i < count; ++i) {
            feed(chunkOf(1600, voiced), timelineSeconds);
            // Only speak() moves this position. A bare advance() moves the clock alone, so
            // afterwards the audio time lags behind the uptime, and the expected starts below
            // count fed audio only.
            timelineSeconds += 0.1;
            advance(100ms);
        }
    }
    void advance(std::chrono::nanoseconds delta)
    {
        clock.advance(delta);
        settle();
    }
    [[nodiscard]] const SessionRecord& session(qsizetype index = 0) const { return *sessions.at(index); }
};

TEST_F(LiveTranscriberTest, OpensOneSessionOnStart)
{
    ASSERT_EQ(sessions.size(), 1);
    EXPECT_TRUE(session().started);
    EXPECT_TRUE(logLines.contains(u"live transcriber you: abrindo sessão"_s));
}

TEST_F(LiveTranscriberTest, AnUtteranceClosesAfterEightTenthsOfSilence)
{
    // No audio follows this chunk, so a timer has to close the utterance. The silence counts from
    // when the chunk was processed, at 0.0, not from its end at 0.1, which is why the flush comes
    // at exactly 0.8 s.
    feed(chunkOf(1600, true), 0.0);
    advance(700ms);
    EXPECT_TRUE(session().flushedAt.isEmpty());
    advance(100ms);
    ASSERT_EQ(session().flushedAt.size(), 1);
    EXPECT_EQ(session().flushedAt.first(), origin + 800'000'000u);
    EXPECT_TRUE(logLines.contains(u"live transcriber you: fala fechada 0.0–0.1 s"_s));

    session().text(u"hello"_s);
    settle();
    ASSERT_EQ(segments.size(), 1);
    EXPECT_EQ(segments.first().speaker, Speaker::You);
    EXPECT_DOUBLE_EQ(segments.first().start, 0.0);
    EXPECT_EQ(segments.first().text, u"hello"_s);
    // The count in brackets is the length of the text, 5 for "hello".
    EXPECT_TRUE(logLines.contains(u"live transcriber you: texto da fala de 0.0 s (5 caracteres)"_s));
}

TEST_F(LiveTranscriberTest, SilenceLimitShortensOnceAnUtteranceHasLastedTwelveSeconds)
{
    // After 11.9 s of voice the limit is 800 ms: 100 ms have passed already, 600 more leave it
    // open at 700, and the next 100 close it. After 12.5 s the limit is 200 ms: the first advance
    // is zero, leaving it open at 100, and the next 100 close it.
    const struct {
        double voiced;
        std::chrono::milliseconds closesAfter;
    } cases[] = {{11.9, 800ms}, {12.5, 200ms}};
    for (const auto& [voiced, closesAfter] : cases) {
        SCOPED_TRACE(voiced);
        // Both cases run on the same session, so flushes are counted from here rather than from
        // zero.
        const qsizetype before = session().flushedAt.size();
        speak(voiced, true);  // the last voiced chunk was processed 0.1 s ago
        advance(closesAfter - 200ms);
        EXPECT_EQ(session().flushedAt.size(), before);
        advance(100ms);
        EXPECT_EQ(session().flushedAt.size(), before + 1);
        speak(1.0, false);
    }
}

TEST_F(LiveTranscriberTest, ContinuousVoiceIsCutAtFortySeconds)
{
    speak(40.0, true);  // chunks starting at 0.0 … 39.9
    EXPECT_TRUE(session().flushedAt.isEmpty());
    speak(0.1, true);  // starts at 40.0: cut here
    // The chunk at 40.0 still belongs to the first utterance, so the second one starts at 40.1.
    EXPECT_EQ(session().flushedAt.size(), 1);
    speak(0.5, true);  // the next voiced chunk opens a new utterance at once
    speak(1.0, false);
    ASSERT_EQ(session().flushedAt.size(), 2);

    session().text(u"first"_s);
    session().text(u"second"_s);
    settle();
    ASSERT_EQ(segments.size(), 2);
    EXPECT_DOUBLE_EQ(segments[0].start, 0.0);
    // The position was reached by adding 0.1 some four hundred times, hence the tolerance.
    EXPECT_NEAR(segments[1].start, 40.1, 1e-9);
}

TEST_F(LiveTranscriberTest, FinalTextsTakeTheWaitingStartsInOrder)
{
    speak(1.0, false);
    speak(0.5, true);  // utterance at 1.0
    speak(1.0, false);
    speak(0.5, true);  // utterance at 2.5
    speak(1.0, false);
    ASSERT_EQ(session().flushedAt.size(), 2);

    session().delta(u"fir"_s);
    session().delta(u"st"_s);
    session().text(u"first"_s);
    session().text(QString());  // an empty text uses up its start and adds nothing
    session().text(u"stray"_s);  // nothing waits any more: it lands at 0
    settle();
    ASSERT_EQ(segments.size(), 2);
    EXPECT_DOUBLE_EQ(segments[0].start, 1.0);
    EXPECT_EQ(segments[0].text, u"first"_s);
    EXPECT_DOUBLE_EQ(segments[1].start, 0.0);
    EXPECT_EQ(segments[1].text, u"stray"_s);
    EXPECT_NE(segments[0].id, segments[1].id);
    // The deltas add up to "fir" and then "first". Each of the three final texts then clears the
    // partial, including the empty one and the stray one.
    EXPECT_EQ(partials, (QList<QString>{u"fir"_s, u"first"_s, QString(), QString(), QString()}));
}

TEST_F(LiveTranscriberTest, ChunkStartsCountOnFromTheBufferThatFirstFilledPending)
{
    feed(chunkOf(1000, false), 2.0);  // pending starts at 2.0
    // 1000 + 2200 frames make exactly two chunks and leave nothing pending. The first is part
    // silence, part tone and still counts as voiced, since the utterance starts at 2.0; the second
    // ends at 2.2, as the log line below says.
    feed(chunkOf(2200, true), 5.0);   // its own time is not used: chunks start at 2.0 and 2.1
    advance(1000ms);
    feed(chunkOf(1600, true), 7.0);  // pending was empty: this buffer's time counts
    advance(1000ms);
    ASSERT_EQ(session().flushedAt.size(), 2);
    session().text(u"a"_s);
    session().text(u"b"_s);
    settle();
    ASSERT_EQ(segments.size(), 2);
    EXPECT_DOUBLE_EQ(segments[0].start, 2.0);
    EXPECT_DOUBLE_EQ(segments[1].start, 7.0);
    EXPECT_EQ(session().chunks, 3);
    EXPECT_TRUE(logLines.contains(u"live transcriber you: fala fechada 2.0–2.2 s"_s));
}

TEST_F(LiveTranscriberTest, PausedTimelineDropsAudio)
{
    timeline.pause();
    feed(chunkOf(1600, true), 0.0);
    EXPECT_EQ(session().chunks, 0);
    timeline.resume();
    // The clock has not moved since the pause, so the same time 0.0 is fed again and now gets
    // through.
    feed(chunkOf(1600, true), 0.0);
    EXPECT_EQ(session().chunks, 1);
}

TEST_F(LiveTranscriberTest, PauseClosesTheUtteranceInProgressOnly)
{
    transcriber->pause();
    settle();
    EXPECT_TRUE(session().flushedAt.isEmpty());
    speak(0.3, true);
    // Only 0.3 s of voice and no silence have passed, so this flush comes from the pause and not
    // from the timer. The earlier pause found nothing open and sent none.
    transcriber->pause();
    settle();
    EXPECT_EQ(session().flushedAt.size(), 1);
}

TEST_F(LiveTranscriberTest, AFailureDropsTheWaitingStartsAndReopensAfterOneSecond)
{
    speak(0.5, true);
    speak(1.0, false);
    speak(0.5, true);
    speak(1.0, false);
    ASSERT_EQ(session().flushedAt.size(), 2);
    // This leaves a partial on show, which the failure has to clear because its final text will
    // not come.
    session().delta(u"half"_s);
    session().fail();
    settle();
    EXPECT_TRUE(logLines.contains(
        u"live transcriber you: sessão caiu (conexão perdida), abrindo outra; perdidas 2 falas no ar"_s));
    EXPECT_EQ(partials.last(), QString());

    advance(900ms);
    EXPECT_EQ(sessions.size(), 1);
    advance(100ms);
    ASSERT_EQ(sessions.size(), 2);
    EXPECT_TRUE(session(1).started);
    EXPECT_TRUE(sessions[0]->cancelled);  // the failed one is closed once its successor opens

    speak(0.5, true);  // an utterance at 3.0 on the timeline
    speak(1.0, false);
    ASSERT_EQ(session(1).flushedAt.size(), 1);
    session(1).text(u"after"_s);
    settle();
    ASSERT_EQ(segments.size(), 1);
    // The position is 0.5 + 1.0 + 0.5 + 1.0 = 3.0; the second spent waiting for the new session
    // fed no audio and does not count. Had the old starts survived, this text would have landed at
    // 0.0.
    EXPECT_NEAR(segments.first().start, 3.0, 1e-9);
}

TEST_F(LiveTranscriberTest, WhatAFailedSessionStillReportsIsIgnored)
{
    speak(0.5, true);
    speak(1.0, false);
    // The failed session must still exist when its late text is sent, and it does: the transcriber
    // keeps it until the successor opens.
    std::shared_ptr<SessionRecord> failed = sessions.first();
    failed->fail();
    settle();
    failed->text(u"late"_s);  // before its successor opens
    settle();
    EXPECT_TRUE(segments.isEmpty());

    advance(1000ms);
    ASSERT_EQ(sessions.size(), 2);
    speak(0.5, true);
    speak(1.0, false);
    session(1).text(u"new"_s);
    settle();
    ASSERT_EQ(segments.size(), 1);
    EXPECT_EQ(segments.first().text, u"new"_s);
    // The new utterance starts at 0.5 + 1.0 = 1.5.
    EXPECT_GT(segments.first().start, 1.0);  // the new utterance's start, never 0 from the old session
}

TEST_F(LiveTranscriberTest, FinishWithNothingWaitingClosesTheSessionAtOnce)
{
    QCoro::Task<> finishing = transcriber->finish();
    // The task runs as soon as it is called and has nothing to wait for, so it is done without the
    // clock moving.
    EXPECT_TRUE(finishing.isReady());
    EXPECT_TRUE(session().cancelled);
    EXPECT_EQ(clock.pendingTimers(), 0u);  // the silence timer is gone too
}

TEST_F(LiveTranscriberTest, FinishReturnsAtTheFirstPollThatFindsTheTextsArrived)
{
    speak(0.5, true);  // still in progress: finish closes it
    QCoro::Task<> finishing = transcriber->finish();
    // The flush happens within the call to finish(), before its first wait.
    ASSERT_EQ(session().flushedAt.size(), 1);
    advance(250ms);
    session().text(u"done"_s);
    settle();
    // The text alone does not end the wait. Polls come every 100 ms, so a text arriving at 250 ms
    // is noticed at 300 ms.
    EXPECT_FALSE(finishing.isReady());
    advance(50ms);
    EXPECT_TRUE(finishing.isReady());
    EXPECT_TRUE(session().cancelled);
    ASSERT_EQ(segments.size(), 1);
}

TEST_F(LiveTranscriberTest, FinishWaitsAtMostThirtyPolls)
{
    speak(0.5, true);
    QCoro::Task<> finishing = transcriber->finish();
    session().fail();  // ignored while finishing: no new session, the wait runs its length
    settle();
    // This covers 29 polls of 100 ms; the thirtieth, at 3000 ms, gives up and cancels the session.
    advance(2900ms);
    EXPECT_FALSE(finishing.isReady());
    EXPECT_FALSE(session().cancelled);
    advance(100ms);
    EXPECT_TRUE(finishing.isReady());
    EXPECT_TRUE(session().cancelled);
    // Well past the one second after which a failure would otherwise open a new session.
    advance(5000ms);
    EXPECT_EQ(sessions.size(), 1);
    session().text(u"too late"_s);
    settle();
    EXPECT_TRUE(segments.isEmpty());
}

TEST_F(LiveTranscriberTest, ABufferAfterFinishIsDropped)
{
    QCoro::Task<> finishing = transcriber->finish();
    ASSERT_TRUE(finishing.isReady());
    // Two whole chunks, so nothing is held back merely for being too short.
    feed(chunkOf(3200, true), 0.0);
    EXPECT_EQ(session().chunks, 0);
}

TEST_F(LiveTranscriberTest, AudioIsConvertedToSixteenKilohertzMono)
{
    // 150 ms of 48 kHz stereo float gives one whole chunk, whatever the resampler keeps back.
    AudioBuffer stereo = AudioBuffer::silence(7200, AudioBuffer::SampleFormat::Float32, 2, 48000);
    // 7200 frames at 48 kHz become 2400 at 16 kHz: one chunk of 1600 and 800 over. The resampler
    // can hold back up to 800 frames and the count stays 1.
    feed(stereo, 0.0);
    EXPECT_EQ(session().chunks, 1);
}

TEST(TranscriptSegment, JsonNeedsAllFourKeysAndAKnownSpeaker)
{
    const TranscriptSegment segment = TranscriptSegment::make(Speaker::Others, 12.5, u"olá"_s);
    const QJsonObject json = segment.toJson();
    // keys() comes back sorted, so this pins the exact set of keys, with no extra one, and not the
    // order of writing.
    EXPECT_EQ(json.keys(), (QStringList{u"id"_s, u"speaker"_s, u"start"_s, u"text"_s}));
    EXPECT_EQ(json.value(u"speaker"_s).toString(), u"others"_s);
    EXPECT_EQ(TranscriptSegment::fromJson(json), segment);

    for (const QString& key : {u"id"_s, u"speaker"_s, u"start"_s, u"text"_s}) {
        SCOPED_TRACE(key.toStdString());
        QJsonObject missing = json;
        missing.remove(key);
        EXPECT_FALSE(TranscriptSegment::fromJson(missing));
    }
    QJsonObject badSpeaker = json;
    // The speaker is matched by case: "others" is what toJson writes, and "Others" is refused.
    badSpeaker[u"speaker"_s] = u"Others"_s;
    EXPECT_FALSE(TranscriptSegment::fromJson(badSpeaker));
    QJsonObject badId = json;
    badId[u"id"_s] = u"not-a-uuid"_s;
    // An id that is no UUID refuses the whole segment rather than leaving it with a null id.
    EXPECT_FALSE(TranscriptSegment::fromJson(badId));
}

}  // namespace
}  // namespace corvane
