// A note as the desktop records it, on the private sound server (what scripts/bench starts):
// - recordNote: a 60 s note (5 s in a smoke run) of both sources with live transcription to a scripted
//   realtime service that answers every flushed utterance; sound plays into the microphone and the
//   speaker all along, a tone broken by pauses. Figures: the process's CPU as a share of one core, the
//   resident memory the note added, and the share of the recorded time each track holds in samples.
// - recordNoteUnderLoad: a two-minute note (5 s in a smoke run) while threads of its own keep every core
//   busy; how far each track and the stored length lie from the note's own time.
// - utteranceToSegment_p95: against the local backend's sentence grammar, from the end of a sentence
//   spoken into the microphone to its segment in the controller's transcript.
#include "audio/SystemAudioSession.h"
#include "backend/Credentials.h"
#include "backend/client/BackendClient.h"
#include "foundation/Clock.h"
#include "foundation/Defaults.h"
#include "local-backend-ai/SpeechBackend.h"
#include "notetaker/LiveNoteCapture.h"
#include "notetaker/MeetingStore.h"
#include "notetaker/NotetakerController.h"
#include "platform/AudioSystem.h"
#include "platform/linux/PulsePermissions.h"
#include "speech/CredentialsGateway.h"
#include "speech/ScriptedGateway.h"
#include "support/Async.h"
#include "support/CoreShare.h"
#include "support/FakeSyncEngine.h"
#include "support/MemorySecretStore.h"
#include "support/ProcessMemory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QWebSocketServer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

const bool captureSmoke = qEnvironmentVariableIsSet("CORVANE_BENCH_SMOKE");

void spinUntil(const std::function<bool()>& done, int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
}

// The realtime service, scripted: a session for every connection, a text for every flushed utterance;
// the audio itself is dropped, so that the figures are the note's own.
class AnsweringRealtime : public QObject {
public:
    AnsweringRealtime()
    {
        m_server.setSupportedSubprotocols({u"realtime"_s});
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QWebSocketServer::newConnection, this, [this] {
            QWebSocket* socket = m_server.nextPendingConnection();
            socket->setParent(this);
            connect(socket, &QWebSocket::textMessageReceived, this, [this, socket](const QString& text) {
                if (!text.contains(u"\"input_audio.flush\""_s))
                    return;
                ++flushes;
                send(socket, {{u"type"_s, u"transcription.done"_s}, {u"text"_s, u"and that is the plan for today"_s}});
            });
            send(socket, {{u"type"_s, u"session.created"_s}});
        });
    }
    [[nodiscard]] QUrl host() const { return QUrl(u"ws://127.0.0.1:%1"_s.arg(m_server.serverPort())); }

    int flushes = 0;

private:
    static void send(QWebSocket* socket, const QJsonObject& message)
    {
        socket->sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
    }
    QWebSocketServer m_server{u"realtime"_s, QWebSocketServer::NonSecureMode};
};

// 3 s of a 440 Hz tone and 1.5 s of quiet, over and over, as raw 16 kHz mono.
QByteArray brokenTone(double seconds)
{
    QByteArray samples(qsizetype(seconds * 16000) * 2, '\0');
    auto* values = reinterpret_cast<std::int16_t*>(samples.data());
    for (qsizetype i = 0; i < samples.size() / 2; ++i) {
        const double at = double(i) / 16000;
        if (std::fmod(at, 4.5) < 3.0)
            values[i] = std::int16_t(0.3 * 32767 * std::sin(2 * std::numbers::pi * 440 * at));
    }
    return samples;
}

QStringList playingInto(const QString& sink, const QString& file)
{
    return {u"--playback"_s, u"-d"_s, sink, u"--raw"_s, u"--format=s16le"_s, u"--rate=16000"_s, u"--channels=1"_s, file};
}

// The samples a track holds, in seconds; -1 when it is no complete WAV file.
double trackSeconds(const QString& path)
{
    const qint64 size = QFileInfo(path).size();
    return size > 44 ? double(size - 44) / 32000 : -1;
}

