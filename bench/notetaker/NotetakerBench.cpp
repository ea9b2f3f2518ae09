// The notetaker controller's costs on the main thread:
// - segmentArrives: one transcript segment reaching a running note that holds 5,000, half of them at
//   its end and half a few seconds before it, as the other speaker's results come;
// - titleKeystroke: one change of a running note's title, which writes the whole note (5,000 transcript
//   segments and 20,000 characters of thoughts);
// - watchPass_p95: one pass of the microphone watch and one of the length watch while both tracks take
//   audio at the real rate (the length reads wait on the writers' queues);
// - promptPresent, promptFirstPresent: showing the meeting prompt, and its first showing, which builds
//   the window;
// - idleController: the process's CPU time with an idle controller, as a share of one core (nothing
//   runs while no note does);
// - EndWithoutFreeze: the main thread's longest stall while ending a one-hour note whose call's track got
//   nothing.
#include "audio/RecordingTimeline.h"
#include "audio/TrackWriter.h"
#include "foundation/Clock.h"
#include "foundation/Defaults.h"
#include "notetaker/MeetingStore.h"
#include "notetaker/NotetakerController.h"
#include "notetaker/panels/MeetingPromptPanel.h"
#include "support/FakeNoteCapture.h"
#include "support/FakeSyncEngine.h"
#include "ui/Motion.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace corvane {
namespace {

const bool smoke = qEnvironmentVariableIsSet("CORVANE_BENCH_SMOKE");

double processSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double percentile(std::vector<double> values, double share)
{
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
    return values.at(std::min(index, values.size() - 1));
}

// A controller over a store in a temporary folder, with the recording capture of the tests.
struct Scene {
    explicit Scene(Clock& clock) : clock(clock)
    {
        MeetingStore::Services notes{sync, defaults, &clock, nullptr, {}, {}, {}};
        store = std::make_unique<MeetingStore>(notes, folder.path() + u"/Meetings"_s);
        NotetakerController::Services services{
            .store = *store, .capture = capture, .defaults = defaults, .clock = &clock, .makeTrack = {}};
        controller = std::make_unique<NotetakerController>(services);
    }
    ~Scene() { controller.reset(); }

    QTemporaryDir folder;
    Defaults defaults{folder.filePath(u"defaults.json"_s)};
    Clock& clock;
    test::FakeSyncEngine sync;
    std::unique_ptr<MeetingStore> store;
    test::FakeNoteCapture capture;
    std::unique_ptr<NotetakerController> controller;
};

void titleKeystroke(benchmark::State& state)
{
    ManualClock clock;
    Scene scene(clock);
    scene.controller->begin(std::nullopt);
    const QString id = scene.controller->record()->id;
    for (int index = 0; index < 5000; ++index) {
        Q_EMIT scene.capture.segmentReceived(
            TranscriptSegment::make(index % 2 ? Speaker::You : Speaker::Others, index * 2.5,
                                    u"A sentence of an ordinary length said during the call, number %1."_s.arg(index)),
            id);
    }
    scene.controller->setNotes(QString(20000, u'n'));
    int keystroke = 0;
    for (auto _ : state)
        scene.controller->setTitle(u"Quarterly planning "_s + QString::number(++keystroke));
    if (!QFile::exists(scene.store->root() + u'/' + id + u"/note.json"_s))
        state.SkipWithError("the note was not written");
}

void segmentArrives(benchmark::State& state)
{
    ManualClock clock;
    Scene scene(clock);
    scene.controller->begin(std::nullopt);
    const QString id = scene.controller->record()->id;
    double end = 0;
    for (int index = 0; index < 5000; ++index, end += 2.5) {
        Q_EMIT scene.capture.segmentReceived(
            TranscriptSegment::make(index % 2 ? Speaker::You : Speaker::Others, end,
                                    u"A sentence of an ordinary length said during the call, number %1."_s.arg(index)),
            id);
    }
    int arrived = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const bool late = ++arrived % 2 == 0;
        end += 2.5;
        TranscriptSegment segment = TranscriptSegment::make(late ? Speaker::Others : Speaker::You,
                                                            late ? end - 6 : end, u"And one more thing about it."_s);
        state.ResumeTiming();
        Q_EMIT scene.capture.segmentReceived(segment, id);
    }
    if (scene.controller->transcript().size() != 5000 + arrived)
        state.SkipWithError("a segment went missing");
}

