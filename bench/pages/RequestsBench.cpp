// The Requests page over 200 request links and 10,000 received items across both libraries (half
// screenshots, half recordings; one link holds 100 of them), on a temporary folder. The figures are
// the main thread's own time: opening the page, one search keystroke, opening the fold of 100 items,
// and one received item arriving from a pull, redraw included.

#include "foundation/AppPaths.h"
#include "foundation/AtomicFile.h"
#include "foundation/Clock.h"
#include "foundation/Defaults.h"
#include "foundation/Json.h"
#include "library/MediaLibrary.h"
#include "library/MediaPaths.h"
#include "pages/MediaPageCoordinator.h"
#include "pages/RequestLinks.h"
#include "pages/RequestsSeen.h"
#include "pages/RequestsView.h"
#include "support/DarkPages.h"
#include "support/FakeSyncEngine.h"
#include "support/FakeWorkspace.h"
#include "support/MainThreadTime.h"
#include "ui/Motion.h"
#include "ui/RasterThreads.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

// Times the Requests page against a generated data set, with Google Benchmark and the thread's own
// clock. One shared Requests object writes the index files, builds both media libraries over them
// and joins them to the links in a RequestLinks model; the benchmarks then make pages over that
// model. An item belongs to a link through the slug in its request field. Setup and undoing stay
// outside the clock readings, while the settling after an action is inside them. If
// CORVANE_BENCH_SMOKE is set, even to an empty value, 600 items are made, which still fills the
// fold of 100.
const bool smoke = qEnvironmentVariableIsSet("CORVANE_BENCH_SMOKE");
const int linkCount = 200;
const int itemCount = smoke ? 600 : 10'000;

using bench::threadSeconds;

// Keeps the page at rest: recording is idle, no shortcut is set, no file counts as too large, and
// the actions do nothing.
class IdleCoordinator final : public MediaPageCoordinator {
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

// Pads the number to three digits, so link 5 becomes link005 and link 199 stays link199. Links and
// items both get their slug here, which is what makes them match.
QString slugOf(int link)
{
    return u"link%1"_s.arg(link, 3, 10, QChar(u'0'));
}

struct Requests {
    QTemporaryDir root;
    test::FakeSyncEngine sync;
    std::unique_ptr<Defaults> defaults;
    test::FakeWorkspace workspace;
    ManualClock clock{QDateTime(QDate(2026, 12, 14), QTime(18, 0), Qt::UTC)};
    IdleCoordinator coordinator;
    std::unique_ptr<MediaLibrary> screenshots;
    std::unique_ptr<MediaLibrary> recordings;
    // The list callback given to the model reads this vector through the captured this pointer.
    // The model is declared after it and so is destroyed before it.
    std::vector<SyncRequestLink> links;
    std::unique_ptr<RequestLinks> model;
    int arrived = 0;

