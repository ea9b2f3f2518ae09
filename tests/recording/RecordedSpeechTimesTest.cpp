// Speech played into the microphone at a moment marked on screen, recorded and transcribed by the local
// backend: the sound and the transcript's first line sit where the movie shows the mark.
#include "PatternScreen.h"
#include "RecordingDesktopFixture.h"

#include "capture/MediaFixtures.h"
#include "local-backend-ai/SpokenAudio.h"
#include "speech/CredentialsGateway.h"
#include "speech/MediaAudioReader.h"
#include "speech/RecordingTranscriber.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <optional>

namespace corvane::test {
namespace {

class RecordedSpeechTimes : public RecordingOnTheDesktop {
protected:
    struct SpeechSetup {
        QTemporaryDir folder;
        SpokenAudio spoken{folder.path()};
        QString grammar = spoken.grammar({sentence});

        [[nodiscard]] LocalBackend::Options options() const { return {false, {u"--grammar"_s, grammar}}; }
    };
    static inline const QString sentence = u"good morning everyone"_s;

    RecordedSpeechTimes() : RecordedSpeechTimes(std::make_unique<SpeechSetup>()) {}
    explicit RecordedSpeechTimes(std::unique_ptr<SpeechSetup> setup)
        : RecordingOnTheDesktop(setup->options()), speechSetup(std::move(setup))
    {
    }

    void SetUp() override
    {
        RecordingOnTheDesktop::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(pattern.display);
        keepRecordingsHere();
        sentenceSamples = speechSetup->spoken.samples(sentence);
        ASSERT_FALSE(sentenceSamples.isEmpty()) << speechSetup->spoken.error().toStdString();
        leadIn = firstLoudAt(sentenceSamples);
        // The sentence goes to the microphone through a stream that is open already, so that it sounds
        // the moment the marker changes rather than once a player has started.
        feeder.start(u"pacat"_s, {u"--playback"_s, u"-d"_s, u"micfeed"_s, u"--latency-msec=20"_s, u"--raw"_s,
                                  u"--format=s16le"_s, u"--rate=16000"_s, u"--channels=1"_s});
        ASSERT_TRUE(feeder.waitForStarted());
        credentials = std::make_unique<Credentials>(client.auth(), Clock::system(), backend.baseUrl(),
                                                    backend.publishableKey());
        gateway = std::make_unique<CredentialsGateway>(*credentials, backend.realtimeUrl(), gatewayClock);
        transcriber = std::make_unique<RecordingTranscriber>(*gateway);
    }

    // Records an area holding the marker: after `before`, the marker turns green as the sentence starts
    // playing into the microphone. Gives the movie's time of the first green picture and of the
    // transcript's first line.
    void recordSpeech(RecordingController& subject, std::chrono::milliseconds before, bool restart)
    {
        const QRectF area(560, 660, 200, 160);
        const RecordingTarget target{u"area"_s, AreaSource{leftDisplay(), area}, u"Area"_s, area, std::nullopt};
        subject.select({u"Area"_s, QString(), QImage(), u"display"_s, target});
        QElapsedTimer wall;
        wall.start();
        record(subject);
        if (restart) {
            keepRunningFor(1500ms);
            subject.restart();
            ASSERT_TRUE(waitUntil([&] { return subject.state().is(Kind::Recording) && subject.hasRecorder(); }, 20s));
        }
        keepRunningFor(before);
        pattern.paintMarker(qRgb(0, 0xc0, 0));
        feeder.write(sentenceSamples);
        keepRunningFor(std::chrono::milliseconds(sentenceSamples.size() / 32) + 700ms);
        stopAndWait(subject);
        recordToStop = wall.elapsed() / 1000.0;
        ASSERT_EQ(recordingLibrary->records().size(), 1);
        ASSERT_TRUE(waitUntil([this] { return recordingLibrary->processing().isEmpty(); }, 60s));
        const QString movie = recordingLibrary->records().constFirst().path;
        const auto probed = probe(movie);
        ASSERT_TRUE(probed);
        movieSeconds = probed->seconds;
        markedAt.reset();
        eachPicture(movie, [&](double seconds, const QImage& picture) {
            if (isNear(picture.pixel(picture.width() / 2, picture.height() / 2), qRgb(0, 0xc0, 0)))
                markedAt = seconds;
            return !markedAt;
        });
        ASSERT_TRUE(markedAt) << "the marker never turned green in the movie";
        const Result<QByteArray> sound = MediaAudioReader::read(movie);
        ASSERT_TRUE(sound.ok());
        speechAt = firstLoudAt(sound.value());
        const Result<QList<TranscriptLine>> lines = runToCompletion(transcriber->transcribe(movie));
        ASSERT_TRUE(lines.ok()) << lines.error().detail.toStdString();
        ASSERT_FALSE(lines.value().isEmpty());
        firstLine = lines.value().constFirst().start;
    }

