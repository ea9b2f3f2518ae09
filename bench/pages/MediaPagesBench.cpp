// The Screenshots and Recordings pages over real media libraries of 10,000 records each, on a
// temporary folder: every screenshot has its thumbnail file, a tenth of the recordings a 100-line
// transcript. The figures are the main thread's own time (its CPU clock), which is what a user feels
// as a stall: opening a page, one search keystroke, one scroll step while thumbnails come from their
// files, one record entering "transcribing", one thumbnail arriving; and the memory that scrolling
// the whole screenshot page adds.

#include "support/DarkPages.h"
#include "support/MainThreadTime.h"
#include "support/ProcessMemory.h"
#include "foundation/AppPaths.h"
#include "foundation/AtomicFile.h"
#include "foundation/Async.h"
#include "foundation/Clock.h"
#include "foundation/Defaults.h"
#include "foundation/Json.h"
#include "library/MediaLibrary.h"
#include "library/MediaPaths.h"
#include "library/MediaThumbnailer.h"
#include "pages/MediaLibraryView.h"
#include "pages/MediaPageCoordinator.h"
#include "support/FakeSyncEngine.h"
#include "support/FakeWorkspace.h"
#include "ui/ListPage.h"
#include "ui/Motion.h"
#include "ui/RasterThreads.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QPainter>
#include <QScrollBar>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <time.h>

#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

const bool smoke = qEnvironmentVariableIsSet("CORVANE_BENCH_SMOKE");
// Also places the record that gets transcribed, recordCount / 2: the constructor of Libraries
// writes a file for that one, and transcribingStarts asks for the same index.
const int recordCount = smoke ? 300 : 10'000;

using bench::threadSeconds;

using bench::resetPeak;
using bench::statusKilobytes;

// Answers idle, empty or nothing to every question of the page and ignores its commands, so the
// figures hold the work of the page and the library alone.
class StillCoordinator final : public MediaPageCoordinator {
public:
    void runCapture(ShortcutAction) override {}
    [[nodiscard]] RecordingState recordingState() const override { return RecordingState::Idle; }
    void toggleRecording() override {}
    [[nodiscard]] QString screenshotFolder() const override { return {}; }
    [[nodiscard]] QString recordingFolder() const override { return {}; }
    void captureVersion(const QString&) override {}
    void recordVersion(const QString&) override {}
    void uploadScreenshotVersion(const QString&) override {}
    void uploadVersion(const QString&) override {}
    [[nodiscard]] std::optional<Shortcut> shortcut(ShortcutAction) const override { return std::nullopt; }
    [[nodiscard]] bool isTooLarge(SyncKind, const QString&) const override { return false; }
};

// Two libraries written as indexes once and loaded as at start-up. Transcripts wait until released.
struct Libraries {
    // Declared first and so destroyed last, after the libraries that work on files inside it. The
    // libraries likewise come after the defaults, workspace, clock and sync engine they are given.
    QTemporaryDir root;
    test::FakeSyncEngine sync;
    std::unique_ptr<Defaults> defaults;
    test::FakeWorkspace workspace;
    ManualClock clock{QDateTime(QDate(2026, 12, 14), QTime(18, 0), Qt::UTC)};
    StillCoordinator coordinator;
    std::unique_ptr<MediaLibrary> screenshots;
    std::unique_ptr<MediaLibrary> recordings;
    // One gate for each transcription still waiting in transcript(), until release() opens them.
    std::vector<OneShot<bool>> held;
    QString transcribedFile;  // the one recording whose file is here, to be transcribed

