// The sync engine against the local backend: pull and apply of 10,000 rows, and a flush of 1,000
// records with a small file each. The figures to watch: rows (or records) per second and the peak
// resident memory of the process.

#include "backend/R2Media.h"
#include "backend/Sync.h"
#include "backend/SyncBackendRemote.h"
#include "backend/client/BackendClient.h"
#include "foundation/AtomicFile.h"
#include "foundation/Clock.h"
#include "support/Async.h"
#include "support/LocalBackend.h"
#include "support/MemorySecretStore.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdio>
#include <memory>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

// A smoke run (scripts/bench --smoke) only checks that the program runs: fewer rows and records.
const bool smoke = qEnvironmentVariableIsSet("CORVANE_BENCH_SMOKE");
// The writing loop in pullAndApply always fills a whole block, so 1'500 here would write 2'000
// rows and the check of the applied count would then fail.
const int pulledRows = smoke ? 1'000 : 10'000;  // whole thousands: they are pulled a thousand at a time
const int flushedRecords = smoke ? 20 : 1'000;
constexpr int fileBytes = 2'048;

// Linux gives ru_maxrss in kilobytes, hence the division by 1024. It is the peak since the process
// began and does not fall again, so the second benchmark of a run also reports what the first one
// reached.
double peakResidentMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// A store that keeps what it is given, as the real stores do, without their files.
class MemorySource final : public SyncSource {
public:
    explicit MemorySource(SyncKind kind) : m_kind(kind) {}

    // Keyed by record id. A pull fills it through applyRemote; the flush benchmark fills it by
    // hand before an engine sees it.
    QMap<QString, SyncLocal> records;
    // Counts calls of applyRemote, removals included, so a row delivered twice shows as a surplus
    // even though records holds it once.
    qsizetype applied = 0;

    [[nodiscard]] SyncKind syncKind() const override { return m_kind; }
    [[nodiscard]] QStringList syncIDs() const override { return records.keys(); }
    [[nodiscard]] SyncLocal syncLocal(const QString& id) override { return records.value(id, SyncLocal::missing()); }
    // An empty optional means the record is gone remotely and is dropped here; otherwise the data
    // replaces what was held under that id.
    void applyRemote(const QString& id, const std::optional<QByteArray>& data) override
    {
        ++applied;
        if (data)
            records.insert(id, SyncLocal::record(*data));
        else
            records.remove(id);
    }
    void didUpload(const QString&) override {}

private:
    SyncKind m_kind;
};

// One signed-up account on a local backend, shared by the benchmarks of the run.
struct Account {
    // The order of these members matters: client takes its addresses from backend and uses
    // secrets, media takes its network and auth from client, and remote is built on both. They are
    // constructed from the top down and destroyed in reverse.
    test::LocalBackend backend;
    test::MemorySecretStore secrets;
    BackendClient client{{backend.baseUrl(), backend.publishableKey(), backend.siteUrl(), {}},
                         secrets,
                         Clock::system(),
                         QUrl(u"corvane://auth-callback"_s)};
    R2Media media{client.network(), backend.baseUrl(), backend.publishableKey(), R2Media::tokenOf(client.auth())};
    SyncBackendRemote remote{client, media};
    QTemporaryDir folder;
    QUuid user;
    QUuid workspace;
    bool ready = false;

    // Signs up, then looks up the workspace the new user is a member of. Each early return leaves
    // ready false, which the benchmarks check before they touch anything else.
    Account()
    {
        if (!backend.isRunning())
            return;
        const auto signedUp = test::runToCompletion(client.auth().signUp(u"bench@example.org"_s, u"correct horse"_s, {}, QUrl()));
        if (!signedUp.ok() || !signedUp.value().session)
            return;
        user = QUuid::fromString(signedUp.value().session->user.id);
        const auto rows = test::runToCompletion(client.from(u"memberships"_s)
                                                    .select(u"workspace_id"_s)
                                                    .eq(u"user_id"_s, signedUp.value().session->user.id)
                                                    .get());
        if (!rows.ok() || rows.value().isEmpty())
            return;
        workspace = QUuid::fromString(rows.value().first()[u"workspace_id"_s].toString());
        // QUuid::fromString gives a null id for text it cannot parse, so a malformed answer also
        // leaves the account not ready.
        ready = !user.isNull() && !workspace.isNull();
    }

    // Removes the file of that name first, so an engine never starts from what an earlier
    // iteration saved, and sets user and workspace before handing it over.
    std::unique_ptr<Sync> engine(ManualClock& clock, const QString& name)
    {
        QFile::remove(folder.path() + u'/' + name);
        auto sync = std::make_unique<Sync>(remote, clock, folder.path() + u'/' + name);
        sync->setUserID(user);
        sync->setWorkspaceID(workspace);
        return sync;
    }
};