    void TearDown() override
    {
        feeder.closeWriteChannel();
        if (!feeder.waitForFinished(2000))
            feeder.kill();
        feeder.waitForFinished();
        RecordingOnTheDesktop::TearDown();
    }

    // The sound where the picture marks it, and the transcript's first line there too.
    void expectTheSpeechWhereMarked() const
    {
        std::cout << "marker " << *markedAt << " s, sound " << speechAt << " s, first line " << firstLine
                  << " s, movie " << movieSeconds << " s, Record to Stop " << recordToStop << " s, lead-in " << leadIn
                  << " s\n";
        EXPECT_NEAR(speechAt - leadIn, *markedAt, 0.3) << "the sound is off the picture";
        EXPECT_NEAR(firstLine, *markedAt, 0.5);
    }

    std::unique_ptr<SpeechSetup> speechSetup;
    QByteArray sentenceSamples;  // 16 kHz mono
    QProcess feeder;
    PatternScreen pattern;
    std::unique_ptr<Credentials> credentials;
    ManualClock gatewayClock;
    std::unique_ptr<CredentialsGateway> gateway;
    std::unique_ptr<RecordingTranscriber> transcriber;
    // Seconds to the first 20 ms of 16 kHz mono samples well above silence; -1 for none.
    static double firstLoudAt(const QByteArray& pcm)
    {
        const auto* samples = reinterpret_cast<const qint16*>(pcm.constData());
        const qsizetype count = pcm.size() / 2;
        constexpr qsizetype window = 320;
        for (qsizetype start = 0; start + window <= count; start += window) {
            double sum = 0;
            for (qsizetype i = start; i < start + window; ++i)
                sum += double(samples[i]) * samples[i];
            if (std::sqrt(sum / window) > 1000)
                return double(start) / 16000;
        }
        return -1;
    }

    std::optional<double> markedAt;
    double speechAt = -1;
    double leadIn = 0;  // of the sentence's own file
    double firstLine = -1;
    double movieSeconds = 0;
    double recordToStop = 0;
};

TEST_F(RecordedSpeechTimes, TheFirstLineStartsWhereTheSpeechIsInTheMovie)
{
    // The countdown is not recorded: the movie is no longer than the time from Record to Stop less it.
    defaults.set(u"recording.countdown"_s, QVariant::fromValue<qint64>(2));
    controller->reloadPreferences();
    RecordingController& subject = configured();
    recordSpeech(subject, 1500ms, false);
    if (HasFatalFailure())
        return;
    expectTheSpeechWhereMarked();
    EXPECT_LT(movieSeconds, recordToStop - 1.5);
}

TEST_F(RecordedSpeechTimes, AfterARestartTheFirstLineStartsWhereTheSpeechIsInTheMovie)
{
    RecordingController& subject = configured();
    recordSpeech(subject, 2000ms, true);
    if (HasFatalFailure())
        return;
    expectTheSpeechWhereMarked();
}

}  // namespace
}  // namespace corvane::test
