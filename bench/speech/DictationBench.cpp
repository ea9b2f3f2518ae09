#include "speech/DictationAudio.h"
#include "speech/DictationSession.h"
#include "speech/SpeechGateway.h"

#include "speech/ScriptedRealtime.h"
#include "support/ScriptedServer.h"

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
using namespace Qt::StringLiterals;

namespace {

// A gateway whose routes are a scripted server on loopback and whose realtime service is a scripted
// websocket; both answer at once, so what complete() takes is the client's own work.
class InstantGateway final : public SpeechGateway {
public:
    InstantGateway() : m_server(Clock::system())
    {
        const QByteArray chat = QJsonDocument(QJsonObject{
            {u"choices"_s, QJsonArray{QJsonObject{{u"message"_s, QJsonObject{{u"content"_s, u"Formatted text."_s}}}}}}})
                                    .toJson(QJsonDocument::Compact);
        m_server.script("/functions/v1/ai/groq/chat/completions", {200, chat});
        m_server.script("/functions/v1/ai/groq/audio/transcriptions", {200, R"({"text":"recognised text"})"});
        // Each session is greeted as it connects and answered as soon as it ends.
        m_realtime.onConnection = [this] { m_realtime.sendJson(test::typed(u"session.created"_s)); };
        m_realtime.onMessage = [this](const QJsonObject& message) {
            if (message.value(u"type"_s).toString() == u"input_audio.end"_s)
                m_realtime.sendJson(test::typed(u"transcription.done"_s, u"recognised text"_s));
        };
    }

    // Forgets the messages of earlier sessions; realtimeReady() then waits for the next one.
    void expectNewSession() { m_realtime.received.clear(); }
    // The current realtime session has been configured.
    [[nodiscard]] bool realtimeReady() const { return m_realtime.types().contains(u"session.update"_s); }

    QCoro::Task<Result<QNetworkRequest>> request(Provider provider, QString path) override
    {
        QUrl url = m_server.url();
        url.setPath(u"/functions/v1/ai/%1/%2"_s.arg(provider == Provider::Groq ? u"groq"_s : u"mistral"_s, path));
        QNetworkRequest request(url);
        request.setRawHeader("Authorization", "Bearer bench");
        request.setRawHeader("apikey", "bench");
        co_return request;
    }
    std::optional<QString> cachedRealtimeToken() override { return u"bench-token"_s; }
    QCoro::Task<Result<QString>> fetchRealtimeToken() override { co_return u"bench-token"_s; }
    QUrl realtimeHost() const override { return m_realtime.host(); }
    void prewarm() override {}
    QNetworkAccessManager& network() override { return m_network; }
    Clock& clock() override { return Clock::system(); }

private:
    test::ScriptedServer m_server;
    test::ScriptedRealtime m_realtime;
    QNetworkAccessManager m_network;
};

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

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(fraction * double(values.size() - 1) + 0.5))];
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
