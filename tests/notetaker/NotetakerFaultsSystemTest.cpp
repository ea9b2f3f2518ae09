// A note when things go wrong under it, on real servers: the sound server killed and started again
// while the note records, a sound server with no output for the call's sound, one with no microphone,
// and the local backend stopped while the note is transcribed live. The note keeps what it had and
// goes on.

#include "audio/SystemAudioSession.h"
#include "backend/Credentials.h"
#include "backend/client/BackendClient.h"
#include "foundation/Clock.h"
#include "foundation/Defaults.h"
#include "foundation/Log.h"
#include "local-backend-ai/SpeechBackend.h"
#include "notetaker/LiveNoteCapture.h"
#include "notetaker/MeetingStore.h"
#include "notetaker/NotetakerController.h"
#include "notetaker/WavTrack.h"
#include "platform/AudioSystem.h"
#include "platform/linux/PulsePermissions.h"
#include "speech/CredentialsGateway.h"
#include "speech/RecordingTranscriber.h"
#include "support/Async.h"
#include "support/FakeSyncEngine.h"
#include "support/MemorySecretStore.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <cmath>
#include <numbers>
#include <thread>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace corvane::test {
namespace {

bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < limit.count())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    return done();
}

void spinFor(std::chrono::milliseconds length)
{
    spinUntil([] { return false; }, length);
}

QByteArray beep(double seconds)
{
    QByteArray samples(qsizetype(seconds * 16000) * 2, '\0');
    auto* values = reinterpret_cast<std::int16_t*>(samples.data());
    for (qsizetype i = 0; i < samples.size() / 2; ++i)
        values[i] = std::int16_t(0.3 * 32767 * std::sin(2 * std::numbers::pi * 440 * double(i) / 16000));
    return samples;
}

// A sound server of the test's own on a socket of its own, which the test may kill and start again:
// a speaker and a microphone fed from the "micfeed" sink; with no outputs, only a microphone fed
// through a pipe; with no inputs, only the speaker (whose monitor is no microphone).
class OwnSoundServer {
public:
    enum class Outputs { Some, None };
    enum class Inputs { Some, None };

    explicit OwnSoundServer(Outputs outputs = Outputs::Some, Inputs inputs = Inputs::Some)
        : m_outputs(outputs), m_inputs(inputs)
    {
        start();
    }
    ~OwnSoundServer()
    {
        stopKeeper();
        kill();
    }

