// The recording controller with real recorders: the stop of a long 1080p recording with two pauses up to
// its saved file and through its compression (and how long the main thread stalls meanwhile), the memory
// the process keeps after a recording, the CPU share of the devices kept open while a recording is set
// up, and the window list of a crowded desktop.
// The X servers are its own; the sound server is the one scripts/bench starts.

#include "capture/CameraBackend.h"
#include "capture/CameraBubble.h"
#include "capture/CameraBubblePanel.h"
#include "capture/NoScreenRecorder.h"
#include "capture/ScreenRecorder.h"
#include "capture/VideoCompressor.h"
#include "foundation/Defaults.h"
#include "platform/ScreenSource.h"
#include "platform/linux/PulseAudioSystem.h"
#include "platform/linux/PulsePermissions.h"
#include "audio/MicCapture.h"
#include "recording/DesktopRecorders.h"
#include "recording/RecordingController.h"
#include "recording/panels/RecordingToolbar.h"
#include "recording/panels/RecordingWindows.h"
#include "support/ProcessMemory.h"
#include "support/StallMeter.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <limits>
#include <optional>

// Last: Xlib's macros must not meet the headers above.
#include "support/OwnXServer.h"
#include "ui/RasterThreads.h"

#include <X11/Xatom.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace corvane {
namespace {

using bench::MovingScene;
using bench::OwnXServer;
using bench::runFor;
using bench::StallMeter;

const bool smoke = qEnvironmentVariableIsSet("CORVANE_BENCH_SMOKE");

double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

template <typename Condition>
bool runUntil(Condition condition, std::chrono::milliseconds limit)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > limit.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(500);
    }
    return true;
}

// One 1920 × 1080 display, and the windows the X server of this run lists.
class BenchScreen final : public ScreenSource {
public:
    explicit BenchScreen(std::unique_ptr<ScreenSource> x) : m_x(std::move(x)) {}
    bool isAvailable() const override { return true; }
    QList<ScreenDisplay> displays() const override { return {{1, u"Bench"_s, QRect(0, 0, 1920, 1080), 1.0, true}}; }
    QList<ScreenWindow> windows() const override { return m_x ? m_x->windows() : QList<ScreenWindow>(); }
    QPoint pointer() const override { return {}; }
    QImage grabDisplay(std::uint32_t, const QRect&, const QList<std::uint64_t>&) const override { return {}; }
    QImage grabWindow(std::uint32_t, const QSize&) const override { return {}; }
    QImage windowIcon(std::uint32_t id) const override { return m_x ? m_x->windowIcon(id) : QImage(); }
    QHash<std::uint32_t, QImage> windowIcons(const QList<std::uint32_t>& ids) const override
    {
        return m_x ? m_x->windowIcons(ids) : QHash<std::uint32_t, QImage>();
    }

private:
    std::unique_ptr<ScreenSource> m_x;
};

class NoCameras final : public CameraBackend {
public:
    QList<Camera> cameras() const override { return {}; }
    std::optional<Camera> systemDefault() const override { return std::nullopt; }
    Access access(const Camera&) const override { return Access::Granted; }
    std::unique_ptr<CameraDevice> makeDevice() override { return nullptr; }
};

QCoro::Task<QHash<QString, QImage>> noThumbnails(QHash<QString, ThumbnailSource>, double)
{
    co_return {};
}

// A controller over the sound server, the screen given and the recorders of the application.
struct Rig {
    explicit Rig(ScreenSource& screen, std::function<std::unique_ptr<ScreenRecording>()> makeScreen = {})
        : permissions(audio), bubble(cameras),
          controller(RecordingControllerEnvironment{defaults, Clock::system(), screen, audio, permissions, cameras,
                                                    bubble, folder.filePath(u"Recordings"_s),
                                                    makeScreen ? std::move(makeScreen)
                                                               : screenRecorderFactory(audio, screen, Clock::system()),
                                                    voiceRecorderFactory(audio, bubble, Clock::system()), {},
                                                    noThumbnails})
    {
    }

    QTemporaryDir folder;
    Defaults defaults{folder.filePath(u"defaults.json"_s)};
    PulseAudioSystem audio;
    PulsePermissions permissions;
    NoCameras cameras;
    CameraBubble bubble;
    RecordingController controller;
};

// The display the screen recorders of these benchmarks record: the whole of the 1920 × 1080 X server.
RecordingScreens benchDisplay()
{
    RecordingScreens screens;
    screens.displays = [] { return QList<RecordingDisplay>{{1, QRect(0, 0, 1920, 1080), 1.0}}; };
    return screens;
}

