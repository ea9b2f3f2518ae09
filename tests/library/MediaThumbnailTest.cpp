#include "LibraryFixture.h"

#include "foundation/Json.h"
#include "library/MediaPaths.h"
#include "foundation/RecordingLength.h"
#include "library/MediaThumbnailer.h"
#include "speech/MediaAudioReader.h"
#include "foundation/Json.h"
#include "foundation/Log.h"

#include <QImage>
#include <QMutex>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPainter>
#include <QProcess>
#include <QSignalSpy>
#include <QThreadPool>
#include <QStandardPaths>
#include <QTest>

#include <atomic>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

class MediaThumbnails : public LibraryFixture {
protected:
    // Encodes a movie with the ffmpeg program from the given arguments (inputs and filters).
    QString encode(const QString& name, QStringList arguments)
    {
        const QString program = QStandardPaths::findExecutable(u"ffmpeg"_s);
        EXPECT_FALSE(program.isEmpty()) << "ffmpeg is part of the build's packages";
        const QString path = root.path() + u"/Rec/"_s + name;
        QDir().mkpath(root.path() + u"/Rec"_s);
        arguments = QStringList{u"-v"_s, u"error"_s, u"-y"_s} + arguments +
                    QStringList{u"-c:v"_s, u"libx264"_s, u"-pix_fmt"_s, u"yuv420p"_s, path};
        QProcess process;
        process.start(program, arguments);
        EXPECT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        return path;
    }

    // A picture whose left half is red and right half blue, to tell which way a frame was turned.
    QString halves(const QString& name, QSize size)
    {
        QImage image(size, QImage::Format_RGB32);
        QPainter painter(&image);
        painter.fillRect(QRect(0, 0, size.width() / 2, size.height()), Qt::red);
        painter.fillRect(QRect(size.width() / 2, 0, size.width() - size.width() / 2, size.height()), Qt::blue);
        painter.end();
        const QString path = root.path() + u'/' + name;
        EXPECT_TRUE(image.save(path));
        return path;
    }

    QImage waitForThumbnail(MediaLibrary& library, const QString& id)
    {
        EXPECT_TRUE(QTest::qWaitFor([&] { return library.thumbnails().contains(id); }, 30000));
        return library.thumbnails().value(id);
    }

    void waitUntilIdle(MediaLibrary& library)
    {
        EXPECT_TRUE(QTest::qWaitFor([&] { return library.loadingThumbnails().isEmpty(); }, 30000));
    }

