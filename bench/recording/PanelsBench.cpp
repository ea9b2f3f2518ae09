// The recording windows over the controller's fakes (offscreen unless QT_QPA_PLATFORM says otherwise):
// the shortcut's toggle to the toolbar's first paint and the memory the toolbar with a popover adds,
// the controls pill's share of a core while its clock ticks, the window list of a crowded desktop (on
// an X server of its own, its previews grabbed as the application grabs them), and one drag step of
// the toolbar.
#include "recording/panels/PanelsFixture.h"

#include "platform/ScreenSource.h"
#include "recording/panels/RecordingControls.h"
#include "recording/panels/RecordingToolbar.h"
#include "recording/panels/RecordingWindows.h"
#include "recording/panels/TargetList.h"
#include "support/CoreShare.h"
#include "support/ProcessMemory.h"
#include "support/StallMeter.h"

#include "capture/ScreenCapture.h"

#include <QApplication>
#include <QEventLoop>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTimer>
#include <QWindow>

#include <benchmark/benchmark.h>

#include <limits>

// Last: Xlib's macros must not meet the headers above.
#include "support/OwnXServer.h"
#include "ui/RasterThreads.h"

#include <X11/Xatom.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace corvane {
namespace {

const bool smoke = qEnvironmentVariableIsSet("CORVANE_BENCH_SMOKE");

// Notes the first paint of any widget of one window.
class PaintWatch final : public QObject {
public:
    explicit PaintWatch(std::function<QWidget*()> window) : m_window(std::move(window))
    {
        qApp->installEventFilter(this);
        m_clock.start();
    }
    ~PaintWatch() override { qApp->removeEventFilter(this); }

