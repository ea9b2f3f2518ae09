// The listening pill's redraw while the user speaks: the waveform every display frame, the elapsed
// time once a second, the level changing as the microphone reports it. The figure is the process's
// CPU time over the wall time, as a share of one core; the hidden pill's share is the baseline.
#include "invocation/ListeningModel.h"
#include "invocation/ListeningPanel.h"
#include "invocation/PillViews.h"

#include "foundation/Defaults.h"
#include "support/CoreShare.h"
#include "ui/RasterThreads.h"

#include <QApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cmath>

using namespace corvane;
using namespace Qt::StringLiterals;

namespace {

// A smoke run (scripts/bench --smoke) only checks that the program runs.
const double measuredSeconds = qEnvironmentVariableIsSet("CORVANE_BENCH_SMOKE") ? 0.5 : 5.0;

// Runs the event loop for `seconds` with the microphone's level reports coming in; returns the share
// of one core the process used, in percent.
double coreShare(ListeningModel& model, double seconds)
{
    QTimer levels;
    int report = 0;
    QObject::connect(&levels, &QTimer::timeout, [&] {
        model.setLevel(static_cast<float>(0.5 + 0.4 * std::sin(report++ * 0.7)));
    });
    levels.start(33);  // the capture reports about 30 levels a second
    return bench::coreShareOfEventLoop(seconds);
}

void pill(benchmark::State& state, PillState pillState, bool shown)
{
    QTemporaryDir folder;
    Defaults defaults(folder.filePath(u"defaults.json"_s));
    ListeningModel model;
    ListeningPanel panel(model, defaults);
    model.setState(pillState);
    model.setStartedAt(QDateTime::currentDateTimeUtc());
    model.setMicActive(true);
    if (shown)
        panel.present();
    else
        panel.orderOut();
    // The figure is the steady redraw: the pill's entrance is over before the clock starts.
    QEventLoop entrance;
    QObject::connect(panel.pillView(), &PillView::settled, &entrance, &QEventLoop::quit);
    QTimer::singleShot(2000, &entrance, &QEventLoop::quit);
    if (panel.pillView()->isTransitioning())
        entrance.exec();
    QCoreApplication::processEvents();
    for (auto _ : state)
        state.counters["core_percent"] = coreShare(model, measuredSeconds);
}

void listeningShown(benchmark::State& state) { pill(state, PillState::listening(true), true); }
void processingShown(benchmark::State& state) { pill(state, PillState::processing(), true); }
void listeningHidden(benchmark::State& state) { pill(state, PillState::listening(true), false); }

BENCHMARK(listeningShown)->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond)->ReportAggregatesOnly(true);
BENCHMARK(processingShown)->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond)->ReportAggregatesOnly(true);
BENCHMARK(listeningHidden)->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    corvane::keepRasterFillsOnOneThread();  // as the application does
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
