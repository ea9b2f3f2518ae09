// The live notes panel over a fake note on the offscreen platform: its share of one core while a note
// records (levels changing 30 times a second) or sits paused, the cost of a growing transcript, of a
// keystroke while it grows, of showing the panel and of opening a long transcript.
#include "notetaker/FakeLiveNote.h"

#include "foundation/Defaults.h"
#include "notetaker/panels/NotesPanel.h"
#include "notetaker/panels/NotesView.h"
#include "notetaker/panels/TranscriptView.h"
#include "support/CoreShare.h"
#include "ui/RasterThreads.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cmath>

using namespace corvane;
using namespace Qt::StringLiterals;
using State = LiveNoteControl::State;

namespace {

// How long one call of coreShareOfEventLoop measures. At 5 s the 200 ms timer of transcriptGrowing
// fires about 25 times and adds two segments. At the 0.5 s of a smoke run it fires about twice, so
// no segment is added and segment_ms stays 0.
const double measuredSeconds = qEnvironmentVariableIsSet("CORVANE_BENCH_SMOKE") ? 0.5 : 5.0;

// Takes the second field of statm, the resident pages, and counts 4096 bytes to a page: 25,600
// pages give 100. The unit is 1024 * 1024 bytes. A file that cannot be opened or has too few
// fields gives 0, so a difference of two failed readings is 0 as well.
double residentMegabytes()
{
    QFile status(u"/proc/self/statm"_s);
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = status.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * 4096 / (1024.0 * 1024.0) : 0;
}

// Speakers alternate and starts lie 3 s apart, so the last of 2,000 starts at 5,997 s. The growing
// benchmarks go on from there by adding 2 s to the last start, which keeps the list in time order.
QList<TranscriptSegment> segments(int count)
{
    QList<TranscriptSegment> result;
    result.reserve(count);
    for (int i = 0; i < count; ++i) {
        result << TranscriptSegment::make(i % 2 ? Speaker::Others : Speaker::You, i * 3.0,
                                          u"Segment %1: and so we went through the numbers again, line by line."_s.arg(i));
    }
    return result;
}

// The order of the members matters: defaults needs the folder's path, and destruction runs
// backwards, so the panel goes before the note and the defaults it was made with, and the folder
// goes last.
struct Panel {
    QTemporaryDir folder;
    Defaults defaults{folder.filePath(u"defaults.json"_s)};
    test::FakeLiveNote note;
    std::unique_ptr<NotesPanel> panel;

