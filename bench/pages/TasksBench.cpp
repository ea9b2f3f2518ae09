// The tasks page over a real store of 10,000 tasks and the dictionary page over 5,000 entries, on a
// temporary folder. The figures to watch, all on the main thread: opening a page, one keystroke of
// search, one drop that moves a task to another status (the store moves it and the page shows anew),
// one selection click and one scroll step. Each must fit in a frame (16 ms), an open in two. The
// figures are the main thread's CPU time.

#include "pages/DictionaryView.h"
#include "pages/TasksView.h"
#include "speech/DictionaryStore.h"
#include "stores/FakeClipTranscriber.h"
#include "support/DarkPages.h"
#include "support/FakeSyncEngine.h"
#include "ui/ListPage.h"
#include "ui/Motion.h"

#include "foundation/AtomicFile.h"
#include "foundation/Clock.h"
#include "foundation/Defaults.h"
#include "foundation/Json.h"
#include "ui/RasterThreads.h"

#include "support/MainThreadTime.h"

#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QUuid>

#include <memory>

#include <benchmark/benchmark.h>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

constexpr int taskCount = 10'000;
constexpr int entryCount = 5'000;

QString newID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// 4,000 backlog, 3,000 doing and 3,000 done tasks (moved to Done over the last 60 days, so the
// board's Done window hides most of them), and 5,000 dictionary entries, a fifth of them corrections.
struct Stores {
    QTemporaryDir root;
    test::FakeSyncEngine sync;
    test::FakeClipTranscriber transcriber;
    SystemClock clock;
    std::unique_ptr<Defaults> defaults;
    std::unique_ptr<TaskStore> tasks;
    std::unique_ptr<DictionaryStore> dictionary;

    Stores()
    {
        const QString words[] = {u"proposta"_s, u"orçamento"_s, u"reunião"_s, u"entrega"_s, u"cliente"_s, u"revisão"_s};
        const QDateTime now = QDateTime::currentDateTimeUtc();
        QJsonArray taskList;
        for (int i = 0; i < taskCount; ++i) {
            const QString& word = words[i % 6];
            const TaskStatus status = i < 4000 ? TaskStatus::Backlog : i < 7000 ? TaskStatus::Doing : TaskStatus::Done;
            const QDateTime moved = now.addSecs(-qint64(i % 3000) * 1728);
            TaskRecord task{newID(),
                            moved,
                            moved,
                            u"Tarefa %1 sobre a %2"_s.arg(i).arg(word),
                            u"Mandar a %1 revisada pro cliente até sexta, com o orçamento anexo."_s.arg(word),
                            std::nullopt,
                            status,
                            double(taskCount - i),
                            moved};
            taskList.append(*task.toJson());
        }
        const QDir app(root.filePath(u"Corvane"_s));
        app.mkpath(u"Tasks"_s);
        (void)writeFileAtomically(app.filePath(u"Tasks/tasks.json"_s), json::encode(taskList, json::Format::Pretty));
        tasks = std::make_unique<TaskStore>(app.filePath(u"Tasks"_s),
                                            VoiceStoreServices{sync, transcriber, nullptr, nullptr});
        defaults = std::make_unique<Defaults>(root.filePath(u"defaults.json"_s));
        // Every list group open: the heaviest list.
        defaults->set(TasksViewModel::openGroupsKey, u"backlog,doing,done"_s);

        QList<DictionaryEntry> entries;
        for (int i = 0; i < entryCount; ++i) {
            const QString word = u"%1 %2"_s.arg(words[i % 6]).arg(i);
            const std::optional<QString> from = i % 5 == 0 ? std::optional(u"palavra %1"_s.arg(i)) : std::nullopt;
            entries.append({newID(), now.addSecs(-i).toUTC(), from, word});
        }
        const QString dictionaryFile = root.filePath(u"dictionary.json"_s);
        (void)writeFileAtomically(dictionaryFile, DictionaryStore::encodeFile(entries));
        dictionary = std::make_unique<DictionaryStore>(dictionaryFile, sync, clock);
    }
};

Stores& stores()
{
    static Stores made;
    return made;
}

