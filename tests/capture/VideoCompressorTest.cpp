/*
 * Checks how VideoCompressor chooses between leaving, copying and re-encoding a movie, and what
 * each outcome does to the files on disk. The first test asks the decision functions alone, with
 * plain numbers; the others generate short movies in a temporary folder, run compress() to
 * completion and compare bytes, folder listings or probed streams. Source and destination may be
 * the same path, which means working in place. Two tests pass a gate callback that gets a position
 * and size during writing, one to look at the folder in mid-write and one to make writing fail.
 */
#include "capture/VideoCompressor.h"

#include "capture/MediaFixtures.h"
#include "support/Async.h"

#include <QDir>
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
using test::entries;
using test::makeMedia;
using test::probe;

// A 1080p recording whose rate the encoder holds near the given one (filler data keeps it constant). One
// encoder thread: the rate x264 reaches depends on its thread count, which would follow the machine's cores.
QStringList constantRate1080p(const QString& rate, const QString& path)
{
    return {u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc2=size=1920x1080:rate=30"_s, u"-t"_s, u"2"_s,
            u"-c:v"_s, u"libx264"_s, u"-threads"_s, u"1"_s, u"-preset"_s, u"ultrafast"_s, u"-pix_fmt"_s, u"yuv420p"_s,
            u"-b:v"_s, rate, u"-minrate"_s, rate, u"-maxrate"_s, rate, u"-bufsize"_s, u"3M"_s,
            u"-x264-params"_s, u"nal-hrd=cbr"_s, path};
}

// 320 × 240 at about 2 Mbit/s (far above its target of 153,600) with two tones as two AAC tracks.
QStringList smallWithTwoTracks(const QString& path)
{
    // The maps name all three inputs, because ffmpeg would by default take a single audio stream.
    // The generators have no end of their own, so -t 2 after them limits the output to two
    // seconds.
    return {u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc2=size=320x240:rate=30"_s,
            u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=frequency=440:sample_rate=48000"_s,
            u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=frequency=1000:sample_rate=48000"_s,
            u"-t"_s, u"2"_s, u"-map"_s, u"0"_s, u"-map"_s, u"1"_s, u"-map"_s, u"2"_s,
            u"-c:v"_s, u"libx264"_s, u"-preset"_s, u"ultrafast"_s, u"-b:v"_s, u"2M"_s, u"-c:a"_s, u"aac"_s, path};
}