    Libraries()
    {
        // Set before the first path is asked for below, so that thumbnails and indexes land in the
        // temporary folder.
        AppPaths::setRootOverride(root.path());
        defaults = std::make_unique<Defaults>(root.filePath(u"defaults.json"_s));
        defaults->set(u"recording.transcribe"_s, false);
        const QString words[] = {u"proposta"_s, u"orçamento"_s, u"reunião"_s, u"entrega"_s, u"cliente"_s, u"revisão"_s};
        const QDateTime start(QDate(2026, 12, 14), QTime(18, 0), Qt::UTC);

        // One picture, written under every screenshot's thumbnail name.
        QImage picture(320, 200, QImage::Format_RGB32);
        picture.fill(QColor(0x2b, 0x6c, 0xb0));
        // The painter is a temporary that ends with this statement, so the painting is finished
        // before the picture is encoded.
        QPainter(&picture).fillRect(QRect(20, 80, 200, 24), Qt::white);
        const QByteArray jpeg = MediaThumbnailer::jpeg(picture, MediaLibrary::thumbnailQuality);
        QDir().mkpath(MediaPaths::thumbnailFolder());

        QJsonArray shots;
        QJsonArray movies;
        for (int i = 0; i < recordCount; ++i) {
            const QString& word = words[i % 6];
            // Half an hour apart going back from the moment the manual clock shows: 10,000 records
            // reach back about 208 days, so the pages get many different dates.
            const QDateTime date = start.addSecs(-qint64(i) * 1800);
            MediaRecord shot;
            shot.id = json::newIdentifier();
            shot.date = date;
            // No file is written at this path. The screenshot consists of its index entry, its
            // thumbnail and its mark as uploaded in the fake engine.
            shot.path = root.filePath(u"Shots/Screenshot %1.png"_s.arg(i));
            shot.title = u"Tela %1 sobre a %2"_s.arg(i).arg(word);
            shots.append(shot.toJson());
            sync.uploaded.insert(test::FakeSyncEngine::key(SyncKind::Screenshot, shot.id, u"file.png"_s));
            (void)writeFileAtomically(MediaLibrary::thumbnailPath(shot), jpeg);

            MediaRecord movie;
            movie.id = json::newIdentifier();
            movie.date = date;
            movie.path = root.filePath(u"Movies/Screen Recording %1.mp4"_s.arg(i));
            movie.title = u"Gravação %1 sobre a %2"_s.arg(i).arg(word);
            if (i % 10 == 0) {
                // A fresh record's first version is copied, given its transcript and stored back
                // as the only version. In a full run 1,000 recordings carry 100 lines each,
                // 100,000 in all, the last line of each starting at 594 s.
                MediaVersion version = movie.allVersions().first();
                QList<TranscriptLine> lines;
                for (int line = 0; line < 100; ++line)
                    lines.append({line * 6.0, u"Na reunião falamos da %1 e do prazo da fase %2 com o cliente."_s
                                                  .arg(word)
                                                  .arg(line)});
                version.transcript = lines;
                movie.versions = QList<MediaVersion>{version};
            }
            movies.append(movie.toJson());
            sync.uploaded.insert(test::FakeSyncEngine::key(SyncKind::Recording, movie.id, movie.current().file));
        }
        for (const auto& [kind, list] : {std::pair{MediaKind::Screenshot, shots}, std::pair{MediaKind::Recording, movies}}) {
            QDir().mkpath(QFileInfo(MediaPaths::indexPath(kind)).absolutePath());
            (void)writeFileAtomically(MediaPaths::indexPath(kind), json::encode(list, json::Format::Compact));
        }
        MediaLibraryServices services{*defaults, workspace, clock, sync};
        // Stands in for the real transcriber and ignores the path. The lambda keeps this, so the
        // object must stay where it was built, as the static in libraries() does.
        services.transcribe = [this](QString) { return transcript(); };
        screenshots = std::make_unique<MediaLibrary>(MediaKind::Screenshot, services);
        recordings = std::make_unique<MediaLibrary>(MediaKind::Recording, services);
        transcribedFile = recordings->records().at(recordCount / 2).path;
        QDir().mkpath(QFileInfo(transcribedFile).absolutePath());
        (void)writeFileAtomically(transcribedFile, "movie");
    }

    ~Libraries() { release(); }

    // Empties held before opening the gates, so a transcription that starts while another one
    // resumes adds its gate to a new list and not to the one being walked. The destructor calls
    // this too, so that no transcription is still waiting when the members go.
    void release()
    {
        for (const OneShot<bool>& gate : std::exchange(held, {}))
            gate.set(false);
    }

    // Waits at a gate of its own, which keeps the recording in "transcribing" for as long as the
    // bench wants. It never delivers lines: once the gate opens it ends as Cancelled, whatever
    // value was set.
    QCoro::Task<Result<QList<TranscriptLine>>> transcript()
    {
        OneShot<bool> gate;
        held.push_back(gate);
        co_await gate.wait();
        co_return Error{ErrorCode::Cancelled, u"bench"_s};
    }
};