// What the coordinator does with a saved movie, on the same thread; false when it failed.
bool compressedInPlace(const QString& path)
{
    std::optional<bool> compressed;
    auto compress = [](QString movie, std::optional<bool>* done) -> QCoro::Task<> {
        const Result<Done> result = co_await VideoCompressor::compress(movie, movie);
        *done = result.ok();
    };
    (void)compress(path, &compressed);
    return runUntil([&] { return compressed.has_value(); }, 600s) && *compressed;
}

void stopToSaved(benchmark::State& state)
{
    const int stretch = smoke ? 1 : 20;  // seconds of each of the three stretches
    for (auto _ : state) {
        OwnXServer server(u"1920x1080x24"_s);
        MovingScene scene;
        BenchScreen screen(nullptr);
        Rig rig(screen, [&rig] { return std::make_unique<ScreenRecorder>(rig.audio, benchDisplay()); });
        RecordingController& controller = rig.controller;
        if (!runUntil([&rig] { return rig.audio.isReachable() && rig.audio.defaultOutput().has_value(); }, 10s)) {
            state.SkipWithError("no sound server");
            return;
        }
        controller.setCountdown(0);
        std::optional<QString> saved;
        qint64 savedAt = 0;
        QElapsedTimer sinceStop;
        std::optional<StallMeter> stalls;
        qint64 stallBeforeSaved = 0;
        controller.setOnSaved([&](const QString& path, const QString&) {
            saved = path;
            savedAt = sinceStop.nsecsElapsed();
            stallBeforeSaved = stalls ? stalls->longest : 0;
        });
        controller.toggle();
        controller.record();
        if (!runUntil([&] { return controller.state().is(RecordingState::Kind::Recording); }, 20s)) {
            state.SkipWithError("the recording did not start");
            return;
        }
        for (int part = 0; part < 3; ++part) {
            runFor(std::chrono::seconds(stretch));
            if (part < 2) {
                controller.pause();
                runFor(500ms);
                controller.resume();
            }
        }
        stalls.emplace();
        sinceStop.start();
        controller.stop();
        if (!runUntil([&] { return saved.has_value() || controller.isIdle(); }, 120s) || !saved) {
            state.SkipWithError("the recording was not saved");
            return;
        }
        if (!compressedInPlace(*saved)) {
            state.SkipWithError("the compression failed");
            return;
        }
        state.SetIterationTime(double(savedAt) / 1e9);
        state.counters["longest_stall_ms"] = double(stalls->longest) / 1e6;
        state.counters["stall_to_saved_ms"] = double(stallBeforeSaved) / 1e6;
        state.counters["MB"] = double(QFileInfo(*saved).size()) / 1e6;
    }
}

// The resident memory the process keeps once a recording of a minute (two seconds in a smoke run) of a
// busy 1080p screen is stopped, saved, compressed as the coordinator does and the toolbar closed, against
// what it held before the toolbar opened.
void recordingMemoryAfterStop(benchmark::State& state)
{
    const auto length = smoke ? 2s : 60s;
    for (auto _ : state) {
        OwnXServer server(u"1920x1080x24"_s);
        MovingScene scene;
        BenchScreen screen(nullptr);
        Rig rig(screen, [&rig] { return std::make_unique<ScreenRecorder>(rig.audio, benchDisplay()); });
        RecordingController& controller = rig.controller;
        RecordingWindows windows(controller, screen, rig.audio);
        controller.setPanels(&windows);
        if (!runUntil([&rig] { return rig.audio.isReachable() && rig.audio.defaultOutput().has_value(); }, 10s)) {
            state.SkipWithError("no sound server");
            return;
        }
        controller.setCountdown(0);
        controller.setMicrophone(true);
        controller.setSystemAudio(true);
        std::optional<QString> saved;
        controller.setOnSaved([&saved](const QString& path, const QString&) { saved = path; });
        runFor(500ms);
        const long before = bench::statusKilobytes("VmRSS:");
        bench::resetPeak();
        controller.toggle();
        controller.record();
        if (!runUntil([&] { return controller.state().is(RecordingState::Kind::Recording); }, 20s)) {
            state.SkipWithError("the recording did not start");
            return;
        }
        runFor(length);
        controller.stop();
        if (!runUntil([&] { return saved.has_value() || controller.isIdle(); }, 120s) || !saved) {
            state.SkipWithError("the recording was not saved");
            return;
        }
        if (!compressedInPlace(*saved)) {
            state.SkipWithError("the compression failed");
            return;
        }
        if (!controller.isIdle())
            controller.close();
        runFor(1s);
        const long after = bench::statusKilobytes("VmRSS:");
        state.counters["before_MB"] = double(before) / 1024;
        state.counters["after_MB"] = double(after) / 1024;
        state.counters["added_MB"] = double(after - before) / 1024;
        state.counters["peak_MB"] = double(bench::statusKilobytes("VmHWM:")) / 1024;
        controller.setPanels(nullptr);
    }
}