// Built on the first call, which comes from a benchmark, so the application object of main already
// exists by then.
Account& account()
{
    static Account shared;
    return shared;
}

void pullAndApply(benchmark::State& state)
{
    Account& bench = account();
    if (!bench.ready) {
        state.SkipWithError("the local backend did not start");
        return;
    }
    // Set only once every block has been accepted, so the rows are written once per process and
    // stay out of the timed loop.
    static bool written = false;
    if (!written) {
        for (int first = 0; first < pulledRows; first += 1'000) {
            QJsonArray rows;
            for (int i = first; i < first + 1'000; ++i) {
                // The number is padded to five digits: 42 gives IDEA-00042. Each i has its own id,
                // so the rows on the backend add up to pulledRows.
                rows.append(QJsonObject{{u"workspace_id"_s, bench.workspace.toString(QUuid::WithoutBraces)},
                                        {u"kind"_s, u"idea"_s},
                                        {u"id"_s, u"IDEA-%1"_s.arg(i, 5, 10, QLatin1Char('0'))},
                                        {u"data"_s, QJsonObject{{u"title"_s, u"Mandar a proposta"_s},
                                                                {u"text"_s, u"Lembrar de mandar a proposta revisada."_s},
                                                                {u"updatedAt"_s, u"2026-01-01T10:00:00Z"_s}}},
                                        {u"files"_s, QJsonArray{u"audio.wav"_s}},
                                        {u"deleted"_s, false}});
            }
            if (!test::runToCompletion(bench.client.from(u"items"_s).upsert(rows, u"workspace_id,kind,id"_s, false)).ok()) {
                state.SkipWithError("writing the rows failed");
                return;
            }
        }
        written = true;
    }

    ManualClock clock;
    qsizetype applied = 0;
    for (auto _ : state) {
        // A fresh, empty source for each iteration, declared before the engine so that it outlives
        // the engine it is registered with.
        MemorySource ideas(SyncKind::Idea);
        auto sync = bench.engine(clock, u"pull.json"_s);
        sync->registerSource(ideas);
        test::runToCompletion(sync->pull());
        applied += ideas.applied;
        if (ideas.applied != pulledRows || sync->lastError())
            state.SkipWithError("the pull did not bring every row");
    }
    // The library divides the total by the elapsed time: three iterations of 10,000 rows in 6
    // seconds would show 5,000 per second.
    state.counters["rows_per_second"] = benchmark::Counter(static_cast<double>(applied), benchmark::Counter::kIsRate);
    state.counters["peak_rss_mb"] = peakResidentMegabytes();
}

void flushWithFiles(benchmark::State& state)
{
    Account& bench = account();
    if (!bench.ready) {
        state.SkipWithError("the local backend did not start");
        return;
    }
    // Records and files are prepared once, outside the timing. A second iteration sends the same
    // ids again, over those the first left on the backend.
    MemorySource dictations(SyncKind::Dictation);
    const QByteArray wav(fileBytes, 'w');
    for (int i = 0; i < flushedRecords; ++i) {
        const QString id = u"DICTATION-%1"_s.arg(i, 5, 10, QLatin1Char('0'));
        const QString path = bench.folder.path() + u"/files/"_s + id + u".wav"_s;
        if (!writeFileAtomically(path, wav).ok()) {
            state.SkipWithError("cannot write the local files");
            return;
        }
        dictations.records.insert(id, SyncLocal::record(R"({"text":"Lembrar de mandar a proposta revisada."})",
                                                        {{u"audio.wav"_s, path}}));
    }

    ManualClock clock;
    qsizetype pushed = 0;
    for (auto _ : state) {
        auto sync = bench.engine(clock, u"flush.json"_s);
        sync->registerSource(dictations);
        sync->changed(SyncKind::Dictation, dictations.records.keys());  // as a store queues many records
        test::runToCompletion(sync->flush());
        // Counts only what left the queue: with 3 of 1,000 records still pending, 997 are added.
        pushed += flushedRecords - sync->pending();
        if (sync->pending() != 0 || sync->lastError())
            state.SkipWithError("the flush did not push every record");
    }
    state.counters["records_per_second"] = benchmark::Counter(static_cast<double>(pushed), benchmark::Counter::kIsRate);
    state.counters["peak_rss_mb"] = peakResidentMegabytes();
}

// Real time, because much of the work is waiting for the backend, which CPU time would miss; the
// rate counters divide by the same clock.
BENCHMARK(pullAndApply)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(flushWithFiles)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace
}  // namespace corvane

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(u"Corvane"_s);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
