// Opening the notes when one of them is very long: a note of 350,000 transcript segments, about 60 MB
// on disk (2,000 with CORVANE_BENCH_SMOKE). The time to list it and the memory the reading adds above
// what the process held before, at its peak.

#include "foundation/AtomicFile.h"
#include "foundation/Defaults.h"
#include "notetaker/MeetingStore.h"
#include "support/FakeSyncEngine.h"
#include "support/ProcessMemory.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>

#include <malloc.h>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

const bool smoke = qEnvironmentVariableIsSet("CORVANE_BENCH_SMOKE");

void openLongNote(benchmark::State& state)
{
    QTemporaryDir folder;
    const QString root = folder.filePath(u"Meetings"_s);
    const qsizetype count = smoke ? 2000 : 350000;
    qint64 fileBytes = 0;
    {
        MeetingStore::Record note;
        note.id = u"2026-03-04-091500"_s;
        note.title = u"All hands"_s;
        note.startedAt = QDateTime(QDate(2026, 3, 4), QTime(9, 15), Qt::UTC);
        note.endedAt = note.startedAt.addSecs(36000);
        note.duration = 36000;
        QList<TranscriptSegment> segments;
        segments.reserve(count);
        for (qsizetype index = 0; index < count; ++index)
            segments << TranscriptSegment::make(index % 2 ? Speaker::You : Speaker::Others, double(index) * 0.1,
                                                u"and then we moved on to item %1 of the list"_s.arg(index % 97));
        note.transcript = std::move(segments);
        const QByteArray bytes = note.encodedFile();
        fileBytes = bytes.size();
        if (!writeFileAtomically(root + u'/' + note.id + u"/note.json"_s, bytes).ok()) {
            state.SkipWithError("cannot write the note");
            return;
        }
    }
    test::FakeSyncEngine sync;
    Defaults defaults(folder.filePath(u"defaults.json"_s));
    double peakMegabytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        malloc_trim(0);  // what an earlier round freed goes back, so a reused heap does not hide the peak
        if (!bench::resetPeak()) {
            state.SkipWithError("the kernel does not let the peak be reset");
            return;
        }
        const long before = bench::statusKilobytes("VmRSS:");
        state.ResumeTiming();
        {
            MeetingStore store({sync, defaults, nullptr, nullptr, {}, {}, {}}, root);
            state.PauseTiming();
            if (store.records().size() != 1 || store.records().first().transcript->size() != count) {
                state.SkipWithError("the note was not read");
                return;
            }
            peakMegabytes =
                std::max(peakMegabytes, static_cast<double>(bench::statusKilobytes("VmHWM:") - before) * 1024 / 1e6);
        }
        state.ResumeTiming();
    }
    state.counters["peak_added_MB"] = peakMegabytes;
    state.counters["file_MB"] = static_cast<double>(fileBytes) / 1e6;
}
BENCHMARK(openLongNote)->Unit(benchmark::kMillisecond)->Iterations(smoke ? 1 : 3);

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
