// The voice record stores at 10,000 records each. The figures to watch: the main thread's cost of one
// edit, one move and one delayed save (the list file is written on the store's writer thread, which
// each iteration waits for outside the timing), load time (the stores load on the main thread at
// start-up) and the peak resident memory of the process.

#include "backend/SyncEngine.h"
#include "foundation/Clock.h"
#include "foundation/Json.h"
#include "stores/ClipTranscriber.h"
#include "stores/DictationStore.h"
#include "stores/IdeaStore.h"
#include "stores/TaskStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

constexpr int recordCount = 10'000;

class NullSyncEngine final : public SyncEngine {
public:
    void changed(SyncKind, const QString&) override {}
    [[nodiscard]] bool isUploaded(SyncKind, const QString&, const QString&) const override { return false; }
    [[nodiscard]] QCoro::Task<bool> fetchFile(SyncKind, QString, QString, QString) override { co_return false; }
};

class NullTranscriber final : public ClipTranscriber {
public:
    [[nodiscard]] QCoro::Task<std::optional<QString>> transcribe(QByteArray, QString) override { co_return {}; }
    [[nodiscard]] QCoro::Task<std::optional<QString>> format(QString, QString, std::chrono::milliseconds) override
    {
        co_return {};
    }
    [[nodiscard]] QString applyVocabulary(const QString& text) const override { return text; }
};

// A sentence of ordinary dictation length, so the file has a realistic size.
const QString sampleText = u"Lembrar de mandar a proposta revisada pro cliente até sexta, com o orçamento anexo "
                           u"e a lista de entregas da segunda fase do projeto."_s;

QJsonObject recordJson(SyncKind kind, int index)
{
    const QString date = json::formatDate(QDateTime(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC).addSecs(index * 60));
    QJsonObject object{{u"id"_s, json::newIdentifier()}, {u"date"_s, date}, {u"text"_s, sampleText}};
    switch (kind) {
    case SyncKind::Dictation:
        object.insert(u"asr"_s, u"voxtralRealtime"_s);
        object.insert(u"formatter"_s, u"qwenGroq"_s);
        object.insert(u"seconds"_s, 4.5);
        object.insert(u"app"_s, u"Firefox"_s);
        object.insert(u"latencyMs"_s, 812.5);
        break;
    case SyncKind::Task:
        object.insert(u"status"_s, u"backlog"_s);
        object.insert(u"rank"_s, double(index));
        object.insert(u"movedAt"_s, date);
        [[fallthrough]];
    default:
        object.insert(u"updatedAt"_s, date);
        object.insert(u"title"_s, u"Mandar a proposta"_s);
        object.insert(u"seconds"_s, 4.5);
        break;
    }
    return object;
}

template <typename Store>
struct StoreSetup {
    SyncKind kind;
    QString folderName;
    QString fileName;
};

template <typename Store>
StoreSetup<Store> setupOf();
template <>
StoreSetup<DictationStore> setupOf() { return {SyncKind::Dictation, u"Dictations"_s, u"dictations.json"_s}; }
template <>
StoreSetup<IdeaStore> setupOf() { return {SyncKind::Idea, u"Ideas"_s, u"ideas.json"_s}; }
template <>
StoreSetup<TaskStore> setupOf() { return {SyncKind::Task, u"Tasks"_s, u"tasks.json"_s}; }

double peakResidentMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;  // Linux reports kilobytes
}

// A folder with a list file of recordCount records of the store's kind.
template <typename Store>
QString writeList(const QTemporaryDir& root)
{
    const StoreSetup<Store> setup = setupOf<Store>();
    const QString folder = QDir(root.path()).filePath(u"Corvane/"_s + setup.folderName);
    QDir().mkpath(folder);
    QJsonArray list;
    for (int index = 0; index < recordCount; ++index)
        list.append(recordJson(setup.kind, index));
    QFile file(QDir(folder).filePath(setup.fileName));
    file.open(QIODevice::WriteOnly);
    file.write(json::encode(list, json::Format::Pretty));
    return folder;
}

template <typename Store>
void loadStore(benchmark::State& state)
{
    QTemporaryDir root;
    const QString folder = writeList<Store>(root);
    NullSyncEngine sync;
    NullTranscriber transcriber;
    qsizetype loaded = 0;
    for (auto _ : state) {
        Store store(folder, VoiceStoreServices{sync, transcriber});
        loaded = store.records().size();
        benchmark::DoNotOptimize(loaded);
    }
    state.counters["records"] = double(loaded);
    state.counters["peak_rss_MB"] = peakResidentMegabytes();
}

