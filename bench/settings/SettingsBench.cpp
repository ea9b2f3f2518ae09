// The settings screen over the tests' fakes (a coordinator whose permissions are granted, an account
// signed in from a stored session, a sync engine and a backend in memory). The figures, all on the main
// thread: opening the section on each page built so far (build, lay out, first paint), a click in the
// navigation until the new page is painted, one refresh with the real autostart read, applying an
// answer of 200 connected assistants, one shortcut recording starting or ending with the nine shortcut
// rows redrawn, a change of the 40 input devices while the microphone page shows, the main thread's
// time to choose the camera page over Qt Multimedia's real camera list (the first of the process
// apart), and the share of a core the shown screen takes while untouched.
#include "../../tests/settings/SettingsFixture.h"

#include "app/AppPresence.h"
#include "backend/SessionFixtures.h"
#include "capture/CameraMultimediaBackend.h"
#include "settings/MCPSettings.h"
#include "settings/SettingsNavItem.h"
#include "settings/ShortcutsSettings.h"
#include "support/MainThreadTime.h"
#include "support/ScriptedServer.h"
#include "ui/RasterThreads.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLayout>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <ctime>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace corvane {
namespace {

const bool smoke = qEnvironmentVariableIsSet("CORVANE_BENCH_SMOKE");

// The tests' world, kept for the whole program.
class World final : public test::SettingsFixture {
public:
    World()
    {
        SetUp();
        backend = {server.url(), u"key"_s, QUrl(u"https://corvane.example"_s), {}};
        test::storeSession(secrets, test::makeSession(authClock.now(), 24 * 3600));
        (void)accountSettled();
        // Running as after start-up, so the notetaker page has its rows.
        (void)notetaker();
        (void)recording();
        server.script("/auth/v1/user/oauth/grants", {200, "[]", "application/json", 0ms});
        // A desk full of microphones, so the microphone page lists 40.
        for (std::uint32_t i = 0; i < 40; ++i)
            inputs.append({100 + i, u"alsa_input.mic-%1"_s.arg(i), u"Microphone %1"_s.arg(i)});
        plug(inputs);
    }
    void TestBody() override {}
    InvocationCoordinator& invocation() { return coordinator(); }

    // cameras: the camera backend of the screen, else the fakes'.
    std::unique_ptr<SettingsView> open(SettingsPage page, CameraBackend* cameraBackend = nullptr)
    {
        storeSettingsPage(defaults, page);
        SettingsEnvironment settings = environment();
        if (cameraBackend)
            settings.cameras = cameraBackend;
        settings.launchesAtLogin = [] { return AppPresence::launchesAtLogin(); };
        auto view = std::make_unique<SettingsView>(std::move(settings));
        view->resize(1380, 820);
        view->show();
        QCoreApplication::processEvents();
        view->repaint();
        return view;
    }

    ManualClock serverClock;
    test::ScriptedServer server{serverClock};
    // The sound server reports these inputs and the coordinator reads them, as on a change.
    void plug(const QList<AudioInputDevice>& plugged)
    {
        audio.setInputs(plugged, plugged.first().uid);
        coordinator().refreshDevices();
    }

