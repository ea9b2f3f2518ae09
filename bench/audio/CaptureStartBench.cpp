// How long a capture of what the computer plays takes from its start to its first audio, on the private
// sound server of scripts/bench: the whole output while nothing plays (the output idles), and one
// program while it plays. A call's first words are lost by that much. Each round first leaves the output
// alone long enough to fall back to how it idles.

#include "audio/SystemAudioCapture.h"
#include "foundation/Clock.h"
#include "platform/linux/PulseAudioSystem.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace corvane {
namespace {

const bool smoke = qEnvironmentVariableIsSet("CORVANE_BENCH_SMOKE");
// The null output of the bench's sound server renders two seconds at a time while nothing asks for less.
constexpr auto idleLength = 2500ms;

bool keepRunningUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limit.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(500);
    }
    return true;
}

void firstAudio(benchmark::State& state, bool oneProgram)
{
    PulseAudioSystem system;
    if (!keepRunningUntil([&] { return system.isReachable() && system.defaultOutput(); }, 5s)) {
        state.SkipWithError("no sound server: run through scripts/bench");
        return;
    }
    // The program: a player of its own, as a call's application is.
    QProcess program;
    if (oneProgram) {
        program.start(u"pacat"_s, {u"--playback"_s, u"--raw"_s, u"--format=s16le"_s, u"--rate=48000"_s,
                                    u"--channels=2"_s, u"--client-name=bench-call"_s, u"/dev/urandom"_s});
        const auto playing = [&] {
            return std::ranges::any_of(system.players(), [&](const AudioSystem::Player& player) {
                return player.pid == program.processId();
            });
        };
        if (!program.waitForStarted() || !keepRunningUntil(playing, 5s)) {
            state.SkipWithError("the player did not start");
            return;
        }
    }
    for (auto _ : state) {
        QThread::msleep(static_cast<unsigned long>(idleLength.count()));
        SystemAudioCapture capture(system);
        if (oneProgram)
            capture.onlyApp = SystemAudioCapture::AppFilter{u"bench-call"_s, std::int32_t(program.processId())};
        std::atomic<std::uint64_t> arrived = 0;
        capture.onAudio = [&arrived](const AudioBuffer&, std::uint64_t) {
            std::uint64_t none = 0;
            arrived.compare_exchange_strong(none, Clock::system().uptimeNanoseconds());
        };
        const std::uint64_t started = Clock::system().uptimeNanoseconds();
        if (capture.start()) {
            state.SkipWithError("the capture did not start");
            break;
        }
        if (!keepRunningUntil([&] { return arrived.load() != 0; }, 10s)) {
            state.SkipWithError("no audio arrived");
            break;
        }
        state.SetIterationTime(double(arrived.load() - started) / 1e9);
        if (oneProgram && capture.tappedProcesses().isEmpty()) {
            state.SkipWithError("the program was not told apart");
            break;
        }
    }
    program.kill();
    program.waitForFinished();
}

void wholeOutputFirstBuffer(benchmark::State& state) { firstAudio(state, false); }
void oneProgramFirstBuffer(benchmark::State& state) { firstAudio(state, true); }

BENCHMARK(wholeOutputFirstBuffer)->UseManualTime()->Iterations(smoke ? 1 : 4)->Unit(benchmark::kMillisecond);
BENCHMARK(oneProgramFirstBuffer)->UseManualTime()->Iterations(smoke ? 1 : 4)->Unit(benchmark::kMillisecond);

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
