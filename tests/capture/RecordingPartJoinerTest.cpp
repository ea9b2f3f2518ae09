/*
 * Checks that recorded parts are joined into one movie without changing their packets, and that a
 * failed join leaves the parts alone. Four source parts are encoded once for the whole suite, and
 * each test copies the ones it may alter into a temporary folder of its own. The joined movie is
 * then probed and its packet hashes and times are compared with those of the parts. The remaining
 * tests cover a single part, an empty list, a destination that exists and a write that is refused
 * midway.
 */
#include "capture/RecordingPartJoiner.h"

#include "capture/MediaFixtures.h"

#include <QFile>
#include <QTemporaryDir>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

using test::contents;
using test::probe;

// Parts made once for every test: a video track and the given tones, each tone lasting audioSeconds.
QStringList partArguments(double videoSeconds, QList<int> tones, double audioSeconds, const QString& path)
{
    // Input 0 is the picture and inputs 1 and up are the tones, in the order given.
    QStringList arguments{u"-f"_s, u"lavfi"_s, u"-i"_s,
                          u"testsrc2=size=320x240:rate=30:duration=%1"_s.arg(videoSeconds)};
    for (const int tone : tones)
        arguments += {u"-f"_s, u"lavfi"_s, u"-i"_s,
                      u"sine=frequency=%1:sample_rate=48000:duration=%2"_s.arg(tone).arg(audioSeconds)};
    // The bound is inclusive because the video comes before the tones: two tones give maps 0, 1
    // and 2. Without explicit maps ffmpeg would pick just one audio stream, and the part with two
    // tracks would lose its second.
    for (int input = 0; input <= tones.size(); ++input)
        arguments += {u"-map"_s, QString::number(input)};
    arguments += {u"-c:v"_s, u"libx264"_s, u"-preset"_s, u"ultrafast"_s, u"-c:a"_s, u"aac"_s, path};
    return arguments;
}

class RecordingPartJoinerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The folder has to exist before source() is called, which reads this pointer.
        parts = new QTemporaryDir;
        // The chain stops at the first part that cannot be made, and SetUp then fails each test
        // instead of letting it run on missing files.
        made = test::makeMedia(partArguments(10, {440}, 10, source(u"ten.mp4"_s))) &&
               test::makeMedia(partArguments(5, {440}, 5, source(u"five.mp4"_s))) &&
               test::makeMedia(partArguments(5, {440}, 3, source(u"short-audio.mp4"_s))) &&
               test::makeMedia(partArguments(5, {440, 1000}, 5, source(u"two-tracks.mp4"_s)));
    }
    static void TearDownTestSuite() { delete std::exchange(parts, nullptr); }

    void SetUp() override { ASSERT_TRUE(made); }

    static QString source(const QString& name) { return parts->filePath(name); }
    // A copy of a made part in this test's own folder, so moves and failures touch nothing shared.
    QString part(const QString& name)
    {
        const QString copy = folder.filePath(name);
        EXPECT_TRUE(QFile::copy(source(name), copy));
        return copy;
    }

    static inline QTemporaryDir* parts = nullptr;
    static inline bool made = false;
    QTemporaryDir folder;
};

TEST_F(RecordingPartJoinerTest, PartsAreLaidEndToEndOnTheSameTracks)
{
    const QString first = part(u"ten.mp4"_s);
    const QString second = part(u"five.mp4"_s);
    const QString movie = folder.filePath(u"movie.mp4"_s);

    const Result<Done> joined = RecordingPartJoiner::join({first, second}, movie);
    ASSERT_TRUE(joined.ok()) << joined.error().detail.toStdString();

    const auto probed = probe(movie);
    const auto one = probe(first);
    const auto two = probe(second);
    ASSERT_TRUE(probed && one && two);
    // 10 s and 5 s laid end to end.
    EXPECT_NEAR(probed->seconds, 15.0, 0.1);
    for (const int type : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}) {
        SCOPED_TRACE(type);
        const auto tracks = probed->ofType(type);
        ASSERT_EQ(tracks.size(), 1);
        const auto before = one->ofType(type)[0];
        // Equal hashes in the same order mean the packets were copied over and not encoded anew,
        // with none lost or doubled at the seam.
        EXPECT_EQ(tracks[0].packetHashes, before.packetHashes + two->ofType(type)[0].packetHashes);
        // The count of the first part's packets is the index of the second part's first packet,
        // which must start where the first part ended, at 10 s.
        EXPECT_NEAR(tracks[0].packetTimes.value(before.packetHashes.size()), 10.0, 0.05);
    }
    EXPECT_EQ(probed->ofType(AVMEDIA_TYPE_VIDEO)[0].codec, AV_CODEC_ID_H264);
    // Joining several parts leaves them in place, unlike the move of a single one.
    EXPECT_TRUE(QFile::exists(first) && QFile::exists(second));
}