// Both tracks taking 20 ms buffers at the real rate from a capture thread of their own.
class Feeder {
public:
    Feeder(std::shared_ptr<TrackWriter> mic, std::shared_ptr<TrackWriter> system, std::uint64_t origin)
        : m_thread([this, mic, system, origin] {
              const AudioBuffer buffer = AudioBuffer::silence(320, AudioBuffer::SampleFormat::Float32, 1, 16000);
              std::uint64_t at = origin;
              auto next = std::chrono::steady_clock::now();
              while (!m_stop) {
                  mic->append(buffer, at);
                  system->append(buffer, at);
                  at += 20'000'000;
                  next += 20ms;
                  std::this_thread::sleep_until(next);
              }
          })
    {
    }
    ~Feeder()
    {
        m_stop = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The row's time is the 95th percentile of its passes.
void watchPass_p95(benchmark::State& state)
{
    ManualClock clock;
    Scene scene(clock);
    scene.controller->begin(std::nullopt);
    if (!scene.capture.micTrack || !scene.capture.systemTrack) {
        state.SkipWithError("no tracks");
        return;
    }
    Feeder feeder(scene.capture.micTrack, scene.capture.systemTrack, clock.uptimeNanoseconds());
    std::this_thread::sleep_for(smoke ? 50ms : 300ms);
    // Every 10 s of the note's clock both watches pass at once.
    for (auto _ : state) {
        std::vector<double> passes;
        for (int pass = 0; pass < (smoke ? 3 : 200); ++pass) {
            clock.advance(8s);
            QElapsedTimer timer;
            timer.start();
            clock.advance(2s);
            passes.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e9);
            std::this_thread::sleep_for(smoke ? 2ms : 20ms);  // the writers take audio between passes
        }
        state.SetIterationTime(percentile(passes, 0.95));
    }
    if (scene.controller->state() != NotetakerController::State::Recording)
        state.SkipWithError("the note did not keep recording");
}

void promptFirstPresent(benchmark::State& state)
{
    for (auto _ : state) {
        Scene scene(Clock::system());
        scene.controller->setPromptFactory(
            [](NotetakerController& controller) { return std::make_unique<MeetingPromptPanel>(controller); });
        QElapsedTimer timer;
        timer.start();
        scene.controller->meetingStarted({u"Zoom"_s, u"zoom"_s, QDateTime::currentDateTimeUtc(), std::nullopt});
        state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
    }
}

void promptPresent(benchmark::State& state)
{
    Motion::setEnabled(false);  // gone at once between showings
    Scene scene(Clock::system());
    scene.controller->setPromptFactory(
        [](NotetakerController& controller) { return std::make_unique<MeetingPromptPanel>(controller); });
    const MeetingDetector::Meeting call{u"Zoom"_s, u"zoom"_s, QDateTime::currentDateTimeUtc(), std::nullopt};
    scene.controller->meetingStarted(call);
    QCoreApplication::processEvents();
    for (auto _ : state) {
        scene.controller->dismissPrompt();
        QCoreApplication::processEvents();
        QElapsedTimer timer;
        timer.start();
        scene.controller->meetingStarted(call);
        state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
        QCoreApplication::processEvents();  // painted outside the figure, as the event loop would
    }
    Motion::setEnabled(true);
}

void idleController(benchmark::State& state)
{
    Scene scene(Clock::system());
    for (auto _ : state) {
        QElapsedTimer wall;
        const double cpuBefore = processSeconds();
        wall.start();
        QTimer::singleShot(smoke ? 500 : 30000, qApp, &QCoreApplication::quit);
        QCoreApplication::exec();
        const double cpu = processSeconds() - cpuBefore;
        state.counters["core_percent"] = cpu / (static_cast<double>(wall.nsecsElapsed()) / 1e9) * 100.0;
    }
}

// Ending a one-hour note (a minute in a smoke run) whose microphone delivered its first second and then
// nothing (its capture stalled) and whose call's track got nothing at all: the microphone's track owes
// the rest of the hour in silence, the call's stays empty. The row's time is the main thread's longest
// stall over the end: endNote() itself, then every turn of the event loop for a fifth of a second.
void EndWithoutFreeze(benchmark::State& state)
{
    const auto noteLength = smoke ? std::chrono::seconds(60) : std::chrono::seconds(3600);
    ManualClock clock;
    Scene scene(clock);
    double longest = 0;
    for (auto _ : state) {
        state.PauseTiming();
        scene.controller->begin(std::nullopt);
        if (!scene.capture.micTrack || !scene.capture.systemTrack) {
            state.SkipWithError("no tracks");
            return;
        }
        const AudioBuffer second = AudioBuffer::silence(16000, AudioBuffer::SampleFormat::Int16, 1, 16000);
        scene.capture.micTrack->append(second, clock.uptimeNanoseconds());
        clock.advance(noteLength);
        state.ResumeTiming();

        QElapsedTimer timer;
        timer.start();
        scene.controller->endNote();
        double stall = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        QElapsedTimer after;
        after.start();
        while (after.elapsed() < 200) {
            timer.restart();
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            stall = std::max(stall, static_cast<double>(timer.nsecsElapsed()) / 1e9);
        }
        state.SetIterationTime(stall);
        longest = std::max(longest, stall);
    }
    state.counters["longest_ms"] = longest * 1000;
}

BENCHMARK(segmentArrives)->Unit(benchmark::kMicrosecond);
BENCHMARK(titleKeystroke)->Unit(benchmark::kMillisecond);
BENCHMARK(watchPass_p95)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(promptFirstPresent)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(promptPresent)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(idleController)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(EndWithoutFreeze)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(smoke ? 1 : 5);

}  // namespace
}  // namespace corvane