    [[nodiscard]] QString address() const { return u"unix:"_s + m_folder.filePath(u"native"_s); }
    [[nodiscard]] QProcessEnvironment clientEnvironment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"PULSE_SERVER"_s, address());
        return environment;
    }

    bool start()
    {
        QStringList arguments{u"--daemonize=no"_s, u"--exit-idle-time=-1"_s, u"--disallow-exit"_s, u"-n"_s,
                              u"--use-pid-file=no"_s, u"--log-target=stderr"_s,
                              u"--load=module-native-protocol-unix auth-anonymous=1 socket="_s + m_folder.filePath(u"native"_s)};
        if (m_outputs == Outputs::None) {
            arguments << u"--load=module-pipe-source source_name=vmic format=s16le rate=16000 channels=1 file="_s +
                             pipe();
        } else if (m_inputs == Inputs::None) {
            arguments << u"--load=module-null-sink sink_name=speaker"_s;
        } else {
            arguments << u"--load=module-null-sink sink_name=speaker"_s << u"--load=module-null-sink sink_name=micfeed"_s
                      << u"--load=module-remap-source source_name=vmic master=micfeed.monitor"_s;
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const QString runtime = m_folder.filePath(u"runtime"_s);
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        environment.insert(u"XDG_RUNTIME_DIR"_s, runtime);
        environment.insert(u"PULSE_STATE_PATH"_s, m_folder.filePath(u"state"_s));
        m_server.setProcessEnvironment(environment);
        m_server.setStandardErrorFile(m_folder.filePath(u"server.log"_s), QIODevice::Append);
        m_server.start(u"pulseaudio"_s, arguments);
        if (!m_server.waitForStarted(10000))
            return false;
        bool up = false;
        for (int i = 0; i < 200 && !up; ++i) {
            up = pactl({u"info"_s});
            if (!up)
                QThread::msleep(50);
        }
        if (!up)
            return false;
        if (m_inputs == Inputs::Some)
            pactl({u"set-default-source"_s, u"vmic"_s});
        if (m_outputs == Outputs::None)
            return true;
        pactl({u"set-default-sink"_s, u"speaker"_s});
        // An idle null sink renders in large blocks; a silent stream keeps its monitor prompt.
        m_keeper.setProcessEnvironment(clientEnvironment());
        m_keeper.start(u"pacat"_s, {u"--playback"_s, u"-d"_s, m_inputs == Inputs::Some ? u"micfeed"_s : u"speaker"_s,
                                    u"--latency-msec=20"_s, u"--raw"_s,
                                    u"--format=s16le"_s, u"--rate=16000"_s, u"--channels=1"_s, u"/dev/zero"_s});
        return m_keeper.waitForStarted(10000);
    }
    void kill()
    {
        if (m_server.state() == QProcess::NotRunning)
            return;
        m_server.kill();
        m_server.waitForFinished(10000);
        stopKeeper();
    }
    // Plays raw 16 kHz mono into a sink, the microphone's by default; returns at once.
    void play(QProcess& player, const QString& file, const QString& sink = u"micfeed"_s) const
    {
        player.setProcessEnvironment(clientEnvironment());
        player.start(u"pacat"_s, {u"--playback"_s, u"-d"_s, sink, u"--latency-msec=20"_s, u"--raw"_s,
                                  u"--format=s16le"_s, u"--rate=16000"_s, u"--channels=1"_s, file});
        player.waitForStarted(10000);
    }
    // Feeds the pipe of a server without outputs at the pace of a real microphone, 20 ms at a time:
    // the samples given, then silence until the feeder ends.
    class PipeFeeder {
    public:
        PipeFeeder(const OwnSoundServer& server, QByteArray samples)
            : m_thread([this, path = server.pipe(), samples = std::move(samples)] {
                  QFile fifo(path);
                  if (!fifo.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
                      return;
                  const qsizetype chunk = 320 * 2;
                  const QByteArray quiet(chunk, '\0');
                  auto next = std::chrono::steady_clock::now();
                  for (qsizetype at = 0; !m_stop; at += chunk) {
                      fifo.write(at < samples.size() ? samples.mid(at, chunk).leftJustified(chunk, '\0') : quiet);
                      next += std::chrono::milliseconds(20);
                      std::this_thread::sleep_until(next);
                  }
              })
        {
        }
        ~PipeFeeder()
        {
            m_stop = true;
            m_thread.join();
        }

    private:
        std::atomic<bool> m_stop{false};
        std::thread m_thread;
    };
    [[nodiscard]] QString log() const
    {
        QFile file(m_folder.filePath(u"server.log"_s));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll().right(3000)) : QString();
    }

private:
    [[nodiscard]] QString pipe() const { return m_folder.filePath(u"microphone"_s); }
    bool pactl(const QStringList& arguments) const
    {
        QProcess tool;
        tool.setProcessEnvironment(clientEnvironment());
        tool.start(u"pactl"_s, arguments);
        return tool.waitForFinished(5000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
    }
    void stopKeeper()
    {
        if (m_keeper.state() == QProcess::NotRunning)
            return;
        m_keeper.kill();
        m_keeper.waitForFinished(5000);
    }

    Outputs m_outputs;
    Inputs m_inputs;
    QTemporaryDir m_folder;
    QProcess m_server;
    QProcess m_keeper;
};

// The reading of every capture stream, as the sound server's thread does it, held back on demand: while
// slowed, each read waits first, as a thread starved on a loaded machine does. The slowing ends from a
// thread of its own: the main thread may itself wait for the sound server's thread meanwhile (a capture
// rebuilt while its reads are held up waits for the read in progress).
class ReadingGate {
public:
    ~ReadingGate()
    {
        if (m_ender.joinable())
            m_ender.join();
    }
    void slowFor(std::chrono::milliseconds perRead, std::chrono::milliseconds length)
    {
        m_perRead = int(perRead.count());
        m_ender = std::thread([this, length] {
            std::this_thread::sleep_for(length);
            m_perRead = 0;
        });
    }
    [[nodiscard]] bool slowed() const { return m_perRead != 0; }
    void read() const
    {
        if (const int wait = m_perRead)
            std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    }

private:
    std::atomic<int> m_perRead{0};
    std::thread m_ender;
};

// The desktop's sound server with every capture's reads passing the gate first.
class GatedAudioSystem final : public AudioSystem {
public:
    GatedAudioSystem(std::unique_ptr<AudioSystem> inner, std::shared_ptr<ReadingGate> gate)
        : m_inner(std::move(inner)), m_gate(std::move(gate))
    {
        connect(m_inner.get(), &AudioSystem::reachabilityChanged, this, &AudioSystem::reachabilityChanged);
        connect(m_inner.get(), &AudioSystem::devicesChanged, this, &AudioSystem::devicesChanged);
        connect(m_inner.get(), &AudioSystem::recordersChanged, this, &AudioSystem::recordersChanged);
        connect(m_inner.get(), &AudioSystem::playersChanged, this, &AudioSystem::playersChanged);
        connect(m_inner.get(), &AudioSystem::defaultOutputChanged, this, &AudioSystem::defaultOutputChanged);
    }
    bool isReachable() const override { return m_inner->isReachable(); }
    QList<InputDevice> inputDevices() const override { return m_inner->inputDevices(); }
    std::optional<InputDevice> defaultInput() const override { return m_inner->defaultInput(); }
    QList<Recorder> recorders() const override { return m_inner->recorders(); }
    QList<Player> players() const override { return m_inner->players(); }
    std::optional<OutputDevice> defaultOutput() const override { return m_inner->defaultOutput(); }
    Result<std::unique_ptr<Stream>> openInput(const InputDevice& device, StreamCallbacks callbacks) override
    {
        return m_inner->openInput(device, gated(std::move(callbacks)));
    }
    Result<std::unique_ptr<Stream>> openOutputCapture(const QList<std::uint32_t>& players, StreamCallbacks callbacks) override
    {
        return m_inner->openOutputCapture(players, gated(std::move(callbacks)));
    }
    void setOutputMute(std::uint32_t output, bool muted, std::function<void(bool)> done) override
    {
        m_inner->setOutputMute(output, muted, std::move(done));
    }

private:
    StreamCallbacks gated(StreamCallbacks callbacks) const
    {
        callbacks.audio = [gate = m_gate, audio = std::move(callbacks.audio)](const AudioBuffer& buffer) {
            gate->read();
            if (audio)
                audio(buffer);
        };
        return callbacks;
    }

    std::unique_ptr<AudioSystem> m_inner;
    std::shared_ptr<ReadingGate> m_gate;
};

struct NoteOptions {
    SpeechGateway* gateway = nullptr;             // null: no live transcription
    Clock* clock = nullptr;                       // the controller's; null: the system clock
    RecordingTranscriber* transcriber = nullptr;  // the store's "Retry transcript"; null: none
};

// The desktop's note capture and the controller over whichever sound server the environment names.
struct NoteOnServer {
    explicit NoteOnServer(NoteOptions options = {})
    {
        spinUntil([&] { return audio->isReachable(); }, 5s);
        MeetingStore::Services notes{sync, defaults, nullptr, nullptr, {}, {}, {}};
        if (RecordingTranscriber* transcriber = options.transcriber)
            notes.transcribe = [transcriber](QString path) { return transcriber->transcribe(std::move(path)); };
        store = std::make_unique<MeetingStore>(notes, folder.filePath(u"Meetings"_s));
        capture = std::make_unique<LiveNoteCapture>(
            LiveNoteCapture::Services{*audio, systemAudio, options.gateway, nullptr});
        controller = std::make_unique<NotetakerController>(NotetakerController::Services{
            .store = *store, .capture = *capture, .defaults = defaults, .clock = options.clock, .makeTrack = {}});
        controller->setSystemAudioSession(&systemAudio);
    }
    ~NoteOnServer()
    {
        controller.reset();
        spinUntil([&] { return capture->transcriberThreads() == 0; }, 10s);
        capture.reset();
    }
    [[nodiscard]] QString file(const QString& name, const QByteArray& samples) const
    {
        const QString path = folder.filePath(name);
        QFile out(path);
        (void)out.open(QIODevice::WriteOnly);
        out.write(samples);
        return path;
    }

    QTemporaryDir folder;
    Defaults defaults{folder.filePath(u"defaults.json"_s)};
    FakeSyncEngine sync;
    std::shared_ptr<ReadingGate> reading = std::make_shared<ReadingGate>();  // open unless a test slows it
    std::unique_ptr<AudioSystem> audio = std::make_unique<GatedAudioSystem>(makeAudioSystem(), reading);
    PulsePermissions permissions{*audio};
    SystemAudioSession systemAudio{*audio, permissions};
    std::unique_ptr<MeetingStore> store;
    std::unique_ptr<LiveNoteCapture> capture;
    std::unique_ptr<NotetakerController> controller;
};

// The in-process clients reach the server the test names through the environment.
class NoteFaults : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
            GTEST_SKIP() << "needs the sound server tools that scripts/test provides";
        m_previousServer = qgetenv("PULSE_SERVER");
    }
    void TearDown() override
    {
        if (m_previousServer.isEmpty())
            qunsetenv("PULSE_SERVER");
        else
            qputenv("PULSE_SERVER", m_previousServer);
    }
    static void useServer(const OwnSoundServer& server) { qputenv("PULSE_SERVER", server.address().toUtf8()); }

private:
    QByteArray m_previousServer;
};

TEST_F(NoteFaults, TheSoundServerGoingAwayLeavesAGapOfSilenceAndTheNoteGoesOn)
{
    OwnSoundServer server;
    useServer(server);
    NoteOnServer note;
    ASSERT_TRUE(note.audio->isReachable());
    QElapsedTimer wall;
    wall.start();
    note.controller->begin(std::nullopt);
    ASSERT_EQ(note.controller->state(), NotetakerController::State::Recording);
    const QString id = note.controller->record()->id;

    // A beep from 0.5 s to 2.5 s, the server gone from 3 s to 5 s, a beep once it is back.
    spinFor(500ms);
    QProcess before;
    server.play(before, note.file(u"before.raw"_s, beep(2)));
    spinUntil([&] { return before.state() == QProcess::NotRunning; }, 10s);
    spinUntil([&] { return wall.elapsed() >= 3000; }, 5s);
    const double goneAt = double(wall.elapsed()) / 1000;
    server.kill();
    spinUntil([&] { return !note.audio->isReachable(); }, 5s);
    spinFor(2000ms);
    const double backAt = double(wall.elapsed()) / 1000;
    ASSERT_TRUE(server.start()) << server.log().toStdString();
    ASSERT_TRUE(spinUntil([&] { return note.audio->isReachable(); }, 10s));
    spinFor(2000ms);  // the captures come back on their own
    const double secondBeepAt = double(wall.elapsed()) / 1000;
    QProcess after;
    server.play(after, note.file(u"after.raw"_s, beep(1.5)));
    spinUntil([&] { return after.state() == QProcess::NotRunning; }, 10s);
    spinFor(500ms);
    const double recorded = double(wall.elapsed()) / 1000;
    note.controller->endNote();

    const WavTrack mic(note.store->folder(id) + u"/mic.wav"_s);
    const WavTrack system(note.store->folder(id) + u"/system.wav"_s);
    ASSERT_TRUE(mic.complete && system.complete);
    // Both tracks span the whole note, the gap filled with silence.
    EXPECT_NEAR(mic.seconds(), recorded, 0.3);
    EXPECT_NEAR(system.seconds(), recorded, 0.3);
    EXPECT_GT(mic.rms(0.8, 2.2), 0.1) << "the beep before the server went is kept";
    EXPECT_LT(mic.rms(goneAt + 0.3, backAt - 0.1), 0.003) << "silence while the server was away";
    EXPECT_GT(mic.rms(secondBeepAt + 0.5, secondBeepAt + 1.3), 0.1) << "the microphone came back";
}