    // A one-second movie that only the account holds, pulled into the library with these members of its
    // record besides id, date and path; its id.
    QString pulledMovie(MediaLibrary& library, const QString& name, const QByteArray& members = {})
    {
        const QString movie = encode(name, {u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc=size=640x360:rate=25:duration=1"_s});
        const QString id = json::newIdentifier();
        sync.putInCloud(SyncKind::Recording, id, u"file.mp4"_s, readFile(movie).value());
        library.applyRemote(id, R"({"id":")" + id.toUtf8() + R"(","date":"2026-03-04T09:00:00Z","path":")" +
                                    name.toUtf8() + '"' + members + '}');
        EXPECT_TRUE(library.record(id).has_value());
        return id;
    }
};

// Copies the movie's first stream into a new MP4 whose display matrix shows it turned a quarter, as a
// phone held upright records it (the ffmpeg program of this stack writes no matrix).
bool remuxTurned(const QString& from, const QString& to)
{
    AVFormatContext* in = nullptr;
    if (avformat_open_input(&in, from.toUtf8().constData(), nullptr, nullptr) < 0)
        return false;
    const auto closeIn = qScopeGuard([&] { avformat_close_input(&in); });
    if (avformat_find_stream_info(in, nullptr) < 0)
        return false;
    AVFormatContext* out = nullptr;
    if (avformat_alloc_output_context2(&out, nullptr, "mp4", to.toUtf8().constData()) < 0)
        return false;
    const auto freeOut = qScopeGuard([&] {
        if (out->pb)
            avio_closep(&out->pb);
        avformat_free_context(out);
    });
    AVStream* source = in->streams[0];
    AVStream* stream = avformat_new_stream(out, nullptr);
    avcodec_parameters_copy(stream->codecpar, source->codecpar);
    stream->codecpar->codec_tag = 0;
    stream->time_base = source->time_base;
    auto* matrix = reinterpret_cast<int32_t*>(av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
    av_display_rotation_set(matrix, -90);
    if (avio_open(&out->pb, to.toUtf8().constData(), AVIO_FLAG_WRITE) < 0 || avformat_write_header(out, nullptr) < 0)
        return false;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(in, packet) >= 0) {
        if (packet->stream_index == 0) {
            av_packet_rescale_ts(packet, source->time_base, stream->time_base);
            av_interleaved_write_frame(out, packet);
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    return av_write_trailer(out) >= 0;
}

bool near(QRgb pixel, QColor colour)
{
    return std::abs(qRed(pixel) - colour.red()) < 60 && std::abs(qGreen(pixel) - colour.green()) < 60 &&
           std::abs(qBlue(pixel) - colour.blue()) < 60;
}

TEST_F(MediaThumbnails, ACloudOnlyScreenshotIsFetchedAndScaledOnce)
{
    auto library = open(MediaKind::Screenshot);
    const QString png = halves(u"wide.png"_s, QSize(1000, 500));
    const MediaRecord record = *library->add(png, false);
    sync.putInCloud(SyncKind::Screenshot, record.id, u"file.png"_s, readFile(png).value());
    ASSERT_TRUE(QFile::remove(png));
    sync.holdFetches = true;

    library->loadThumbnail(record);
    library->loadThumbnail(record);
    // No picture file yet (looked for off the GUI thread): the screenshot is fetched, once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sync.heldFetches() == 1u; }, 30000));
    sync.releaseFetches();

    const QImage shown = waitForThumbnail(*library, record.id);
    EXPECT_EQ(shown.size(), QSize(320, 160));
    const QString file = MediaPaths::thumbnailFolder() + u'/' + record.id + u'-' + record.id + u".jpg"_s;
    EXPECT_EQ(MediaLibrary::thumbnailPath(record), file);
    QImageReader written(file);
    EXPECT_EQ(written.format(), "jpeg");
    EXPECT_EQ(written.size(), QSize(320, 160));
    EXPECT_EQ(sync.fetchCount, 1);
}

TEST_F(MediaThumbnails, MovieFramesFromRealEncodes)
{
    const QString frame = halves(u"frame.png"_s, QSize(640, 360));
    const QString wide = encode(u"wide.mp4"_s, {u"-f"_s, u"lavfi"_s, u"-i"_s, u"color=c=red:s=640x360:r=10:d=0.5"_s,
                                                u"-f"_s, u"lavfi"_s, u"-i"_s, u"color=c=lime:s=640x360:r=10:d=1"_s,
                                                u"-filter_complex"_s, u"[0][1]concat=n=2:v=1"_s});
    const QString shortOne = encode(u"short.mp4"_s, {u"-f"_s, u"lavfi"_s, u"-i"_s, u"color=c=blue:s=640x360:r=10:d=0.3"_s});
    const QString flat = encode(u"flat.mp4"_s, {u"-loop"_s, u"1"_s, u"-i"_s, frame, u"-t"_s, u"1"_s, u"-r"_s, u"10"_s});
    const QString turned = root.path() + u"/Rec/turned.mp4"_s;
    ASSERT_TRUE(remuxTurned(flat, turned));

    const Result<QImage> atHalf = MediaThumbnailer::movieFrame(wide, 320, 180);
    ASSERT_TRUE(atHalf.ok()) << atHalf.error().detail.toStdString();
    EXPECT_EQ(atHalf.value().size(), QSize(320, 180));
    EXPECT_TRUE(near(atHalf.value().pixel(160, 90), QColor(0, 255, 0))) << "the frame at 0.5 s, not the first";

    const Result<QImage> last = MediaThumbnailer::movieFrame(shortOne, 320, 180);
    ASSERT_TRUE(last.ok()) << "a movie shorter than 0.5 s gives its last frame";
    EXPECT_TRUE(near(last.value().pixel(160, 90), QColor(0, 0, 255)));

    // The matrix turns the picture a quarter counter-clockwise for display (the ffmpeg program's own
    // player shows this file so): the left (red) half ends at the bottom.
    const Result<QImage> upright = MediaThumbnailer::movieFrame(turned, 320, 180);
    ASSERT_TRUE(upright.ok());
    EXPECT_EQ(upright.value().height(), 180);
    EXPECT_NEAR(upright.value().width(), 101, 1);
    EXPECT_TRUE(near(upright.value().pixel(upright.value().width() / 2, 20), QColor(0, 0, 255)));
    EXPECT_TRUE(near(upright.value().pixel(upright.value().width() / 2, 160), QColor(255, 0, 0)));

    const QString damaged = makeFile(u"Rec/damaged.mp4"_s, readFile(wide).value().left(2000));
    EXPECT_FALSE(MediaThumbnailer::movieFrame(damaged, 320, 180).ok());
    EXPECT_FALSE(MediaThumbnailer::movieFrame(makeFile(u"Rec/list.mp4"_s, "ffconcat version 1.0\nfile wide.mp4\n"), 320, 180).ok());
}

TEST_F(MediaThumbnails, RecordingsGetAFrameButNeverFromAudioOrUnfinishedFiles)
{
    const QString movie = encode(u"movie.mp4"_s, {u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc=s=640x360:r=10:d=1"_s});
    const QString audioNamed = root.path() + u"/Rec/Recording 1.M4A"_s;
    ASSERT_TRUE(QFile::copy(movie, audioNamed));
    auto library = open(MediaKind::Recording);
    const MediaRecord audio = *library->add(audioNamed, false);
    const MediaRecord preparing = *library->add(movie, true);
    const MediaRecord damaged = *library->add(makeFile(u"Rec/damaged.mp4"_s, "not a movie"), false);

    library->loadThumbnail(audio);
    library->loadThumbnail(preparing);
    EXPECT_TRUE(library->loadingThumbnails().isEmpty());

    library->loadThumbnail(damaged);
    waitUntilIdle(*library);
    EXPECT_FALSE(library->thumbnails().contains(damaged.id));
    EXPECT_FALSE(QFileInfo::exists(MediaLibrary::thumbnailPath(damaged)));

    library->finishProcessing(preparing.id);
    library->loadThumbnail(*library->record(preparing.id));
    EXPECT_EQ(waitForThumbnail(*library, preparing.id).size(), QSize(320, 180));
    EXPECT_TRUE(QFileInfo::exists(MediaLibrary::thumbnailPath(preparing)));
    EXPECT_FALSE(library->thumbnails().contains(audio.id));
}

TEST_F(MediaThumbnails, ARecordFoundWithoutAPictureIsLookedAtAgainOnlyOnceItChanges)
{
    auto library = open(MediaKind::Screenshot);
    // Its file is neither here nor downloadable: every look asks the sync engine for it, which counts.
    const QString png = halves(u"away.png"_s, QSize(64, 32));
    const MediaRecord away = *library->add(png, false);
    const QByteArray bytes = readFile(png).value();
    ASSERT_TRUE(QFile::remove(png));
    const auto looks = [&](const MediaRecord& record) {
        const int before = sync.fetchCount;
        library->loadThumbnail(record);
        waitUntilIdle(*library);
        EXPECT_FALSE(library->thumbnails().contains(record.id));
        return sync.fetchCount - before;
    };
    EXPECT_EQ(looks(away), 1);
    EXPECT_EQ(looks(away), 0) << "rows made again ask as they paint: the same record is not looked at twice";

    library->edit(away.id, u"Renamed"_s, QString());
    const MediaRecord renamed = *library->record(away.id);
    EXPECT_EQ(looks(renamed), 1) << "a changed record is looked at again";
    EXPECT_EQ(looks(renamed), 0);
    library->finishProcessing(away.id);
    EXPECT_EQ(looks(renamed), 1) << "a finished file is looked at again";

    // A download that failed (offline, say) may go through later: asked again after a while, not at once.
    EXPECT_EQ(looks(renamed), 0);
    sync.putInCloud(SyncKind::Screenshot, away.id, away.current().file, bytes);
    clock.advance(MediaLibrary::fetchRetryAfter);
    const int fetches = sync.fetchCount;
    library->loadThumbnail(renamed);
    EXPECT_EQ(waitForThumbnail(*library, away.id).size(), QSize(64, 32));
    EXPECT_EQ(sync.fetchCount, fetches + 1);
}

TEST_F(MediaThumbnails, AReceivedRecordingOnlyInTheAccountIsFetchedOnceForItsPicture)
{
    defaults.set(u"recording.transcribe"_s, false);
    // Sent through a request link and pulled with its transcript made elsewhere: no computer of the
    // user's made its picture here, so it is fetched for it, once, whoever else asks for the file meanwhile.
    auto recordings = open(MediaKind::Recording);
    const QString id = pulledMovie(*recordings, u"sent.mp4"_s,
                                   R"(,"request":"Zq3pQa9_x-1reQuest0000","versions":[{"id":"6F1C2E52-0B7A-4C1D-9E3F-)"
                                   R"(2A4B6C8D0E1F","date":"2026-03-04T09:00:00Z","name":"sent.mp4","file":"file.mp4",)"
                                   R"("transcript":[{"start":0,"text":"made on the other computer"}]}])");
    ASSERT_TRUE(recordings->record(id).has_value());
    ASSERT_TRUE(recordings->record(id)->current().transcript.has_value());
    sync.holdFetches = true;
    recordings->loadThumbnail(*recordings->record(id));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sync.heldFetches() == 1u; }, 30000));
    recordings->loadThumbnail(*recordings->record(id));
    recordings->open(*recordings->record(id));  // the user opens it while it comes
    EXPECT_EQ(sync.heldFetches(), 1u);
    sync.releaseFetches();
    EXPECT_EQ(waitForThumbnail(*recordings, id).size(), QSize(320, 180));
    EXPECT_TRUE(QFileInfo::exists(MediaLibrary::thumbnailPath(*recordings->record(id))));
    EXPECT_EQ(sync.fetchCount, 1);
    EXPECT_TRUE(recordings->transcribing().isEmpty()) << "its transcript came with it";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !workspace.opened.isEmpty(); }, 30000));

    // Started again: its picture is read from the file made then, with nothing fetched.
    recordings.reset();
    recordings = open(MediaKind::Recording);
    recordings->loadThumbnail(*recordings->record(id));
    EXPECT_EQ(waitForThumbnail(*recordings, id).size(), QSize(320, 180));
    EXPECT_EQ(sync.fetchCount, 1);
}

