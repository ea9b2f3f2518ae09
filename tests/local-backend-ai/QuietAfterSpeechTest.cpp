// A realtime stream's decoder and the quiet after an utterance's last sound: decoded to a margin, the
// rest waits, to be decoded when sound follows (a pause between words) or left out at the utterance's
// end, as when the key comes up soon after the last word; it changes no word. A long pause is decoded
// as it goes.
#include "local-backend-ai/SpokenAudio.h"
#include "realtime/StreamDecoder.h"
#include "speech/SpeechRecognizer.h"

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

    // The audio queued in chunks as a session queues it, then the utterance's end.
    Decoded decode(const QByteArray& samples)
    {
        QObject context;
        std::optional<QString> text;
        std::atomic<double> heard{-1};
        const auto decoder = std::make_shared<StreamDecoder>(
            [this] { return recognizer->stream(); },
            [&heard](std::unique_ptr<SpeechRecognizer::Stream> stream) { heard = stream->utteranceSeconds(); },
            pool, &context,
            StreamDecoder::Events{[](const QStringList&) {},
                                  [&text](const SpeechRecognizer::Recognition& recognition) { text = recognition.text; },
                                  [&text](const QString& problem) { text = u"failed: "_s + problem; }});
        for (qsizetype at = 0; at < samples.size(); at += chunkBytes)
            decoder->feed(samples.mid(at, chunkBytes));
        decoder->finish();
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

TEST_F(QuietAfterSpeech, PastAMarginItWaitsForSoundAndIsLeftOutAtTheEnd)
{
    // The synthetic speech ends in a little quiet of its own, less than the margin and a chunk; the
    // quiet after it, with that, waits less than the bound.
    const double held = double(StreamDecoder::quietHeldBytes) / 32000;
    const QByteArray longPause = firstSpeech + quiet(4);
    const struct {
        const char* name;
        QByteArray samples;
        std::optional<QString> text;  // none where a sound is no sentence
        double atLeast;  // the seconds heard
        double below;
    } rows[] = {
        {"a quiet after the words", firstSpeech + quiet(0.6), first, secondsOf(firstSpeech) - 0.5,
         secondsOf(firstSpeech) + margin},
        {"a pause between words, then quiet", firstSpeech + quiet(1) + secondSpeech + quiet(0.6), first + u' ' + second,
         secondsOf(firstSpeech) + 1 + secondsOf(secondSpeech) - 0.5, secondsOf(firstSpeech) + 1 + secondsOf(secondSpeech) + margin},
        // The margin runs from the last sound, inside the chunk it ends in.
        {"a sound that ends inside a chunk", tone(1.05) + quiet(0.6), std::nullopt, 1.05 + margin - 0.01, 1.05 + margin + 0.01},
        {"nothing but quiet", quiet(1), QString(), margin - 0.01, margin + 0.01},
        // What waits stays within its bound: no more than that, and a chunk, is left out.
        {"a long pause after the words", longPause, first, secondsOf(longPause) - held - 0.11, secondsOf(longPause)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Decoded decoded = decode(row.samples);
        if (row.text) {
            EXPECT_EQ(decoded.text, *row.text);
        }
        EXPECT_GE(decoded.heard, row.atLeast);
        EXPECT_LT(decoded.heard, row.below);
    }
}

}  // namespace
}  // namespace corvane::test
