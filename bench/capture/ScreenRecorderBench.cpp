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
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <thread>

// Last: Xlib's macros must not meet the headers above.
#include <X11/Xlib.h>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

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

// An X server of its own at 1920 × 1080; DISPLAY points at it while it lives.
class OwnXServer {
public:
    OwnXServer()
    {
        m_previous = qgetenv("DISPLAY");
        int pipe[2] = {};
        if (::pipe(pipe) != 0)
            return;
        m_server.setProgram(u"Xvfb"_s);
        m_server.setArguments({u"-displayfd"_s, QString::number(pipe[1]), u"-screen"_s, u"0"_s, u"1920x1080x24"_s,
                               u"-nolisten"_s, u"tcp"_s});
        m_server.setChildProcessModifier([fd = pipe[1]] { fcntl(fd, F_SETFD, 0); });
        m_server.start();
        ::close(pipe[1]);
        char number[16] = {};
        const ssize_t length = ::read(pipe[0], number, sizeof number - 1);
        ::close(pipe[0]);
        if (length > 0)
            qputenv("DISPLAY", ":" + QByteArray(number, int(length)).trimmed());
    }
    ~OwnXServer()
    {
        qputenv("DISPLAY", m_previous);
        m_server.terminate();
        m_server.waitForFinished();
    }

private:
    QByteArray m_previous;
    QProcess m_server;
};

// Draws scrolling lines of text and a moving block, 30 times a second, on its own connection.
class MovingScene {
public:
    MovingScene()
        : m_thread([this] { run(); })
    {
    }
    ~MovingScene()
    {
        m_stopping = true;
        m_thread.join();
    }

private:
    void run()
    {
        Display* display = XOpenDisplay(nullptr);
        if (!display)
            return;
        const int screen = DefaultScreen(display);
        const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1920, 1080, 0,
                                                  BlackPixel(display, screen), WhitePixel(display, screen));
        XMapRaised(display, window);
        const GC gc = XCreateGC(display, window, 0, nullptr);
        for (int frame = 0; !m_stopping; ++frame) {
            XSetForeground(display, gc, WhitePixel(display, screen));
            XFillRectangle(display, window, gc, 0, 0, 1920, 1080);
            XSetForeground(display, gc, BlackPixel(display, screen));
            for (int line = 0; line < 60; ++line) {
                const QByteArray text = "Line " + QByteArray::number(line + frame / 3) +
                                        ": the quick brown fox jumps over the lazy dog, again and again and again.";
                XDrawString(display, window, gc, 40, 20 + line * 18 - (frame % 3) * 6, text.constData(), text.size());
            }
            XSetForeground(display, gc, 0x2060c0);
            XFillRectangle(display, window, gc, (frame * 8) % 1720, 400 + (frame * 3) % 400, 200, 200);
            XSync(display, False);
            std::this_thread::sleep_for(std::chrono::milliseconds(33));
        }
        XFreeGC(display, gc);
        XCloseDisplay(display);
    }

    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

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
