// The application as a user starts it, on the X display, signed out, in an empty home folder, left
// alone for 15 seconds: its resident memory then, split into what is backed by files (the program
// and its libraries) and what it allocated itself.

#include "support/ProcessMemory.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

using namespace Qt::StringLiterals;

namespace {

// A smoke run (scripts/bench --smoke) only checks that the program runs.
const int idleSeconds = qEnvironmentVariableIsSet("CORVANE_BENCH_SMOKE") ? 3 : 15;

// A field of the process's status in megabytes; below zero when the process is gone.
double statusMegabytes(qint64 pid, const char* field)
{
    return static_cast<double>(corvane::bench::statusKilobytes(field, QString::number(pid))) * 1024 / 1e6;
}

void idleSignedOut(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir home;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"HOME"_s, home.path());
        environment.insert(u"XDG_CONFIG_HOME"_s, home.filePath(u"config"_s));
        environment.insert(u"XDG_DATA_HOME"_s, home.filePath(u"data"_s));
        environment.insert(u"XDG_CACHE_HOME"_s, home.filePath(u"cache"_s));
        environment.insert(u"XDG_STATE_HOME"_s, home.filePath(u"state"_s));
        // Nothing answers there: signed out, the application has no reason to call it.
        environment.insert(u"CORVANE_BACKEND_URL"_s, u"http://127.0.0.1:9"_s);
        environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        QProcess application;
        application.setProcessEnvironment(environment);
        application.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        application.start(QStringLiteral(CORVANE_APP_PATH), {});
        if (!application.waitForStarted()) {
            state.SkipWithError("the application did not start");
            return;
        }
        state.ResumeTiming();
        QThread::sleep(idleSeconds);
        state.PauseTiming();
        const qint64 pid = application.processId();
        const double resident = statusMegabytes(pid, "VmRSS:");
        const double files = statusMegabytes(pid, "RssFile:");
        const double own = statusMegabytes(pid, "RssAnon:");
        application.terminate();
        if (!application.waitForFinished(10000))
            application.kill();
        if (resident < 0) {
            state.SkipWithError("the application ended on its own");
            return;
        }
        state.counters["resident_MB"] = resident;
        state.counters["file_backed_MB"] = files;
        state.counters["allocated_MB"] = own;
        state.ResumeTiming();
    }
}

BENCHMARK(idleSignedOut)->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
