// A five-minute recording a browser without VP9 sent through a request link (VP8, 63 MB, which must
// be encoded to become MP4): the owner's application has it through its pull within seconds of the
// sender's "Sent", as it was sent; the MP4 with its length comes later as a new current version,
// which the application follows as it follows a version made on another computer: it lists it with
// its length, makes its picture from the MP4, and transcribes the recording once.

#include "RequestsBackendFixture.h"

#include "foundation/FileWrites.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <atomic>

namespace corvane::test {
namespace {

constexpr double longSeconds = 300;

// Five minutes of a 1280x720 test picture and a tone as VP8 and Opus at about 1.7 Mbit/s, written as a
// recorder writes it; made once (about a minute of encoding) and kept beside the test program.
QByteArray fiveMinutesOfVp8()
{
    const QString kept = QCoreApplication::applicationDirPath() + u"/five-minutes-vp8.webm"_s;
    if (!QFileInfo::exists(kept)) {
        const QString making = kept + u".making"_s;
        QProcess ffmpeg;
        ffmpeg.start(QStandardPaths::findExecutable(u"ffmpeg"_s),
                     {u"-v"_s, u"error"_s, u"-y"_s, u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc2=size=1280x720:rate=30"_s,
                      u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=frequency=440"_s, u"-t"_s, QString::number(longSeconds),
                      u"-c:v"_s, u"libvpx"_s, u"-deadline"_s, u"realtime"_s, u"-cpu-used"_s, u"8"_s, u"-threads"_s,
                      u"2"_s, u"-b:v"_s, u"1650k"_s, u"-minrate"_s, u"1650k"_s, u"-maxrate"_s, u"1650k"_s, u"-c:a"_s,
                      u"libopus"_s, u"-f"_s, u"webm"_s, u"-live"_s, u"1"_s, making});
        EXPECT_TRUE(ffmpeg.waitForFinished(600'000));
        EXPECT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
        if (!replaceFile(making, kept).ok())
            return {};
    }
    const Result<QByteArray> bytes = readFile(kept);
    return bytes ? bytes.value() : QByteArray();
}

class ArrivesAtOnce : public RequestsAgainstBackend {
protected:
    void SetUp() override
    {
        RequestsAgainstBackend::SetUp();
        defaults.set(u"recording.transcribe"_s, true);
    }
    // A stand-in for the recogniser: what is tested is how often the application asks for a transcript.
    MediaLibraryServices recordingServices(MediaLibraryServices services) override
    {
        services.transcribe = [this](QString) -> QCoro::Task<Result<QList<TranscriptLine>>> {
            ++transcriptions;
            co_return QList<TranscriptLine>{{1.0, u"this is the long recording someone sent through the link"_s},
                                            {4.0, u"it shows the checkout page and what goes wrong there"_s}};
        };
        return services;
    }
    // Posts the public page's form, as a visitor's browser does; the reply's status.
    int post(const QString& slug, const QByteArray& bytes, const QByteArray& file)
    {
        const QByteArray boundary = "----corvane-test-boundary";
        QByteArray body;
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"name\"\r\n\r\nAna Lima\r\n";
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + file + "\"\r\n";
        body += "Content-Type: video/webm\r\n\r\n" + bytes + "\r\n--" + boundary + "--\r\n";
        QNetworkRequest request(backend.baseUrl().resolved(QUrl(u"/r/"_s + slug)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "multipart/form-data; boundary=" + boundary);
        QNetworkReply* reply = network.post(request, body);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        reply->deleteLater();
        return status;
    }

    std::atomic<int> transcriptions{0};
};

TEST_F(ArrivesAtOnce, AFiveMinuteVp8RecordingIsThereInSecondsAndItsMp4WithItsLengthFollows)
{
    const QString slug = make(u"Checkout bug"_s);
    const QByteArray sent = fiveMinutesOfVp8();
    ASSERT_GT(sent.size(), 55'000'000);
    ASSERT_EQ(post(slug, sent, "Checkout.webm"), 201);
    QElapsedTimer since201;
    since201.start();

    // Pulled through the REST interface, as the application pulls, until it is there.
    while (recordings->records().isEmpty() && since201.elapsed() < 120'000) {
        runToCompletion(sync->pull());
        settle();
    }
    const qint64 arrivedMs = since201.elapsed();
    RecordProperty("arrived_ms", int(arrivedMs));
    ASSERT_EQ(recordings->records().size(), 1) << "it never arrived";
    EXPECT_LT(arrivedMs, 10'000) << "there within 10 s of its 201";
    const MediaRecord arrived = recordings->records().first();
    EXPECT_EQ(arrived.current().file, u"file.webm"_s) << "as it was sent";
    EXPECT_EQ(arrived.sender, std::optional<QString>(u"Ana Lima"_s));

    // Transcribed on arrival, and the transcript goes to the account.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return recordings->transcribing().isEmpty() && recordings->record(arrived.id)->current().transcript; },
        240'000));
    flush();

    // The MP4 comes as a new current version; the application follows it.
    ASSERT_TRUE(backend.waitForReceivedRecordings(600'000)) << "rewritten";
    // As the application syncs: a local change of the record (the length it measured of the WebM) goes
    // first, then what the account holds comes down, with the version it kept.
    QElapsedTimer syncing;
    syncing.start();
    while (recordings->record(arrived.id)->allVersions().size() < 2 && syncing.elapsed() < 240'000) {
        clock.advance(std::chrono::minutes(1));  // a record changed again is pushed once it is quiet
        flush();
        pull();
        settle();
        QTest::qWait(500);
    }
    RecordProperty("followed_after_rewrite_ms", int(syncing.elapsed()));
    ASSERT_EQ(recordings->records().size(), 1);
    const MediaRecord rewritten = *recordings->record(arrived.id);
    ASSERT_EQ(rewritten.allVersions().size(), 2)
        << "as sent, then as MP4: " << QJsonDocument(rows().value(u"recording/"_s + arrived.id)).toJson().toStdString();
    const MediaVersion current = rewritten.current();
    EXPECT_TRUE(current.file.startsWith(u"v-"_s) && current.file.endsWith(u".mp4"_s)) << current.file.toStdString();
    EXPECT_EQ(QFileInfo(current.name).suffix(), u"mp4"_s);
    ASSERT_TRUE(rewritten.seconds.has_value()) << "listed with its length";
    EXPECT_NEAR(*rewritten.seconds, longSeconds, 1.0);
    EXPECT_EQ(rewritten.hasAudio, std::optional<bool>(true));
    EXPECT_TRUE(current.transcript && !current.transcript->isEmpty()) << "the transcript is the new version's too";
    EXPECT_TRUE(rewritten.path.endsWith(u".mp4"_s)) << "its file is the MP4's: " << rewritten.path.toStdString();

    // Its picture, from the MP4 fetched into the cache.
    recordings->loadThumbnail(rewritten);
    ASSERT_TRUE(QTest::qWaitFor([&] { return recordings->thumbnails().contains(arrived.id); }, 240'000));
    EXPECT_FALSE(recordings->thumbnails().value(arrived.id).isNull());

    // Transcribed once: the new version asked for no second transcript.
    QTest::qWait(2000);
    EXPECT_TRUE(recordings->transcribing().isEmpty());
    EXPECT_EQ(transcriptions.load(), 1);
}

}  // namespace
}  // namespace corvane::test
