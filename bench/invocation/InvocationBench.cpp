// From the release of the push-to-talk key to the text delivered (on the clipboard and pasted), over
// short dictations, through the coordinator with its stores and trace. The gateway and the realtime
// service are scripted servers on loopback that answer at once; the time between the release and the
// recogniser's answer is also reported apart, so the application's own share can be read off.
#include "foundation/Defaults.h"
#include "invocation/GatewaySpeech.h"
#include "invocation/InvocationCoordinator.h"
#include "invocation/PlatformProbe.h"
#include "invocation/TraceStore.h"
#include "platform/FocusInspector.h"
#include "platform/KeyEventTap.h"
#include "platform/PasterKeystroke.h"
#include "speech/Paster.h"
#include "speech/SpeechGateway.h"
#include "stores/ClipTranscriber.h"
#include "foundation/AppPaths.h"

#include "support/FakeAudioSystem.h"
#include "support/FakeSyncEngine.h"
#include "support/InstantGateway.h"

#include <QGuiApplication>
#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace corvane;
using corvane::bench::InstantGateway;
using corvane::bench::percentile;
using namespace Qt::StringLiterals;

namespace {


class BenchTap final : public KeyEventTap {
public:
    bool start() override { return true; }
    bool isRunning() const override { return true; }
    void setConsumableKeys(const QList<KeyChord>&) override {}
    void setCapturesKeyboard(bool) override {}
    void send(const TapEvent& event) { deliver(event); }
};

class Trusted final : public PlatformProbe {
public:
    bool accessibilityTrusted(bool) override { return true; }
    MicrophoneStatus microphoneStatus() const override { return MicrophoneStatus::Authorized; }
    QCoro::Task<bool> requestMicrophone() override { co_return true; }
    bool screenRecordingGranted() const override { return true; }
    void requestScreenRecording() override {}
};

class NoKeys final : public PasterKeystroke {
public:
    bool sendPaste() override { return true; }
};

class Editable final : public FocusInspector {
public:
    std::optional<bool> focusedElementIsEditable() override { return true; }
};

class NoTranscriber final : public ClipTranscriber {
public:
    QCoro::Task<std::optional<QString>> transcribe(QByteArray, QString) override { co_return std::nullopt; }
    QCoro::Task<std::optional<QString>> format(QString, QString, std::chrono::milliseconds) override
    {
        co_return std::nullopt;
    }
    QString applyVocabulary(const QString& text) const override { return text; }
};


template <typename Predicate>
bool spinUntil(Predicate&& done, int milliseconds = 10000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// One short push-to-talk dictation per iteration (1.5 s of speech), timed from the key's release to
// the delivered mark of its trace.
void releaseToDelivered(benchmark::State& state)
{
    QTemporaryDir root;
    AppPaths::setRootOverride(root.path());
    Defaults defaults(root.path() + u"/defaults.json"_s);
    defaults.set(u"dictation.formatter"_s, u"off"_s);
    InstantGateway gateway;
    GatewaySpeech speech(gateway);
    test::FakeAudioSystem audio;
    audio.setInputs({{1, u"bench-mic"_s, u"Bench Mic"_s}}, u"bench-mic"_s);
    NoKeys keys;
    Editable focus;
    Paster paster(keys, focus);
    Trusted probe;
    test::FakeSyncEngine sync;
    NoTranscriber transcriber;
    auto tapOwner = std::make_unique<BenchTap>();
    BenchTap* tap = tapOwner.get();
    InvocationCoordinator coordinator({defaults, Clock::system(), audio, speech, paster, probe, sync, transcriber,
                                       nullptr, nullptr, nullptr, {}},
                                      std::move(tapOwner));
    coordinator.start();

    std::vector<float> samples(480, 0.0f);
    std::vector<double> waits;  // one per iteration; one iteration per repetition
    const std::uint64_t fn = eventFlags({ModifierKey::Fn});
    for (auto _ : state) {
        gateway.expectNewSession();
        const std::uint64_t pressedAt = Clock::system().uptimeNanoseconds();
        tap->send({TapEvent::Type::FlagsChanged, 63, fn, pressedAt});
        for (int buffer = 0; buffer < 150; ++buffer) {  // 1.5 s in 10 ms buffers
            for (std::size_t i = 0; i < samples.size(); ++i)
                samples[i] = 0.3f * std::sin(float(buffer * 480 + int(i)) * 0.031f);
            audio.deliver(AudioBuffer::copy(samples.data(), 480, AudioBuffer::SampleFormat::Float32, 1, 48000,
                                            Clock::system().uptimeNanoseconds()));
        }
        // Held long enough to count, as a short dictation would be.
        spinUntil([&] { return Clock::system().uptimeNanoseconds() - pressedAt > 300'000'000; });
        if (!spinUntil([&] { return gateway.realtimeReady() && coordinator.current()
                                    && coordinator.current()->marks.contains(InvocationTrace::Stage::MicFirstAudio); })) {
            state.SkipWithError("the invocation did not hear its audio");
            break;
        }
        const std::optional<InvocationTrace> before = coordinator.traces().last();
        tap->send({TapEvent::Type::FlagsChanged, 63, 0, Clock::system().uptimeNanoseconds()});
        if (!spinUntil([&] { return coordinator.traces().last() != before; })) {
            state.SkipWithError("no text was delivered");
            break;
        }
        const InvocationTrace& trace = *coordinator.traces().last();
        const auto mark = [&trace](InvocationTrace::Stage stage) { return trace.marks.count(stage) ? trace.marks.at(stage) : 0; };
        if (!trace.delivery) {
            state.SkipWithError(("the dictation was not delivered: " + trace.toJson()).constData());
            break;
        }
        const double total = double(mark(InvocationTrace::Stage::Delivered) - mark(InvocationTrace::Stage::Release)) / 1e9;
        const double server = double(mark(InvocationTrace::Stage::AsrFinal) - mark(InvocationTrace::Stage::ReleaseHandled)) / 1e9;
        state.SetIterationTime(total);
        waits.push_back(std::max(0.0, total - server) * 1000.0);
    }
    // Release to delivery less the wait for the recogniser's answer; its p50 and p95 rows are the figure.
    state.counters["own_ms"] = percentile(waits, 0.50);
    AppPaths::setRootOverride({});
}
BENCHMARK(releaseToDelivered)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(20)
    ->ComputeStatistics("p50", [](const std::vector<double>& values) { return percentile(values, 0.50); })
    ->ComputeStatistics("p95", [](const std::vector<double>& values) { return percentile(values, 0.95); })
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
