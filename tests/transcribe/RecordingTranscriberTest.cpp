/*
 * Tests decoding audio from media files and sending it off for transcription. One group reads
 * small files that ffmpeg makes on first use and measures the 16 kHz mono PCM by its size and tone
 * levels. Another sends media files or bare samples through a transcriber whose gateway points at
 * a scripted server, then checks both the returned lines and the uploaded bytes. A reply has to be
 * scripted before the call that needs it. The media files are shared across tests, while server,
 * gateway and transcriber are built anew for each test.
 */
#include "foundation/Clock.h"
#include "foundation/Defaults.h"
#include "speech/AwaitTask.h"
#include "speech/MediaAudioReader.h"
#include "speech/RecordingTranscriber.h"
#include "speech/ScriptedGateway.h"
#include "speech/VocabularyTestAccess.h"
#include "support/ScriptedServer.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

// Media files made with the ffmpeg program, once for all tests of this file.
class MediaFiles {
public:
    // The function-local static is built by the first caller, so ffmpeg runs once per process
    // whichever test comes first. Its temporary folder goes when the static is destroyed at exit.
    static MediaFiles& shared()
    {
        static MediaFiles files;
        return files;
    }

private:
    QTemporaryDir m_folder;  // first: the paths below are made in it

public:
    // Two audio streams at 44.1 kHz stereo, 2 s each: 440 Hz in the first, 1000 Hz in the second.
    QString twoStreams = path(u"two-streams.mkv"_s);
    // The same in MP4 with AAC, as recordings are stored.
    QString twoStreamsAac = path(u"two-streams.mp4"_s);
    // 440 Hz for 2 s, and a second stream of 1000 Hz that begins 1 s into the file.
    QString lateStream = path(u"late-stream.mkv"_s);
    // A second of video and no audio at all.
    QString videoOnly = path(u"video-only.mkv"_s);
    // 64 KiB of patterned bytes under an MP4 name: the file exists and opens, but holds no media.
    QString garbage = path(u"garbage.mp4"_s);
    // The first half of the bytes of two-streams.mkv.
    QString truncated = path(u"truncated.mkv"_s);
    // True once the four ffmpeg runs have succeeded. The garbage and truncated files have no part
    // in it.
    bool ready = false;
    // What ffmpeg wrote to stderr in the run that failed; it can be empty if the program did not
    // start.
    QString problem;

private:
    MediaFiles()
    {
        // Both inputs are mapped explicitly because ffmpeg would otherwise pick a single audio
        // stream for the output. With the two maps the file holds two separate stereo streams,
        // which leaves the mixing to the reader under test.
        const QStringList tones{u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=frequency=440:sample_rate=44100:duration=2"_s,
                                u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=frequency=1000:sample_rate=44100:duration=2"_s,
                                u"-map"_s, u"0:a"_s, u"-map"_s, u"1:a"_s, u"-ac"_s, u"2"_s};
        // The chain stops at the first failing run, so the stderr text kept in problem belongs to
        // that run. In the third command -itsoffset stands before the second input and shifts that
        // one alone: its 1 s tone covers 1 s to 2 s of the file.
        ready = run(tones + QStringList{u"-c:a"_s, u"pcm_s16le"_s, twoStreams}) &&
                run(tones + QStringList{u"-c:a"_s, u"aac"_s, twoStreamsAac}) &&
                run({u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=frequency=440:sample_rate=44100:duration=2"_s, u"-itsoffset"_s,
                     u"1"_s, u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=frequency=1000:sample_rate=44100:duration=1"_s,
                     u"-map"_s, u"0:a"_s, u"-map"_s, u"1:a"_s, u"-c:a"_s, u"pcm_s16le"_s, lateStream}) &&
                run({u"-f"_s, u"lavfi"_s, u"-i"_s, u"color=c=blue:size=64x64:rate=10:duration=1"_s, u"-c:v"_s,
                     u"ffv1"_s, videoOnly});
        QFile noise(garbage);
        if (noise.open(QIODevice::WriteOnly)) {
            QByteArray bytes(64 * 1024, '\0');
            // The pattern is fixed, so each run tests the same bytes: 13, then (7919 + 13) % 251 =
            // 151, then 38, and so on.
            for (qsizetype i = 0; i < bytes.size(); ++i)
                bytes[i] = static_cast<char>((i * 7919 + 13) % 251);
            noise.write(bytes);
        }
        // This must come after the ffmpeg runs, since it copies from their first output. If that
        // file is missing, no truncated file is written.
        QFile whole(twoStreams);
        QFile half(truncated);
        if (whole.open(QIODevice::ReadOnly) && half.open(QIODevice::WriteOnly))
            half.write(whole.read(whole.size() / 2));
    }