    void restart()
    {
        m_paintedAt.reset();
        m_paintedUntil.reset();
        m_clock.restart();
    }
    // Nanoseconds from restart() to the end of the first paint: the first event after it that is no
    // paint (a window paints its widgets one after the other); none when nothing painted in time.
    std::optional<qint64> waitForPaint(std::chrono::milliseconds limit = 5s)
    {
        while (!m_paintedAt && m_clock.elapsed() < limit.count())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (!m_paintedAt)
            return std::nullopt;
        return m_paintedUntil ? m_paintedUntil : std::optional(m_clock.nsecsElapsed());
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (m_paintedAt && !m_paintedUntil && event->type() != QEvent::Paint)
            m_paintedUntil = m_clock.nsecsElapsed();
        if (event->type() == QEvent::Paint && !m_paintedAt && watched->isWidgetType()) {
            QWidget* window = m_window();
            if (window && static_cast<QWidget*>(watched)->window() == window)
                m_paintedAt = m_clock.nsecsElapsed();
        }
        return false;
    }

private:
    std::function<QWidget*()> m_window;
    QElapsedTimer m_clock;
    std::optional<qint64> m_paintedAt;
    std::optional<qint64> m_paintedUntil;
};

using bench::runFor;
using bench::StallMeter;
using test::PanelsRig;

// From a toggle that shows the toolbar to the end of its first paint; none when it did not paint.
std::optional<qint64> toggledToPaint(RecordingController& controller, PaintWatch& watch)
{
    watch.restart();
    controller.toggle();
    return watch.waitForPaint();
}

// The first toggle of the process makes the toolbar: its time to the first paint, and the resident
// memory it adds once its options popover is open too.
void firstToolbar(benchmark::State& state)
{
    for (auto _ : state) {
        PanelsRig rig;
        RecordingController& controller = rig.controller();
        QCoreApplication::processEvents();
        PaintWatch watch([&rig]() -> QWidget* { return rig.windows->toolbar(); });
        const double before = double(bench::statusKilobytes("VmRSS:")) / 1024.0;
        const std::optional<qint64> painted = toggledToPaint(controller, watch);
        if (!painted) {
            state.SkipWithError("the toolbar did not paint");
            return;
        }
        state.SetIterationTime(double(*painted) / 1e9);
        controller.toggleOptions();
        QCoreApplication::processEvents();
        rig.windows->toolbar()->repaint();
        QCoreApplication::processEvents();
        state.counters["added_MB"] = double(bench::statusKilobytes("VmRSS:")) / 1024.0 - before;
        controller.close();
    }
}

// The toolbar made already: each toggle shows it again.
void laterToolbar(benchmark::State& state)
{
    PanelsRig rig;
    RecordingController& controller = rig.controller();
    PaintWatch watch([&rig]() -> QWidget* { return rig.windows->toolbar(); });
    controller.toggle();
    (void)watch.waitForPaint();
    controller.close();
    QCoreApplication::processEvents();
    for (auto _ : state) {
        const std::optional<qint64> painted = toggledToPaint(controller, watch);
        if (!painted) {
            state.SkipWithError("the toolbar did not paint");
            return;
        }
        state.SetIterationTime(double(*painted) / 1e9);
        controller.close();
        QCoreApplication::processEvents();
    }
}

// A recording running on fake recorders: only the pill and its clock work.
void controlsWhileRecording(benchmark::State& state)
{
    PanelsRig rig;
    RecordingController& controller = rig.controller();
    controller.setCountdown(0);
    controller.toggle();
    controller.record();
    QCoreApplication::processEvents();
    if (!controller.state().is(RecordingState::Kind::Recording) || !rig.windows->controls()) {
        state.SkipWithError("the recording did not start");
        return;
    }
    // The controller's clock moves with the wall clock, so the pill's clock shows a new second each tick.
    QTimer wall;
    QObject::connect(&wall, &QTimer::timeout, [&rig] { rig.clock.advance(1s); });
    wall.start(1000);
    bench::coreShareOfEventLoop(1.0);  // the first paints are done
    for (auto _ : state)
        state.counters["core_percent"] = bench::coreShareOfEventLoop(smoke ? 1.0 : 10.0);
    controller.stop();
}

// A hundred windows of other programs on an X server of its own; the list opens in window mode and the
// previews are grabbed as the application grabs them: the time to the list's first paint, and the
// longest turn of the main thread after it until the previews are painted (a batch of them).
void windowList(benchmark::State& state)
{
    const int count = 100;
    bench::OwnXServer server(u"1920x1080x24"_s);
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        state.SkipWithError("no X server");
        return;
    }
    const Atom pid = XInternAtom(display, "_NET_WM_PID", False);
    for (int i = 0; i < count; ++i) {
        const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), (i % 10) * 190,
                                                  (i / 10) * 105, 180, 100, 0, 0, 0x3060a0 + i);
        const unsigned long owner = 100000 + i;
        XChangeProperty(display, window, pid, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&owner), 1);
        const QByteArray title = "Document " + QByteArray::number(i);
        XStoreName(display, window, title.constData());
        XMapWindow(display, window);
    }
    XSync(display, False);

    test::TemporaryRoot root;
    Defaults defaults(root.path() + u"/defaults.json"_s);
    const std::unique_ptr<ScreenSource> screen = makeScreenSource();
    test::FakeAudioSystem audio;
    test::FakePermissions permissions;
    test::FakeCameraBackend cameras;
    CameraBubble bubble(cameras);
    RecordingController controller(RecordingControllerEnvironment{
        defaults, Clock::system(), *screen, audio, permissions, cameras, bubble, root.path() + u"/Recordings"_s,
        [] { return std::unique_ptr<ScreenRecording>(); }, [] { return std::unique_ptr<VoiceRecording>(); }});
    RecordingWindows windows(controller, *screen, audio);
    controller.setPanels(&windows);
    controller.toggle();
    QCoreApplication::processEvents();

    const auto list = [&windows]() -> TargetList* {
        RecordingToolbarPanel* panel = windows.toolbar();
        return panel ? qobject_cast<TargetList*>(panel->toolbar()->popover()) : nullptr;
    };
    double slowestTurn = 0;
    double grab = 0;
    qsizetype rows = 0;
    for (auto _ : state) {
        PaintWatch watch([&windows]() -> QWidget* { return windows.toolbar(); });
        QElapsedTimer arrival;
        arrival.start();
        qint64 arrivedAt = -1;
        QMetaObject::Connection arrived = QObject::connect(&controller, &RecordingController::thumbnailsChanged, [&] {
            if (!controller.thumbnails().isEmpty() && arrivedAt < 0)
                arrivedAt = arrival.nsecsElapsed();
        });
        controller.choose(RecordingMode::Window);
        const std::optional<qint64> painted = watch.waitForPaint();
        if (!painted || !list()) {
            state.SkipWithError("the list did not show");
            break;
        }
        state.SetIterationTime(double(*painted) / 1e9);
        // The longest turn of the main thread until the previews are in and painted: a batch of them.
        StallMeter stalls;
        QElapsedTimer limit;
        limit.start();
        while (controller.thumbnails().isEmpty() && limit.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        runFor(50ms);  // the rows paint their previews
        slowestTurn = std::max(slowestTurn, double(stalls.longest) / 1e6);
        QObject::disconnect(arrived);
        state.counters["arrived_ms"] = double(arrivedAt) / 1e6;
        rows = list()->rows().size();
        // What the grab of this many previews alone costs.
        QHash<QString, ThumbnailSource> sources;
        for (const TargetOption& option : controller.options()) {
            if (const auto* source = std::get_if<WindowSource>(&option.target.source))
                sources.insert(option.id(), {ThumbnailSource::Kind::Window, source->windowID});
        }
        QElapsedTimer listTimer;
        listTimer.start();
        (void)screen->windows();
        state.counters["list_ms"] = double(listTimer.nsecsElapsed()) / 1e6;
        QElapsedTimer grabTimer;
        grabTimer.start();
        (void)ScreenCapture(*screen).thumbnails(sources, RecordingController::thumbnailWidth);
        grab = std::max(grab, double(grabTimer.nsecsElapsed()) / 1e6);
        controller.choose(RecordingMode::Window);  // closes the list again
        QCoreApplication::processEvents();
    }
    state.counters["batch_ms"] = slowestTurn;
    state.counters["grab_ms"] = grab;
    state.counters["rows"] = double(rows);
    state.counters["previews"] = double(controller.thumbnails().size());
    controller.close();
    controller.setPanels(nullptr);
    XCloseDisplay(display);
}