TEST_F(MediaThumbnails, ThoseWhoAskedAreToldWhenAPictureMissedForWantOfItsFileCanBeMade)
{
    defaults.set(u"recording.transcribe"_s, false);
    // A recording of the user's own that lives only in the account (pulled from the computer that
    // made it): not fetched for its picture alone.
    auto recordings = open(MediaKind::Recording);
    const QString id = pulledMovie(*recordings, u"own.mp4"_s);
    ASSERT_TRUE(recordings->record(id).has_value());
    QSignalSpy toldOfMovie(recordings.get(), &MediaLibrary::thumbnailChanged);
    recordings->loadThumbnail(*recordings->record(id));
    waitUntilIdle(*recordings);
    EXPECT_EQ(sync.fetchCount, 0);
    EXPECT_FALSE(recordings->thumbnails().contains(id));
    EXPECT_EQ(toldOfMovie.count(), 0);
    // Fetched for something else (opened here): the file is here, and those who asked are told, so
    // the frame is made when they ask again.
    recordings->open(*recordings->record(id));
    ASSERT_TRUE(QTest::qWaitFor([&] { return toldOfMovie.count() > 0; }, 30000));
    EXPECT_EQ(toldOfMovie.first().first().toString(), id);
    recordings->loadThumbnail(*recordings->record(id));
    EXPECT_EQ(waitForThumbnail(*recordings, id).size(), QSize(320, 180));
    EXPECT_EQ(sync.fetchCount, 1);

    // A screenshot whose download failed: told once the wait is over, not before, and fetched then.
    auto screenshots = open(MediaKind::Screenshot);
    const QString png = halves(u"later.png"_s, QSize(64, 32));
    const MediaRecord shot = *screenshots->add(png, false);
    const QByteArray bytes = readFile(png).value();
    ASSERT_TRUE(QFile::remove(png));
    sync.uploaded.insert(FakeSyncEngine::key(SyncKind::Screenshot, shot.id, shot.current().file));
    QSignalSpy toldOfShot(screenshots.get(), &MediaLibrary::thumbnailChanged);
    screenshots->loadThumbnail(shot);
    waitUntilIdle(*screenshots);
    EXPECT_FALSE(screenshots->thumbnails().contains(shot.id));
    clock.advance(MediaLibrary::fetchRetryAfter - std::chrono::seconds(1));
    EXPECT_EQ(toldOfShot.count(), 0) << "not before the wait is over";
    sync.putInCloud(SyncKind::Screenshot, shot.id, shot.current().file, bytes);
    clock.advance(std::chrono::seconds(1));
    ASSERT_EQ(toldOfShot.count(), 1);
    EXPECT_EQ(toldOfShot.first().first().toString(), shot.id);
    screenshots->loadThumbnail(*screenshots->record(shot.id));
    EXPECT_EQ(waitForThumbnail(*screenshots, shot.id).size(), QSize(64, 32));
}