// The desktop's note capture and controller on the private sound server.
struct DesktopNote {
    explicit DesktopNote(SpeechGateway& gateway)
    {
        spinUntil([&] { return audio->isReachable(); }, 5000);
        MeetingStore::Services notes{sync, defaults, nullptr, nullptr, {}, {}, {}};
        store = std::make_unique<MeetingStore>(notes, folder.path() + u"/Meetings"_s);
        capture = std::make_unique<LiveNoteCapture>(LiveNoteCapture::Services{*audio, systemAudio, &gateway, nullptr});
        controller = std::make_unique<NotetakerController>(
            NotetakerController::Services{.store = *store, .capture = *capture, .defaults = defaults, .makeTrack = {}});
    }
    ~DesktopNote()
    {
        controller.reset();
        spinUntil([&] { return capture->transcriberThreads() == 0; }, 10000);
        capture.reset();
    }

    QTemporaryDir folder;
    Defaults defaults{folder.filePath(u"defaults.json"_s)};
    test::FakeSyncEngine sync;
    std::unique_ptr<AudioSystem> audio = makeAudioSystem();
    PulsePermissions permissions{*audio};
    SystemAudioSession systemAudio{*audio, permissions};
    std::unique_ptr<MeetingStore> store;
    std::unique_ptr<LiveNoteCapture> capture;
    std::unique_ptr<NotetakerController> controller;
};

// A note on the desktop's sound server with a broken tone played into both the microphone and the call
// for the given length.
struct TonePlayingNote {
    explicit TonePlayingNote(double toneSeconds)
    {
        gateway.realtime = service.host();
        scene = std::make_unique<DesktopNote>(gateway);
        const QString tone = sound.filePath(u"tone.raw"_s);
        {
            QFile file(tone);
            (void)file.open(QIODevice::WriteOnly);
            file.write(brokenTone(toneSeconds));
        }
        microphone.start(u"pacat"_s, playingInto(u"micfeed"_s, tone));
        speaker.start(u"pacat"_s, playingInto(u"speaker"_s, tone));
        microphone.waitForStarted();
        speaker.waitForStarted();
    }
    ~TonePlayingNote()
    {
        microphone.kill();
        speaker.kill();
        microphone.waitForFinished();
        speaker.waitForFinished();
    }

    QTemporaryDir sound;
    AnsweringRealtime service;
    test::ScriptedGateway gateway{QUrl(u"http://127.0.0.1:9"_s), Clock::system()};
    std::unique_ptr<DesktopNote> scene;
    QProcess microphone;
    QProcess speaker;
};

void recordNote(benchmark::State& state)
{
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        state.SkipWithError("needs the private sound server");
        return;
    }
    const double seconds = captureSmoke ? 5 : 60;
    TonePlayingNote playing(seconds + 10);
    DesktopNote& scene = *playing.scene;

    for (auto _ : state) {
        const long before = bench::statusKilobytes("VmRSS:");
        scene.controller->begin(std::nullopt);
        const QString id = scene.controller->record()->id;
        const double core = bench::coreShareOfEventLoop(seconds);
        const long during = bench::statusKilobytes("VmRSS:");
        scene.controller->endNote();
        const std::optional<MeetingStore::Record> note = scene.store->record(id);
        const double recorded = note ? note->duration : 0;
        const QString folder = scene.store->folder(id);
        state.counters["core_percent"] = core;
        state.counters["added_MB"] = double(during - before) / 1024;
        state.counters["mic_kept_percent"] = recorded > 0 ? trackSeconds(folder + u"/mic.wav"_s) / recorded * 100 : 0;
        state.counters["system_kept_percent"] = recorded > 0 ? trackSeconds(folder + u"/system.wav"_s) / recorded * 100 : 0;
        state.counters["utterances"] = playing.service.flushes;
    }
}