    QList<AudioInputDevice> inputs;
};

World& world()
{
    static World made;
    return made;
}

void settle()
{
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void openSettings(benchmark::State& state, SettingsPage page)
{
    for (auto _ : state) {
        auto view = world().open(page);
        state.PauseTiming();
        view.reset();
        settle();
        state.ResumeTiming();
    }
}

void navigationClick(benchmark::State& state)
{
    auto view = world().open(SettingsPage::General);
    settle();
    const SettingsPage pages[] = {SettingsPage::Account, SettingsPage::General};
    int next = 0;
    for (auto _ : state) {
        view->navItem(pages[next])->click();
        view->repaint();
        next = 1 - next;
        state.PauseTiming();
        settle();
        state.ResumeTiming();
    }
}

void refresh(benchmark::State& state)
{
    auto view = world().open(SettingsPage::General);
    settle();
    for (auto _ : state)
        view->refresh();
}

void applyGrants(benchmark::State& state)
{
    auto view = world().open(SettingsPage::Mcp);
    settle();
    auto* page = qobject_cast<MCPSettings*>(view->content());
    QList<AssistantGrant> grants;
    for (int i = 0; i < 200; ++i)
        grants.append({u"client-%1"_s.arg(i), u"Assistant %1"_s.arg(i), QDateTime::currentDateTimeUtc().addDays(-i)});
    qsizetype rows = 0;
    for (auto _ : state) {
        page->apply(grants);
        view->contentColumn()->layout()->activate();
        view->repaint();
        state.PauseTiming();
        rows = page->connectedRows().size();
        page->apply({});
        settle();
        state.ResumeTiming();
    }
    state.counters["rows"] = double(rows);
}

// One microphone comes and goes while the page shows its 40: the coordinator reads the list, the
// page rebuilds its menu, and the screen paints.
void deviceListChange(benchmark::State& state)
{
    World& made = world();
    auto view = made.open(SettingsPage::Microphone);
    settle();
    const QList<AudioInputDevice> fewer = made.inputs.mid(0, made.inputs.size() - 1);
    bool full = true;
    for (auto _ : state) {
        full = !full;
        made.plug(full ? made.inputs : fewer);
        view->repaint();
    }
    made.plug(made.inputs);
}

using bench::threadSeconds;

// Choosing the camera page in the shown screen, with the camera list read through Qt Multimedia on
// the main thread: build, paint, and the read on the next turn of the event loop. The time is the
// main thread's own, so Qt Multimedia's threads and a loaded machine do not count.
CameraMultimediaBackend& multimedia()
{
    static CameraMultimediaBackend backend;
    return backend;
}

// The first time in the process: Qt Multimedia starts up as the screen opens on the camera page.
void openCameraPageFirst(benchmark::State& state)
{
    World& made = world();
    for (auto _ : state) {
        const double before = threadSeconds();
        auto view = made.open(SettingsPage::Camera, &multimedia());
        QCoreApplication::processEvents();
        state.SetIterationTime(threadSeconds() - before);
        view.reset();
        settle();
    }
}

void openCameraPage(benchmark::State& state)
{
    auto view = world().open(SettingsPage::General, &multimedia());
    settle();
    for (auto _ : state) {
        const double before = threadSeconds();
        view->navItem(SettingsPage::Camera)->click();
        QCoreApplication::processEvents();
        view->repaint();
        state.SetIterationTime(threadSeconds() - before);
        view->navItem(SettingsPage::General)->click();
        settle();
    }
}

double processSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// A recording of a shortcut starts or ends, and the shortcuts page redraws its nine rows.
void redrawShortcutRows(benchmark::State& state)
{
    auto view = world().open(SettingsPage::Shortcuts);
    settle();
    InvocationCoordinator& coordinator = world().invocation();
    auto* page = qobject_cast<ShortcutsSettings*>(view->content());
    if (!page || !coordinator.accessibilityGranted()) {
        state.SkipWithError("the shortcuts page or its key listener is missing");
        return;
    }
    for (auto _ : state) {
        if (coordinator.recordingAction())
            coordinator.hotkey().cancelRecording();
        else
            coordinator.recordShortcut(ShortcutAction::CaptureArea);
        // The rows change; the navigation beside them does not.
        page->repaint();
        state.PauseTiming();
        settle();
        state.ResumeTiming();
    }
    coordinator.hotkey().cancelRecording();
}

// The shown screen, left alone: nothing polls, so the process sleeps.
void untouchedOn(benchmark::State& state, SettingsPage page)
{
    auto view = world().open(page);
    settle();
    const double seconds = smoke ? 0.5 : 10.0;
    for (auto _ : state) {
        QElapsedTimer wall;
        const double before = processSeconds();
        wall.start();
        QTimer::singleShot(int(seconds * 1000), qApp, &QCoreApplication::quit);
        QCoreApplication::exec();
        state.counters["core_percent"] = (processSeconds() - before) / (double(wall.nsecsElapsed()) / 1e9) * 100.0;
    }
}

void untouched(benchmark::State& state)
{
    untouchedOn(state, SettingsPage::Account);
}

void shortcutsUntouched(benchmark::State& state)
{
    untouchedOn(state, SettingsPage::Shortcuts);
}

// Before any other row touches Qt Multimedia: its first use in the process, reported apart.
BENCHMARK(openCameraPageFirst)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(openCameraPage)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(openSettings, general, SettingsPage::General)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(openSettings, permissions, SettingsPage::Permissions)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(openSettings, microphone, SettingsPage::Microphone)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(openSettings, shortcuts, SettingsPage::Shortcuts)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(openSettings, privacy, SettingsPage::Privacy)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(openSettings, camera, SettingsPage::Camera)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(openSettings, screenshot, SettingsPage::Screenshot)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(openSettings, recording, SettingsPage::Recording)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(openSettings, account, SettingsPage::Account)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(openSettings, notetaker, SettingsPage::Notetaker)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(openSettings, mcp, SettingsPage::Mcp)->Unit(benchmark::kMillisecond);
BENCHMARK(navigationClick)->Unit(benchmark::kMillisecond);
BENCHMARK(refresh)->Unit(benchmark::kMicrosecond);
BENCHMARK(applyGrants)->Unit(benchmark::kMillisecond);
BENCHMARK(redrawShortcutRows)->Unit(benchmark::kMillisecond);
BENCHMARK(deviceListChange)->Unit(benchmark::kMillisecond);
BENCHMARK(untouched)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(shortcutsUntouched)->Iterations(1)->Unit(benchmark::kSecond);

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