TEST_F(MediaThumbnails, BrokenThumbnailsAreMadeAgainWithOneLineEachAndNoCopies)
{
    // Pictures are made on worker threads, which log from there.
    QStringList logs;
    QMutex logsLock;
    Log::setSink([&logs, &logsLock](Log::Level, const QString& line) {
        const QMutexLocker locked(&logsLock);
        logs << line;
    });
    const auto restoreLog = qScopeGuard([] { Log::setSink({}); });

    // A thousand screenshots whose cached pictures were left broken in the ways a crash or a full disk
    // leaves a file.
    const QByteArray picture = readFile(halves(u"source.png"_s, QSize(40, 20))).value();
    QImage filled(40, 20, QImage::Format_RGB32);
    filled.fill(Qt::darkCyan);
    ASSERT_TRUE(filled.save(root.path() + u"/whole.jpg"_s, "JPEG"));
    const QByteArray jpeg = readFile(root.path() + u"/whole.jpg"_s).value();
    const QList<QByteArray> breaks{QByteArray(), QByteArray("\xff\xd8\xff\xe0 not the rest of a picture"),
                                   jpeg.left(jpeg.size() / 8), QByteArray(4096, '\0'), picture.left(20),
                                   QByteArray("<html>not found</html>")};
    QJsonArray index;
    QList<MediaRecord> records;
    for (int number = 0; number < 1000; ++number) {
        MediaRecord record;
        record.id = json::newIdentifier();
        record.date = QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC).addSecs(number);
        record.path = makeFile(u"Shots/%1.png"_s.arg(number), picture);
        index.append(record.toJson());
        records.append(record);
        makeFile(QDir(root.path()).relativeFilePath(MediaLibrary::thumbnailPath(record)), breaks[number % breaks.size()]);
    }
    ASSERT_TRUE(writeFileAtomically(MediaPaths::indexPath(MediaKind::Screenshot), QJsonDocument(index).toJson()).ok());

    auto library = open(MediaKind::Screenshot);
    ASSERT_EQ(library->records().size(), 1000);
    for (const MediaRecord& record : library->records())
        library->loadThumbnail(record);
    ASSERT_TRUE(QTest::qWaitFor([&] { return library->loadingThumbnails().isEmpty(); }, 300000));

    const QDir folder(MediaPaths::thumbnailFolder());
    EXPECT_EQ(folder.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size(), 1000)
        << "nothing set aside beside them";
    int lines = 0;
    for (const MediaRecord& record : records) {
        SCOPED_TRACE(record.id.toStdString());
        const QString path = MediaLibrary::thumbnailPath(record);
        EXPECT_TRUE(library->thumbnails().contains(record.id));
        const QImage remade(path);
        EXPECT_EQ(remade.size(), QSize(40, 20)) << "the file holds a picture again";
        const auto mentions = std::count_if(logs.cbegin(), logs.cend(), [&](const QString& line) { return line.contains(path); });
        EXPECT_LE(mentions, 1);
        lines += int(mentions);
    }
    EXPECT_LE(logs.size(), 1000) << logs.mid(0, 5).join(u'\n').toStdString();
    EXPECT_GT(lines, 0) << "the pictures made again are logged";

    // Made again once: the next launch reads them and says nothing.
    library.reset();
    logs.clear();
    auto again = open(MediaKind::Screenshot);
    for (const MediaRecord& record : again->records())
        again->loadThumbnail(record);
    ASSERT_TRUE(QTest::qWaitFor([&] { return again->loadingThumbnails().isEmpty(); }, 300000));
    EXPECT_EQ(again->thumbnails().size(), 1000);
    EXPECT_TRUE(logs.isEmpty()) << logs.mid(0, 5).join(u'\n').toStdString();
}

TEST_F(MediaThumbnails, EachVersionKeepsItsFileAndTheItemTakesThemAlong)
{
    auto library = open(MediaKind::Screenshot);
    const MediaRecord record = *library->add(halves(u"one.png"_s, QSize(400, 400)), false);
    library->loadThumbnail(record);
    waitForThumbnail(*library, record.id);
    const QString firstFile = MediaLibrary::thumbnailPath(record);

    library->addVersion(record.id, halves(u"two.png"_s, QSize(800, 200)));
    EXPECT_FALSE(library->thumbnails().contains(record.id));
    library->finishProcessing(record.id);
    const MediaRecord two = *library->record(record.id);
    library->loadThumbnail(two);
    EXPECT_EQ(waitForThumbnail(*library, record.id).size(), QSize(320, 80));
    const QString secondFile = MediaLibrary::thumbnailPath(two);
    EXPECT_NE(secondFile, firstFile);

    // Back to the first version: its file is read again (off the GUI thread), nothing is made or fetched.
    library->switchVersion(record.id, record.id);
    const int fetches = sync.fetchCount;
    {
        HeldWorkers held;  // a read made on the GUI thread would land at once
        library->loadThumbnail(*library->record(record.id));
        EXPECT_FALSE(library->thumbnails().contains(record.id)) << "the file is read off the GUI thread";
    }
    EXPECT_EQ(waitForThumbnail(*library, record.id).size(), QSize(320, 320));
    EXPECT_EQ(sync.fetchCount, fetches);

    library->trash({record.id});
    EXPECT_FALSE(QFileInfo::exists(firstFile));
    EXPECT_FALSE(QFileInfo::exists(secondFile));
}