// Every core kept busy by threads of the benchmark's own, as builds running beside a call do.
class BusyCores {
public:
    BusyCores()
    {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < cores; ++i) {
            m_threads.emplace_back([this] {
                std::uint64_t spins = 0;
                while (!m_stop.load(std::memory_order_relaxed))
                    benchmark::DoNotOptimize(++spins);
            });
        }
    }
    ~BusyCores()
    {
        m_stop = true;
        for (std::thread& thread : m_threads)
            thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

// A two-minute note (5 s in a smoke run) while every core is busy: how far each track and the stored
// length are from the note's own time, in seconds (0 when they lie within the time begin and endNote
// took to run).
void recordNoteUnderLoad(benchmark::State& state)
{
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        state.SkipWithError("needs the private sound server");
        return;
    }
    const double seconds = captureSmoke ? 5 : 120;
    TonePlayingNote playing(seconds + 10);
    DesktopNote& scene = *playing.scene;

    for (auto _ : state) {
        const BusyCores busy;
        const std::uint64_t beforeBegin = Clock::system().uptimeNanoseconds();
        scene.controller->begin(std::nullopt);
        const std::uint64_t afterBegin = Clock::system().uptimeNanoseconds();
        const QString id = scene.controller->record()->id;
        spinUntil([] { return false; }, int(seconds * 1000));
        const std::uint64_t beforeEnd = Clock::system().uptimeNanoseconds();
        scene.controller->endNote();
        const std::uint64_t afterEnd = Clock::system().uptimeNanoseconds();
        const double shortest = double(beforeEnd - afterBegin) / 1e9;
        const double longest = double(afterEnd - beforeBegin) / 1e9;
        const auto error = [&](double length) { return std::max({0.0, shortest - length, length - longest}); };
        const std::optional<MeetingStore::Record> note = scene.store->record(id);
        const QString folder = scene.store->folder(id);
        state.counters["mic_length_error_s"] = error(trackSeconds(folder + u"/mic.wav"_s));
        state.counters["system_length_error_s"] = error(trackSeconds(folder + u"/system.wav"_s));
        state.counters["stored_length_error_s"] = error(note ? note->duration : 0);
    }
}

// How long the speech's end sits before the end of its samples, in seconds.
double trailingQuiet(const QByteArray& samples)
{
    const auto* values = reinterpret_cast<const std::int16_t*>(samples.constData());
    qsizetype last = samples.size() / 2;
    while (last > 0 && std::abs(values[last - 1]) < 300)
        --last;
    return double(samples.size() / 2 - last) / 16000;
}

double percentileOf(std::vector<double> values, double share)
{
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
    return values.at(std::min(index, values.size() - 1));
}

// The row's time is the 95th percentile of the sentences.
void utteranceToSegment_p95(benchmark::State& state)
{
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        state.SkipWithError("needs the private sound server");
        return;
    }
    test::SpeechBackend speech;
    if (!speech.problem().isEmpty()) {
        state.SkipWithError(speech.problem().toStdString().c_str());
        return;
    }
    test::MemorySecretStore secrets;
    BackendClient client(BackendConfiguration{speech.backend->baseUrl(), speech.backend->publishableKey(), {}, {}},
                         secrets, Clock::system(), QUrl(u"corvane://auth-callback"_s));
    if (!test::runToCompletion(client.auth().signIn(test::SpeechBackend::email(), test::SpeechBackend::password())).ok()) {
        state.SkipWithError("no sign-in");
        return;
    }
    Credentials credentials(client.auth(), Clock::system(), speech.backend->baseUrl(), speech.backend->publishableKey());
    CredentialsGateway gateway(credentials, speech.backend->realtimeUrl(), Clock::system());
    DesktopNote scene(gateway);

    for (auto _ : state) {
        scene.controller->begin(std::nullopt);
        // Settled: the microphone open and both sessions up.
        spinUntil([] { return false; }, 1500);
        std::vector<double> delays;
        const QStringList& sentences = test::SpeechBackend::sentences();
        const int count = captureSmoke ? 1 : 12;
        for (int i = 0; i < count; ++i) {
            const QString sentence = sentences.at(i % sentences.size());
            const QByteArray samples = speech.audio.samples(sentence);
            const QString path = speech.folder.filePath(u"sentence.raw"_s);
            {
                QFile file(path);
                (void)file.open(QIODevice::WriteOnly);
                file.write(samples);
            }
            const qsizetype before = scene.controller->transcript().size();
            QProcess player;
            player.start(u"pacat"_s, playingInto(u"micfeed"_s, path));
            spinUntil([&] { return player.state() == QProcess::NotRunning; }, 30000);
            // pacat ends once the server has played its last sample.
            QElapsedTimer sinceEnd;
            sinceEnd.start();
            const double quiet = trailingQuiet(samples);
            spinUntil([&] { return scene.controller->transcript().size() > before; }, 15000);
            if (scene.controller->transcript().size() <= before) {
                state.SkipWithError(("no segment for: " + sentence).toStdString().c_str());
                break;
            }
            delays.push_back(double(sinceEnd.nsecsElapsed()) / 1e9 + quiet);
            spinUntil([] { return false; }, 1000);
        }
        scene.controller->endNote();
        if (delays.empty())
            break;
        state.SetIterationTime(percentileOf(delays, 0.95));
    }
}

BENCHMARK(recordNote)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(recordNoteUnderLoad)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(utteranceToSegment_p95)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane
