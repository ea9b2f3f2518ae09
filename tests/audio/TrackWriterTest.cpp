#include "audio/RecordingTimeline.h"
#include "audio/TrackFile.h"
#include "audio/TrackWriter.h"
#include "audio/WavFile.h"
#include "foundation/Clock.h"
#include "foundation/Log.h"
#include "support/SmallDisk.h"
#include "support/TemporaryRoot.h"

#include <QFile>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <numbers>
#include <thread>
#include <atomic>
#include <vector>

#include <sys/stat.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace corvane {
namespace {

// Records every write of the track writer; can be told to fail chosen writes.
class RecordingFile final : public TrackFile {
public:
    struct Write {
        std::int64_t frames;
        bool silent;
    };

    int write(const void* samples, std::int64_t frameCount) override
    {
        std::lock_guard lock(m_mutex);
        const int index = m_attempts++;
        if (m_failing.contains(index))
            return 5;  // EIO
        const auto* values = static_cast<const std::int16_t*>(samples);
        const bool silent = std::all_of(values, values + frameCount * m_channels, [](std::int16_t v) { return v == 0; });
        m_writes.push_back({frameCount, silent});
        return 0;
    }

    void failWrite(int index) { m_failing.insert(index); }
    void setChannels(int channels) { m_channels = channels; }
    std::vector<Write> writes() const
    {
        std::lock_guard lock(m_mutex);
        return m_writes;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Write> m_writes;
    std::set<int> m_failing;
    int m_attempts = 0;
    int m_channels = 1;
};

AudioBuffer tone(std::int64_t frames, int rate, int channels, float amplitude = 0.5f, double frequency = 440.0)
{
    std::vector<float> samples(static_cast<std::size_t>(frames * channels));
    for (std::int64_t i = 0; i < frames; ++i) {
        const auto value = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * double(i) / rate));
        for (int c = 0; c < channels; ++c)
            samples[static_cast<std::size_t>(i * channels + c)] = value;
    }
    return AudioBuffer::copy(samples.data(), frames, AudioBuffer::SampleFormat::Float32, channels, rate, 0);
}

// 16 kHz mono 16-bit audio that is never all zeros, so it tells itself apart from filled silence.
AudioBuffer speech16k(std::int64_t frames)
{
    std::vector<std::int16_t> samples(static_cast<std::size_t>(frames), 1000);
    return AudioBuffer::copy(samples.data(), frames, AudioBuffer::SampleFormat::Int16, 1, 16000, 0);
}

constexpr std::uint64_t nanosPerFrame16k = 62'500;

class TrackWriterTest : public ::testing::Test {
protected:
    ManualClock clock;
    std::uint64_t origin = clock.uptimeNanoseconds();
    std::shared_ptr<RecordingTimeline> timeline = std::make_shared<RecordingTimeline>(clock);
    RecordingFile* file = nullptr;

    std::unique_ptr<TrackWriter> makeWriter(double rate = 16000, int channels = 1)
    {
        auto recording = std::make_unique<RecordingFile>();
        recording->setChannels(channels);
        file = recording.get();
        return TrackWriter::writingTo(std::move(recording), u"mic.wav"_s, timeline, u"test"_s, rate, channels);
    }

    static std::vector<std::int64_t> frames(const std::vector<RecordingFile::Write>& writes)
    {
        std::vector<std::int64_t> result;
        for (const auto& write : writes)
            result.push_back(write.silent ? -write.frames : write.frames);  // silence as negative counts
        return result;
    }
};

TEST_F(TrackWriterTest, TolerancesFollowTheRate)
{
    const struct {
        double rate;
        std::int64_t gap;
        std::int64_t late;
    } cases[] = {{16000, 1600, 8000}, {48000, 4800, 24000}, {44100, 4410, 22050}};
    for (const auto& [rate, gap, late] : cases) {
        SCOPED_TRACE(rate);
        const auto writer = makeWriter(rate);
        EXPECT_EQ(writer->gapTolerance(), gap);
        EXPECT_EQ(writer->lateTolerance(), late);
    }
}

TEST_F(TrackWriterTest, BufferCapturedAtTheOriginLandsAtFrameZero)
{
    const auto writer = makeWriter();
    writer->append(speech16k(1600), origin);
    writer->flush();
    EXPECT_EQ(frames(file->writes()), (std::vector<std::int64_t>{1600}));
}

TEST_F(TrackWriterTest, BufferAheadOfTheEndIsFilledWithSilenceOnlyBeyondTheGapTolerance)
{
    const struct {
        std::int64_t ahead;
        std::vector<std::int64_t> expected;
    } cases[] = {
        {0, {16000, 800}},
        {1600, {16000, 800}},
        {1601, {16000, -1601, 800}},
    };
    for (const auto& [ahead, expected] : cases) {
        SCOPED_TRACE(ahead);
        const auto writer = makeWriter();
        writer->append(speech16k(16000), origin);
        writer->append(speech16k(800), origin + static_cast<std::uint64_t>(16000 + ahead) * nanosPerFrame16k);
        writer->flush();
        EXPECT_EQ(frames(file->writes()), expected);
    }
}

TEST_F(TrackWriterTest, BufferBehindTheEndIsWrittenAfterItUpToTheLateTolerance)
{
    const struct {
        std::int64_t behind;
        std::vector<std::int64_t> expected;
    } cases[] = {
        {1, {32000, 800}},
        {8000, {32000, 800}},
        {8001, {32000}},
    };
    for (const auto& [behind, expected] : cases) {
        SCOPED_TRACE(behind);
        const auto writer = makeWriter();
        writer->append(speech16k(32000), origin);
        writer->append(speech16k(800), origin + static_cast<std::uint64_t>(32000 - behind) * nanosPerFrame16k);
        EXPECT_EQ(writer->duration(), double(expected.size() == 2 ? 32800 : 32000) / 16000);
        EXPECT_EQ(frames(file->writes()), expected);
    }
}

TEST_F(TrackWriterTest, LongGapIsWrittenAsSilenceInBlocksOfOneSecond)
{
    const auto writer = makeWriter();
    writer->append(speech16k(1600), origin);
    writer->append(speech16k(1600), origin + (1600 + 40000) * nanosPerFrame16k);  // 2.5 s after the end
    writer->flush();
    EXPECT_EQ(frames(file->writes()), (std::vector<std::int64_t>{1600, -16000, -16000, -8000, 1600}));
}

TEST_F(TrackWriterTest, PauseLeavesNoGapAndDropsWhatWasCapturedWhilePaused)
{
    const auto writer = makeWriter();
    writer->append(speech16k(16000), origin);
    clock.advance(1s);
    timeline->pause();
    clock.advance(5s);
    writer->append(speech16k(1600), clock.uptimeNanoseconds());  // while paused: dropped
    clock.advance(5s);
    timeline->resume();
    writer->append(speech16k(1600), clock.uptimeNanoseconds());
    writer->append(speech16k(1600), clock.uptimeNanoseconds() + 1'000'000'000);  // 1 s later: 0.9 s gap
    writer->flush();
    EXPECT_EQ(frames(file->writes()), (std::vector<std::int64_t>{16000, 1600, -14400, 1600}));
}

// A capture that fell behind or lost sound leaves its track short of the recording; filling it to the
// recording's end (now, or the pause while paused) makes up the difference with silence, and never cuts
// or pads a track that already reaches it. A track whose source never delivered (switched off, missing)
// stays empty.
TEST_F(TrackWriterTest, FillingToTheEndMakesTheTrackAsLongAsTheRecording)
{
    const struct {
        const char* name;
        std::int64_t delivered;  // frames of sound at the origin
        std::chrono::milliseconds recorded;
        bool paused;              // the recording is paused at its end, and time goes on
        std::vector<std::int64_t> expected;
    } cases[] = {
        {"sound then a lost tail", 16000, 3500ms, false, {16000, -16000, -16000, -8000}},
        {"nothing delivered", 0, 1500ms, false, {}},
        {"already at the end", 16000, 1000ms, false, {16000}},
        {"past the end", 24000, 1000ms, false, {24000}},
        {"paused: up to the pause only", 16000, 2000ms, true, {16000, -16000}},
    };
    for (const auto& [name, delivered, recorded, paused, expected] : cases) {
        SCOPED_TRACE(name);
        ManualClock local;
        const std::uint64_t start = local.uptimeNanoseconds();
        auto line = std::make_shared<RecordingTimeline>(local);
        auto recording = std::make_unique<RecordingFile>();
        RecordingFile* written = recording.get();
        const auto writer = TrackWriter::writingTo(std::move(recording), u"mic.wav"_s, line, u"test"_s, 16000, 1);
        if (delivered > 0)
            writer->append(speech16k(delivered), start);
        local.advance(recorded);
        if (paused) {
            line->pause();
            local.advance(10s);
        }
        writer->fillToEnd();
        writer->flush();
        EXPECT_EQ(frames(written->writes()), expected);
    }
}

// A stream connects and fills its first read some way into the recording, at the start and after each
// resume: its first buffer sits where it was captured, even closer than the gap tolerance, so the track
// stays aligned with the others and with the transcript's times. Later buffers that close still join.
TEST_F(TrackWriterTest, FirstBufferOfAStartOrResumeSitsWhereItWasCaptured)
{
    const auto writer = makeWriter();
    writer->append(speech16k(15000), origin + 1000 * nanosPerFrame16k);  // 62.5 ms in
    clock.advance(1s);
    timeline->pause();
    clock.advance(1s);
    timeline->resume();
    const std::uint64_t resumed = clock.uptimeNanoseconds();
    writer->append(speech16k(1600), resumed + 800 * nanosPerFrame16k);          // 50 ms after the resume
    writer->append(speech16k(1600), resumed + (2400 + 10) * nanosPerFrame16k);  // jitter: joined
    writer->flush();
    EXPECT_EQ(frames(file->writes()), (std::vector<std::int64_t>{-1000, 15000, -800, 1600, 1600}));
}

// Closing a stream hands over what it captured before the pause began: that much is kept, and nothing
// from the pause on.
TEST_F(TrackWriterTest, WhatArrivesAfterThePauseBeganIsKeptUpToIt)
{
    const auto writer = makeWriter();
    writer->append(speech16k(8000), origin);
    clock.advance(1s);
    timeline->pause();
    writer->append(speech16k(10000), origin + 8000 * nanosPerFrame16k);  // reaches 0.125 s past the pause
    writer->append(speech16k(1600), origin + 16000 * nanosPerFrame16k);  // from the pause on
    writer->flush();
    EXPECT_EQ(frames(file->writes()), (std::vector<std::int64_t>{8000, 8000}));
}

TEST_F(TrackWriterTest, BufferBeforeTheOriginIsDropped)
{
    const auto writer = makeWriter();
    writer->append(speech16k(1600), origin - 1);
    EXPECT_EQ(writer->duration(), 0.0);
}

TEST_F(TrackWriterTest, FailedWriteIsLoggedAndTheNextBufferIsPrecededBySilence)
{
    QStringList lines;
    Log::setSink([&lines](Log::Level, const QString& line) { lines << line; });
    const auto writer = makeWriter();
    file->failWrite(1);
    writer->append(speech16k(3200), origin);
    writer->append(speech16k(3200), origin + 3200 * nanosPerFrame16k);  // lost: more than the gap tolerance
    writer->append(speech16k(3200), origin + 6400 * nanosPerFrame16k);
    writer->append(speech16k(3200), origin + 9600 * nanosPerFrame16k);
    writer->flush();
    Log::setSink({});
    EXPECT_EQ(frames(file->writes()), (std::vector<std::int64_t>{3200, -3200, 3200, 3200}));
    EXPECT_EQ(lines, QStringList{u"track mic.wav: não deu pra escrever (5)"_s});
}

TEST_F(TrackWriterTest, FailureInsideSilenceEndsTheFillingSilently)
{
    QStringList lines;
    Log::setSink([&lines](Log::Level, const QString& line) { lines << line; });
    const auto writer = makeWriter();
    file->failWrite(2);  // the second block of silence
    writer->append(speech16k(1600), origin);
    writer->append(speech16k(1600), origin + (1600 + 48000) * nanosPerFrame16k);
    writer->flush();
    Log::setSink({});
    EXPECT_EQ(frames(file->writes()), (std::vector<std::int64_t>{1600, -16000, 1600}));
    EXPECT_TRUE(lines.isEmpty());
}

TEST_F(TrackWriterTest, DurationReadRightAfterAnAppendIncludesIt)
{
    const auto writer = makeWriter();
    for (int i = 0; i < 20; ++i) {
        writer->append(speech16k(160), origin + static_cast<std::uint64_t>(i) * 160 * nanosPerFrame16k);
        EXPECT_DOUBLE_EQ(writer->duration(), (i + 1) * 0.01);
    }
}

TEST_F(TrackWriterTest, StereoFloatAt48kHzIsMixedDownAndResampledTo16kHzMono)
{
    const auto writer = makeWriter(16000, 1);
    std::int64_t total = 0;
    for (int i = 0; i < 10; ++i) {
        writer->append(tone(4800, 48000, 2), origin + static_cast<std::uint64_t>(i) * 100'000'000);
        writer->flush();
        const auto writes = file->writes();
        ASSERT_EQ(writes.size(), static_cast<std::size_t>(i + 1)) << "one write per buffer, no silence";
        EXPECT_NEAR(double(writes.back().frames), 1600.0, 40.0);
        total += writes.back().frames;
    }
    EXPECT_NEAR(double(total), 16000.0, 64.0) << "the resampler keeps its state across buffers";
}

TEST_F(TrackWriterTest, FormatChangeMakesANewConverter)
{
    const auto writer = makeWriter(16000, 1);
    writer->append(speech16k(1600), origin);
    writer->append(tone(4800, 48000, 2), origin + 1600 * nanosPerFrame16k);
    writer->append(speech16k(1600), origin + 3200 * nanosPerFrame16k);
    writer->flush();
    const auto writes = frames(file->writes());
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0], 1600);
    EXPECT_NEAR(double(writes[1]), 1600.0, 40.0);
    EXPECT_GT(writes[2], 0);
}

