#include "speech/DictationAudio.h"
#include "speech/DictationSession.h"
#include "speech/SpeechGateway.h"

#include "support/InstantGateway.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

using namespace corvane;
using corvane::bench::InstantGateway;
using corvane::bench::percentile;
using namespace Qt::StringLiterals;

namespace {


// Speech-like 48 kHz stereo float buffers of 10 ms, as the microphone delivers them.
std::vector<AudioBuffer> microphone(double seconds)
{
    std::vector<AudioBuffer> buffers;
    const std::int64_t frames = 480;
    std::vector<float> samples(size_t(frames) * 2);
    for (std::int64_t start = 0; start < std::int64_t(seconds * 48000); start += frames) {
        for (std::int64_t i = 0; i < frames; ++i) {
            const float value = 0.3f * std::sin(float(start + i) * 0.031f) * std::sin(float(start + i) * 0.0007f);
            samples[size_t(i) * 2] = value;
            samples[size_t(i) * 2 + 1] = value;
        }
        buffers.push_back(AudioBuffer::copy(samples.data(), frames, AudioBuffer::SampleFormat::Float32, 2, 48000, 0));
    }
    return buffers;
}


// complete() of one dictation of state.range(0) seconds, per engine; each iteration is timed by hand
// from complete() to its outcome, so the speaking time is left out.
void completeDictation(benchmark::State& state, DictationASR asr)
{
    InstantGateway gateway;
    const std::vector<AudioBuffer> buffers = microphone(double(state.range(0)));
    for (auto _ : state) {
        gateway.expectNewSession();
        DictationSession session(asr, DictationFormatter::QwenGroq, gateway);
        for (const AudioBuffer& buffer : buffers)
            session.audio().append(buffer);
        if (session.realtime() && !test::runUntil([&] { return gateway.realtimeReady(); }))
            state.SkipWithError("the realtime session did not start");  // it starts while the user speaks
        const auto start = std::chrono::steady_clock::now();
        const DictationSession::Outcome outcome = QCoro::waitFor(session.complete());
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
        if (outcome.text.isEmpty())
            state.SkipWithError("the dictation produced no text");
    }
}

// Short and paragraph-long dictations, one complete() per repetition, reported as p50 and p95.
void percentilesOfOneDictation(benchmark::internal::Benchmark* benchmark)
{
    benchmark->Arg(3)
        ->Arg(45)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->Repetitions(40)
        ->ComputeStatistics("p50", [](const std::vector<double>& values) { return percentile(values, 0.50); })
        ->ComputeStatistics("p95", [](const std::vector<double>& values) { return percentile(values, 0.95); })
        ->ReportAggregatesOnly(true);
}

void realtimeDictation(benchmark::State& state)
{
    completeDictation(state, DictationASR::VoxtralRealtime);
}
BENCHMARK(realtimeDictation)->Apply(percentilesOfOneDictation);

void batchDictation(benchmark::State& state)
{
    completeDictation(state, DictationASR::WhisperTurbo);
}
BENCHMARK(batchDictation)->Apply(percentilesOfOneDictation);

// 48 kHz stereo float to 16 kHz mono 16-bit: seconds of audio per second of work.
void conversion(benchmark::State& state)
{
    const std::vector<AudioBuffer> buffers = microphone(10);
    for (auto _ : state) {
        DictationAudio audio;
        for (const AudioBuffer& buffer : buffers)
            audio.append(buffer);
        benchmark::DoNotOptimize(audio.drain());
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(buffers.size()) * 480);  // input frames
    state.counters["audio_x_realtime"] =
        benchmark::Counter(double(state.iterations()) * 10, benchmark::Counter::kIsRate);
}
BENCHMARK(conversion)->UseRealTime()->Unit(benchmark::kMillisecond);  // the work runs on the audio queue

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