template <typename Store>
void saveStore(benchmark::State& state)
{
    QTemporaryDir root;
    const QString folder = writeList<Store>(root);
    NullSyncEngine sync;
    NullTranscriber transcriber;
    Store store(folder, VoiceStoreServices{sync, transcriber});
    for (auto _ : state) {
        store.deleteRecords({});  // deletes nothing and rewrites the whole list, as every change does
        state.PauseTiming();
        store.waitUntilWritten();
        state.ResumeTiming();
    }
    state.counters["records"] = double(store.records().size());
    state.counters["file_MB"] = double(QFileInfo(QDir(folder).filePath(setupOf<Store>().fileName)).size()) / 1e6;
    state.counters["peak_rss_MB"] = peakResidentMegabytes();
}

// One edit of a dictation's text, saved at once.
void editDictation(benchmark::State& state)
{
    QTemporaryDir root;
    const QString folder = writeList<DictationStore>(root);
    NullSyncEngine sync;
    NullTranscriber transcriber;
    DictationStore store(folder, VoiceStoreServices{sync, transcriber});
    const QStringList ids = store.syncIDs();
    int round = 0;
    for (auto _ : state) {
        ++round;
        store.edit(ids.at((round * 7919) % ids.size()), sampleText + QString::number(round));
        state.PauseTiming();
        store.waitUntilWritten();
        state.ResumeTiming();
    }
}

// One task moved above a task in the middle of another status, and back, by turns.
void moveTask(benchmark::State& state)
{
    QTemporaryDir root;
    const QString folder = writeList<TaskStore>(root);
    NullSyncEngine sync;
    NullTranscriber transcriber;
    TaskStore store(folder, VoiceStoreServices{sync, transcriber});
    const QList<TaskRecord> backlog = store.records(TaskStatus::Backlog);
    // Half the tasks in "doing", so both statuses are large.
    QSet<QString> half;
    for (qsizetype index = 0; index < backlog.size(); index += 2)
        half.insert(backlog.at(index).id);
    store.move(half, TaskStatus::Doing, std::nullopt, false);
    store.waitUntilWritten();
    const QList<TaskRecord> doing = store.records(TaskStatus::Doing);
    const QList<TaskRecord> rest = store.records(TaskStatus::Backlog);
    int round = 0;
    for (auto _ : state) {
        ++round;
        const QString& moved = rest.at((round * 7919) % rest.size()).id;
        const QString& anchor = doing.at(doing.size() / 2).id;
        if (round % 2 == 1)
            store.move({moved}, TaskStatus::Doing, anchor, false);
        else
            store.move({rest.at(((round - 1) * 7919) % rest.size()).id}, TaskStatus::Backlog, std::nullopt, false);
        state.PauseTiming();
        store.waitUntilWritten();
        state.ResumeTiming();
    }
}

// The delayed save after a run of edits of an idea: only the moment the timer fires is timed.
void delayedSave(benchmark::State& state)
{
    QTemporaryDir root;
    const QString folder = writeList<IdeaStore>(root);
    NullSyncEngine sync;
    NullTranscriber transcriber;
    ManualClock clock;
    IdeaStore store(folder, VoiceStoreServices{sync, transcriber, nullptr, &clock});
    const QStringList ids = store.syncIDs();
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ++round;
        store.edit(ids.at((round * 7919) % ids.size()), u"Título %1"_s.arg(round), std::nullopt);
        state.ResumeTiming();
        clock.advance(std::chrono::milliseconds(500));
        state.PauseTiming();
        store.waitUntilWritten();
        state.ResumeTiming();
    }
}

// A fixed count: every iteration also waits, untimed, for a whole list file to be written.
BENCHMARK(editDictation)->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(moveTask)->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(delayedSave)->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(loadStore<DictationStore>)->Unit(benchmark::kMillisecond);
BENCHMARK(loadStore<IdeaStore>)->Unit(benchmark::kMillisecond);
BENCHMARK(loadStore<TaskStore>)->Unit(benchmark::kMillisecond);
BENCHMARK(saveStore<DictationStore>)->Unit(benchmark::kMillisecond);
BENCHMARK(saveStore<IdeaStore>)->Unit(benchmark::kMillisecond);
BENCHMARK(saveStore<TaskStore>)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