    QString path(const QString& name) const { return m_folder.filePath(name); }

    bool run(QStringList arguments)
    {
        // Blocks until ffmpeg ends, for at most 60 s. The added options keep it from waiting on
        // the terminal, limit stderr to real errors and let it overwrite an existing file.
        QProcess ffmpeg;
        ffmpeg.start(u"ffmpeg"_s, QStringList{u"-nostdin"_s, u"-loglevel"_s, u"error"_s, u"-y"_s} + arguments);
        // waitForFinished is false both on a timeout and when the program cannot be started, so
        // the exit code counts only for a process that has ended.
        if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0) {
            problem = QString::fromUtf8(ffmpeg.readAllStandardError());
            return false;
        }
        return true;
    }
};

// The strength of one frequency in 16 kHz mono samples (Goertzel), as a fraction of full scale.
double toneLevel(const QByteArray& pcm, double frequency)
{
    // Two bytes make one sample. The caller must pass at least one sample, because the result is
    // divided by this count.
    const qsizetype count = pcm.size() / 2;
    // The filter's one constant for the frequency: for 1000 Hz it is 2 * cos(pi / 8), about 1.848.
    const double coefficient = 2 * std::cos(2 * std::numbers::pi * frequency / 16000.0);
    double previous = 0;
    double beforePrevious = 0;
    for (qsizetype i = 0; i < count; ++i) {
        // Reads byte by byte in a fixed order, so neither the alignment of the buffer nor the byte
        // order of the machine matters. Dividing by 32768 maps the sample to -1 up to just under
        // 1.
        const double sample = qFromLittleEndian<qint16>(pcm.constData() + 2 * i) / 32768.0;
        const double current = sample + coefficient * previous - beforePrevious;
        beforePrevious = previous;
        previous = current;
    }
    // The squared magnitude of the signal at this frequency, taken from the last two filter states
    // alone.
    const double power = previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious;
    // A sine of amplitude A over N samples has a magnitude of about A * N / 2, so doubling and
    // dividing by N gives A back. Rounding can push a power near zero slightly below it, and the
    // max keeps sqrt from returning NaN.
    return 2 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(count);
}

// Gives its tests the shared media files and stops a test early when they could not be made.
class MediaAudioReaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so missing fixtures show
        // up as this one message and not as a row of decoding errors.
        if (!files.ready)
            GTEST_FAIL() << "ffmpeg could not make the fixtures: " << files.problem.toStdString();
    }
    MediaFiles& files = MediaFiles::shared();
};

TEST_F(MediaAudioReaderTest, MixesEveryAudioStreamDownToSixteenKilohertzMono)
{
    // The same two tones, once as plain PCM and once through a lossy codec, which is why the
    // checks below allow some slack.
    for (const QString& path : {files.twoStreams, files.twoStreamsAac}) {
        SCOPED_TRACE(path.toStdString());
        const Result<QByteArray> pcm = MediaAudioReader::read(path);
        ASSERT_TRUE(pcm.ok()) << pcm.error().detail.toStdString();
        // 2 s at 16 kHz, 2 bytes a sample; AAC adds a frame of priming at most.
        EXPECT_NEAR(static_cast<double>(pcm.value().size()), 64000.0, 2 * 1100.0);
        const double low = toneLevel(pcm.value(), 440);
        const double high = toneLevel(pcm.value(), 1000);
        // 700 Hz is in neither stream. A low level there shows that the other two readings come
        // from real tones and not from noise spread over the spectrum.
        const double between = toneLevel(pcm.value(), 700);
        EXPECT_GT(low, 0.02);
        EXPECT_GT(high, 0.02);
        EXPECT_NEAR(low, high, 0.25 * std::max(low, high));  // both streams in the mix, at the same weight
        EXPECT_LT(between, 0.1 * low);
    }
}