TEST(TrackWriterCopy, CopiesDeeplyAndRefusesBuffersShorterThanTheyClaim)
{
    std::vector<float> samples{0.25f, -0.5f, 0.75f, 1.0f};
    AudioBuffer wrapped{AudioBuffer::SampleFormat::Float32, 2, 48000, 2, 7,
                        QByteArray::fromRawData(reinterpret_cast<const char*>(samples.data()), 16)};
    const auto copied = TrackWriter::copy(wrapped);
    ASSERT_TRUE(copied);
    samples[0] = 0.0f;  // the capturer reuses its memory
    EXPECT_EQ(copied->sample(0, 0), 0.25f);
    EXPECT_EQ(copied->sample(1, 1), 1.0f);
    EXPECT_EQ(copied->uptimeNanoseconds, 7u);
    EXPECT_EQ(copied->frameCount, 2);

    wrapped.frameCount = 3;
    EXPECT_FALSE(TrackWriter::copy(wrapped));
}

// Reads a WAV file the way a player would, from its header.
struct WavContents {
    bool valid = false;
    int format = 0;
    int channels = 0;
    int rate = 0;
    int bits = 0;
    std::vector<std::int16_t> samples;
};

WavContents readWav(const QString& path)
{
    QFile file(path);
    WavContents contents;
    if (!file.open(QIODevice::ReadOnly))
        return contents;
    const QByteArray bytes = file.readAll();
    if (bytes.size() < 44 || !bytes.startsWith("RIFF") || bytes.mid(8, 8) != "WAVEfmt " || bytes.mid(36, 4) != "data")
        return contents;
    const auto* raw = bytes.constData();
    const auto riffSize = qFromLittleEndian<quint32>(raw + 4);
    const auto dataSize = qFromLittleEndian<quint32>(raw + 40);
    contents.format = qFromLittleEndian<quint16>(raw + 20);
    contents.channels = qFromLittleEndian<quint16>(raw + 22);
    contents.rate = static_cast<int>(qFromLittleEndian<quint32>(raw + 24));
    contents.bits = qFromLittleEndian<quint16>(raw + 34);
    const auto byteRate = qFromLittleEndian<quint32>(raw + 28);
    const auto blockAlign = qFromLittleEndian<quint16>(raw + 32);
    contents.valid = riffSize == quint32(bytes.size() - 8) && dataSize == quint32(bytes.size() - 44) &&
                     blockAlign == contents.channels * contents.bits / 8 &&
                     byteRate == quint32(contents.rate) * blockAlign;
    contents.samples.resize(dataSize / 2);
    if (!contents.samples.empty())
        std::memcpy(contents.samples.data(), raw + 44, contents.samples.size() * 2);
    return contents;
}

