// The meeting detector's cost on the private sound server and X server that scripts/bench starts:
// - detectorPoll: the detector and its microphone-holder watcher with 20 other programs recording and 20
//   playing, as a share of one core (the process's CPU time over the wall time; each poll is 1 s apart);
// - browserCheck: one read of a browser's pages among 200 top-level windows of its process.
#include "notetaker/MeetingDetector.h"
#include "platform/linux/X11BrowserTabs.h"
#include "ui/RasterThreads.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

using namespace corvane;
using namespace Qt::StringLiterals;

namespace {

// CPU time of all threads of this process together. The recorders and players are child processes,
// so their work stays out of the figure.
double processSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Spins the event loop until `done` holds or `milliseconds` pass.
template <typename Done>
bool spinUntil(Done done, int milliseconds)
{
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < milliseconds) {
        // Each pass runs the loop for about 10 ms before `done` is tried again; without the timer,
        // exec() would not return and the limit would go unnoticed.
        QTimer::singleShot(10, qApp, &QCoreApplication::quit);
        QCoreApplication::exec();
    }
    // Asked once more, so a condition met during the last pass counts even when the time has just
    // run out.
    return done();
}

// Starts a recorder or player and returns once the sound server lists its stream. The server accepts
// only a few connections at a time (a listen backlog of 5) and a refused client does not retry, so 40
// started at once lose some on a busy machine.
std::unique_ptr<QProcess> startProgram(const AudioSystem& audio, const QString& program, const QStringList& arguments,
                                       const QString& binary, QString& problem)
{
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The sound server's client library reads PULSE_PROP and adds its properties to the client, so
    // 20 copies of parecord show up as 20 different programs, tool0 to tool19.
    environment.insert(u"PULSE_PROP"_s, u"application.process.binary="_s + binary);
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->start(program, arguments);
    process->waitForStarted(10000);
    const auto pid = static_cast<std::int32_t>(process->processId());
    const auto listed = [&] {
        return std::ranges::any_of(audio.recorders(), [pid](const auto& recorder) { return recorder.pid == pid; }) ||
               std::ranges::any_of(audio.players(), [pid](const auto& player) { return player.pid == pid; });
    };
    // The wait also ends when the program exits, which spares the full 10 s on a failed start; the
    // second listed() tells that case from success.
    if (!spinUntil([&] { return listed() || process->state() == QProcess::NotRunning; }, 10000) || !listed())
        problem = program + u" did not reach the sound server: "_s + QString::fromUtf8(process->readAll()).trimmed();
    // Returned even when `problem` is set, so that the caller can still end it with the others.
    return process;
}

// Kills them all before waiting for any, so they shut down side by side instead of one after
// another.
void endAll(std::vector<std::unique_ptr<QProcess>>& processes)
{
    for (const auto& process : processes)
        process->kill();
    for (const auto& process : processes)
        process->waitForFinished(10000);
}

void detectorPoll(benchmark::State& state)
{
    std::unique_ptr<AudioSystem> audio = makeAudioSystem();
    if (!spinUntil([&] { return audio->isReachable(); }, 10000)) {
        state.SkipWithError("no sound server: run through scripts/bench");
        return;
    }
    std::vector<std::unique_ptr<QProcess>> programs;
    QString problem;
    // Recorder and player take turns, and the first problem stops both, leaving in `programs` just
    // what was started, for endAll to clear.
    for (int index = 0; index < 20 && problem.isEmpty(); ++index) {
        programs.push_back(startProgram(*audio, u"parecord"_s, {u"--raw"_s, u"/dev/null"_s}, u"tool%1"_s.arg(index), problem));
        if (problem.isEmpty())
            programs.push_back(startProgram(*audio, u"pacat"_s, {u"--playback"_s, u"--raw"_s, u"/dev/zero"_s},
                                            u"player%1"_s.arg(index), problem));
    }
    if (!problem.isEmpty()) {
        state.SkipWithError(problem.toStdString().c_str());
        endAll(programs);
        return;
    }
    MeetingDetector detector(*audio, makeBrowserTabs());
    detector.start();
    // Let the watcher see every recorder before measuring.
    QElapsedTimer waited;
    waited.start();
    // Lasts at least 3 s and at most 20 s: with all 20 holders seen after 1 s it still runs on to
    // 3 s, and with 19 seen it gives up at 20 s.
    while ((detector.holders().holders().size() < 20 || waited.elapsed() < 3000) && waited.elapsed() < 20000) {
        QTimer::singleShot(250, qApp, &QCoreApplication::quit);
        QCoreApplication::exec();
    }
    // No return is needed: after SkipWithError the measuring loop below does not run, and control
    // falls through to endAll.
    if (detector.holders().holders().size() < 20)
        state.SkipWithError("the recorders did not reach the sound server");
    for (auto _ : state) {
        QElapsedTimer wall;
        const double cpuBefore = processSeconds();
        wall.start();
        // A 10 s window spans about ten polls, so the share is an average over them.
        QTimer::singleShot(10000, qApp, &QCoreApplication::quit);
        QCoreApplication::exec();
        const double cpu = processSeconds() - cpuBefore;
        // Divides by the measured wall time, as the timer may fire late: 0.05 s of CPU over 10 s
        // gives 0.5.
        state.counters["core_percent"] = cpu / (static_cast<double>(wall.nsecsElapsed()) / 1e9) * 100.0;
    }
    endAll(programs);
}

void browserCheck(benchmark::State& state)
{
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    // xcb_connect returns a connection object even on failure, so the error is asked for
    // separately and the object still has to be disconnected.
    if (xcb_connection_has_error(connection)) {
        state.SkipWithError("no X server");
        xcb_disconnect(connection);
        return;
    }
    // A plain sleep lends its process id to the windows, which this benchmark creates itself.
    QProcess browser;
    browser.start(u"sleep"_s, {u"600"_s});
    browser.waitForStarted(10000);
    const auto pid = static_cast<std::uint32_t>(browser.processId());
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const auto atom = [&](const char* name) {
        // xcb replies are allocated with malloc and belong to the caller, hence the free; a
        // missing reply gives atom 0.
        auto* reply = xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : 0;
        std::free(reply);
        return value;
    };
    const xcb_atom_t netWmPid = atom("_NET_WM_PID");
    for (int index = 0; index < 200; ++index) {
        const xcb_window_t window = xcb_generate_id(connection);
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 100, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        const QByteArray title = u"Tab %1 - Chromium"_s.arg(index).toUtf8();
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            title.size(), title.constData());
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, netWmPid, XCB_ATOM_CARDINAL, 32, 1, &pid);
    }
    // The server handles a connection's requests in order, so once this reply arrives all 200
    // windows and their properties exist. Without the round trip some could still sit in the
    // output buffer when `tabs` reads.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    X11BrowserTabs tabs;
    for (auto _ : state) {
        const QList<BrowserTabs::Page> pages = tabs.pages(static_cast<std::int32_t>(pid), u"chromium"_s);
        if (pages.size() != 200)
            state.SkipWithError("the windows were not all read");
        benchmark::DoNotOptimize(pages);
    }
    // Closing the connection also destroys its windows, so it waits until the measuring is over.
    xcb_disconnect(connection);
    browser.kill();
    browser.waitForFinished(10000);
}

// One iteration is already a fixed 10 s window, so its time says little; the result is the
// core_percent counter.
BENCHMARK(detectorPoll)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(browserCheck)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    // Has to come before QApplication, which picks its platform plugin when constructed. A value
    // already set is kept.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    corvane::keepRasterFillsOnOneThread();  // as the application does
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