TEST_F(MediaAudioReaderTest, AStreamThatBeginsLaterIsMixedInWhereItBegins)
{
    const Result<QByteArray> pcm = MediaAudioReader::read(files.lateStream);
    ASSERT_TRUE(pcm.ok()) << pcm.error().detail.toStdString();
    ASSERT_NEAR(static_cast<double>(pcm.value().size()), 64000.0, 200.0);
    // One second is 16000 samples of 2 bytes, so 32000 bytes. The size check above also guarantees
    // that sliced(32000) stays inside the buffer.
    const QByteArray firstSecond = pcm.value().first(32000);
    const QByteArray lastSecond = pcm.value().sliced(32000);
    EXPECT_GT(toneLevel(firstSecond, 440), 0.08);
    // A reader that ignored the stream's start time would put the 1000 Hz tone here and leave it
    // out of the last second.
    EXPECT_LT(toneLevel(firstSecond, 1000), 0.01) << "the late stream sounds before it begins";
    EXPECT_GT(toneLevel(lastSecond, 440), 0.08);
    EXPECT_GT(toneLevel(lastSecond, 1000), 0.08);
}

TEST_F(MediaAudioReaderTest, AFileWithoutAudioGivesNoSamples)
{
    // Having no audio is a valid result with zero samples, not an error; the transcriber relies on
    // the difference to return no lines without a request.
    const Result<QByteArray> pcm = MediaAudioReader::read(files.videoOnly);
    ASSERT_TRUE(pcm.ok()) << pcm.error().detail.toStdString();
    EXPECT_TRUE(pcm.value().isEmpty());
}

TEST_F(MediaAudioReaderTest, BadInputIsAnErrorNeverACrash)
{
    // One path exists but cannot be decoded, the other does not exist. Both must give the same
    // code and a detail text.
    for (const QString& path : {files.garbage, u"/nonexistent/file.mp4"_s}) {
        SCOPED_TRACE(path.toStdString());
        const Result<QByteArray> pcm = MediaAudioReader::read(path);
        ASSERT_FALSE(pcm.ok());
        EXPECT_EQ(pcm.error().code, ErrorCode::Invalid);
        EXPECT_FALSE(pcm.error().detail.isEmpty());
    }
    // A file cut in half reads as far as it goes, or fails; it never reads as the whole.
    const Result<QByteArray> half = MediaAudioReader::read(files.truncated);
    // Either outcome is accepted, because how far a cut file can be read depends on where the cut
    // falls. The full 2 s would be 64000 bytes.
    if (half.ok()) {
        EXPECT_LT(half.value().size(), 64000);
    }
}

TEST_F(MediaAudioReaderTest, RefusesMediaBeyondItsLimits)
{
    // The file lasts 2 s and has two streams, so each call sets one limit below what the file
    // holds and leaves the other at its default. The first test reads this same file with the
    // default limits, so the refusals come from the values given here.
    const Result<QByteArray> tooLong = MediaAudioReader::read(files.twoStreams, {.maximumSeconds = 1.0});
    ASSERT_FALSE(tooLong.ok());
    const Result<QByteArray> tooManyStreams = MediaAudioReader::read(files.twoStreams, {.maximumAudioStreams = 1});
    ASSERT_FALSE(tooManyStreams.ok());
}

// Uploads against a scripted gateway.
class RecordingTranscriberTest : public ::testing::Test {
protected:
    static constexpr const char* route = "/functions/v1/ai/groq/audio/transcriptions";

    // Each of these is built from members above it, so the declaration order matters. Destruction
    // runs the other way: the transcriber goes before the gateway, and the gateway before the
    // server.
    ManualClock clock;
    test::ScriptedServer server{clock};
    test::ScriptedGateway gateway{server.url(), clock};
    RecordingTranscriber transcriber{gateway};

    // The vocabulary is published through a static call and outlives the fixture object. Emptying
    // it keeps one test's corrections out of the next test's lines.
    void TearDown() override { VocabularyTestAccess::publish({}); }

