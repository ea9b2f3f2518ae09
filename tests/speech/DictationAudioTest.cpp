/*
 * Checks the conversion of captured audio into 16 kHz mono 16-bit samples, and the WAV header put
 * in front of them. Generated sine buffers are appended to a DictationAudio, which hands out
 * fixed-size chunks through onChunk while it builds up the whole clip. drain() ends a run: it
 * releases the last partial chunk and returns the clip, so the chunk checks come after it. Chunks
 * records what was handed out, and the tests compare its sizes and joined bytes with the clip.
 */
#include "speech/DictationAudio.h"
#include "audio/WAV.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <numbers>
#include <vector>

namespace corvane {
namespace {

// A tone of the given length, split into buffers of framesPerBuffer frames.
std::vector<AudioBuffer> tone(int sampleRate, int channels, AudioBuffer::SampleFormat format, int totalFrames,
                              int framesPerBuffer)
{
    std::vector<AudioBuffer> buffers;
    // The last buffer is shorter when the length does not divide evenly: 48000 frames in buffers
    // of 441 give 108 full buffers and one of 372.
    for (int start = 0; start < totalFrames; start += framesPerBuffer) {
        const int frames = std::min(framesPerBuffer, totalFrames - start);
        AudioBuffer buffer = AudioBuffer::silence(frames, format, channels, sampleRate);
        for (int i = 0; i < frames; ++i) {
            // The phase counts from the start of the tone, not of the buffer, so the wave runs on
            // smoothly over buffer edges and a jump in the output must come from the conversion.
            const double value = 0.5 * std::sin(2 * std::numbers::pi * 440.0 * (start + i) / sampleRate);
            for (int c = 0; c < channels; ++c) {
                // Samples are interleaved by frame: in stereo, frame 3 of channel 1 is at index 7.
                const qsizetype index = qsizetype(i) * channels + c;
                if (format == AudioBuffer::SampleFormat::Float32)
                    reinterpret_cast<float*>(buffer.bytes.data())[index] = static_cast<float>(value);
                else
                    reinterpret_cast<std::int16_t*>(buffer.bytes.data())[index] = static_cast<std::int16_t>(value * 32767);
            }
        }
        buffers.push_back(std::move(buffer));
    }
    return buffers;
}

std::vector<std::int16_t> samplesOf(const QByteArray& bytes)
{
    // Copied rather than cast, so the byte array needs no particular alignment; an odd last byte
    // would be left out.
    std::vector<std::int16_t> samples(static_cast<std::size_t>(bytes.size() / 2));
    std::memcpy(samples.data(), bytes.constData(), samples.size() * 2);
    return samples;
}

// Collects the chunks in the order they are handed out. The mutex covers the callback and both
// readers, so they may run on different threads.
struct Chunks {
    std::mutex mutex;
    std::vector<QByteArray> received;
    void attach(DictationAudio& audio)
    {
        // The callback keeps a pointer to this object, which must therefore stay in place for as
        // long as audio is appended or drained.
        audio.onChunk = [this](QByteArray chunk) {
            std::lock_guard lock(mutex);
            received.push_back(std::move(chunk));
        };
    }
    std::vector<qsizetype> sizes()
    {
        std::lock_guard lock(mutex);
        std::vector<qsizetype> result;
        for (const QByteArray& chunk : received)
            result.push_back(chunk.size());
        return result;
    }
    QByteArray joined()
    {
        std::lock_guard lock(mutex);
        QByteArray all;
        for (const QByteArray& chunk : received)
            all += chunk;
        return all;
    }
};

TEST(DictationAudio, StereoFloatAt48kBecomesWholeChunksOfSixteenKilohertzMono)
{
    DictationAudio audio;
    Chunks chunks;
    chunks.attach(audio);
    // 98400 frames at 48 kHz become 32800 samples at 16 kHz, or 65600 bytes: twenty full chunks of
    // 3200 and a half one, less whatever the resampler holds back.
    const int frames = 48000 * 2 + 2400;  // 2.05 s
    for (AudioBuffer& buffer : tone(48000, 2, AudioBuffer::SampleFormat::Float32, frames, 480))
        audio.append(std::move(buffer));

    const QByteArray clip = audio.drain();
    const std::vector<qsizetype> sizes = chunks.sizes();
    ASSERT_GE(sizes.size(), 2u);
    for (std::size_t i = 0; i + 1 < sizes.size(); ++i)
        EXPECT_EQ(sizes[i], DictationAudio::chunkBytes) << "chunk " << i;
    EXPECT_GT(sizes.back(), 0);
    EXPECT_LE(sizes.back(), DictationAudio::chunkBytes);
    EXPECT_EQ(chunks.joined(), clip);  // every sample was handed out once, in order

    // The resampler's delay may hold back a little, but never more than one chunk.
    const qsizetype samples = clip.size() / 2;
    EXPECT_LE(samples, 32800);
    EXPECT_GE(samples, 32800 - 1600);
    EXPECT_DOUBLE_EQ(audio.seconds(), double(samples) / 16000);

    // The mono mix keeps the tone: a stereo 0.5 sine must not come out silent or clipped.
    int peak = 0;
    // A sine of 0.5 peaks near 16383. Adding the two channels instead of averaging them would
    // double that to full scale and break the upper bound.
    for (const std::int16_t sample : samplesOf(clip))
        peak = std::max(peak, std::abs(int(sample)));
    EXPECT_GT(peak, 8000);
    EXPECT_LT(peak, 32000);
}

TEST(DictationAudio, ResamplerStateCarriesAcrossBuffers)
{
    const int frames = 48000;
    DictationAudio whole;
    for (AudioBuffer& buffer : tone(48000, 2, AudioBuffer::SampleFormat::Float32, frames, frames))
        whole.append(std::move(buffer));
    DictationAudio split;
    for (AudioBuffer& buffer : tone(48000, 2, AudioBuffer::SampleFormat::Float32, frames, 441))
        split.append(std::move(buffer));

    // The two clips may differ in length by 128 bytes, which is 64 samples or 4 ms.
    const QByteArray a = whole.drain();
    const QByteArray b = split.drain();
    // A converter that started afresh for each buffer would lose its filter delay at every one of the
    // 109 buffer edges and put a step into the signal there.
    EXPECT_LE(std::abs(a.size() - b.size()), 2 * 64);
    const std::vector<std::int16_t> one = samplesOf(a);
    const std::vector<std::int16_t> many = samplesOf(b);
    int largestStep = 0;
    for (std::size_t i = 1; i < many.size(); ++i)
        largestStep = std::max(largestStep, std::abs(many[i] - many[i - 1]));
    // 440 Hz at half scale moves at most about 2800 per sample at 16 kHz.
    EXPECT_LT(largestStep, 3500);
    // Only the common length is compared, since one clip may be a little longer. A difference of 2
    // leaves room for rounding but not for a shifted or restarted filter.
    int largestDifference = 0;
    for (std::size_t i = 0; i < std::min(one.size(), many.size()); ++i)
        largestDifference = std::max(largestDifference, std::abs(one[i] - many[i]));
    EXPECT_LE(largestDifference, 2);
}

TEST(DictationAudio, DrainHandsThePendingTailOutOnce)
{
    // A chunk is 1600 samples or 3200 bytes, so 5000 samples make 10000 bytes: three chunks and
    // 400 left over. With exactly one chunk the tail is empty, and drain() must not hand out an
    // empty one.
    const struct {
        const char* name;
        int samples;
        std::vector<qsizetype> expectedChunks;
    } cases[] = {
        {"nothing appended", 0, {}},
        {"exactly one chunk", 1600, {3200}},
        {"one sample", 1, {2}},
        {"one chunk and a tail", 1600 + 1599, {3200, 3198}},
        {"three chunks and 400 bytes", 5000, {3200, 3200, 3200, 400}},
    };
    for (const auto& [name, samples, expectedChunks] : cases) {
        SCOPED_TRACE(name);
        DictationAudio audio;
        Chunks chunks;
        chunks.attach(audio);
        // 16 kHz mono 16-bit passes through unchanged, so the counts are exact.
        if (samples > 0) {
            // Buffers of 700 samples do not line up with chunks of 1600: the first chunk is
            // complete only within the third buffer.
            for (AudioBuffer& buffer : tone(16000, 1, AudioBuffer::SampleFormat::Int16, samples, 700))
                audio.append(std::move(buffer));
        }
        const QByteArray clip = audio.drain();
        EXPECT_EQ(chunks.sizes(), expectedChunks);
        EXPECT_EQ(clip.size(), qsizetype(samples) * 2);
        EXPECT_EQ(audio.drain(), clip);  // the clip stays; the tail is not handed out again
        EXPECT_EQ(chunks.sizes(), expectedChunks);
        EXPECT_DOUBLE_EQ(audio.seconds(), samples / 16000.0);
    }
}

TEST(DictationAudio, FormatChangeReplacesTheConverterWithoutBreakingTheChunks)
{
    DictationAudio audio;
    Chunks chunks;
    chunks.attach(audio);
    // Half a second in each format gives about 8000 samples each, so 16000 in all, or ten chunks.
    // The checks below allow for one chunk held back, which leaves nine.
    for (AudioBuffer& buffer : tone(48000, 2, AudioBuffer::SampleFormat::Float32, 24000, 480))
        audio.append(std::move(buffer));
    for (AudioBuffer& buffer : tone(44100, 1, AudioBuffer::SampleFormat::Int16, 22050, 441))
        audio.append(std::move(buffer));
    const QByteArray clip = audio.drain();
    const std::vector<qsizetype> sizes = chunks.sizes();
    ASSERT_GE(sizes.size(), 9u);
    for (std::size_t i = 0; i + 1 < sizes.size(); ++i)
        EXPECT_EQ(sizes[i], DictationAudio::chunkBytes);
    EXPECT_EQ(chunks.joined(), clip);
    EXPECT_NEAR(clip.size() / 2, 16000, 1600);
}

TEST(DictationAudio, MalformedBuffersAreDropped)
{
    DictationAudio audio;
    // 100 stereo float frames need 800 bytes; with 796 the buffer holds less than its frame count
    // claims.
    AudioBuffer shortBytes = AudioBuffer::silence(100, AudioBuffer::SampleFormat::Float32, 2, 48000);
    shortBytes.bytes.chop(4);
    audio.append(shortBytes);
    audio.append(AudioBuffer::silence(0, AudioBuffer::SampleFormat::Int16, 1, 16000));
    AudioBuffer noRate = AudioBuffer::silence(100, AudioBuffer::SampleFormat::Int16, 1, 16000);
    noRate.sampleRate = 0;
    audio.append(noRate);
    EXPECT_TRUE(audio.drain().isEmpty());
    // A good buffer after the bad ones, and after a drain, must still be taken: 160 samples make
    // 320 bytes.
    audio.append(AudioBuffer::silence(160, AudioBuffer::SampleFormat::Int16, 1, 16000));
    EXPECT_EQ(audio.drain().size(), 320);
}

TEST(WAV, HeaderDescribesTheSamples)
{
    const struct {
        const char* name;
        QByteArray samples;
    } cases[] = {
        {"empty", QByteArray()},
        {"odd byte count", QByteArray("\x01\x02\x03", 3)},
        {"one second", QByteArray(32000, '\x7f')},
    };
    for (const auto& [name, samples] : cases) {
        SCOPED_TRACE(name);
        const QByteArray file = WAV::data(samples);
        // Asserted rather than expected, because the reads below go up to byte 44 of the file.
        ASSERT_EQ(file.size(), samples.size() + 44);
        // The size fields follow from the sample bytes. One second is 32000 bytes, so the data
        // size is 32000, the RIFF size 32036 and the file 32044 bytes long. The byte rate is 16000
        // samples of 2 bytes, again 32000.
        const char* h = file.constData();
        EXPECT_EQ(file.left(4), "RIFF");
        EXPECT_EQ(qFromLittleEndian<quint32>(h + 4), quint32(samples.size() + 36));
        EXPECT_EQ(file.mid(8, 8), "WAVEfmt ");
        EXPECT_EQ(qFromLittleEndian<quint32>(h + 16), 16u);
        EXPECT_EQ(qFromLittleEndian<quint16>(h + 20), 1u);
        EXPECT_EQ(qFromLittleEndian<quint16>(h + 22), 1u);
        EXPECT_EQ(qFromLittleEndian<quint32>(h + 24), 16000u);
        EXPECT_EQ(qFromLittleEndian<quint32>(h + 28), 32000u);
        EXPECT_EQ(qFromLittleEndian<quint16>(h + 32), 2u);
        EXPECT_EQ(qFromLittleEndian<quint16>(h + 34), 16u);
        EXPECT_EQ(file.mid(36, 4), "data");
        EXPECT_EQ(qFromLittleEndian<quint32>(h + 40), quint32(samples.size()));
        EXPECT_EQ(file.mid(44), samples);
    }
}

}  // namespace
}  // namespace corvane