// Painting never waits behind the library's work: Qt's raster engine splits a large fill across its
// own global pool and waits for the parts, so the work keeps to a pool of its own.
TEST_F(MediaThumbnails, PaintingDoesNotWaitBehindTheLibrarysWork)
{
    QThreadPool& pool = backgroundPool();
    const int threads = pool.maxThreadCount();
    QSemaphore started;
    QSemaphore release;
    for (int i = 0; i < threads; ++i)
        pool.start([&] {
            started.release();
            release.acquire();
        });
    started.acquire(threads);
    // Frees the workers after ten seconds, so that a fill stuck behind them fails the test, not hangs it.
    std::atomic<bool> painted = false;
    std::atomic<bool> freedByWatchdog = false;
    std::thread watchdog([&] {
        for (int tick = 0; tick < 100 && !painted; ++tick)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!painted) {
            freedByWatchdog = true;
            release.release(threads);
        }
    });
    QImage image(1200, 800, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    painter.fillRect(image.rect(), QColor(10, 20, 30, 128));
    painter.end();
    painted = true;
    watchdog.join();
    if (!freedByWatchdog)
        release.release(threads);
    pool.waitForDone();
    EXPECT_FALSE(freedByWatchdog) << "the fill waited for the workers";
}

TEST_F(MediaThumbnails, LengthAndSoundFromRealEncodes)
{
    const QString talk = encode(u"talk.mp4"_s, {u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc=s=160x90:r=10:d=2"_s, u"-f"_s,
                                                 u"lavfi"_s, u"-i"_s, u"sine=f=440:d=2"_s, u"-c:a"_s, u"aac"_s});
    const QString silent = encode(u"silent.mp4"_s, {u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc=s=160x90:r=10:d=1"_s});
    const QString damaged = root.path() + u"/Rec/damaged.mp4"_s;
    QByteArray cut = readFile(talk).value();
    cut.truncate(cut.size() / 3);
    cut.replace(0, 16, QByteArray(16, 'x'));
    ASSERT_TRUE(writeFileAtomically(damaged, cut).ok());
    EXPECT_FALSE(MediaThumbnailer::facts(damaged).ok());

    auto library = open(MediaKind::Recording);
    const MediaRecord first = *library->add(talk, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return library->record(first.id)->seconds.has_value(); }, 30000));
    EXPECT_NEAR(*library->record(first.id)->seconds, 2.0, 0.2);
    EXPECT_EQ(library->record(first.id)->hasAudio, true);

    // A new version while the first file is read: only the new file's values land, on the record and
    // on its current version.
    const QString copy = root.path() + u"/Rec/copy.mp4"_s;
    ASSERT_TRUE(QFile::copy(talk, copy));
    HeldWorkers held;
    const MediaRecord replaced = *library->add(copy, false);
    library->addVersion(replaced.id, silent);
    library->finishProcessing(replaced.id);
    held.letGo();
    ASSERT_TRUE(QTest::qWaitFor([&] { return library->record(replaced.id)->seconds.has_value(); }, 30000));
    backgroundPool().waitForDone();
    QCoreApplication::processEvents();
    const MediaRecord now = *library->record(replaced.id);
    EXPECT_NEAR(*now.seconds, 1.0, 0.2);
    EXPECT_EQ(now.hasAudio, false);
    EXPECT_EQ(now.current().seconds, now.seconds);
    EXPECT_EQ(now.current().hasAudio, false);
    EXPECT_FALSE(now.allVersions().first().seconds);

    auto screenshots = open(MediaKind::Screenshot);
    const MediaRecord picture = *screenshots->add(talk, false);
    backgroundPool().waitForDone();
    QCoreApplication::processEvents();
    EXPECT_FALSE(screenshots->record(picture.id)->seconds) << "screenshots have no length";
}

