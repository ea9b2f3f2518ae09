// One screen screenshot at 1920 × 1080, from the request to the written file, and apart its three
// steps: the grab (with our own windows painted out), the PNG encoding and the write. p50 and p95
// of each. The program starts its own Xvfb of that size and paints a busy desktop on its root, since
// a black screen would make the encoding look free.
#include "capture/CaptureController.h"
#include "capture/ScreenCapture.h"
#include "foundation/Clock.h"
#include "foundation/Defaults.h"
#include "platform/linux/X11ScreenSource.h"
#include "ui/RasterThreads.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImageWriter>
#include <QMimeData>
#include <QPainter>
#include <QTemporaryDir>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace corvane;
using namespace Qt::StringLiterals;

namespace {

// Members are built in the order written and dropped in reverse: the settings and the library lie
// in folder, and source is passed to capture and controller. So folder stays first and goes last.
struct Desk {
    QTemporaryDir folder;
    Defaults defaults{folder.filePath(u"defaults.json"_s)};
    X11ScreenSource source;
    ScreenCapture capture{source};
    CaptureController controller{{defaults, Clock::system(), source, folder.filePath(u"library"_s), [] {},
                                  [](QMimeData* data) { delete data; }, {}}};
    Desk() { controller.setCopiesToClipboard(false); }
};

// The value at `fraction` of the ordered values (nearest rank).
double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    // With the 20 repetitions below, p95 takes lround(0.95 * 19) = lround(18.05) = 18, the second
    // slowest, and p50 takes lround(9.5) = 10, the eleventh in order.
    const auto rank = std::size_t(std::lround(fraction * double(values.size() - 1)));
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(rank), values.end());
    return values[rank];
}

// Made and dropped inside the application's lifetime, while the server still runs.
std::unique_ptr<Desk> shared;

Desk& desk()
{
    return *shared;
}

double msSince(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// A failed grab comes back as a null image, whose 0 × 0 size grab() turns into an error.
QImage screenImage()
{
    const CaptureResult<QImage> shot = desk().capture.displayImage(desk().source.displays().first().id, std::nullopt);
    return std::holds_alternative<QImage>(shot) ? std::get<QImage>(shot) : QImage();
}

// Encodes into memory, so the disk has no part in encodePNG, and writeFile has its bytes ready
// before its timer starts.
QByteArray png(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "png").write(image);
    return bytes;
}

void captureScreenToFile(benchmark::State& state)
{
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        // waitFor runs an event loop until the coroutine has finished, so steps that resume
        // through events count in the figure.
        QCoro::waitFor(desk().controller.screen());
        state.SetIterationTime(msSince(timer) / 1000.0);
    }
}

void grab(benchmark::State& state)
{
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const QImage image = screenImage();
        state.SetIterationTime(msSince(timer) / 1000.0);
        if (image.size() != QSize(1920, 1080))
            state.SkipWithError("the grab gave no full-screen image");
    }
}

void encodePNG(benchmark::State& state)
{
    // Grabbed before the timer starts; each repetition calls this function anew and so encodes a
    // fresh grab.
    const QImage image = screenImage();
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const QByteArray bytes = png(image);
        state.SetIterationTime(msSince(timer) / 1000.0);
        state.counters["png_MB"] = double(bytes.size()) / 1e6;
    }
}

void writeFile(benchmark::State& state)
{
    const QByteArray bytes = png(screenImage());
    QTemporaryDir folder;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const std::optional<QString> path = CaptureController::writeNewFile(
            folder.path(), u"Screenshot"_s, u"png"_s, QDateTime::currentDateTime(), bytes);
        state.SetIterationTime(msSince(timer) / 1000.0);
        if (!path)
            state.SkipWithError("the write failed");
    }
}