    Requests()
    {
        // MediaPaths::indexPath below is given only the kind, no folder, so the root has to be
        // redirected to the temporary folder before it is called.
        AppPaths::setRootOverride(root.path());
        defaults = std::make_unique<Defaults>(root.filePath(u"defaults.json"_s));
        // Both settings are stored before the libraries and the model are built on these defaults.
        defaults->set(u"recording.transcribe"_s, false);
        RequestsSeen::save(*defaults, {});
        const QDateTime start(QDate(2026, 12, 14), QTime(18, 0), Qt::UTC);
        QJsonArray shots;
        QJsonArray movies;
        // Past the first 100, the remainder by 199 plus one gives links 1 to 199 and leaves link 0
        // alone: item 198 goes to link 199 and item 199 to link 1. With 10,000 items, those links
        // get 49 or 50 each.
        for (int i = 0; i < itemCount; ++i) {
            // The first 100 go to link 0, the rest spread over the others.
            const int link = i < 100 ? 0 : 1 + (i % (linkCount - 1));
            MediaRecord item;
            item.id = json::newIdentifier();
            item.date = start.addSecs(-qint64(i) * 600);
            // Even numbers are screenshots and odd ones recordings, so link 0 holds 50 of each.
            const bool screenshot = i % 2 == 0;
            item.path = root.filePath((screenshot ? u"cache/file%1.png"_s : u"cache/file%1.mp4"_s).arg(i));
            item.title = u"Sent %1 about the checkout"_s.arg(i);
            item.request = slugOf(link);
            item.sender = u"Ana"_s;
            (screenshot ? shots : movies).append(item.toJson());
            // Enters the item's current file in the fake engine's uploaded set before the
            // libraries exist. No media file is written at the item's path; only the index files
            // are.
            sync.uploaded.insert(test::FakeSyncEngine::key(screenshot ? SyncKind::Screenshot : SyncKind::Recording,
                                                           item.id, item.current().file));
        }
        for (const auto& [kind, index] : {std::pair{MediaKind::Screenshot, shots}, std::pair{MediaKind::Recording, movies}}) {
            const QString path = MediaPaths::indexPath(kind);
            QDir().mkpath(QFileInfo(path).absolutePath());
            (void)writeFileAtomically(path, json::encode(index, json::Format::Compact));
        }
        // The libraries are made after the index files are written, and the model after the
        // libraries it refers to.
        MediaLibraryServices services{*defaults, workspace, clock, sync};
        screenshots = std::make_unique<MediaLibrary>(MediaKind::Screenshot, services);
        recordings = std::make_unique<MediaLibrary>(MediaKind::Recording, services);
        for (int link = 0; link < linkCount; ++link)
            links.push_back({slugOf(link), u"Request %1 for the café"_s.arg(link), true, std::nullopt, u"2026-12-14"_s});
        RequestCalls calls;
        // There is no co_await in the body, so the task is already complete when the call returns
        // and needs no event loop to finish.
        calls.list = [this]() -> QCoro::Task<Result<std::vector<SyncRequestLink>>> {
            co_return std::vector<SyncRequestLink>(links);  // a copy: the list answers every load
        };
        model = std::make_unique<RequestLinks>(std::move(calls), *screenshots, *recordings, *defaults, clock);
        (void)model->load();
    }
};

Requests& requests()
{
    static Requests made;
    return made;
}

// Later rounds pick up events posted while handling earlier ones. The last call is needed because
// processEvents does not carry out deleteLater deletions when no event loop is running.
void settle()
{
    for (int round = 0; round < 3; ++round)
        QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

std::unique_ptr<RequestsView> makePage()
{
    Requests& made = requests();
    auto view = std::make_unique<RequestsView>(*made.model, made.coordinator, made.clock, QUrl(u"https://site.test"_s));
    view->resize(1240, 820);
    view->show();
    return view;
}

// For steps with nothing to undo: the whole step is timed. Benchmarks with cleanup in the loop
// read the clock themselves. The reported time is used only if the benchmark is registered with
// UseManualTime.
template <typename Step>
void mainThreadTime(benchmark::State& state, Step step)
{
    for (auto _ : state) {
        const double before = threadSeconds();
        step();
        state.SetIterationTime(threadSeconds() - before);
    }
}

void openRequestsPage(benchmark::State& state)
{
    // Builds the shared data now, so that the first timed pass does not include it.
    requests();
    std::unique_ptr<RequestsView> view;
    for (auto _ : state) {
        const double before = threadSeconds();
        view = makePage();
        settle();
        state.SetIterationTime(threadSeconds() - before);
        // Closing the page and running its late deletions come after the time is recorded, so they
        // count in no pass.
        view.reset();
        settle();
    }
    state.counters["received"] = double(requests().screenshots->records().size() + requests().recordings->records().size());
}
BENCHMARK(openRequestsPage)->UseManualTime()->Unit(benchmark::kMillisecond);

void requestsSearchKeystroke(benchmark::State& state)
{
    auto view = makePage();
    settle();
    bool typeMore = false;
    mainThreadTime(state, [&] {
        // Among the generated titles only those of items contain the word about; link titles read
        // like Request 7 for the café. A link can therefore match by title only through what it
        // received.
        view->setSearch(typeMore ? u"about the"_s : u"about"_s);
        settle();
        typeMore = !typeMore;
    });
    state.counters["links"] = double(view->filteredLinks().size());
}
BENCHMARK(requestsSearchKeystroke)->UseManualTime()->Unit(benchmark::kMillisecond);

void openFoldOfHundred(benchmark::State& state)
{
    auto view = makePage();
    settle();
    const QString slug = slugOf(0);
    // The fold may already be open on a new page. It is closed first, so that the first toggle in
    // the loop opens it and the second, untimed, closes it again.
    if (view->open().contains(slug))
        view->toggleOpen(slug);
    for (auto _ : state) {
        const double before = threadSeconds();
        view->toggleOpen(slug);
        settle();
        state.SetIterationTime(threadSeconds() - before);
        view->toggleOpen(slug);
        settle();
    }
    state.counters["items"] = double(view->received().countOf(slug));
    // The loop leaves the fold closed, so it is opened once more before its rows are counted.
    view->toggleOpen(slug);
    settle();
    state.counters["rows"] = double(view->fold(slug)->rows().size());
}
BENCHMARK(openFoldOfHundred)->UseManualTime()->Unit(benchmark::kMillisecond);

void receivedItemArrives(benchmark::State& state)
{
    Requests& made = requests();
    auto view = makePage();
    settle();
    for (auto _ : state) {
        MediaRecord item;
        // A new identifier each time makes this an added item, not a change to an existing one.
        item.id = json::newIdentifier();
        item.date = made.clock.now();
        // The arrived counter lives in the shared object, because the library may call this
        // function several times and the file names must not repeat.
        item.path = made.root.filePath(u"cache/arrived%1.png"_s.arg(made.arrived++));
        // Sent to link 5, so that link 0 keeps its 100 items for the fold benchmark.
        item.request = slugOf(5);
        const QByteArray data = json::encode(item.toJson(), json::Format::Compact);
        const double before = threadSeconds();
        made.screenshots->applyRemote(item.id, data);
        settle();
        // Paints at once instead of queueing an update, so the drawing falls before the second
        // clock reading.
        view->repaint();
        state.SetIterationTime(threadSeconds() - before);
    }
}
// Registered last: in the default order the other benchmarks have run before these extra items are
// added.
BENCHMARK(receivedItemArrives)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane

// This benchmark has a main of its own and so must be built as a separate program from the one in
// PagesBench.cpp.
int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    corvane::keepRasterFillsOnOneThread();  // as the application does
    corvane::bench::showPagesDark();
    corvane::Motion::setEnabled(false);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