TEST_F(NoteFaults, ARefusedCaptureOfTheCallsSoundIsShownAndTheMicrophoneTrackGoesOn)
{
    // A server without a single output: nothing whose sound the call's track could read.
    OwnSoundServer server(OwnSoundServer::Outputs::None);
    useServer(server);
    // The microphone: quiet, a beep from 1 s to 2 s, quiet again.
    const OwnSoundServer::PipeFeeder microphone(server, QByteArray(32000, '\0') + beep(1));
    NoteOnServer note;
    ASSERT_TRUE(note.audio->isReachable());
    QElapsedTimer wall;
    wall.start();
    note.controller->begin(std::nullopt);
    const QString id = note.controller->record()->id;
    EXPECT_TRUE(spinUntil([&] { return note.systemAudio.error().has_value(); }, 10s));
    EXPECT_TRUE(note.controller->systemAudioError().has_value());
    EXPECT_EQ(note.controller->state(), NotetakerController::State::Recording);
    spinUntil([&] { return wall.elapsed() > 3000; }, 5s);
    const double recorded = double(wall.elapsed()) / 1000;
    note.controller->endNote();

    const WavTrack mic(note.store->folder(id) + u"/mic.wav"_s);
    ASSERT_TRUE(mic.complete);
    EXPECT_NEAR(mic.seconds(), recorded, 0.3);
    EXPECT_GT(mic.rms(0, mic.seconds()), 0.03) << "the beep is on the microphone track";
}

