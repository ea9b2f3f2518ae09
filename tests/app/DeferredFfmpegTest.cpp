// The executable's FFmpeg functions are jumps that load the libraries on the first call: nothing is
// loaded before, a first call reaches the right function with its arguments intact, and media then
// decode through them as with the libraries linked directly.

#include "speech/MediaAudioReader.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>

extern "C" {
#include <libavutil/mathematics.h>
}

using namespace corvane;
using namespace Qt::StringLiterals;

namespace {

bool ffmpegLoaded()
{
    QFile maps(u"/proc/self/maps"_s);
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libavcodec");
}

// A mono 16-bit WAV of a 440 Hz tone.
QByteArray toneWav(int rate, int samples)
{
    QByteArray data(samples * 2, '\0');
    for (int i = 0; i < samples; ++i)
        qToLittleEndian<qint16>(qint16(12000 * std::sin(2 * M_PI * 440 * i / rate)), data.data() + i * 2);
    QByteArray wav;
    const auto u32 = [&wav](quint32 v) { char b[4]; qToLittleEndian(v, b); wav.append(b, 4); };
    const auto u16 = [&wav](quint16 v) { char b[2]; qToLittleEndian(v, b); wav.append(b, 2); };
    wav.append("RIFF");
    u32(36 + quint32(data.size()));
    wav.append("WAVEfmt ");
    u32(16), u16(1), u16(1), u32(quint32(rate)), u32(quint32(rate * 2)), u16(2), u16(16);
    wav.append("data");
    u32(quint32(data.size()));
    return wav + data;
}

TEST(DeferredFfmpeg, LoadsOnTheFirstCallWithTheCallersArgumentsAndThenDecodes)
{
    ASSERT_FALSE(ffmpegLoaded()) << "FFmpeg was loaded at start";
    // Four arguments in registers through the loader: ½ against ⅓, either way round.
    EXPECT_EQ(av_compare_ts(1, AVRational{1, 2}, 1, AVRational{1, 3}), 1);
    EXPECT_TRUE(ffmpegLoaded());
    EXPECT_EQ(av_compare_ts(1, AVRational{1, 3}, 1, AVRational{1, 2}), -1);

    QTemporaryDir folder;
    const QString path = folder.filePath(u"tone.wav"_s);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(toneWav(48000, 48000));
    file.close();
    const Result<QByteArray> pcm = MediaAudioReader::read(path);
    ASSERT_TRUE(pcm.ok()) << pcm.error().detail.toStdString();
    // One second at 16 kHz, 16-bit, give or take the resampler's edges, and not silence.
    EXPECT_NEAR(pcm.value().size(), 2 * MediaAudioReader::sampleRate, 2 * 64);
    int loudest = 0;
    for (qsizetype i = 0; i + 1 < pcm.value().size(); i += 2)
        loudest = std::max(loudest, std::abs(int(qFromLittleEndian<qint16>(pcm.value().constData() + i))));
    EXPECT_GT(loudest, 8000);
}

}  // namespace