// One iteration per repetition makes each repetition's figure a single sample; with more it would
// be their mean, and the percentiles would smooth over the slow ones.
void percentiles(benchmark::internal::Benchmark* benchmark)
{
    benchmark->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->Repetitions(20)
        ->ComputeStatistics("p50", [](const std::vector<double>& values) { return percentile(values, 0.50); })
        ->ComputeStatistics("p95", [](const std::vector<double>& values) { return percentile(values, 0.95); })
        ->ReportAggregatesOnly(true);
}
BENCHMARK(captureScreenToFile)->Apply(percentiles);
BENCHMARK(grab)->Apply(percentiles);
BENCHMARK(encodePNG)->Apply(percentiles);
BENCHMARK(writeFile)->Apply(percentiles);

pid_t server = 0;

// The child becomes Xvfb, which picks a free display number and writes it to the pipe once it is
// ready; the parent waits for that line, so no client connects too early.
bool startServer()
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    server = fork();
    if (server == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        // Reached only when the exec fails; unlike exit, _exit runs none of the handlers and
        // flushes none of the buffers copied from the parent.
        _exit(127);
    }
    // The parent's own write end must go, or the read below would wait for ever when Xvfb dies
    // without giving a number.
    close(fds[1]);
    std::string number;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    if (number.empty())
        return false;
    // The number 99 becomes ":99". QApplication and XOpenDisplay(nullptr) both read it, so it is
    // set before either.
    setenv("DISPLAY", (":" + number).c_str(), 1);
    return true;
}

// Paints a window-filled desktop straight onto the root: gradients, panels and lines of text.
void paintDesktop()
{
    QImage image(1920, 1080, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient background(0, 0, 1920, 1080);
    background.setColorAt(0, QColor(40, 70, 120));
    background.setColorAt(1, QColor(160, 90, 60));
    painter.fillRect(image.rect(), background);
    for (int i = 0; i < 6; ++i) {
        // Each window overlaps the one before; the last starts at (780, 510), so its lowest 30
        // rows fall below the screen.
        const QRect window(80 + i * 140, 60 + i * 90, 900, 600);
        painter.fillRect(window, QColor(245 - i * 10, 245, 250));
        painter.fillRect(window.adjusted(0, 0, 0, -570), QColor(210, 210, 215));
        painter.setPen(Qt::black);
        for (int line = 0; line < 24; ++line)
            painter.drawText(window.left() + 16, window.top() + 52 + line * 22,
                             u"Line %1 of a document in window %2: the quick brown fox jumps over the lazy dog"_s
                                 .arg(line)
                                 .arg(i));
    }
    painter.end();
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return;
    // The XImage points at the QImage's own pixels; 24-bit depth in 32-bit units matches
    // Format_RGB32, at 1920 * 4 = 7680 bytes a line.
    XImage* x = XCreateImage(display, DefaultVisual(display, 0), 24, ZPixmap, 0,
                             reinterpret_cast<char*>(image.bits()), 1920, 1080, 32, int(image.bytesPerLine()));
    XPutImage(display, DefaultRootWindow(display), DefaultGC(display, 0), x, 0, 0, 0, 0, 1920, 1080);
    XSync(display, False);
    // XDestroyImage would free the data too, but those pixels belong to the QImage.
    x->data = nullptr;
    XDestroyImage(x);
    XCloseDisplay(display);
}

}  // namespace

int main(int argc, char** argv)
{
    if (!startServer()) {
        fprintf(stderr, "could not start Xvfb\n");
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    {
        // Comes after DISPLAY and the platform are set, since it reads both. The enclosing block
        // ends it before the server is killed, so its connection closes while the server still
        // answers.
        QApplication application(argc, argv);
        corvane::keepRasterFillsOnOneThread();  // as the application does
        paintDesktop();
        shared = std::make_unique<Desk>();
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        shared.reset();
    }
    kill(server, SIGTERM);
    // Reaps the child, so Xvfb has ended before the program returns.
    waitpid(server, nullptr, 0);
    return 0;
}