void settle()
{
    for (int round = 0; round < 3; ++round)
        QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

std::unique_ptr<TasksView> makeTasks(TasksLayout layout)
{
    Stores& made = stores();
    made.defaults->set(TasksViewModel::viewKey, rawValue(layout));
    auto view = std::make_unique<TasksView>(*made.tasks, *made.defaults, made.clock,
                                            QStringList{u"Left Alt"_s, u"Left Shift"_s, u"W"_s}, u"qwenGroq"_s);
    view->resize(1240, 820);
    view->show();
    return view;
}

std::unique_ptr<DictionaryView> makeDictionary()
{
    auto view = std::make_unique<DictionaryView>(*stores().dictionary);
    view->resize(1240, 820);
    view->show();
    return view;
}

TasksLayout layoutOf(const benchmark::State& state)
{
    return state.range(0) == 0 ? TasksLayout::List : TasksLayout::Board;
}

void openTasks(benchmark::State& state)
{
    for (auto _ : state) {
        std::unique_ptr<TasksView> view;
        bench::timeOnThisThread(state, [&] {
            view = makeTasks(layoutOf(state));
            settle();
        });
        state.counters["rows"] = double(view->builtItems().size());
        view.reset();
        settle();
    }
    state.counters["tasks"] = double(stores().tasks->records().size());
}

void searchTasks(benchmark::State& state, const QString& shorter, const QString& longer)
{
    auto view = makeTasks(layoutOf(state));
    settle();
    bool typeMore = false;
    for (auto _ : state) {
        bench::timeOnThisThread(state, [&] {
            view->model().setSearch(typeMore ? longer : shorter);
            settle();
        });
        typeMore = !typeMore;
    }
    state.counters["rows"] = double(view->builtItems().size());
    qsizetype matches = 0;
    for (const TaskStatus status : allTaskStatuses)
        matches += view->model().tasks(status).size();
    state.counters["matches"] = double(matches);
}

// A task dropped on the head of the Doing column or group, then on Backlog's: each drop moves it to
// the top of the other status.
void dropTask(benchmark::State& state)
{
    auto view = makeTasks(layoutOf(state));
    settle();
    const QString id = stores().tasks->records(TaskStatus::Backlog).first().id;
    const auto toDoing = view->model().drop(TaskStatus::Doing, std::nullopt, false);
    const auto toBacklog = view->model().drop(TaskStatus::Backlog, std::nullopt, false);
    bool forth = true;
    for (auto _ : state) {
        // A person's next drop comes after the last one's list file is written: while the writer
        // still holds that list, the next change would copy it whole.
        stores().tasks->waitUntilWritten();
        bench::timeOnThisThread(state, [&] {
            (forth ? toDoing : toBacklog)({id});
            settle();
        });
        forth = !forth;
    }
    state.counters["rows"] = double(view->builtItems().size());
    if (!forth)
        toBacklog({id});
    settle();
}

// A click on a card's or row's box: the first toggles selecting on, the next off.
void selectTask(benchmark::State& state)
{
    auto view = makeTasks(layoutOf(state));
    settle();
    const QString id = stores().tasks->records(TaskStatus::Doing).first().id;
    for (auto _ : state) {
        bench::timeOnThisThread(state, [&] {
            view->model().toggle(id);
            settle();
        });
    }
    view->model().clearSelection();
}

void scrollTasks(benchmark::State& state)
{
    auto view = makeTasks(layoutOf(state));
    settle();
    QScrollBar* bar = view->page()->verticalScrollBar();
    for (auto _ : state) {
        if (bar->value() >= bar->maximum())
            bar->setValue(0);
        bench::timeOnThisThread(state, [&] {
            bar->setValue(bar->value() + 3 * bar->singleStep());
            settle();
        });
    }
}

void openDictionary(benchmark::State& state)
{
    for (auto _ : state) {
        std::unique_ptr<DictionaryView> view;
        bench::timeOnThisThread(state, [&] {
            view = makeDictionary();
            settle();
        });
        view.reset();
        settle();
    }
    state.counters["entries"] = double(stores().dictionary->entries().size());
}

void searchDictionary(benchmark::State& state, const QString& shorter, const QString& longer)
{
    auto view = makeDictionary();
    settle();
    bool typeMore = false;
    for (auto _ : state) {
        bench::timeOnThisThread(state, [&] {
            view->setSearch(typeMore ? longer : shorter);
            settle();
        });
        typeMore = !typeMore;
    }
    state.counters["matches"] = double(view->filtered().size());
}

void scrollDictionary(benchmark::State& state)
{
    auto view = makeDictionary();
    settle();
    QScrollBar* bar = view->page()->verticalScrollBar();
    for (auto _ : state) {
        if (bar->value() >= bar->maximum())
            bar->setValue(0);
        bench::timeOnThisThread(state, [&] {
            bar->setValue(bar->value() + 3 * bar->singleStep());
            settle();
        });
    }
}

void layouts(benchmark::internal::Benchmark* bench)
{
    bench->ArgName("board")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(openTasks)->Apply(layouts);
BENCHMARK_CAPTURE(searchTasks, everyTaskMatches, u"revi"_s, u"revis"_s)->Apply(layouts);
BENCHMARK_CAPTURE(searchTasks, fewTasksMatch, u"tarefa 1"_s, u"tarefa 12"_s)->Apply(layouts);
BENCHMARK(dropTask)->Apply(layouts);
BENCHMARK(selectTask)->Apply(layouts);
BENCHMARK(scrollTasks)->Apply(layouts);
BENCHMARK(openDictionary)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(searchDictionary, everyEntryMatches, u"revi"_s, u"revis"_s)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(searchDictionary, fewEntriesMatch, u"cliente 1"_s, u"cliente 12"_s)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(scrollDictionary)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    corvane::keepRasterFillsOnOneThread();  // as the application does
    corvane::bench::showPagesDark();
    corvane::Motion::setEnabled(false);
    (void)corvane::stores();  // made once, before any figure
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
