// Sixty seconds of a 1920 × 1080 display recorded on an X server of its own, showing scrolling text and a
// moving block, with a tone on the sound server's default output (scripts/bench starts one). Reports the
// CPU share over all threads of the process, the size per minute and the share of pictures kept.
// Then half a minute of the same display with the controls pill left out of it over the bare desktop,
// whose background is a wallpaper named by its pixmap or the root's own background: the CPU share of
// each, and how many times the background beneath the pill was read.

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

#include <X11/Xatom.h>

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

// The desktop as the pill sees it: a wallpaper of upright stripes set as the root's background, its pixmap
// named by _XROOTPMAP_ID or not, and a window of ours the size of the controls pill at the bottom of the
// screen, over nothing but that background.
class PillOverDesktop {
public:
    explicit PillOverDesktop(bool namesPixmap) : m_display(XOpenDisplay(nullptr))
    {
        if (!m_display)
            return;
        const Window root = DefaultRootWindow(m_display);
        m_wallpaper = XCreatePixmap(m_display, root, 1920, 1080, unsigned(DefaultDepth(m_display, 0)));
        const GC gc = XCreateGC(m_display, m_wallpaper, 0, nullptr);
        for (int x = 0; x < 1920; x += 80) {
            XSetForeground(m_display, gc, x / 80 % 2 == 0 ? 0x209090 : 0xe08020);
            XFillRectangle(m_display, m_wallpaper, gc, x, 0, 80, 1080);
        }
        XFreeGC(m_display, gc);
        XSetWindowBackgroundPixmap(m_display, root, m_wallpaper);
        XClearWindow(m_display, root);
        if (namesPixmap)
            XChangeProperty(m_display, root, XInternAtom(m_display, "_XROOTPMAP_ID", False), XA_PIXMAP, 32,
                            PropModeReplace, reinterpret_cast<const unsigned char*>(&m_wallpaper), 1);
        XSetWindowAttributes attributes{};
        attributes.background_pixel = 0x303030;
        attributes.override_redirect = True;
        m_pill = XCreateWindow(m_display, root, 760, 940, 400, 56, 0, CopyFromParent, InputOutput, CopyFromParent,
                               CWBackPixel | CWOverrideRedirect, &attributes);
        XMapRaised(m_display, m_pill);
        XSync(m_display, False);
    }
    ~PillOverDesktop()
    {
        if (!m_display)
            return;
        XDestroyWindow(m_display, m_pill);
        XFreePixmap(m_display, m_wallpaper);
        XCloseDisplay(m_display);
    }
    PillOverDesktop(const PillOverDesktop&) = delete;
    PillOverDesktop& operator=(const PillOverDesktop&) = delete;

    [[nodiscard]] bool ready() const { return m_display != nullptr; }
    [[nodiscard]] std::uint64_t pill() const { return m_pill; }

private:
    Display* m_display;
    Pixmap m_wallpaper = 0;
    Window m_pill = 0;
};

void recordOverTheDesktop(benchmark::State& state)
{
    const bool namesPixmap = state.range(0) == 1;
    const int length = qEnvironmentVariableIsSet("CORVANE_BENCH_SMOKE") ? 3 : 30;
    for (auto _ : state) {
        OwnXServer server;
        MovingScene scene(540);  // the top half moves; the pill sits on the bare desktop of the bottom half
        PillOverDesktop desktop(namesPixmap);
        if (!desktop.ready()) {
            state.SkipWithError("no X server");
            return;
        }
        QTemporaryDir folder;
        PulseAudioSystem audio;
        RecordingScreens screens;
        screens.displays = [] { return QList<RecordingDisplay>{{1, QRect(0, 0, 1920, 1080), 1.0}}; };
        screens.ownWindowsExcept = [pill = desktop.pill()](const QList<std::uint32_t>&) {
            return QList<std::uint64_t>{pill};
        };
        ScreenRecorder recorder(audio, screens);
        RecordingOptions options;
        options.source = DisplaySource{1};
        options.showsCursor = true;
        options.maxShortSide = 1080;

        const double cpuBefore = processCpuSeconds();
        const double serverBefore = server.cpuSeconds();
        QElapsedTimer wall;
        wall.start();
        const auto started = finished(recorder.start(options));
        if (!started) {
            state.SkipWithError(started.error().detail.toStdString().c_str());
            return;
        }
        while (wall.elapsed() < length * 1000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            QThread::msleep(10);
        }
        const auto stopped = finished(recorder.stop(folder.filePath(u"movie.mp4"_s)));
        const double elapsed = double(wall.elapsed()) / 1000.0;
        const double cpu = processCpuSeconds() - cpuBefore;
        const double serverCpu = server.cpuSeconds() - serverBefore;
        if (!stopped) {
            state.SkipWithError(stopped.error().detail.toStdString().c_str());
            return;
        }
        state.counters["core_percent"] = 100.0 * cpu / elapsed;
        state.counters["x_server_core_percent"] = 100.0 * serverCpu / elapsed;
        state.counters["background_reads"] = recorder.backgroundReads();
        state.counters["frames_kept_percent"] =
            100.0 * double(recorder.framesWritten()) / (elapsed * ScreenRecorder::framesPerSecond);
    }
}

BENCHMARK(recordOverTheDesktop)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("wallpaperPixmap")
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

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
