// CPU cost of one second of captured 48 kHz stereo audio on its way through the system-audio capture
// (copy off the server's thread, level metering) into a 16 kHz mono track, as a note records it.
// The process CPU time per iteration is the cost per second of audio: it must stay a small fraction of a core.

#include "audio/LevelMeter.h"
#include "audio/RecordingTimeline.h"
#include "audio/SystemAudioCapture.h"
#include "audio/TrackWriter.h"
#include "platform/AudioSystem.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

// The replayed stream: its reads are the benchmark's own calls, whatever interval is asked.
class ReplayStream final : public AudioSystem::Stream {
public:
    void setReadInterval(std::chrono::milliseconds) override {}
};

// A sound server that plays back whatever the benchmark hands it, on the calling thread.
class ReplayAudioSystem final : public AudioSystem {
public:
    StreamCallbacks callbacks;

    bool isReachable() const override { return true; }
    QList<InputDevice> inputDevices() const override { return {}; }
    std::optional<InputDevice> defaultInput() const override { return std::nullopt; }
    QList<Recorder> recorders() const override { return {}; }
    QList<Player> players() const override { return {}; }
    std::optional<OutputDevice> defaultOutput() const override { return OutputDevice{1, u"speaker"_s, false}; }
    Result<std::unique_ptr<Stream>> openInput(const InputDevice&, StreamCallbacks) override
    {
        return Error{ErrorCode::NotFound, {}};
    }
    Result<std::unique_ptr<Stream>> openOutputCapture(const QList<std::uint32_t>&, StreamCallbacks given) override
    {
        callbacks = std::move(given);
        return std::unique_ptr<Stream>(std::make_unique<ReplayStream>());
    }
    void setOutputMute(std::uint32_t, bool, std::function<void(bool)>) override {}
};

std::vector<float> tone(std::int64_t frames)
{
    std::vector<float> samples(static_cast<std::size_t>(frames * 2));
    for (std::int64_t i = 0; i < frames; ++i)
        samples[static_cast<std::size_t>(2 * i)] = samples[static_cast<std::size_t>(2 * i + 1)] =
            0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * double(i) / 48000));
    return samples;
}

void captureMeterAndTrack(benchmark::State& state)
{
    QTemporaryDir folder;
    ReplayAudioSystem system;
    SystemAudioCapture capture(system);
    auto timeline = std::make_shared<RecordingTimeline>(Clock::system());
    auto writer = std::move(TrackWriter::create(folder.filePath(u"system.wav"_s), timeline, u"system"_s, 16000, 1)).value();
    capture.onLevel = [](float level) { benchmark::DoNotOptimize(level); };
    capture.onAudio = [&writer](const AudioBuffer& buffer, std::uint64_t capturedAt) { writer->append(buffer, capturedAt); };
    if (capture.start()) {
        state.SkipWithError("capture did not start");
        return;
    }
    constexpr std::int64_t framesPerBuffer = 480;  // 10 ms, as the server delivers
    const std::vector<float> samples = tone(framesPerBuffer);
    std::uint64_t captured = Clock::system().uptimeNanoseconds();
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i) {  // one second of audio
            const AudioBuffer buffer{AudioBuffer::SampleFormat::Float32, 2, 48000, framesPerBuffer, captured,
                                     QByteArray::fromRawData(reinterpret_cast<const char*>(samples.data()),
                                                             static_cast<qsizetype>(samples.size() * sizeof(float)))};
            system.callbacks.audio(buffer);
            captured += 10'000'000;
        }
        capture.stop();  // waits until every buffer went through the capture queue
        writer->flush();
        QCoreApplication::processEvents();
        state.PauseTiming();
        (void)capture.start();
        state.ResumeTiming();
    }
    state.counters["audio_seconds"] = benchmark::Counter(static_cast<double>(state.iterations()));
}

// The meter alone: the per-sample work every capture does on the server's thread.
void levelMeter(benchmark::State& state)
{
    const std::vector<float> samples = tone(48000);
    LevelMeter meter;
    std::uint64_t now = 0;
    for (auto _ : state) {
        for (std::size_t offset = 0; offset < samples.size(); offset += 960) {
            benchmark::DoNotOptimize(meter.add(samples.data() + offset, 960));
            benchmark::DoNotOptimize(meter.take(now += 10'000'000));
        }
    }
}

BENCHMARK(captureMeterAndTrack)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(levelMeter)->Unit(benchmark::kMicrosecond);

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