    Panel()
    {
        note.setStartedAt(QDateTime::currentDateTimeUtc());
        note.m_recorded = 600;
        panel = std::make_unique<NotesPanel>(note, defaults);
    }
    // Waits for the window to be exposed and then drains the events, so that the first layout and
    // painting fall before the measurement a caller starts next.
    void show()
    {
        panel->refreshSize();
        panel->orderFront();
        (void)QTest::qWaitForWindowExposed(panel.get());
        QCoreApplication::processEvents();
    }
};

void recordingExpanded(benchmark::State& state)
{
    Panel p;
    p.note.setState(State::Recording);
    p.show();
    QTimer levels;
    int report = 0;
    // Both levels are computed from the same report, which moves on only after the second. The
    // microphone swings between 0.1 and 0.9 and the system audio between 0.1 and 0.7, at different
    // rates, so the two meters do not move in step.
    QObject::connect(&levels, &QTimer::timeout, [&] {
        p.note.setMicLevel(static_cast<float>(0.5 + 0.4 * std::sin(report * 0.7)));
        p.note.setSystemAudioLevel(static_cast<float>(0.4 + 0.3 * std::cos(report++ * 0.5)));
    });
    levels.start(33);
    for (auto _ : state)
        state.counters["core_percent"] = bench::coreShareOfEventLoop(measuredSeconds);
}

// No timer feeds the note here, so the figure is what the panel itself does while nothing changes.
// The state is set before showing, which keeps the collapse out of the measure.
void pausedCollapsed(benchmark::State& state)
{
    Panel p;
    p.note.setState(State::Paused);
    p.note.setPanelExpanded(false);
    p.show();
    for (auto _ : state)
        state.counters["core_percent"] = bench::coreShareOfEventLoop(measuredSeconds);
}

// A partial every 200 ms and a finished segment every 2 s on top of 2,000 segments.
void transcriptGrowing(benchmark::State& state)
{
    Panel p;
    p.note.setState(State::Recording);
    QList<TranscriptSegment> transcript = segments(2000);
    p.note.setTranscript(transcript);
    p.note.setSelectedTab(LiveTab::Transcript);
    p.show();
    // Growing, not being built: the rows of the 2,000 are all there before the measure.
    (void)QTest::qWaitFor([&] { return p.panel->view()->transcriptView()->isComplete(); }, 60000);
    double slowestSegment = 0;
    QTimer partials;
    int tick = 0;
    QObject::connect(&partials, &QTimer::timeout, [&] {
        ++tick;
        if (tick % 10 == 0) {
            transcript << TranscriptSegment::make(Speaker::Others, transcript.last().start + 2, u"a new segment"_s);
            QElapsedTimer timer;
            timer.start();
            p.note.setPartials({});
            p.note.setTranscript(transcript);
            // Delivers what the two setters posted while the timer still runs; otherwise that work
            // would fall into a later turn of the event loop and be missing from the figure.
            QCoreApplication::sendPostedEvents();
            // Keeps the worst segment rather than a mean, in milliseconds.
            slowestSegment = std::max(slowestSegment, timer.nsecsElapsed() / 1e6);
        } else {
            p.note.setPartials({{Speaker::Others, u"and then the next thing %1"_s.arg(tick)}});
        }
    });
    partials.start(200);
    for (auto _ : state) {
        state.counters["core_percent"] = bench::coreShareOfEventLoop(measuredSeconds);
        state.counters["segment_ms"] = slowestSegment;
    }
}

// The new segment is handed over before the timer starts, but events it left posted are delivered
// inside the timed part, so the key pays for them as it would in use. The 50 iterations take the
// transcript from 2,000 to 2,050 segments.
void keystrokeWhileGrowing(benchmark::State& state)
{
    Panel p;
    p.note.setState(State::Recording);
    QList<TranscriptSegment> transcript = segments(2000);
    p.note.setTranscript(transcript);
    p.show();
    QPlainTextEdit* editor = p.panel->view()->thoughtsEditor();
    for (auto _ : state) {
        transcript << TranscriptSegment::make(Speaker::You, transcript.last().start + 2, u"more"_s);
        p.note.setTranscript(transcript);
        QElapsedTimer timer;
        timer.start();
        QTest::keyClick(editor, Qt::Key_A);
        QCoreApplication::sendPostedEvents();
        // repaint() paints at once, where update() would only ask for it and leave the painting
        // outside the time.
        p.panel->repaint();
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
    }
}

void firstShow(benchmark::State& state)
{
    for (auto _ : state) {
        Panel p;
        p.note.setState(State::Recording);
        QElapsedTimer timer;
        timer.start();
        // The timed panel is a second one over the same note and defaults; the one that Panel's
        // constructor built is never shown here. Building, sizing and painting all count,
        // destruction does not.
        auto made = std::make_unique<NotesPanel>(p.note, p.defaults);
        made->refreshSize();
        made->orderFront();
        made->repaint();
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
    }
}

void laterShow(benchmark::State& state)
{
    Panel p;
    p.note.setState(State::Recording);
    p.show();
    for (auto _ : state) {
        // Hidden before the timer starts, so only the way back onto the screen is counted.
        p.panel->orderOut();
        QElapsedTimer timer;
        timer.start();
        p.panel->refreshSize();
        p.panel->orderFront();
        p.panel->repaint();
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
    }
}

void openTranscriptTab(benchmark::State& state)
{
    for (auto _ : state) {
        Panel p;
        p.note.setState(State::Recording);
        p.show();
        const QList<TranscriptSegment> transcript = segments(2500);
        // Read after the segments were made, so their own memory is not part of added_MB.
        const double before = residentMegabytes();
        QElapsedTimer timer;
        timer.start();
        p.note.setTranscript(transcript);
        p.note.setSelectedTab(LiveTab::Transcript);
        p.panel->repaint();
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        state.counters["added_MB"] = residentMegabytes() - before;
        // The earlier rows come in slices afterwards, off the opening: their total, for the record.
        (void)QTest::qWaitFor([&] { return p.panel->view()->transcriptView()->isComplete(); }, 60000);
        // The timer was not restarted, so this runs from the opening and includes the iteration
        // time set above.
        state.counters["complete_ms"] = timer.nsecsElapsed() / 1e6;
        state.counters["complete_added_MB"] = residentMegabytes() - before;
    }
}

// One iteration already lasts measuredSeconds, hence the fixed count. The figure to read is
// core_percent; the row's own time is just the length of the measurement.
BENCHMARK(recordingExpanded)->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond)->ReportAggregatesOnly(true);
BENCHMARK(pausedCollapsed)->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond)->ReportAggregatesOnly(true);
BENCHMARK(transcriptGrowing)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(keystrokeWhileGrowing)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);
BENCHMARK(firstShow)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(laterShow)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(openTranscriptTab)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    // Has to come before QApplication, which picks its platform when it is constructed. A platform
    // set by the caller is kept.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    corvane::keepRasterFillsOnOneThread();  // as the application does
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