TEST_F(NoteFaults, WithoutAnyMicrophoneTheNoteRecordsTheCallAndWarnsOfSilenceAfterAMinute)
{
    // A server with a speaker and nothing to record from but its monitor.
    OwnSoundServer server(OwnSoundServer::Outputs::Some, OwnSoundServer::Inputs::None);
    useServer(server);
    QStringList logs;
    std::mutex logLock;
    Log::setSink([&](Log::Level, const QString& line) {
        std::lock_guard lock(logLock);
        logs << line;
    });
    const auto logged = [&](const QString& line) {
        std::lock_guard lock(logLock);
        return logs.contains(line);
    };
    // The watches run on a clock of the test's own, which starts with the machine's, so that the
    // captured buffers still land where they were recorded.
    ManualClock clock(QDateTime::currentDateTimeUtc(), Clock::system().uptimeNanoseconds());
    NoteOnServer note({.clock = &clock});
    ASSERT_TRUE(note.audio->isReachable());
    ASSERT_FALSE(note.audio->defaultInput());
    QElapsedTimer wall;
    wall.start();
    const std::uint64_t began = clock.uptimeNanoseconds();
    note.controller->begin(std::nullopt);
    ASSERT_EQ(note.controller->state(), NotetakerController::State::Recording);
    const QString id = note.controller->record()->id;
    EXPECT_FALSE(note.controller->micSource());
    EXPECT_TRUE(logged(u"notetaker: mic nenhum"_s));

    // The call's side plays from 0.5 s to 2 s.
    spinFor(500ms);
    QProcess call;
    server.play(call, note.file(u"call.raw"_s, beep(1.5)), u"speaker"_s);
    spinUntil([&] { return call.state() == QProcess::NotRunning; }, 10s);
    spinFor(500ms);

    const QString warning = u"notetaker: 1 min sem som no mic (-)"_s;
    clock.advance(58s);
    EXPECT_FALSE(note.controller->micSeemsSilent());
    EXPECT_FALSE(logged(warning));
    clock.advance(4s);
    EXPECT_TRUE(note.controller->micSeemsSilent());
    EXPECT_TRUE(logged(warning));
    EXPECT_EQ(note.controller->state(), NotetakerController::State::Recording);
    const double recorded = double(wall.elapsed()) / 1000;
    note.controller->endNote();
    Log::setSink({});

    // The note's clock moved a minute ahead of the machine's: the track lasts as long as the note on
    // that clock, the call where it was captured and silence after it.
    const double noteLength = std::max(recorded, double(clock.uptimeNanoseconds() - began) / 1e9);
    const WavTrack system(note.store->folder(id) + u"/system.wav"_s);
    ASSERT_TRUE(system.complete);
    EXPECT_NEAR(system.seconds(), noteLength, 0.3);
    EXPECT_GT(system.rms(0.8, 1.8), 0.1) << "the call is on its track";
    EXPECT_LT(system.rms(recorded + 0.5, noteLength - 0.5), 0.003) << "silence after the call";
    const std::optional<MeetingStore::Record> saved = note.store->record(id);
    ASSERT_TRUE(saved && saved->endedAt);
}

TEST_F(NoteFaults, TheBackendStoppingMidNoteKeepsTheTracksAndTheTranscriptAndALaterRetryHearsBothSides)
{
    SpeechBackend speech;
    ASSERT_TRUE(speech.problem().isEmpty()) << speech.problem().toStdString();
    MemorySecretStore secrets;
    BackendClient client(BackendConfiguration{speech.backend->baseUrl(), speech.backend->publishableKey(), {}, {}},
                         secrets, Clock::system(), QUrl(u"corvane://auth-callback"_s));
    ASSERT_TRUE(runToCompletion(client.auth().signIn(SpeechBackend::email(), SpeechBackend::password())).ok());
    Credentials credentials(client.auth(), Clock::system(), speech.backend->baseUrl(), speech.backend->publishableKey());
    CredentialsGateway gateway(credentials, speech.backend->realtimeUrl(), Clock::system());
    RecordingTranscriber transcriber(gateway);

    // The shared sound server of the run: you speak into "micfeed", the call plays into "speaker".
    NoteOnServer note({.gateway = &gateway, .transcriber = &transcriber});
    QElapsedTimer wall;
    wall.start();
    note.controller->begin(std::nullopt);
    const QString id = note.controller->record()->id;
    const QString first = SpeechBackend::sentences().at(0);
    const QString second = SpeechBackend::sentences().at(1);
    // A fifth of a second stays buffered on the server: a busy machine leaves no holes in the sentence.
    const auto say = [&](const QString& sentence, const QString& sink) {
        QProcess player;
        player.start(u"pacat"_s, {u"--playback"_s, u"-d"_s, sink, u"--latency-msec=200"_s, u"--raw"_s,
                                  u"--format=s16le"_s, u"--rate=16000"_s, u"--channels=1"_s,
                                  note.file(u"said.raw"_s, speech.audio.samples(sentence) + QByteArray(48000, '\0'))});
        spinUntil([&] { return player.state() == QProcess::NotRunning; }, 30s);
    };
    spinFor(1000ms);
    say(first, u"micfeed"_s);
    ASSERT_TRUE(spinUntil([&] { return !note.controller->transcript().isEmpty(); }, 15s));

    ASSERT_TRUE(speech.backend->stop());
    say(second, u"speaker"_s);
    spinFor(2000ms);
    const double recorded = double(wall.elapsed()) / 1000;
    note.controller->endNote();

    const WavTrack mic(note.store->folder(id) + u"/mic.wav"_s);
    const WavTrack system(note.store->folder(id) + u"/system.wav"_s);
    ASSERT_TRUE(mic.complete && system.complete);
    // The sound server hands over what it captured a little late on a busy machine; nothing more is lost.
    for (const WavTrack* track : {&mic, &system}) {
        EXPECT_GT(track->seconds(), recorded - 0.6);
        EXPECT_LT(track->seconds(), recorded + 0.3);
    }
    // The transcribers end although their service is gone; the note keeps what was said before.
    EXPECT_TRUE(spinUntil([&] { return note.capture->transcriberThreads() == 0; }, 30s));
    std::optional<MeetingStore::Record> saved = note.store->record(id);
    ASSERT_TRUE(saved && saved->endedAt && saved->transcript);
    ASSERT_EQ(saved->transcript->size(), 1);
    EXPECT_EQ(saved->transcript->first().speaker, Speaker::You);
    EXPECT_EQ(saved->transcript->first().text, first);

    // Once the service is back, "Retry transcript" reads both tracks again.
    ASSERT_TRUE(speech.backend->start()) << speech.backend->errorString().toStdString();
    note.store->retryTranscript(*saved);
    ASSERT_TRUE(spinUntil([&] { return !note.store->retranscribing().contains(id); }, 60s));
    EXPECT_FALSE(note.store->transcriptErrors().contains(id)) << note.store->transcriptErrors().value(id).toStdString();
    saved = note.store->record(id);
    ASSERT_TRUE(saved && saved->transcript);
    // Each side's sentence under its speaker. (Where the local backend places a word is not where it
    // lies in a track with long quiet stretches, so the starts are not held here.)
    QList<std::pair<QString, QString>> heard;
    for (const TranscriptSegment& segment : *saved->transcript)
        heard.append({rawValue(segment.speaker), segment.text});
    std::ranges::sort(heard);
    const QList<std::pair<QString, QString>> expected{{u"others"_s, second}, {u"you"_s, first}};
    EXPECT_EQ(heard, expected);
}

}  // namespace
}  // namespace corvane::test