// The rows expect re-encoding when the extension changes or the rate exceeds 1.3 times the target.
// For 1080p that limit is 4,147,200 × 1.3 = 5,391,360, and a rate of exactly that is left alone.
// The two rows at 1,000 are far below their limits, so the change between .mov and .mp4 alone
// decides them, while .MP4 to .mp4 counts as no change. At 320 × 240 a rate of 300,000 is nearly
// twice the target.
TEST(VideoCompressor, ReencodesOnlyWhatIsWorthIt)
{
    const struct {
        const char* source;
        const char* destination;
        int width;
        int height;
        double rate;
        bool reencoded;
    } cases[] = {
        {"a.mp4", "a.mp4", 1920, 1080, 6'000'000, true},
        {"a.mp4", "a.mp4", 1920, 1080, 5'000'000, false},
        {"a.mp4", "a.mp4", 1920, 1080, 5'391'360, false},  // exactly 1.3 × the target
        {"a.MP4", "b.mp4", 1920, 1080, 5'000'000, false},
        {"a.mov", "a.mp4", 1920, 1080, 1'000, true},
        {"a.mp4", "a.mov", 320, 240, 1'000, true},
        {"a.mp4", "b.mp4", 320, 240, 300'000, true},
    };
    // Two bits a second for each pixel: 1920 × 1080 × 2.
    EXPECT_EQ(VideoCompressor::targetBitRate(1920, 1080), 4'147'200);
    for (const auto& row : cases) {
        SCOPED_TRACE(std::string(row.source) + " → " + row.destination + " at " + std::to_string(row.rate));
        EXPECT_EQ(VideoCompressor::isWorthReencoding(QString::fromUtf8(row.source), QString::fromUtf8(row.destination),
                                                     row.width, row.height, row.rate),
                  row.reencoded);
    }
}

TEST(VideoCompressor, AFatRecordingIsReencodedInPlaceNearItsTarget)
{
    QTemporaryDir folder;
    const QString movie = folder.filePath(u"movie.mp4"_s);
    ASSERT_TRUE(makeMedia(constantRate1080p(u"6M"_s, movie)));
    const QByteArray before = contents(movie);

    const Result<Done> result = test::runToCompletion(VideoCompressor::compress(movie, movie));
    ASSERT_TRUE(result.ok()) << result.error().detail.toStdString();

    EXPECT_NE(contents(movie), before);
    // The listing includes hidden files, so this also shows that the working file is gone.
    EXPECT_EQ(entries(folder.path()), QStringList{u"movie.mp4"_s});
    const auto probed = probe(movie);
    ASSERT_TRUE(probed);
    const auto videos = probed->ofType(AVMEDIA_TYPE_VIDEO);
    ASSERT_EQ(videos.size(), 1);
    EXPECT_EQ(videos[0].codec, AV_CODEC_ID_H264);
    EXPECT_EQ(videos[0].profile, FF_PROFILE_H264_HIGH);
    EXPECT_EQ(videos[0].width, 1920);
    EXPECT_EQ(videos[0].height, 1080);
    EXPECT_NEAR(probed->seconds, 2.0, 0.1);
    // The band is 2,488,320 to 5,391,360. Its upper end is the re-encoding limit, so by the same
    // rule a second pass would leave the result alone.
    EXPECT_GT(videos[0].bitRate, 4'147'200 * 0.6);
    EXPECT_LT(videos[0].bitRate, 4'147'200 * 1.3);
    // Fast start: the index comes before the media data.
    const QByteArray written = contents(movie);
    EXPECT_LT(written.indexOf("moov"), written.indexOf("mdat"));
}

// Short movies are where x264 overshoots its average: the ceiling holds it to the target, and a result
// that still comes out no smaller gives way to the source. Either way the file never grows.
TEST(VideoCompressor, InPlaceCompressionNeverMakesTheMovieLarger)
{
    const struct {
        const char* label;
        QString picture;
        QStringList encoding;
        bool reencoded;
    } cases[] = {
        // 1.7 times its target of 460,800 a second: without the ceiling it came out a tenth larger.
        {"a second of busy picture", u"life=size=640x360:rate=30:mold=10:seed=3"_s,
         {u"-preset"_s, u"veryfast"_s, u"-b:v"_s, u"800k"_s, u"-maxrate"_s, u"800k"_s, u"-bufsize"_s, u"800k"_s},
         true},
        // Already at x264's coarsest quantizer, packed tighter than a fast encoder packs it.
        {"a tiny picture packed tight", u"testsrc2=size=64x64:rate=30"_s,
         {u"-preset"_s, u"veryslow"_s, u"-qp"_s, u"51"_s}, false},
    };
    for (const auto& [label, picture, encoding, reencoded] : cases) {
        SCOPED_TRACE(label);
        QTemporaryDir folder;
        const QString movie = folder.filePath(u"movie.mp4"_s);
        ASSERT_TRUE(makeMedia(QStringList{u"-f"_s, u"lavfi"_s, u"-i"_s, picture, u"-t"_s, u"1"_s, u"-pix_fmt"_s,
                                          u"yuv420p"_s, u"-c:v"_s, u"libx264"_s, u"-threads"_s, u"1"_s} +
                              encoding + QStringList{movie}));
        const QByteArray before = contents(movie);

        const Result<Done> result = test::runToCompletion(VideoCompressor::compress(movie, movie));
        ASSERT_TRUE(result.ok()) << result.error().detail.toStdString();
        const QByteArray after = contents(movie);
        EXPECT_LE(after.size(), before.size());
        EXPECT_EQ(after != before, reencoded);
        EXPECT_EQ(entries(folder.path()), QStringList{u"movie.mp4"_s});
    }
}

TEST(VideoCompressor, ALeanRecordingIsLeftInPlaceOrCopied)
{
    QTemporaryDir folder;
    // The upper-case extension makes the copy below go from .MP4 to .mp4, which must still count
    // as one container; otherwise the movie would be re-encoded and the bytes would differ.
    const QString movie = folder.filePath(u"lean.MP4"_s);
    // About 4.4 Mbit/s: above the 1080p target, within the 1.3 times that is left alone.
    ASSERT_TRUE(makeMedia(constantRate1080p(u"4M"_s, movie)));
    const QByteArray before = contents(movie);

    const Result<Done> inPlace = test::runToCompletion(VideoCompressor::compress(movie, movie));
    ASSERT_TRUE(inPlace.ok()) << inPlace.error().detail.toStdString();
    EXPECT_EQ(contents(movie), before);

    const QString copy = folder.filePath(u"copy.mp4"_s);
    const Result<Done> copied = test::runToCompletion(VideoCompressor::compress(movie, copy));
    ASSERT_TRUE(copied.ok()) << copied.error().detail.toStdString();
    EXPECT_EQ(contents(copy), before);
    EXPECT_EQ(contents(movie), before);
}

// With no video stream there is no picture rate to judge, so the source is kept in place or copied
// byte for byte. A copy must not replace a file that is already there.
TEST(VideoCompressor, AMovieWithoutVideoIsLeftOrCopiedButNeverOntoAFile)
{
    QTemporaryDir folder;
    const QString sound = folder.filePath(u"sound.mp4"_s);
    ASSERT_TRUE(makeMedia({u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=frequency=440:sample_rate=48000"_s, u"-t"_s, u"1"_s,
                           u"-c:a"_s, u"aac"_s, sound}));
    const QByteArray before = contents(sound);

    EXPECT_TRUE(test::runToCompletion(VideoCompressor::compress(sound, sound)).ok());
    EXPECT_EQ(contents(sound), before);

    const QString copy = folder.filePath(u"copy.mp4"_s);
    EXPECT_TRUE(test::runToCompletion(VideoCompressor::compress(sound, copy)).ok());
    EXPECT_EQ(contents(copy), before);

    const QString taken = folder.filePath(u"taken.mp4"_s);
    {
        QFile file(taken);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("mine");
    }
    EXPECT_FALSE(test::runToCompletion(VideoCompressor::compress(sound, taken)).ok());
    EXPECT_EQ(contents(taken), QByteArray("mine"));
}

TEST(VideoCompressor, ReencodingKeepsAudioTracksAndRotationAndShowsOnlyAHiddenFile)
{
    QTemporaryDir folder;
    const QString plain = folder.filePath(u"plain.mp4"_s);
    ASSERT_TRUE(makeMedia(smallWithTwoTracks(plain)));
    const QString source = folder.filePath(u"rotated.mov"_s);
    // Going from .mov to .mp4 calls for re-encoding whatever the bit rate. The unrotated original
    // is then removed, so the folder holds one known file when writing starts.
    ASSERT_TRUE(test::remuxRotated(plain, source, 90));
    QFile::remove(plain);
    const auto original = probe(source);
    ASSERT_TRUE(original);
    ASSERT_EQ(original->ofType(AVMEDIA_TYPE_AUDIO).size(), 2);

    const QString destination = folder.filePath(u"out.mp4"_s);
    QStringList seenWhileWriting;
    // Returning true lets the write go on. The listing is taken at the first call alone, while the
    // new file still has its working name.
    const auto gate = [&](std::int64_t, std::int64_t) {
        if (seenWhileWriting.isEmpty())
            seenWhileWriting = entries(folder.path());
        return true;
    };
    const Result<Done> result = test::runToCompletion(VideoCompressor::compress(source, destination, gate));
    ASSERT_TRUE(result.ok()) << result.error().detail.toStdString();

    // These are the source and the working file; out.mp4 must not be there yet.
    ASSERT_EQ(seenWhileWriting.size(), 2);
    seenWhileWriting.removeAll(u"rotated.mov"_s);
    ASSERT_EQ(seenWhileWriting.size(), 1);
    EXPECT_TRUE(seenWhileWriting[0].startsWith(u'.')) << seenWhileWriting[0].toStdString();
    // The working name is a dot, 36 characters and the destination's .mp4, 41 characters in all,
    // not the source's .mov.
    EXPECT_TRUE(seenWhileWriting[0].endsWith(u".mp4"_s));
    EXPECT_EQ(seenWhileWriting[0].size(), 1 + 36 + 4);
    EXPECT_EQ(entries(folder.path()), (QStringList{u"out.mp4"_s, u"rotated.mov"_s}));

    const auto output = probe(destination);
    ASSERT_TRUE(output);
    const auto video = output->ofType(AVMEDIA_TYPE_VIDEO);
    ASSERT_EQ(video.size(), 1);
    // The picture keeps its coded size, and the turn stays as metadata: a turn drawn into the
    // pixels would give 240 × 320.
    EXPECT_EQ(video[0].width, 320);
    EXPECT_EQ(video[0].height, 240);
    // Compared with the probed source rather than with 90, so the direction remuxRotated() turns
    // in doesn't matter; the next check rules out that both are simply 0.
    EXPECT_NEAR(video[0].rotation, original->ofType(AVMEDIA_TYPE_VIDEO)[0].rotation, 0.01);
    EXPECT_NE(video[0].rotation, 0.0);
    EXPECT_LT(video[0].bitRate, 300'000);
    const auto audio = output->ofType(AVMEDIA_TYPE_AUDIO);
    ASSERT_EQ(audio.size(), 2);
    // Equal packet hashes mean the audio was carried over packet for packet and not encoded again.
    for (int track = 0; track < 2; ++track)
        EXPECT_EQ(audio[track].packetHashes, original->ofType(AVMEDIA_TYPE_AUDIO)[track].packetHashes) << track;
}

TEST(VideoCompressor, AWriteFailingMidwayLeavesBothFilesAsTheyWere)
{
    QTemporaryDir folder;
    const QString source = folder.filePath(u"source.mp4"_s);
    ASSERT_TRUE(makeMedia(smallWithTwoTracks(source)));
    const QString destination = folder.filePath(u"destination.mp4"_s);
    ASSERT_TRUE(QFile::copy(source, destination));
    const QByteArray before = contents(source);

    // The first round works in place, the second over another existing file. Both files must
    // survive, so neither may be touched before the new one is complete.
    for (const QString& target : {source, destination}) {
        SCOPED_TRACE(target.toStdString());
        bool failed = false;
        const auto gate = [&](std::int64_t position, std::int64_t size) {
            // A refusal is permanent: later writes are refused even if they go back to a lower
            // position. A write of 4,096 bytes at 4,096 ends at 8,192 and passes; one at 8,192
            // ends at 12,288 and fails.
            failed = failed || position + size > 10'000;  // the new file is about 40 kB
            return !failed;
        };
        const Result<Done> result = test::runToCompletion(VideoCompressor::compress(source, target, gate));
        EXPECT_FALSE(result.ok());
        // Shows that the gate did refuse a write, so the error is not one from before any writing
        // began.
        EXPECT_TRUE(failed);
        EXPECT_EQ(contents(source), before);
        EXPECT_EQ(contents(destination), before);
        EXPECT_EQ(entries(folder.path()), (QStringList{u"destination.mp4"_s, u"source.mp4"_s}));
    }
}

TEST(VideoCompressor, ADamagedFileGivesAnError)
{
    QTemporaryDir folder;
    const QString whole = folder.filePath(u"whole.mp4"_s);
    ASSERT_TRUE(makeMedia(smallWithTwoTracks(whole)));
    const QByteArray bytes = contents(whole);
    // The first is the leading third of a real movie, so it starts like an MP4 but breaks off; the
    // second is 50,000 equal bytes; the third has none.
    const struct {
        const char* name;
        QByteArray data;
    } cases[] = {
        {"cut.mp4", bytes.left(bytes.size() / 3)},
        {"noise.mp4", QByteArray(50'000, '\x5a')},
        {"empty.mp4", QByteArray()},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const QString path = folder.filePath(QString::fromUtf8(row.name));
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(row.data);
        }
        const QString destination = folder.filePath(u"out.mp4"_s);
        EXPECT_FALSE(test::runToCompletion(VideoCompressor::compress(path, destination)).ok());
        EXPECT_FALSE(QFile::exists(destination));
        EXPECT_EQ(contents(path), row.data);
    }
}

}  // namespace
}  // namespace corvane
