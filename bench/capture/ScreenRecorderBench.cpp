// Sixty seconds of a 1920 × 1080 display recorded on an X server of its own, showing scrolling text and a
// moving block, with a tone on the sound server's default output (scripts/bench starts one). Reports the
// CPU share over all threads of the process, the size per minute and the share of pictures kept.

#include "capture/ScreenRecorder.h"
#include "platform/linux/PulseAudioSystem.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <optional>

// Last: Xlib's macros must not meet the headers above.
#include "support/OwnXServer.h"

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

using bench::MovingScene;
using bench::OwnXServer;

// A smoke run (scripts/bench --smoke) only checks that the program runs: a few seconds will do.
const int seconds = qEnvironmentVariableIsSet("CORVANE_BENCH_SMOKE") ? 3 : 60;

template <typename T>
QCoro::Task<std::optional<T>> optionalOf(QCoro::Task<T> task)
{
    co_return std::optional<T>(co_await std::move(task));
}

// Runs a recorder call to its end in a nested event loop.
template <typename T>
T finished(QCoro::Task<T> task)
{
    return std::move(*QCoro::waitFor(optionalOf(std::move(task))));
}

double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void recordOneMinute(benchmark::State& state)
{
    for (auto _ : state) {
        OwnXServer server;
        MovingScene scene;
        QTemporaryDir folder;
        PulseAudioSystem audio;
        // A 440 Hz tone on the default output for the whole recording.
        const QString toneFile = folder.filePath(u"tone.wav"_s);
        QProcess::execute(u"sox"_s, {u"-n"_s, u"-r"_s, u"48000"_s, u"-c"_s, u"2"_s, u"-b"_s, u"16"_s, toneFile,
                                     u"synth"_s, QString::number(seconds + 5), u"sine"_s, u"440"_s, u"vol"_s,
                                     u"0.3"_s});
        QProcess tone;
        tone.start(u"paplay"_s, {toneFile});
        QThread::msleep(500);

        RecordingScreens screens;
        screens.displays = [] { return QList<RecordingDisplay>{{1, QRect(0, 0, 1920, 1080), 1.0}}; };
        ScreenRecorder recorder(audio, screens);
        RecordingOptions options;
        options.source = DisplaySource{1};
        options.systemAudio = audio.isReachable();
        options.showsCursor = true;
        options.maxShortSide = 1080;

        const double cpuBefore = processCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        const auto started = finished(recorder.start(options));
        if (!started) {
            state.SkipWithError(started.error().detail.toStdString().c_str());
            return;
        }
        while (wall.elapsed() < seconds * 1000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            QThread::msleep(10);
        }
        const QString movie = folder.filePath(u"movie.mp4"_s);
        const auto stopped = finished(recorder.stop(movie));
        const double elapsed = double(wall.elapsed()) / 1000.0;
        const double cpu = processCpuSeconds() - cpuBefore;
        tone.kill();
        tone.waitForFinished();
        if (!stopped) {
            state.SkipWithError(stopped.error().detail.toStdString().c_str());
            return;
        }
        state.counters["core_percent"] = 100.0 * cpu / elapsed;
        state.counters["MB_per_minute"] = double(QFileInfo(movie).size()) / 1e6 / (elapsed / 60.0);
        state.counters["frames_kept_percent"] =
            100.0 * double(recorder.framesWritten()) / (elapsed * ScreenRecorder::framesPerSecond);
    }
}

BENCHMARK(recordOneMinute)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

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