    static QByteArray segmentsReply(const QJsonArray& segments)
    {
        // The top-level text differs from the segment texts, so a result built from it would not
        // match the expected lines.
        return QJsonDocument(QJsonObject{{u"text"_s, u"all"_s}, {u"segments"_s, segments}}).toJson(QJsonDocument::Compact);
    }
    static QJsonObject segment(double start, const QString& text)
    {
        return {{u"start"_s, start}, {u"text"_s, text}};
    }
    // The replies in order, one per request.
    void scriptInOrder(QList<test::ScriptedServer::Reply> replies)
    {
        // The first reply is set at once; after that each received request puts the next one in
        // place. The order holds only if the server has chosen its reply to a request before it
        // signals that request. The lambda owns the remaining replies, and the last one stays set
        // when they run out. The list must not be empty.
        server.script(route, replies.takeFirst());
        QObject::connect(&server, &test::ScriptedServer::requestReceived, &server, [this, replies]() mutable {
            if (!replies.isEmpty())
                server.script(route, replies.takeFirst());
        });
    }
    // The WAV file part of a multipart upload.
    static QByteArray wavPart(const QByteArray& body)
    {
        // Works only while the audio is the last part of the body. The end is searched from the
        // back because sample bytes may themselves contain CR LF and two dashes.
        const QByteArray marker = "Content-Type: audio/wav\r\n\r\n";
        const qsizetype start = body.indexOf(marker) + marker.size();
        const qsizetype end = body.lastIndexOf("\r\n--");
        return body.mid(start, end - start);
    }
};

TEST_F(RecordingTranscriberTest, TranscribesTheMixedAudioOfAMediaFile)
{
    ASSERT_TRUE(MediaFiles::shared().ready) << MediaFiles::shared().problem.toStdString();
    server.script(route, {200, segmentsReply({segment(0.0, u"  hello \n"_s), segment(1.2, u"world"_s)})});
    const Result<QList<TranscriptLine>> lines = test::awaitTask(transcriber.transcribe(MediaFiles::shared().twoStreams));
    ASSERT_TRUE(lines.ok()) << lines.error().detail.toStdString();
    EXPECT_EQ(lines.value(), (QList<TranscriptLine>{{0.0, u"hello"_s}, {1.2, u"world"_s}}));

    ASSERT_EQ(server.requests().size(), 1);
    const test::ScriptedServer::Request& request = server.requests().first();
    const QByteArray contentType = request.headers.value("content-type");
    // The 36 characters fit a UUID in upper case: 32 hex digits and 4 hyphens.
    static const QRegularExpression boundaryForm(u"^multipart/form-data; boundary=corvanee-[0-9A-F-]{36}$"_s);
    EXPECT_TRUE(boundaryForm.match(QString::fromLatin1(contentType)).hasMatch()) << contentType.toStdString();
    const QByteArray boundary = contentType.mid(contentType.indexOf('=') + 1);
    for (const auto& [name, value] : RecordingTranscriber::fields())
        EXPECT_TRUE(request.body.contains("--" + boundary + "\r\nContent-Disposition: form-data; name=\"" +
                                          name.toUtf8() + "\"\r\n\r\n" + value.toUtf8() + "\r\n"));
    EXPECT_TRUE(request.body.contains("--" + boundary +
                                      "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"recording.wav\"\r\n"
                                      "Content-Type: audio/wav\r\n\r\nRIFF"));
    EXPECT_TRUE(request.body.endsWith("\r\n--" + boundary + "--\r\n"));
    // A 44-byte WAV header, then 2 s * 16000 samples * 2 bytes = 64000.
    EXPECT_EQ(wavPart(request.body).size(), 44 + 64000);
    ASSERT_EQ(gateway.recording.sent.size(), 1);
    // In milliseconds, so three minutes for one upload.
    EXPECT_EQ(gateway.recording.sent.first().transferTimeout(), 180000);
}

