// An intro card whose demo pill animates (the dictation demo's waveform), shown on a page for a few
// seconds. The figure is the process's CPU time over the wall time, as a share of one core; the same
// card with a still demo (the task demo) is the baseline.

#include "ui/DemoVignettes.h"
#include "ui/IntroCard.h"

#include "support/CoreShare.h"
#include "ui/RasterThreads.h"

#include <QApplication>
#include <QPalette>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <memory>

using namespace corvane;
using namespace Qt::StringLiterals;

namespace {

// A smoke run (scripts/bench --smoke) only checks that the program runs.
const double measuredSeconds = qEnvironmentVariableIsSet("CORVANE_BENCH_SMOKE") ? 0.5 : 5.0;

template <typename Demo>
void introCard(benchmark::State& state)
{
    // The page: an opaque dark surface, as the window's content area is, with the card at its top.
    auto page = std::make_unique<QWidget>();
    page->setAutoFillBackground(true);
    QPalette colours = page->palette();
    colours.setColor(QPalette::Window, QColor(0x1e, 0x1e, 0x20));
    page->setPalette(colours);
    auto* column = new QVBoxLayout(page.get());
    column->addWidget(new IntroCard(u"Dictate anywhere"_s, new Demo(),
                                    introMessage(u"Hold the shortcut, speak, and let go: the text lands where you type."_s)));
    column->addStretch(1);
    page->resize(1000, 700);
    page->show();
    for (int round = 0; round < 5; ++round)
        QCoreApplication::processEvents();
    for (auto _ : state)
        state.counters["core_percent"] = bench::coreShareOfEventLoop(measuredSeconds);
}

BENCHMARK_TEMPLATE(introCard, DictationDemo)->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond)->ReportAggregatesOnly(true);
BENCHMARK_TEMPLATE(introCard, TaskDemo)->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond)->ReportAggregatesOnly(true);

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
