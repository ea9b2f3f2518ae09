// The media library at scale: loading an index of 10,000 records (a tenth with two versions and a
// 100-line transcript; goal under 150 ms), saving it after one edit, the main thread's time to apply
// 1,000 pulled records to it, and the time and peak memory of one thumbnail from a 2560×1600 PNG and
// from a 1080p H.264 movie (made once with ffmpeg).

#include "support/ProcessMemory.h"
#include "backend/SyncEngine.h"
#include "foundation/AppPaths.h"
#include "foundation/AtomicFile.h"
#include "foundation/Clock.h"
#include "foundation/Defaults.h"
#include "foundation/Json.h"
#include "library/MediaLibrary.h"
#include "library/MediaPaths.h"
#include "library/MediaThumbnailer.h"
#include "platform/Workspace.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <malloc.h>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

// Stands in for the sync engine so a library can be built and edited with no backend. Reports of
// changes are dropped, no file counts as uploaded and no fetch succeeds, so the figures hold the
// library's own work and no network time.
class NullEngine final : public SyncEngine {
public:
    void changed(SyncKind, const QString&) override {}
    [[nodiscard]] bool isUploaded(SyncKind, const QString&, const QString&) const override { return false; }
    // The co_return makes this a coroutine that ends with false without waiting for anything, so a
    // caller that awaits it gets its answer without a turn of the event loop.
    [[nodiscard]] QCoro::Task<bool> fetchFile(SyncKind, QString, QString, QString) override { co_return false; }
};

class NullWorkspace final : public Workspace {
public:
    bool openUrl(const QUrl&) override { return false; }
    void relaunch() override {}
};

using bench::resetPeak;
using bench::statusKilobytes;

// Builds the index that the library benchmarks read, as compact JSON. Identifiers are new on each
// call, so two calls give different indexes: code that needs the id of a stored record must take
// it from the same bytes that were written.
QByteArray largeIndex()
{
    QJsonArray records;
    for (int index = 0; index < 10000; ++index) {
        const QString id = json::newIdentifier();
        QJsonObject record{{u"id"_s, id}, {u"date"_s, u"2025-03-04T09:15:27Z"_s},
                           {u"path"_s, u"/home/user/Videos/Screen Recording %1.mp4"_s.arg(index)},
                           {u"seconds"_s, 83.5}, {u"hasAudio"_s, true}};
        if (index % 10 == 0) {
            QJsonArray transcript;
            for (int line = 0; line < 100; ++line)
                transcript.append(QJsonObject{{u"start"_s, line * 4.5}, {u"text"_s, u"This is what was said in line %1."_s.arg(line)}});
            const QString second = json::newIdentifier();
            // The first version reuses the record's own id and the second has a new one, which
            // currentVersion then names. The second file is named after its id in lower case.
            record.insert(u"versions"_s, QJsonArray{
                // The words on both, as they are kept since they follow the recording: a read settles an
                // index once, and the figure is the read at each start.
                QJsonObject{{u"id"_s, id}, {u"date"_s, u"2025-03-04T09:15:27Z"_s}, {u"file"_s, u"file.mp4"_s}, {u"name"_s, u"a.mp4"_s},
                            {u"transcript"_s, transcript}, {u"summary"_s, u"A summary."_s}},
                QJsonObject{{u"id"_s, second}, {u"date"_s, u"2025-03-05T09:15:27Z"_s}, {u"file"_s, u"v-"_s + second.toLower() + u".mp4"_s},
                            {u"name"_s, u"Take 2.mp4"_s}, {u"transcript"_s, transcript}, {u"summary"_s, u"A summary."_s}}});
            record.insert(u"currentVersion"_s, second);
        }
        records.append(record);
    }
    return json::encode(records, json::Format::Compact);
}

// Owns what a library is given. In each benchmark it is declared after the temporary folder and
// before the library, so the library is destroyed first, then these services, and the folder is
// removed last. A new benchmark should keep that order.
struct Services {
    Defaults defaults;
    NullWorkspace workspace;
    NullEngine engine;
    explicit Services(const QString& folder) : defaults(folder + u"/defaults.json"_s) {}
    MediaLibraryServices get() { return {defaults, workspace, Clock::system(), engine}; }
};

// Times a full start of the library. The index is written once before the loop, and each round
// builds a library from it, counts its records and destroys it, so teardown is part of the figure
// too.
void loadIndex(benchmark::State& state)
{
    QTemporaryDir folder;
    // The override is static state shared by the whole process, so it is cleared at the end: a
    // later benchmark would otherwise resolve its paths inside a folder that has been deleted.
    AppPaths::setRootOverride(folder.path());
    (void)writeFileAtomically(MediaPaths::indexPath(MediaKind::Recording), largeIndex());
    Services services(folder.path());
    for (auto _ : state) {
        MediaLibrary library(MediaKind::Recording, services.get());
        benchmark::DoNotOptimize(library.records().size());
    }
    AppPaths::setRootOverride({});
}
BENCHMARK(loadIndex)->Unit(benchmark::kMillisecond);

// Times one edit up to the point where the index is written. The library is loaded outside the
// loop, and one edit is made and waited for first, so the cost of the first encoding stays out of
// the figure.
void saveIndex(benchmark::State& state)
{
    QTemporaryDir folder;
    AppPaths::setRootOverride(folder.path());
    (void)writeFileAtomically(MediaPaths::indexPath(MediaKind::Recording), largeIndex());
    Services services(folder.path());
    MediaLibrary library(MediaKind::Recording, services.get());
    const QString id = library.records().at(5).id;
    library.edit(id, u"first"_s, {});  // every entry encoded once
    library.waitUntilWritten();
    int round = 0;
    for (auto _ : state) {
        // The number makes the text differ in each round (title 1, title 2), so no round repeats
        // the edit before it. Waiting inside the loop puts the write into the time and keeps two
        // edits from sharing one write.
        library.edit(id, u"title %1"_s.arg(++round), {});
        library.waitUntilWritten();
    }
    AppPaths::setRootOverride({});
}
BENCHMARK(saveIndex)->Unit(benchmark::kMillisecond);

// 1,000 rows of one pull, as the engine hands them over in one turn of the event loop: new records
// (kind 0), dated among the existing ones, edits of existing records (kind 1) or deletions (kind 2). The time is
// the main thread's: the rows, then the turn's end, where the index is handed to its writer once.
void applyPulled(benchmark::State& state)
{
    QTemporaryDir folder;
    AppPaths::setRootOverride(folder.path());
    // Kept for the whole run: the rows below take their ids from these bytes, and each round
    // writes the same bytes back before it loads.
    const QByteArray index = largeIndex();
    const int kind = static_cast<int>(state.range(0));
    // Each row is an id and its new content; no content means that the record is deleted.
    QList<QPair<QString, std::optional<QByteArray>>> rows;
    if (kind == 2) {
        const QJsonArray existing = QJsonDocument::fromJson(index).array();
        // Takes records 3, 13, 23 up to 9,993. The edits below take 1, 11 up to 9,991. Neither
        // meets a multiple of ten, so the records with versions and transcripts are left alone.
        for (int row = 0; row < 1000; ++row)
            rows.append({existing.at(row * 10 + 3).toObject().value(u"id"_s).toString(), std::nullopt});
    } else if (kind == 1) {
        const QJsonArray existing = QJsonDocument::fromJson(index).array();
        for (int row = 0; row < 1000; ++row) {
            QJsonObject record = existing.at(row * 10 + 1).toObject();
            record.insert(u"title"_s, u"Edited elsewhere %1"_s.arg(row));
            rows.append({record.value(u"id"_s).toString(), json::encode(record, json::Format::Compact)});
        }
    } else {
        // Rows lie 37,000 seconds apart, a little over ten hours, and so span about 428 days from
        // 1 January 2025. The existing records share one date, 4 March 2025 at 09:15:27: rows 0 to
        // 144 fall before it and the other 855 after it.
        const QDateTime start(QDate(2025, 1, 1), QTime(8, 0), Qt::UTC);
        for (int row = 0; row < 1000; ++row) {
            const QString id = json::newIdentifier();
            const QJsonObject record{{u"id"_s, id},
                                     {u"date"_s, start.addSecs(qint64(row) * 37'000).toString(Qt::ISODate)},
                                     {u"path"_s, u"Pulled %1.mp4"_s.arg(row)},
                                     {u"seconds"_s, 42.0},
                                     {u"hasAudio"_s, true}};
            rows.append({id, json::encode(record, json::Format::Compact)});
        }
    }
    Services services(folder.path());
    for (auto _ : state) {
        (void)writeFileAtomically(MediaPaths::indexPath(MediaKind::Recording), index);
        // A new library for each round, as the rows change the one they are applied to. It is
        // loaded before the timer starts, so neither the load nor the rewriting of the index
        // counts.
        MediaLibrary library(MediaKind::Recording, services.get());
        const qsizetype before = library.records().size();
        QElapsedTimer timer;
        timer.start();
        for (const auto& [id, data] : rows)
            library.applyRemote(id, data);
        // Runs the work that the rows queued for the end of the turn. Without it the timer would
        // miss the handing over of the index.
        QCoreApplication::processEvents();
        // Taken before the wait below, so the writer's own time stays out. The wait must still
        // come before the round ends, or a late write could replace the index that the next round
        // puts back.
        state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
        library.waitUntilWritten();
        // Shows that the rows took effect: from 10,000 records, new ones must give 11,000, edits
        // 10,000 and deletions 9,000. The count alone does not show that an edit changed its
        // record.
        const qsizetype expected = kind == 0 ? before + rows.size() : kind == 1 ? before : before - rows.size();
        if (library.records().size() != expected)
            state.SkipWithError("not every row was applied");
    }
    AppPaths::setRootOverride({});
}
// Manual time makes the framework report what SetIterationTime was given instead of the whole
// round. Arguments 0, 1 and 2 are the kinds of row, with five rounds of each.
BENCHMARK(applyPulled)->Arg(0)->Arg(1)->Arg(2)->ArgNames({"kind"})->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// Runs make once unmeasured, then times it in each round and keeps the largest rise in memory over
// the rounds. make must return true when it produced a thumbnail; a false ends the benchmark with
// an error, so a failed decode is not reported as a fast one.
template <typename Make>
void measureThumbnail(benchmark::State& state, Make make)
{
    (void)make();  // the codecs' code is in memory before the peak is reset
    double peakMegabytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        malloc_trim(0);  // freed memory of earlier rounds goes back, so a reused heap does not hide the peak
        if (!resetPeak()) {
            state.SkipWithError("the kernel does not let the peak be reset");
            return;
        }
        // Read after the trim and the reset, so that the peak starts from about this level and the
        // difference is what make added. Memory the benchmark itself still holds, such as the
        // painted picture, is in both numbers and cancels out.
        const long before = statusKilobytes("VmRSS:");
        state.ResumeTiming();
        const bool made = make();
        state.PauseTiming();
        if (!made) {
            state.SkipWithError("no thumbnail");
            return;
        }
        // The kernel's kilobytes are 1,024 bytes and the counter's megabytes a million: a rise of
        // 50,000 kB is reported as 51.2.
        peakMegabytes = std::max(peakMegabytes, static_cast<double>(statusKilobytes("VmHWM:") - before) * 1024 / 1e6);
        state.ResumeTiming();
    }
    state.counters["peak_added_MB"] = peakMegabytes;
}

void thumbnailOfLargePng(benchmark::State& state)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(u"large.png"_s);
    QImage image(2560, 1600, QImage::Format_RGB32);
    QPainter painter(&image);
    // A new QImage has undefined pixels, so the gradient covers the whole picture before the bars
    // are drawn.
    painter.fillRect(image.rect(), QLinearGradient(0, 0, 2560, 1600));
    // Draws 64 bars, 40 pixels apart, whose height and hue wrap around: at x = 400 the top is
    // 2,800 % 1,600 = 1,200 and the hue 400 % 360 = 40, within the 0 to 359 that fromHsv takes.
    for (int x = 0; x < 2560; x += 40)
        painter.fillRect(x, (x * 7) % 1600, 30, 120, QColor::fromHsv(x % 360, 200, 220));
    painter.end();
    image.save(path);
    measureThumbnail(state, [&] {
        const std::optional<QImage> thumbnail = MediaThumbnailer::image(path, MediaLibrary::thumbnailMaximumSide);
        return thumbnail && !MediaThumbnailer::jpeg(*thumbnail, MediaLibrary::thumbnailQuality).isEmpty();
    });
}
BENCHMARK(thumbnailOfLargePng)->Unit(benchmark::kMillisecond);

void thumbnailOf1080pMovie(benchmark::State& state)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(u"movie.mp4"_s);
    // Five seconds at 30 frames a second, 150 frames, encoded before any timing. execute returns a
    // negative number when ffmpeg cannot be started or crashes, so the check for zero covers a
    // missing program as well as a failed encode.
    const int status = QProcess::execute(u"ffmpeg"_s, {u"-v"_s, u"error"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                                                       u"testsrc2=s=1920x1080:r=30:d=5"_s, u"-c:v"_s, u"libx264"_s,
                                                       u"-pix_fmt"_s, u"yuv420p"_s, path});
    if (status != 0) {
        state.SkipWithError("could not make the movie (is ffmpeg installed?)");
        return;
    }
    measureThumbnail(state, [&] {
        // The time covers both getting the frame and encoding it as JPEG. ok() is asked first, so
        // value() is not read from a failed result.
        const Result<QImage> frame = MediaThumbnailer::movieFrame(path, MediaLibrary::frameWidth, MediaLibrary::frameHeight);
        return frame.ok() && !MediaThumbnailer::jpeg(frame.value(), MediaLibrary::thumbnailQuality).isEmpty();
    });
}
BENCHMARK(thumbnailOf1080pMovie)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane

int main(int argc, char** argv)
{
    // Must exist before the benchmarks run, as they process events and start a child process
    // through Qt.
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