TEST_F(RecordingPartJoinerTest, AShortAudioTrackStillAdvancesByThePartsDuration)
{
    const QString movie = folder.filePath(u"movie.mp4"_s);
    const Result<Done> joined = RecordingPartJoiner::join({part(u"short-audio.mp4"_s), part(u"five.mp4"_s)}, movie);
    ASSERT_TRUE(joined.ok()) << joined.error().detail.toStdString();

    const auto probed = probe(movie);
    const auto first = probe(source(u"short-audio.mp4"_s));
    ASSERT_TRUE(probed && first);
    const auto audio = probed->ofType(AVMEDIA_TYPE_AUDIO);
    ASSERT_EQ(audio.size(), 1);
    const qsizetype firstAudioPackets = first->ofType(AVMEDIA_TYPE_AUDIO)[0].packetTimes.size();
    // The first part has 5 s of video and 3 s of sound. The second part's sound must start at 5 s;
    // at 3 s it would run two seconds ahead of its picture.
    EXPECT_NEAR(audio[0].packetTimes.value(firstAudioPackets), 5.0, 0.05);
    EXPECT_NEAR(probed->seconds, 10.0, 0.1);
}

TEST_F(RecordingPartJoinerTest, AnExtraTrackOfTheSecondPartStartsAtItsCursor)
{
    const QString movie = folder.filePath(u"movie.mp4"_s);
    const Result<Done> joined = RecordingPartJoiner::join({part(u"ten.mp4"_s), part(u"two-tracks.mp4"_s)}, movie);
    ASSERT_TRUE(joined.ok()) << joined.error().detail.toStdString();

    const auto probed = probe(movie);
    const auto second = probe(source(u"two-tracks.mp4"_s));
    ASSERT_TRUE(probed && second);
    const auto audio = probed->ofType(AVMEDIA_TYPE_AUDIO);
    ASSERT_EQ(audio.size(), 2);
    EXPECT_EQ(audio[1].packetHashes, second->ofType(AVMEDIA_TYPE_AUDIO)[1].packetHashes);
    // The first part has no such track, so its first packet belongs at 10 s, where the second part
    // begins. The default of -1 makes a track without packets fail here.
    EXPECT_NEAR(audio[1].packetTimes.value(0, -1), 10.0, 0.05);
    EXPECT_EQ(probed->ofType(AVMEDIA_TYPE_VIDEO).size(), 1);
}

TEST_F(RecordingPartJoinerTest, ASinglePartIsMovedByteForByte)
{
    const QString only = part(u"five.mp4"_s);
    const QByteArray bytes = contents(only);
    const QString movie = folder.filePath(u"movie.mp4"_s);

    ASSERT_TRUE(RecordingPartJoiner::join({only}, movie).ok());
    // The part is gone from its old place, so this was a move and not a copy.
    EXPECT_FALSE(QFile::exists(only));
    EXPECT_EQ(contents(movie), bytes);
}

TEST_F(RecordingPartJoinerTest, NoPartOrATakenDestinationFailsAndTouchesNothing)
{
    const Result<Done> none = RecordingPartJoiner::join({}, folder.filePath(u"movie.mp4"_s));
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().serviceCode, u"displayNotFound"_s);
    EXPECT_FALSE(QFile::exists(folder.filePath(u"movie.mp4"_s)));

    const QString taken = folder.filePath(u"taken.mp4"_s);
    {
        QFile file(taken);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("mine");
    }
    const QString first = part(u"ten.mp4"_s);
    const QString second = part(u"five.mp4"_s);
    // One part and two parts are both tried, since a move and a join reach the destination in
    // different ways. The loop's list hides the fixture's folder pointer here, but source() still
    // uses the pointer.
    for (const QStringList& parts : {QStringList{first}, QStringList{first, second}}) {
        SCOPED_TRACE(parts.size());
        EXPECT_FALSE(RecordingPartJoiner::join(parts, taken).ok());
        EXPECT_EQ(contents(taken), QByteArray("mine"));
        EXPECT_EQ(contents(first), contents(source(u"ten.mp4"_s)));
    }
}

TEST_F(RecordingPartJoinerTest, AFailedWriteLeavesNoMovieAndThePartsAsTheyWere)
{
    const QString first = part(u"ten.mp4"_s);
    const QString second = part(u"five.mp4"_s);
    const QString movie = folder.filePath(u"movie.mp4"_s);
    // Answers true only for writes that end below byte 50,000: 1,000 bytes at position 48,000
    // pass, the same at 49,000 do not. The failure thus comes after the output could have been
    // started.
    const auto gate = [](std::int64_t position, std::int64_t size) { return position + size < 50'000; };

    EXPECT_FALSE(RecordingPartJoiner::join({first, second}, movie, gate).ok());
    EXPECT_FALSE(QFile::exists(movie));
    EXPECT_EQ(contents(first), contents(source(u"ten.mp4"_s)));
    EXPECT_EQ(contents(second), contents(source(u"five.mp4"_s)));
}

}  // namespace
}  // namespace corvane