namespace corvane::test {
namespace {

// A player of the test's sound server fed through its standard input: it stays connected, silent, until
// the test writes sound, which then plays within the player's short latency.
class LivePlayer {
public:
    LivePlayer(const OwnSoundServer& server, const QString& sink)
    {
        m_process.setProcessEnvironment(server.clientEnvironment());
        m_process.start(u"pacat"_s, {u"--playback"_s, u"-d"_s, sink, u"--latency-msec=20"_s, u"--raw"_s,
                                     u"--format=s16le"_s, u"--rate=16000"_s, u"--channels=1"_s});
        m_process.waitForStarted(10000);
    }
    ~LivePlayer()
    {
        m_process.closeWriteChannel();
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    void play(const QByteArray& samples)
    {
        m_process.write(samples);
        m_process.waitForBytesWritten(5000);
    }

private:
    QProcess m_process;
};

// Where sound first rises above a whisper at or after a time, in seconds; none when it never does.
std::optional<double> onsetAfter(const WavTrack& track, double from)
{
    for (double at = std::max(0.0, from); at + 0.02 <= track.seconds(); at += 0.005) {
        if (track.rms(at, at + 0.02) > 0.01)
            return at;
    }
    return std::nullopt;
}

double secondsSince(std::uint64_t uptime)
{
    return double(Clock::system().uptimeNanoseconds() - uptime) / 1e9;
}

class NoteKeepsEverySecond : public NoteFaults {};

// The sound server's thread starved for half a minute (each read held back a quarter of a second, so the
// server's buffers fill and overflow while the note runs; the server then keeps the oldest sound and
// hands it over a little at a time): both tracks still last as long as the note, and a tone played once
// the reading is free again sits at the time it was played.
TEST_F(NoteKeepsEverySecond, AStarvedCaptureKeepsBothTracksAsLongAsTheNoteAndLaterSoundAtItsTime)
{
    OwnSoundServer server;
    useServer(server);
    NoteOnServer note;
    ASSERT_TRUE(note.audio->isReachable());
    LivePlayer microphone(server, u"micfeed"_s);
    LivePlayer call(server, u"speaker"_s);

    const std::uint64_t beforeBegin = Clock::system().uptimeNanoseconds();
    note.controller->begin(std::nullopt);
    const std::uint64_t afterBegin = Clock::system().uptimeNanoseconds();
    ASSERT_EQ(note.controller->state(), NotetakerController::State::Recording);
    const QString id = note.controller->record()->id;
    // Heard at once, so the microphone's watchdog leaves the stream alone.
    microphone.play(beep(0.3));
    spinFor(1000ms);

    note.reading->slowFor(250ms, 30000ms);
    ASSERT_TRUE(spinUntil([&] { return !note.reading->slowed(); }, 120s));
    spinFor(700ms);

    const std::uint64_t toneAt = Clock::system().uptimeNanoseconds();
    microphone.play(beep(1));
    call.play(beep(1));
    spinFor(1500ms);
    const std::uint64_t endAt = Clock::system().uptimeNanoseconds();
    note.controller->endNote();

    // The timeline began between the two readings around begin(); its end follows endAt.
    const double earliest = double(endAt - afterBegin) / 1e9;
    const double latest = double(endAt - beforeBegin) / 1e9 + secondsSince(endAt);
    const double toneEarliest = double(toneAt - afterBegin) / 1e9;
    // The player's own way into the server comes on top: on a loaded machine pacat may take a tenth of a
    // second or more to read the tone from its pipe and hand it over. Sound is never placed before it
    // was played, so the earliest bound stays tight.
    constexpr double playerDelivery = 0.25;
    const double toneLatest = double(toneAt - beforeBegin) / 1e9 + playerDelivery;
    const struct {
        const char* name;
        WavTrack track;
    } tracks[] = {{"mic", WavTrack(note.store->folder(id) + u"/mic.wav"_s)},
                  {"system", WavTrack(note.store->folder(id) + u"/system.wav"_s)}};
    for (const auto& [name, track] : tracks) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(track.complete) << track.header.toStdString();
        EXPECT_GE(track.seconds(), earliest - 0.1);
        EXPECT_LE(track.seconds(), latest + 0.1);
        const std::optional<double> onset = onsetAfter(track, toneEarliest - 1.0);
        ASSERT_TRUE(onset.has_value()) << "the tone after the gap is in the track";
        EXPECT_GE(*onset, toneEarliest - 0.1);
        EXPECT_LE(*onset, toneLatest + 0.1);
    }
    const std::optional<MeetingStore::Record> record = note.store->record(id);
    ASSERT_TRUE(record.has_value());
    EXPECT_GE(record->duration, earliest - 0.1) << "the stored length is the note's";
}

}  // namespace
}  // namespace corvane::test