// A movie written to a pipe carries no length (the muxer cannot go back to write one), as a browser's
// recorder writes WebM: its length is measured from its packets, never guessed, and its picture and
// sound are read as any movie's.
TEST_F(MediaThumbnails, AStreamedMovieIsMeasuredFromItsPackets)
{
    const struct {
        const char* name;
        QStringList codecs;
        const char* container;
    } cases[] = {
        {"streamed.mkv", {u"-c:v"_s, u"libx264"_s, u"-pix_fmt"_s, u"yuv420p"_s, u"-c:a"_s, u"aac"_s}, "matroska"},
        {"vp8.webm", {u"-c:v"_s, u"libvpx"_s, u"-c:a"_s, u"libopus"_s}, "webm"},
        {"vp9.webm", {u"-c:v"_s, u"libvpx-vp9"_s, u"-deadline"_s, u"realtime"_s, u"-c:a"_s, u"libopus"_s}, "webm"},
    };
    QDir().mkpath(root.path() + u"/Rec"_s);
    auto library = open(MediaKind::Recording);
    for (const auto& [name, codecs, container] : cases) {
        SCOPED_TRACE(name);
        const QString path = root.path() + u"/Rec/"_s + QString::fromLatin1(name);
        QProcess ffmpeg;
        ffmpeg.setStandardOutputFile(path);
        ffmpeg.start(QStandardPaths::findExecutable(u"ffmpeg"_s),
                     QStringList{u"-v"_s, u"error"_s, u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc=s=160x90:r=10:d=2"_s,
                                 u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=f=440:d=2"_s} +
                         codecs + QStringList{u"-f"_s, QString::fromLatin1(container), u"pipe:1"_s});
        ASSERT_TRUE(ffmpeg.waitForFinished(60000));
        ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
        {
            // What the file states: no length at all.
            AVFormatContext* stated = nullptr;
            ASSERT_EQ(avformat_open_input(&stated, path.toUtf8().constData(), nullptr, nullptr), 0);
            ASSERT_GE(avformat_find_stream_info(stated, nullptr), 0);
            EXPECT_EQ(stated->duration, AV_NOPTS_VALUE);
            avformat_close_input(&stated);
        }

        const Result<MediaThumbnailer::Facts> facts = MediaThumbnailer::facts(path);
        ASSERT_TRUE(facts.ok()) << facts.error().detail.toStdString();
        ASSERT_TRUE(facts.value().seconds);
        EXPECT_NEAR(*facts.value().seconds, 2.0, 0.15);
        EXPECT_TRUE(facts.value().hasAudio);
        const Result<QImage> frame = MediaThumbnailer::movieFrame(path, 320, 180);
        ASSERT_TRUE(frame.ok()) << frame.error().detail.toStdString();
        EXPECT_EQ(frame.value().size(), QSize(320, 180));
        const Result<QByteArray> sound = MediaAudioReader::read(path);
        ASSERT_TRUE(sound.ok()) << sound.error().detail.toStdString();
        EXPECT_NEAR(sound.value().size() / 32000.0, 2.0, 0.15) << "two seconds of 16 kHz samples";

        // The record gets the measured length, and its current version with it.
        const MediaRecord record = *library->add(path, false);
        ASSERT_TRUE(QTest::qWaitFor([&] { return library->record(record.id)->seconds.has_value(); }, 30000));
        EXPECT_EQ(library->record(record.id)->seconds, facts.value().seconds);
        EXPECT_EQ(library->record(record.id)->hasAudio, true);

        // The reading is bounded: a file longer, or with more packets, than the limits is refused unread
        // beyond them, and its record keeps no length.
        MediaThumbnailer::LengthLimits shorter;
        shorter.maximumSeconds = 1.0;
        EXPECT_FALSE(MediaThumbnailer::facts(path, shorter).ok());
        MediaThumbnailer::LengthLimits fewer;
        fewer.maximumPackets = 5;
        EXPECT_FALSE(MediaThumbnailer::facts(path, fewer).ok());
    }
}

// A movie that states its length keeps it: nothing is read to measure it.
TEST_F(MediaThumbnails, AStatedLengthIsTakenWithoutReadingThePackets)
{
    const QString talk = encode(u"stated.mp4"_s, {u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc=s=160x90:r=10:d=3"_s});
    MediaThumbnailer::LengthLimits none;
    none.maximumPackets = 0;
    const Result<MediaThumbnailer::Facts> facts = MediaThumbnailer::facts(talk, none);
    ASSERT_TRUE(facts.ok()) << facts.error().detail.toStdString();
    EXPECT_NEAR(facts.value().seconds.value_or(-1), 3.0, 0.15);
    EXPECT_FALSE(facts.value().hasAudio);
}

// One bound with the local backend (foundation/RecordingLength.h): a length the container states
// beyond it is measured from the packets instead, and one the packets give beyond it is refused, so
// the record keeps none.
class RecordingLengthBound : public MediaThumbnails {
protected:
    // Two black frames `apart` seconds apart, in the container of the name's extension; an MP4
    // states the same length its packets span, a live WebM none.
    QString framesApart(const QString& name, int apart)
    {
        const QString path = root.path() + u"/Rec/"_s + name;
        QDir().mkpath(root.path() + u"/Rec"_s);
        const bool webm = name.endsWith(u".webm"_s);
        QProcess ffmpeg;
        ffmpeg.start(QStandardPaths::findExecutable(u"ffmpeg"_s),
                     QStringList{u"-v"_s, u"error"_s, u"-y"_s, u"-f"_s, u"lavfi"_s, u"-i"_s, u"color=black:s=64x64:r=1"_s,
                                 u"-frames:v"_s, u"2"_s, u"-vf"_s, u"setpts=N*%1/TB"_s.arg(apart), u"-fps_mode"_s,
                                 u"passthrough"_s} +
                         (webm ? QStringList{u"-c:v"_s, u"libvpx"_s, u"-f"_s, u"webm"_s, u"-live"_s, u"1"_s}
                               : QStringList{u"-c:v"_s, u"libx264"_s, u"-pix_fmt"_s, u"yuv420p"_s}) +
                         QStringList{path});
        EXPECT_TRUE(ffmpeg.waitForFinished(60000));
        EXPECT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
        return path;
    }

    // A one-second MP4 whose header states `stated` seconds.
    QString stating(const QString& name, quint32 stated)
    {
        const QString path = encode(name, {u"-f"_s, u"lavfi"_s, u"-i"_s, u"color=gray:s=64x64:r=10:d=1"_s,
                                           u"-use_editlist"_s, u"0"_s});
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadWrite));
        QByteArray bytes = file.readAll();
        // "mvhd", version 0: flags, two dates, then the time scale and the length in its units, big-endian.
        const qsizetype at = bytes.indexOf("mvhd");
        EXPECT_GE(at, 0);
        const auto put = [&](qsizetype where, quint32 value) {
            for (int i = 3; i >= 0; --i, value >>= 8)
                bytes[where + i] = char(value & 0xff);
        };
        put(at + 16, 1);
        put(at + 20, stated);
        file.seek(0);
        file.write(bytes);
        return path;
    }
};

TEST_F(RecordingLengthBound, NoLengthIsGivenBeyondTheLongestRecording)
{
    const int under = int(longestRecordingSeconds) - 60;
    const int over = int(longestRecordingSeconds) + 60;
    const struct {
        const char* name;
        QString path;
        std::optional<double> seconds;  // none: refused
    } cases[] = {
        {"packets within", framesApart(u"under.webm"_s, under), under + 1.0},
        {"packets beyond", framesApart(u"over.webm"_s, over), std::nullopt},
        {"stated and spanned within", framesApart(u"under.mp4"_s, under), under + 1.0},
        {"stated and spanned beyond", framesApart(u"over.mp4"_s, over), std::nullopt},
        {"stated beyond, one second of packets", stating(u"beyond.mp4"_s, quint32(over)), 1.0},
        {"stated 4,294,967,295 s, one second of packets", stating(u"endless.mp4"_s, 0xffffffffu), 1.0},
    };
    for (const auto& [name, path, seconds] : cases) {
        SCOPED_TRACE(name);
        const Result<MediaThumbnailer::Facts> facts = MediaThumbnailer::facts(path);
        ASSERT_EQ(facts.ok(), seconds.has_value()) << (facts.ok() ? facts.value().seconds.value_or(-1) : -1);
        if (seconds) {
            ASSERT_TRUE(facts.value().seconds);
            EXPECT_NEAR(*facts.value().seconds, *seconds, 0.5);
        }
    }

    // A length stated within the bound is taken as it stands, no packet read.
    MediaThumbnailer::LengthLimits unread;
    unread.maximumPackets = 0;
    const Result<MediaThumbnailer::Facts> within = MediaThumbnailer::facts(stating(u"within.mp4"_s, quint32(under)), unread);
    ASSERT_TRUE(within.ok()) << within.error().detail.toStdString();
    EXPECT_EQ(within.value().seconds, double(under));

    // The record of a file that states an absurd length gets the length its packets give.
    auto library = open(MediaKind::Recording);
    const MediaRecord record = *library->add(stating(u"record.mp4"_s, 0xffffffffu), false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return library->record(record.id)->seconds.has_value(); }, 30000));
    EXPECT_NEAR(*library->record(record.id)->seconds, 1.0, 0.15);
}

}  // namespace
}  // namespace corvane::test
