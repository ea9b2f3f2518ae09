// A realtime stream's decoder meets an utterance's end while it is still behind, as when the key comes
// up soon after the last word: of the quiet it has not reached it decodes a margin and leaves out the
// rest, which changes no word; a pause between words is decoded whole, and so is quiet it reached
// before the end was known.
#include "local-backend-ai/SpokenAudio.h"
#include "realtime/StreamDecoder.h"
#include "speech/SpeechRecognizer.h"

#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <optional>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

using localbackend::SpeechRecognizer;
using localbackend::StreamDecoder;

constexpr qsizetype chunkBytes = 3200;  // the 100 ms a session receives at a time
constexpr double margin = double(StreamDecoder::quietKeptBytes) / 32000;

QByteArray quiet(double seconds)
{
    return QByteArray(qsizetype(seconds * 16000) * 2, '\0');
}

double secondsOf(const QByteArray& samples)
{
    return double(samples.size()) / 32000;
}

// A steady sound, loud all through.
QByteArray tone(double seconds)
{
    QByteArray samples(qsizetype(seconds * 16000) * 2, Qt::Uninitialized);
    auto* pcm = reinterpret_cast<qint16*>(samples.data());
    for (qsizetype i = 0; i < samples.size() / 2; ++i)
        pcm[i] = qint16(8000 * std::sin(2 * M_PI * 440 * double(i) / 16000));
    return samples;
}

class QuietAfterSpeech : public ::testing::Test {
protected:
    void SetUp() override
    {
        pool.setMaxThreadCount(1);
        const QString grammarPath = audio.grammar({first, second, first + u' ' + second});
        ASSERT_FALSE(grammarPath.isEmpty()) << audio.error().toStdString();
        QString error;
        recognizer = SpeechRecognizer::open(grammarPath, &error);
        ASSERT_TRUE(recognizer) << error.toStdString();
        firstSpeech = audio.samples(first);
        secondSpeech = audio.samples(second);
        ASSERT_FALSE(firstSpeech.isEmpty() || secondSpeech.isEmpty()) << audio.error().toStdString();
    }

    struct Decoded {
        QString text;
        double heard = -1;  // the seconds of audio the decoder fed its utterance
    };

    // The audio queued in chunks as a session queues it, then the utterance's end. With heldBack the
    // decoder starts only once all of it is queued; otherwise the end is queued once the decoder has
    // taken every chunk, as when the key comes up long after the speech.
    Decoded decode(const QByteArray& samples, bool heldBack)
    {
        QSemaphore released;
        if (heldBack)
            pool.start([&released] { released.acquire(); });  // the pool's one thread, kept busy
        QObject context;
        std::optional<QString> text;
        std::atomic<double> heard{-1};
        int hypotheses = 0;
        const auto decoder = std::make_shared<StreamDecoder>(
            [this] { return recognizer->stream(); },
            [&heard](std::unique_ptr<SpeechRecognizer::Stream> stream) { heard = stream->utteranceSeconds(); },
            pool, &context,
            StreamDecoder::Events{[&hypotheses](const QStringList&) { ++hypotheses; },
                                  [&text](const SpeechRecognizer::Recognition& recognition) { text = recognition.text; },
                                  [&text](const QString& problem) { text = u"failed: "_s + problem; }});
        int chunks = 0;
        for (qsizetype at = 0; at < samples.size(); at += chunkBytes, ++chunks)
            decoder->feed(samples.mid(at, chunkBytes));
        if (!heldBack)
            EXPECT_TRUE(QTest::qWaitFor([&] { return hypotheses == chunks; }, 120000)) << "the chunks were not decoded";
        decoder->finish();
        released.release();
        EXPECT_TRUE(QTest::qWaitFor([&] { return text.has_value(); }, 120000)) << "the utterance did not end";
        decoder->stop();
        pool.waitForDone();
        return {text.value_or(QString()), heard};
    }

    const QString first = u"please open the window"_s;
    const QString second = u"the meeting starts at noon"_s;
    QTemporaryDir folder;
    SpokenAudio audio{folder.path()};
    std::unique_ptr<SpeechRecognizer> recognizer;
    QByteArray firstSpeech;
    QByteArray secondSpeech;
    QThreadPool pool;
};

TEST_F(QuietAfterSpeech, TheDecoderBehindLeavesOutTheQuietPastAMarginAndNoWord)
{
    // The synthetic speech ends in a little quiet of its own, less than the margin and a chunk.
    const struct {
        const char* name;
        QByteArray samples;
        std::optional<QString> text;  // none where a sound is no sentence
        double atLeast;  // the seconds heard
        double below;
    } rows[] = {
        {"a long quiet after the words", firstSpeech + quiet(3), first, secondsOf(firstSpeech) - 0.5,
         secondsOf(firstSpeech) + margin},
        {"a pause between words, then quiet", firstSpeech + quiet(1) + secondSpeech + quiet(3), first + u' ' + second,
         secondsOf(firstSpeech) + 1 + secondsOf(secondSpeech) - 0.5, secondsOf(firstSpeech) + 1 + secondsOf(secondSpeech) + margin},
        // The margin runs from the last sound, inside the chunk it ends in.
        {"a sound that ends inside a chunk", tone(1.05) + quiet(2), std::nullopt, 1.05 + margin - 0.01, 1.05 + margin + 0.01},
        {"nothing but quiet", quiet(2), QString(), margin - 0.01, margin + 0.01},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Decoded decoded = decode(row.samples, true);
        if (row.text)
            EXPECT_EQ(decoded.text, *row.text);
        EXPECT_GE(decoded.heard, row.atLeast);
        EXPECT_LT(decoded.heard, row.below);
    }
}

TEST_F(QuietAfterSpeech, QuietDecodedBeforeTheEndWasKnownStaysDecoded)
{
    const QByteArray samples = firstSpeech + quiet(2);
    const Decoded decoded = decode(samples, false);
    EXPECT_EQ(decoded.text, first);
    EXPECT_DOUBLE_EQ(decoded.heard, secondsOf(samples));
}

}  // namespace
}  // namespace corvane::test