class TrackWriterFileTest : public test::WithTemporaryRoot {
protected:
    ManualClock clock;
    std::uint64_t origin = clock.uptimeNanoseconds();
    std::shared_ptr<RecordingTimeline> timeline = std::make_shared<RecordingTimeline>(clock);
};

TEST_F(TrackWriterFileTest, HeaderIsValidAfterEveryWrite)
{
    const QString path = root.path() + u"/mic.wav"_s;
    auto created = TrackWriter::create(path, timeline, u"mic"_s, 16000, 1);
    ASSERT_TRUE(created.ok());
    const auto writer = std::move(created).value();
    const WavContents empty = readWav(path);
    EXPECT_TRUE(empty.valid);
    EXPECT_TRUE(empty.samples.empty());
    std::size_t expected = 0;
    for (int i = 0; i < 5; ++i) {
        writer->append(tone(4800, 48000, 2, 0.5f), origin + static_cast<std::uint64_t>(i) * 100'000'000);
        writer->flush();
        const WavContents contents = readWav(path);  // read back while the recording goes on
        ASSERT_TRUE(contents.valid) << "after write " << i;
        EXPECT_EQ(contents.format, 1);
        EXPECT_EQ(contents.channels, 1);
        EXPECT_EQ(contents.rate, 16000);
        EXPECT_EQ(contents.bits, 16);
        EXPECT_GT(contents.samples.size(), expected);
        expected = contents.samples.size();
    }
    const WavContents contents = readWav(path);
    const auto peak = std::ranges::max(contents.samples, {}, [](std::int16_t v) { return std::abs(int(v)); });
    EXPECT_NEAR(std::abs(int(peak)) / 32768.0, 0.5, 0.05) << "both channels of equal tone mix to the same tone";
}