// The share of a core the process uses while the toolbar stays open, shown: in screen mode the microphone
// is kept open, in voice-only mode the standby keeps the microphone and the system's sound open.
void configuring(benchmark::State& state)
{
    const bool voiceOnly = state.range(0) == 1;
    const auto length = smoke ? 1s : 10s;
    for (auto _ : state) {
        BenchScreen screen(nullptr);
        Rig rig(screen);
        if (!runUntil([&rig] { return rig.audio.isReachable() && !rig.audio.inputDevices().isEmpty(); }, 10s)) {
            state.SkipWithError("no sound server");
            return;
        }
        RecordingWindows windows(rig.controller, screen, rig.audio);
        rig.controller.setPanels(&windows);
        rig.controller.setMicrophone(true);
        rig.controller.setSystemAudio(true);
        rig.controller.toggle();
        if (voiceOnly)
            rig.controller.choose(RecordingMode::NoScreen);
        runFor(1s);  // the devices open
        const auto* standby = dynamic_cast<const NoScreenRecorder*>(rig.controller.standby());
        const bool open = voiceOnly ? standby && standby->isCapturing() : rig.controller.warmupMicrophone().isCapturing();
        const double cpuBefore = processCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        runFor(length);
        const double cpu = processCpuSeconds() - cpuBefore;
        state.counters["core_percent"] = 100.0 * cpu / (double(wall.elapsed()) / 1000.0);
        state.counters["devices_open"] = open ? 1 : 0;
        state.counters["toolbar_shown"] = windows.toolbar() && windows.toolbar()->isVisible() ? 1 : 0;
        rig.controller.close();
        rig.controller.setPanels(nullptr);
    }
}

// Two hundred windows of other programs, each with its icon, on an X server of its own: the time the
// main thread spends opening the window list.
void windowOptions(benchmark::State& state)
{
    const int count = smoke ? 20 : 200;
    OwnXServer server(u"1920x1080x24"_s);
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        state.SkipWithError("no X server");
        return;
    }
    const Atom pid = XInternAtom(display, "_NET_WM_PID", False);
    const Atom icon = XInternAtom(display, "_NET_WM_ICON", False);
    std::vector<unsigned long> pixels{32, 32};
    pixels.resize(2 + 32 * 32, 0xff3366ccUL);
    for (int i = 0; i < count; ++i) {
        const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), (i % 20) * 90, (i / 20) * 100,
                                                  80, 80, 0, 0, 0xffffff);
        const unsigned long owner = 100000 + i / 2;  // two windows a program
        XChangeProperty(display, window, pid, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&owner), 1);
        XChangeProperty(display, window, icon, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(pixels.data()), int(pixels.size()));
        const QByteArray title = "Document " + QByteArray::number(i);
        XStoreName(display, window, title.constData());
        XMapWindow(display, window);
    }
    XSync(display, False);
    BenchScreen screen(makeScreenSource());
    Rig rig(screen);
    rig.controller.toggle();
    qsizetype rows = 0;
    double fastest = std::numeric_limits<double>::max();
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        rig.controller.choose(RecordingMode::Window);
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        fastest = std::min(fastest, seconds);
        state.SetIterationTime(seconds);
        rows = rig.controller.options().size();
        rig.controller.choose(RecordingMode::Window);  // closes the list again
    }
    state.counters["rows"] = double(rows);
    state.counters["fastest_ms"] = fastest * 1e3;
    // Where the time goes: the window list, and the icons.
    QElapsedTimer part;
    part.start();
    const QList<ScreenWindow> windows = screen.windows();
    state.counters["list_ms"] = double(part.nsecsElapsed()) / 1e6;
    part.restart();
    QList<std::uint32_t> ids;
    for (const ScreenWindow& window : windows)
        ids.append(window.id.value_or(0));
    (void)screen.windowIcons(ids);
    state.counters["icons_ms"] = double(part.nsecsElapsed()) / 1e6;
    rig.controller.close();
    XCloseDisplay(display);
}

BENCHMARK(stopToSaved)->Iterations(1)->Unit(benchmark::kSecond)->UseManualTime();
BENCHMARK(recordingMemoryAfterStop)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(configuring)->Arg(0)->Arg(1)->ArgName("voiceOnly")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(windowOptions)->Iterations(20)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
}  // namespace corvane

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    corvane::keepRasterFillsOnOneThread();  // as the application does
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