// One move of the pointer while the bar is dragged, the options popover open: the window follows,
// clamped to the screen (the server moves what is drawn; nothing is painted again); then the release,
// which places the popover above or below and shapes the window anew.
void dragStep(benchmark::State& state)
{
    PanelsRig rig;
    RecordingController& controller = rig.controller();
    controller.toggle();
    controller.toggleOptions();
    RecordingToolbarPanel* panel = rig.windows->toolbar();
    if (!panel || !panel->windowHandle()) {
        state.SkipWithError("no toolbar");
        return;
    }
    QCoreApplication::processEvents();
    QWindow* window = panel->windowHandle();
    const QPointF grab = panel->toolbar()->barRect().topLeft() + QPointF(24, 6);
    const auto send = [&](QEvent::Type type, QPointF local, Qt::MouseButtons held) {
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, local, panel->mapToGlobal(local), button, held, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &event);
    };
    send(QEvent::MouseButtonPress, grab, Qt::LeftButton);
    send(QEvent::MouseMove, grab + QPointF(10, 0), Qt::LeftButton);  // past the drag distance
    QCoreApplication::processEvents();
    if (!panel->isDragging()) {
        state.SkipWithError("the bar did not drag");
        return;
    }
    int step = 0;
    int moved = 0;
    for (auto _ : state) {
        const QPoint before = panel->pos();
        const QPointF by((step % 40 < 20 ? 1 : -1) * 7.0, (step % 10 < 5 ? 1 : -1) * 3.0);
        ++step;
        QElapsedTimer timer;
        timer.start();
        send(QEvent::MouseMove, grab + by, Qt::LeftButton);
        QCoreApplication::processEvents();  // the move reaches the window
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        moved += panel->pos() != before ? 1 : 0;
    }
    state.counters["moved_steps"] = moved;
    // The release: the popover takes its side again and the window its shape.
    QElapsedTimer release;
    release.start();
    send(QEvent::MouseButtonRelease, grab + QPointF(3, 0), Qt::NoButton);
    QCoreApplication::processEvents();
    state.counters["release_ms"] = double(release.nsecsElapsed()) / 1e6;
}

// The first toolbar of the process first.
BENCHMARK(firstToolbar)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(laterToolbar)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(controlsWhileRecording)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(windowList)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(dragStep)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane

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