// Built on the first call, which must come after main has made the QApplication, and then shared
// by all benchmarks. Thumbnails one benchmark loaded can therefore still be in memory for the
// next.
Libraries& libraries()
{
    static Libraries made;
    return made;
}

MediaLibrary& storeOf(int kind)
{
    return kind == 0 ? *libraries().screenshots : *libraries().recordings;
}

// Handling an event can post further ones, hence several rounds. Deferred deletions are sent by
// hand because processEvents() does not deliver them when no event loop is running. It does not
// wait for other threads, so thumbnails may still be on their way afterwards.
void settle()
{
    for (int round = 0; round < 3; ++round)
        QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A fixed size keeps the number of visible rows the same between runs. The painting comes with the
// events, so callers follow up with settle().
std::unique_ptr<MediaLibraryView> makePage(MediaLibrary& store)
{
    auto view = std::make_unique<MediaLibraryView>(store, libraries().coordinator, libraries().clock);
    view->resize(1240, 820);
    view->show();
    return view;
}

// Runs `step` once per iteration and reports the main thread's CPU time of it.
template <typename Step>
void mainThreadTime(benchmark::State& state, Step step)
{
    for (auto _ : state)
        bench::timeOnThisThread(state, step);
}

void openPage(benchmark::State& state)
{
    // Fetched before the loop, so the building of the libraries on first use is not timed.
    MediaLibrary& store = storeOf(int(state.range(0)));
    std::unique_ptr<MediaLibraryView> view;
    for (auto _ : state) {
        bench::timeOnThisThread(state, [&] {
            view = makePage(store);
            settle();
        });
        // The view is declared outside the timed step so that its destruction falls here, and
        // settle() clears what it left behind before the next opening is measured.
        view.reset();
        settle();
    }
    state.counters["records"] = double(store.records().size());
}
BENCHMARK(openPage)->Arg(0)->Arg(1)->ArgNames({"kind"})->UseManualTime()->Unit(benchmark::kMillisecond);

void searchKeystroke(benchmark::State& state, const QString& shorter, const QString& longer)
{
    auto view = makePage(storeOf(int(state.range(0))));
    settle();
    bool typeMore = false;
    mainThreadTime(state, [&] {
        // Alternates between the two texts, starting with the shorter, so the search really
        // changes at each step. The figure is the mean of typing on and deleting back, and the
        // matches counter belongs to whichever text came last.
        view->setSearch(typeMore ? longer : shorter);
        settle();
        typeMore = !typeMore;
    });
    state.counters["matches"] = double(view->filteredIds().size());
}
// Every title contains "sobre a", so neither text narrows the list: this is the cost with all
// records kept.
BENCHMARK_CAPTURE(searchKeystroke, everyRecordMatches, u"sobre"_s, u"sobre a"_s)
    ->Arg(0)->Arg(1)->ArgNames({"kind"})->UseManualTime()->Unit(benchmark::kMillisecond);
// Of the numbers 0 to 9,999 in the titles, 299 contain 12 and 20 contain 123; with the 300 records
// of a smoke run it is 13 and 1.
BENCHMARK_CAPTURE(searchKeystroke, fewRecordsMatch, u"12"_s, u"123"_s)
    ->Arg(0)->Arg(1)->ArgNames({"kind"})->UseManualTime()->Unit(benchmark::kMillisecond);

// Thumbnails are read off the GUI thread: a step pays for making rows and taking in the pictures that
// arrived, not for reading them.
void scrollStep(benchmark::State& state)
{
    auto view = makePage(storeOf(int(state.range(0))));
    settle();
    QScrollBar* bar = view->list()->verticalScrollBar();
    mainThreadTime(state, [&] {
        // Starts again from the top at the end, so the step can repeat for as many iterations as
        // are asked for. That one step also pays for the jump.
        if (bar->value() >= bar->maximum())
            bar->setValue(0);
        bar->setValue(bar->value() + 3 * bar->singleStep());
        settle();
    });
}
BENCHMARK(scrollStep)->Arg(0)->Arg(1)->ArgNames({"kind"})->UseManualTime()->Unit(benchmark::kMillisecond);

// The row of that record updates; the list is not rebuilt.
void transcribingStarts(benchmark::State& state)
{
    Libraries& all = libraries();
    auto view = makePage(*all.recordings);
    settle();
    const QString id = all.recordings->records().at(recordCount / 2).id;
    for (auto _ : state) {
        const double before = threadSeconds();
        all.recordings->transcribe(id);
        QCoreApplication::processEvents();
        state.SetIterationTime(threadSeconds() - before);
        // Checked after the time was taken. It holds because the transcription is still waiting at
        // its gate.
        if (!all.recordings->transcribing().contains(id)) {
            state.SkipWithError("the record did not start transcribing");
            return;
        }
        // Opens the gate and lets the library take in the cancelled result, so that the same
        // recording can start again in the next iteration, outside the time.
        all.release();
        settle();
    }
}
BENCHMARK(transcribingStarts)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(smoke ? 3 : 200);

// A picture comes in: the request, and taking in the result once it was read off the GUI thread.
void thumbnailArrives(benchmark::State& state)
{
    Libraries& all = libraries();
    auto view = makePage(*all.screenshots);
    settle();
    const QList<MediaRecord>& records = all.screenshots->records();
    // Counts down from the end of the list, so each iteration asks for a different record. This
    // relies on running before scrollWholePage, which goes through the same library to its end and
    // loads these pictures too.
    qsizetype next = records.size() - 1;  // records no page has shown yet
    for (auto _ : state) {
        const MediaRecord& record = records.at(next--);
        // The clock counts this thread's CPU time, so the sleep in WaitForMoreEvents while another
        // thread reads the file adds nothing.
        const double before = threadSeconds();
        all.screenshots->loadThumbnail(record);
        // Has no time limit: it relies on the thumbnail file that Libraries wrote for each
        // screenshot.
        while (!all.screenshots->thumbnails().contains(record.id))
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        state.SetIterationTime(threadSeconds() - before);
    }
}
// The count is fixed because each iteration uses up one record; a count chosen by the library
// could run past the start of the list.
BENCHMARK(thumbnailArrives)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(smoke ? 3 : 200);

// The whole screenshot page scrolled through, each step waiting for its pictures: what stays is the
// rows and the bounded thumbnails.
void scrollWholePage(benchmark::State& state)
{
    Libraries& all = libraries();
    for (auto _ : state) {
        auto view = makePage(*all.screenshots);
        settle();
        // Gives freed heap back to the system first; otherwise the scrolling could reuse it and
        // its memory would not show in the peak.
        malloc_trim(0);
        if (!resetPeak()) {
            state.SkipWithError("the kernel does not let the peak be reset");
            return;
        }
        const long before = statusKilobytes("VmRSS:");
        QScrollBar* bar = view->list()->verticalScrollBar();
        // The maximum is read anew each turn, as it may change while rows are made. setValue()
        // stops at the maximum, so the last step lands on it and ends the loop. Steps of one
        // viewport height leave no row out.
        while (bar->value() < bar->maximum()) {
            bar->setValue(bar->value() + view->list()->viewport()->height());
            settle();
            while (!all.screenshots->loadingThumbnails().isEmpty())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        // Peak minus the resident size at the start. The kernel counts in units of 1024 bytes and
        // the counter in millions of bytes: 10,000 kB become 10.24 MB.
        state.counters["added_MB"] = double(statusKilobytes("VmHWM:") - before) * 1024 / 1e6;
        state.counters["thumbnails_MB"] = double(all.screenshots->thumbnails().bytes()) / 1e6;
        state.counters["rows"] = double(view->filteredIds().size());
        // All objects under the view shared out over all records. It stays small as long as the
        // page does not keep objects for each row.
        state.counters["objects_per_row"] = double(view->findChildren<QObject*>().size()) / double(view->filteredIds().size());
    }
}
BENCHMARK(scrollWholePage)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace corvane

int main(int argc, char** argv)
{
    // An empty value is replaced as well as a missing one, before QApplication reads it.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    corvane::keepRasterFillsOnOneThread();  // as the application does
    corvane::bench::showPagesDark();
    // Without animations a change is complete within the few rounds of settle(), and no transition
    // runs on into the next measurement.
    corvane::Motion::setEnabled(false);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