// A transcriber can go (a restart, a sign-out) while a file of its still decodes on a worker thread: the
// call then ends with its own error and touches nothing of what went.
TEST_F(RecordingTranscriberTest, ATranscriberGoneWhileItsFileDecodesEndsTheCallAlone)
{
    ASSERT_TRUE(MediaFiles::shared().ready) << MediaFiles::shared().problem.toStdString();
    // Scripted so that a request sent by mistake would succeed and turn up in the checks below.
    server.script(route, {200, segmentsReply({segment(0.0, u"never asked"_s)})});
    // A separate transcriber, because the fixture's own member cannot be destroyed in the middle
    // of a test.
    auto going = std::make_unique<RecordingTranscriber>(gateway);
    // A QCoro task starts running when it is called, so the call is already under way when its
    // transcriber is destroyed on the next line.
    QCoro::Task<Result<QList<TranscriptLine>>> call = going->transcribe(MediaFiles::shared().twoStreams);
    going.reset();
    const Result<QList<TranscriptLine>> lines = test::awaitTask(std::move(call));
    ASSERT_FALSE(lines.ok());
    EXPECT_EQ(lines.error().code, ErrorCode::Cancelled);
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(RecordingTranscriberTest, AFileWithoutAudioMakesNoRequest)
{
    ASSERT_TRUE(MediaFiles::shared().ready) << MediaFiles::shared().problem.toStdString();
    const Result<QList<TranscriptLine>> lines = test::awaitTask(transcriber.transcribe(MediaFiles::shared().videoOnly));
    ASSERT_TRUE(lines.ok());
    EXPECT_TRUE(lines.value().isEmpty());
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(RecordingTranscriberTest, AnUnreadableFileFailsWithoutARequest)
{
    ASSERT_TRUE(MediaFiles::shared().ready) << MediaFiles::shared().problem.toStdString();
    // The decoding error has to end the call before anything is uploaded.
    const Result<QList<TranscriptLine>> lines = test::awaitTask(transcriber.transcribe(MediaFiles::shared().garbage));
    EXPECT_FALSE(lines.ok());
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(RecordingTranscriberTest, TenMinutesGoInOneUploadAndLaterPiecesAreOffset)
{
    // The second case is one sample longer than a full piece, the smallest input that needs two
    // uploads.
    const struct {
        qsizetype bytes;
        qsizetype uploads;
    } cases[] = {{RecordingTranscriber::chunkBytes, 1}, {RecordingTranscriber::chunkBytes + 2, 2}};
    for (const auto& [bytes, uploads] : cases) {
        SCOPED_TRACE(bytes);
        server.script(route, {200, segmentsReply({segment(1.5, u"line"_s)})});
        // The server keeps its requests across both cases, so uploads are counted as a difference.
        const qsizetype before = server.requests().size();
        const Result<QList<TranscriptLine>> lines = test::awaitTask(transcriber.transcribeSamples(QByteArray(bytes, '\0')));
        ASSERT_TRUE(lines.ok()) << lines.error().detail.toStdString();
        ASSERT_EQ(server.requests().size() - before, uploads);
        QList<TranscriptLine> expected{{1.5, u"line"_s}};
        // The second piece begins 600 s into the recording, so its segment at 1.5 s becomes 601.5
        // s. Both uploads get the same scripted reply.
        if (uploads == 2)
            expected << TranscriptLine{601.5, u"line"_s};
        EXPECT_EQ(lines.value(), expected);
        // With two uploads the last one carries just the single leftover sample: 44 + 2 bytes.
        EXPECT_EQ(wavPart(server.requests().last().body).size(), 44 + (uploads == 2 ? 2 : RecordingTranscriber::chunkBytes));
    }
    // Every upload has its own boundary.
    const QList<test::ScriptedServer::Request>& requests = server.requests();
    // Request 0 belongs to the first case; 1 and 2 are the two uploads of the second call.
    EXPECT_NE(requests[1].headers.value("content-type"), requests[2].headers.value("content-type"));
}

TEST_F(RecordingTranscriberTest, AFailureInALaterPieceDropsEverything)
{
    // The first piece succeeds and the second gets a 500. The call must return the error and not
    // the lines it already has.
    scriptInOrder({{200, segmentsReply({segment(0, u"kept?"_s)})}, {500, QByteArray(1000, 'e')}});
    const Result<QList<TranscriptLine>> lines =
        test::awaitTask(transcriber.transcribeSamples(QByteArray(RecordingTranscriber::chunkBytes + 2, '\0')));
    ASSERT_FALSE(lines.ok());
    EXPECT_EQ(lines.error().status, 500);
    // Of the 1000-byte error body, the first 200 bytes go into the detail.
    EXPECT_EQ(lines.error().detail, u"HTTP 500: "_s + QString(200, u'e'));
    EXPECT_EQ(server.requests().size(), 2);
}

TEST_F(RecordingTranscriberTest, RepliesThatAreNotSegmentsFail)
{
    // A status of 200 is not enough: the body must also be a JSON object. All rows share one error
    // form, the status followed by at most 200 bytes of the body.
    const struct {
        const char* name;
        int status;
        QByteArray body;
    } cases[] = {
        {"not json", 200, "<html>" + QByteArray(300, 'x')},
        {"json array", 200, "[1,2]"},
        {"server error", 500, QByteArray(1000, 'y')},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        server.script(route, {row.status, row.body, "text/plain"});
        // 3200 bytes are 0.1 s of silence, well within a single upload.
        const Result<QList<TranscriptLine>> lines = test::awaitTask(transcriber.transcribeSamples(QByteArray(3200, '\0')));
        ASSERT_FALSE(lines.ok());
        EXPECT_EQ(lines.error().status, row.status);
        EXPECT_EQ(lines.error().detail, u"HTTP %1: "_s.arg(row.status) + QString::fromUtf8(row.body.left(200)));
    }
}

TEST_F(RecordingTranscriberTest, ReadsTheVerboseJsonSegmentTable)
{
    // An entry needs a numeric start and a text, so the start given as a string, the two entries
    // with a field missing and the bare string are skipped without failing the rest.
    const QJsonObject reply{{u"segments"_s,
                             QJsonArray{segment(0.5, u" a\n"_s), QJsonObject{{u"start"_s, u"1.0"_s}, {u"text"_s, u"b"_s}},
                                        QJsonObject{{u"text"_s, u"c"_s}}, QJsonObject{{u"start"_s, 2}},
                                        segment(3, u"   "_s), u"not an object"_s, segment(4, u"d"_s)}}};
    // The blank segment at 3 s is kept here as an empty string. Empty lines are dropped later,
    // when the transcript lines are built.
    EXPECT_EQ(RecordingTranscriber::readSegments(reply),
              (QList<RecordingTranscriber::Segment>{{0.5, u"a"_s}, {3, QString()}, {4, u"d"_s}}));
    EXPECT_TRUE(RecordingTranscriber::readSegments(QJsonObject{{u"text"_s, u"only"_s}}).isEmpty());
    EXPECT_TRUE(RecordingTranscriber::readSegments(QJsonObject{{u"segments"_s, u"x"_s}}).isEmpty());
}

TEST_F(RecordingTranscriberTest, LinesEmptyAfterTrimmingOrCorrectionAreLeftOut)
{
    // An entry that replaces "uh" with nothing. Of the three segments below, the first is empty
    // after trimming, the second after this correction, and the third keeps its own start time of
    // 2 s.
    VocabularyTestAccess::publish({DictionaryEntry{u"6F0C1B8E-4C35-4E9A-9A57-3D9B2A4C1E11"_s, QDateTime::currentDateTimeUtc(), u"uh"_s, QString()}});
    server.script(route, {200, segmentsReply({segment(0, u" "_s), segment(1, u"uh"_s), segment(2, u"kept"_s)})});
    const Result<QList<TranscriptLine>> lines = test::awaitTask(transcriber.transcribeSamples(QByteArray(3200, '\0')));
    ASSERT_TRUE(lines.ok());
    EXPECT_EQ(lines.value(), (QList<TranscriptLine>{{2, u"kept"_s}}));
}

TEST(RecordingTranscriberSettings, OnUnlessABooleanFalseIsStored)
{
    QTemporaryDir folder;
    Defaults defaults(folder.filePath(u"defaults.json"_s));
    // Only a stored boolean false switches the settings off. The text "false" and the number 0 are
    // values of another type and leave them on, as does a missing value.
    const struct {
        const char* name;
        QVariant stored;
        bool expected;
    } cases[] = {
        {"missing", QVariant(), true},
        {"false", QVariant(false), false},
        {"true", QVariant(true), true},
        {"text", QVariant(u"false"_s), true},
        {"number", QVariant(0), true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Both settings get the same value because they follow the same rule.
        defaults.set(u"recording.transcribe"_s, row.stored);
        defaults.set(u"recording.summarize"_s, row.stored);
        EXPECT_EQ(RecordingTranscriber::isOn(defaults), row.expected);
        EXPECT_EQ(RecordingTranscriber::summarizesAutomatically(defaults), row.expected);
    }
}

}  // namespace
}  // namespace corvane