// The silence a WAV track owes at the recording's end is a hole in the file: it reads as zeros under a
// valid header and takes no room on the disk, so ten minutes of it (an hour, in a note) cost nothing to
// write. A gap between two sounds is written like sound, as before.
TEST_F(TrackWriterFileTest, SilenceFilledToTheEndIsAHoleThatReadsAsZerosAndTakesNoRoom)
{
    const QString path = root.path() + u"/mic.wav"_s;
    auto writer = std::move(TrackWriter::create(path, timeline, u"mic"_s, 16000, 1)).value();
    writer->append(speech16k(8000), origin);                     // 0 s to 0.5 s
    writer->append(speech16k(8000), origin + 2'000'000'000);     // 2 s to 2.5 s, after a gap
    clock.advance(std::chrono::minutes(10));
    writer->fillToEnd();
    writer->finish();

    const WavContents contents = readWav(path);
    ASSERT_TRUE(contents.valid);
    ASSERT_EQ(contents.samples.size(), 600u * 16000);
    const auto sound = [&](std::size_t from, std::size_t to) {
        return std::all_of(contents.samples.begin() + std::ptrdiff_t(from), contents.samples.begin() + std::ptrdiff_t(to),
                           [](std::int16_t v) { return v != 0; });
    };
    const auto quiet = [&](std::size_t from, std::size_t to) {
        return std::all_of(contents.samples.begin() + std::ptrdiff_t(from), contents.samples.begin() + std::ptrdiff_t(to),
                           [](std::int16_t v) { return v == 0; });
    };
    EXPECT_TRUE(sound(0, 8000));
    EXPECT_TRUE(quiet(8000, 32000)) << "the gap";
    EXPECT_TRUE(sound(32000, 40000)) << "the sound after the gap, in place";
    EXPECT_TRUE(quiet(40000, contents.samples.size())) << "the fill to the end";
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
    EXPECT_LT(status.st_blocks * 512, status.st_size / 10) << "the silence was written out";
}

// Every pause takes this path: a hole up to the pause, the resume, sound, a second hole at the next
// pause. Read back as a player would, the holes are zeros, the sound lies where it was captured, and
// the header gives the whole length.
TEST_F(TrackWriterFileTest, EveryPauseLeavesHolesThatReadAsZerosWithTheSoundBetweenInPlace)
{
    const QString path = root.path() + u"/mic.wav"_s;
    auto writer = std::move(TrackWriter::create(path, timeline, u"mic"_s, 16000, 1)).value();
    writer->append(speech16k(16000), origin);  // 0 s to 1 s
    clock.advance(1500ms);
    timeline->pause();
    writer->fillToEnd();  // the first hole: 1 s to 1.5 s
    clock.advance(10s);
    timeline->resume();
    writer->append(speech16k(16000), clock.uptimeNanoseconds() + 300'000'000);  // 1.8 s to 2.8 s
    clock.advance(2s);
    timeline->pause();
    writer->fillToEnd();  // the second hole: 2.8 s to 3.5 s
    EXPECT_DOUBLE_EQ(writer->duration(), 3.5);
    writer->finish();

    const WavContents contents = readWav(path);
    ASSERT_TRUE(contents.valid);
    ASSERT_EQ(contents.samples.size(), 56000u) << "3.5 s at 16 kHz";
    const auto all = [&](std::size_t from, std::size_t to, std::int16_t value) {
        return std::all_of(contents.samples.begin() + std::ptrdiff_t(from),
                           contents.samples.begin() + std::ptrdiff_t(to), [&](std::int16_t v) { return v == value; });
    };
    EXPECT_TRUE(all(0, 16000, 1000)) << "the sound before the pause";
    EXPECT_TRUE(all(16000, 24000, 0)) << "the hole up to the pause";
    EXPECT_TRUE(all(24000, 28800, 0)) << "the time before the first sound after the resume";
    EXPECT_TRUE(all(28800, 44800, 1000)) << "the sound after the resume, in place";
    EXPECT_TRUE(all(44800, 56000, 0)) << "the hole up to the second pause";
}

// A WAV file on a disk that fills once `room` frames are written: later writes fail as on a full disk,
// while a hole, which takes no room, still goes through, as it does on a real one.
class FillingDisk final : public TrackFile {
public:
    FillingDisk(std::unique_ptr<WavFile> file, std::int64_t room) : m_file(std::move(file)), m_room(room) {}

    int write(const void* samples, std::int64_t frameCount) override
    {
        if (frameCount > m_room)
            return ENOSPC;
        m_room -= frameCount;
        return m_file->write(samples, frameCount);
    }
    int appendSilence(std::int64_t frameCount) override { return m_file->appendSilence(frameCount); }
    void makeRoom() { m_room = std::numeric_limits<std::int64_t>::max(); }

private:
    std::unique_ptr<WavFile> m_file;
    std::int64_t m_room;
};

// A note whose track met a full disk: neither the sound nor the holes of the pause and the end that
// follow are taken, so the track ends where the disk filled and its header says so. The disk is a
// stand-in that fills after one second, and a small file system of the test's own where one can be
// mounted (a lowered file size limit elsewhere).
TEST_F(TrackWriterFileTest, ATrackThatFilledTheDiskEndsWhereItFilled)
{
    for (const bool ownFileSystem : {false, true}) {
        SCOPED_TRACE(ownFileSystem ? "a small disk" : "a disk that fills after one second");
        std::optional<test::SmallDisk> disk;
        std::unique_ptr<TrackWriter> writer;
        QString path;
        auto line = std::make_shared<RecordingTimeline>(clock);
        const std::uint64_t start = clock.uptimeNanoseconds();
        if (ownFileSystem) {
            disk.emplace(root.path() + u"/disk"_s, 1 << 20);
            path = disk->folder() + u"/mic.wav"_s;
            writer = std::move(TrackWriter::create(path, line, u"mic"_s, 16000, 1)).value();
        } else {
            path = root.path() + u"/mic.wav"_s;
            auto file = std::move(WavFile::create(path, AudioBuffer::SampleFormat::Int16, 1, 16000)).value();
            writer = TrackWriter::writingTo(std::make_unique<FillingDisk>(std::move(file), 16000), u"mic.wav"_s, line,
                                            u"mic"_s, 16000, 1);
        }
        QStringList lines;
        Log::setSink([&lines](Log::Level, const QString& text) { lines << text; });
        std::atomic<int> told = 0;
        writer->setOnFull([&told] { ++told; });
        writer->append(speech16k(16000), start);  // 0 s to 1 s: on the disk
        writer->flush();
        if (disk)
            disk->fill();
        writer->append(speech16k(8000), start + 1'000'000'000);  // no room for it
        clock.advance(2s);
        line->pause();
        writer->fillToEnd();  // the pause
        clock.advance(10s);
        line->resume();
        writer->append(speech16k(16000), clock.uptimeNanoseconds());
        clock.advance(2s);
        line->pause();
        writer->fillToEnd();  // the end
        const double seconds = writer->duration();
        writer->finish();
        Log::setSink({});
        if (disk)
            disk->makeRoom();

        EXPECT_DOUBLE_EQ(seconds, 1.0);
        const WavContents contents = readWav(path);
        EXPECT_TRUE(contents.valid) << "the file ends where its header says";
        EXPECT_EQ(contents.samples.size(), 16000u) << "the header claims what was written, and no more";
        EXPECT_TRUE(std::ranges::all_of(contents.samples, [](std::int16_t v) { return v == 1000; }));
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_EQ(lines.size(), 1) << "said once, not for every buffer after it: " << lines.join(u'\n').toStdString();
        EXPECT_EQ(told, 1) << "told once, as it filled";
    }
}

// Once room is made, a full track tried again takes sound from where it ended, the time between silent;
// tried again on a disk still full, it ends there again and tells so again.
TEST_F(TrackWriterFileTest, AFullTrackTriedAgainRecordsOnOnceThereIsRoom)
{
    const QString path = root.path() + u"/mic.wav"_s;
    auto line = std::make_shared<RecordingTimeline>(clock);
    const std::uint64_t start = clock.uptimeNanoseconds();
    auto file = std::move(WavFile::create(path, AudioBuffer::SampleFormat::Int16, 1, 16000)).value();
    auto* disk = new FillingDisk(std::move(file), 16000);
    auto writer = TrackWriter::writingTo(std::unique_ptr<TrackFile>(disk), u"mic.wav"_s, line, u"mic"_s, 16000, 1);
    std::atomic<int> told = 0;
    writer->setOnFull([&told] { ++told; });
    Log::setSink([](Log::Level, const QString&) {});
    writer->append(speech16k(16000), start);
    writer->append(speech16k(16000), start + 1'000'000'000);  // no room
    writer->tryAgain();
    writer->append(speech16k(16000), start + 2'000'000'000);  // still none
    EXPECT_DOUBLE_EQ(writer->duration(), 1.0);
    EXPECT_EQ(told, 2);
    disk->makeRoom();
    writer->tryAgain();
    writer->append(speech16k(16000), start + 3'000'000'000);
    EXPECT_DOUBLE_EQ(writer->duration(), 4.0);
    writer->finish();
    Log::setSink({});
    const WavContents contents = readWav(path);
    ASSERT_TRUE(contents.valid);
    ASSERT_EQ(contents.samples.size(), 64000u);
    const auto all = [&](std::size_t from, std::size_t to, std::int16_t value) {
        return std::all_of(contents.samples.begin() + std::ptrdiff_t(from),
                           contents.samples.begin() + std::ptrdiff_t(to), [&](std::int16_t v) { return v == value; });
    };
    EXPECT_TRUE(all(0, 16000, 1000));
    EXPECT_TRUE(all(16000, 48000, 0)) << "the time without room is silence";
    EXPECT_TRUE(all(48000, 64000, 1000));
    EXPECT_EQ(told, 2);
}

TEST_F(TrackWriterFileTest, CreationFailsWithTheFileSystemsError)
{
    const auto created = TrackWriter::create(root.path() + u"/missing/mic.wav"_s, timeline, u"mic"_s, 16000, 1);
    ASSERT_FALSE(created.ok());
    EXPECT_EQ(created.error().status, ENOENT);
}

TEST_F(TrackWriterFileTest, ReleasingTheWriterFinishesQueuedWritesAndErasesAnOldFile)
{
    const QString path = root.path() + u"/system.wav"_s;
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(100000, 'x'));
    }
    {
        auto writer = std::move(TrackWriter::create(path, timeline, u"system"_s, 48000, 2)).value();
        for (int i = 0; i < 10; ++i)
            writer->append(tone(480, 48000, 2), origin + static_cast<std::uint64_t>(i) * 10'000'000);
    }
    const WavContents contents = readWav(path);
    ASSERT_TRUE(contents.valid);
    EXPECT_EQ(contents.channels, 2);
    EXPECT_EQ(contents.rate, 48000);
    EXPECT_EQ(contents.samples.size(), 4800u * 2);
}

TEST_F(TrackWriterFileTest, FinishCompletesTheFileWhileAnotherThreadKeepsAppending)
{
    for (int round = 0; round < 40; ++round) {
        const QString path = root.path() + u"/mic-%1.wav"_s.arg(round);
        auto writer = std::move(TrackWriter::create(path, timeline, u"mic"_s, 16000, 1)).value();
        std::atomic<bool> running = true;
        std::atomic<int> appended = 0;
        std::thread feeder([&] {
            for (std::uint64_t i = 0; running; ++i) {
                writer->append(tone(160, 16000, 1), origin + i * 10'000'000);
                ++appended;
            }
        });
        while (appended < round % 7)
            std::this_thread::yield();
        writer->finish();
        const QByteArray finished = [&] {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();
        // The feeder still holds the writer and goes on appending after finish().
        const int before = appended;
        while (appended < before + 20)
            std::this_thread::yield();
        running = false;
        feeder.join();
        const WavContents contents = readWav(path);
        ASSERT_TRUE(contents.valid) << "round " << round;
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), finished) << "nothing is written after finish(), round " << round;
        writer->finish();  // a second finish is harmless
    }
}

}  // namespace
}  // namespace corvane
