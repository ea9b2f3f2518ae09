// One call, end to end, on the private sound server and the local backend: a program named "zoom"
// records and plays, the detector reports it, accepting the prompt begins the note, you speak into the
// microphone, the call answers, another program plays a tone, and the note pauses in the middle.

#include "audio/SystemAudioSession.h"
#include "backend/Credentials.h"
#include "backend/client/BackendClient.h"
#include "foundation/Clock.h"
#include "foundation/Defaults.h"
#include "foundation/Log.h"
#include "local-backend-ai/SpeechBackend.h"
#include "notetaker/LiveNoteCapture.h"
#include "notetaker/MeetingDetector.h"
#include "notetaker/MeetingStore.h"
#include "notetaker/NotetakerController.h"
#include "notetaker/WavTrack.h"
#include "platform/AudioSystem.h"
#include "platform/BrowserTabs.h"
#include "platform/linux/PulsePermissions.h"
#include "speech/CredentialsGateway.h"
#include "stores/FakeRecordTitler.h"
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
#include <cmath>
#include <mutex>
#include <numbers>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace corvane::test {
namespace {

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < limit.count()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return done();
}

void pauseFor(std::chrono::milliseconds length)
{
    waitFor([] { return false; }, length);
}

QByteArray silence(double seconds)
{
    return QByteArray(qsizetype(seconds * 16000) * 2, '\0');
}

QByteArray tone(double seconds, double frequency, double amplitude)
{
    QByteArray samples = silence(seconds);
    auto* values = reinterpret_cast<std::int16_t*>(samples.data());
    for (qsizetype i = 0; i < samples.size() / 2; ++i)
        values[i] = std::int16_t(amplitude * 32767 * std::sin(2 * std::numbers::pi * frequency * double(i) / 16000));
    return samples;
}

// A program of the sound server under an identity key of its own: plays raw 16 kHz mono into a sink,
// or records from the default input. Ended by its pid.
class SoundProgram {
public:
    SoundProgram(const QString& binary, const QStringList& arguments)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"PULSE_PROP"_s, u"application.process.binary="_s + binary);
        m_process.setProcessEnvironment(environment);
        m_process.start(arguments.first(), arguments.mid(1));
        m_process.waitForStarted(10000);
    }
    // A fifth of a second stays buffered on the server, so that a busy machine does not leave holes in
    // a sentence, which the recogniser would no longer match.
    static QStringList playing(const QString& sink, const QString& file)
    {
        return {u"pacat"_s,        u"--playback"_s, u"-d"_s, sink, u"--raw"_s, u"--format=s16le"_s,
                u"--rate=16000"_s, u"--channels=1"_s, u"--latency-msec=200"_s, file};
    }
    ~SoundProgram() { end(); }
    [[nodiscard]] std::int32_t pid() const { return std::int32_t(m_process.processId()); }
    [[nodiscard]] bool running() const { return m_process.state() != QProcess::NotRunning; }
    void end()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished(10000);
    }

private:
    QProcess m_process;
};

class NotetakerPulseSystemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
            GTEST_SKIP() << "needs the private sound server (scripts/test starts it)";
        ASSERT_TRUE(speech.problem().isEmpty()) << speech.problem().toStdString();
        client = std::make_unique<BackendClient>(
            BackendConfiguration{speech.backend->baseUrl(), speech.backend->publishableKey(), {}, {}}, secrets,
            Clock::system(), QUrl(u"corvane://auth-callback"_s));
        const Result<AuthSession> signedIn =
            runToCompletion(client->auth().signIn(SpeechBackend::email(), SpeechBackend::password()));
        ASSERT_TRUE(signedIn.ok()) << signedIn.error().detail.toStdString();
        credentials = std::make_unique<Credentials>(client->auth(), Clock::system(), speech.backend->baseUrl(),
                                                    speech.backend->publishableKey());
        gateway = std::make_unique<CredentialsGateway>(*credentials, speech.backend->realtimeUrl(), Clock::system());
        Log::setSink([this](Log::Level, const QString& line) {
            std::lock_guard lock(logLock);
            logs << line;
        });
    }
    void TearDown() override { Log::setSink({}); }

    QString file(const QString& name, const QByteArray& samples)
    {
        const QString path = folder.filePath(name);
        QFile out(path);
        (void)out.open(QIODevice::WriteOnly);
        out.write(samples);
        return path;
    }
    QString allLogs()
    {
        std::lock_guard lock(logLock);
        return logs.join(u'\n');
    }

    SpeechBackend speech;
    MemorySecretStore secrets;
    std::unique_ptr<BackendClient> client;
    std::unique_ptr<Credentials> credentials;
    std::unique_ptr<CredentialsGateway> gateway;
    QTemporaryDir folder;
    std::mutex logLock;
    QStringList logs;
};

TEST_F(NotetakerPulseSystemTest, BothSidesOfACallAreRecordedAlignedAndTranscribed)
{
    const QString yourSentence = SpeechBackend::sentences().at(0);
    const QString theirSentence = SpeechBackend::sentences().at(2);
    const QByteArray yourSpeech = speech.audio.samples(yourSentence);
    const QByteArray theirSpeech = speech.audio.samples(theirSentence);
    ASSERT_FALSE(yourSpeech.isEmpty() || theirSpeech.isEmpty()) << speech.audio.error().toStdString();

    std::unique_ptr<AudioSystem> audio = makeAudioSystem();
    ASSERT_TRUE(waitFor([&] { return audio->isReachable(); }, 5s));
    PulsePermissions permissions(*audio);
    SystemAudioSession systemAudio(*audio, permissions);
    MeetingDetector detector(*audio, makeBrowserTabs());
    Defaults defaults(folder.filePath(u"defaults.json"_s));
    FakeSyncEngine sync;
    FakeRecordTitler titler;
    MeetingStore store(MeetingStore::Services{sync, defaults, nullptr, &titler, {}, {}, {}},
                       folder.filePath(u"Meetings"_s));
    LiveNoteCapture capture(LiveNoteCapture::Services{*audio, systemAudio, gateway.get(), nullptr});
    NotetakerController controller(NotetakerController::Services{
        .store = store, .capture = capture, .defaults = defaults, .detector = &detector});

    // Another program plays a tone all along. The call's program records, and the detector reports it.
    SoundProgram tonePlayer(u"tonegen"_s, SoundProgram::playing(u"speaker"_s, file(u"tone.raw"_s, tone(22, 1000, 0.3))));
    pauseFor(300ms);
    detector.start();
    SoundProgram callRecorder(u"zoom"_s, {u"parecord"_s, u"--raw"_s, u"/dev/null"_s});
    ASSERT_TRUE(waitFor([&] { return controller.detected().has_value(); }, 10s)) << allLogs().toStdString();
    EXPECT_EQ(controller.detected()->service, u"Zoom"_s);

    // The call's program plays before the note starts: silence, then its sentence well after the
    // pause. It starts only now, so that however long the detector took, its sentence keeps its place
    // in the note.
    const double theirAt = 12;  // seconds after the call's player starts
    SoundProgram callPlayer(u"zoom"_s, SoundProgram::playing(u"speaker"_s, file(u"theirs.raw"_s, silence(theirAt) + theirSpeech + silence(6))));
    const auto callPlays = [&] {
        return std::ranges::any_of(audio->players(), [&](const AudioSystem::Player& player) {
            return player.pid == callPlayer.pid();
        });
    };
    ASSERT_TRUE(waitFor(callPlays, 10s)) << "the call's playback stream exists before the note starts";

    QElapsedTimer wall;
    wall.start();
    controller.acceptPrompt();
    ASSERT_EQ(controller.state(), NotetakerController::State::Recording);
    const QString id = controller.record()->id;

    // You speak half a second in, and the pause comes once the whole sentence has been played.
    pauseFor(500ms);
    SoundProgram you(u"espeak-feed"_s, SoundProgram::playing(u"micfeed"_s, file(u"yours.raw"_s, yourSpeech)));
    ASSERT_TRUE(waitFor([&] { return !you.running(); }, 15s));
    pauseFor(1000ms);
    // The timeline pauses and resumes as the calls begin, and the recorded time is read just before
    // the end.
    const double pausedAt = double(wall.elapsed()) / 1000;
    controller.pause(u"teste"_s);
    pauseFor(3000ms);
    const double resumedAt = double(wall.elapsed()) / 1000;
    controller.resume();
    ASSERT_LT(resumedAt, theirAt - 0.5) << "the call's sentence would fall into the pause";
    // The call answers after the pause, then everyone is quiet long enough for the utterance to close.
    ASSERT_TRUE(waitFor([&] { return wall.elapsed() > 16500; }, 25s));
    const double recorded = double(wall.elapsed()) / 1000 - (resumedAt - pausedAt);
    controller.endNote();

    const WavTrack mic(store.folder(id) + u"/mic.wav"_s);
    const WavTrack system(store.folder(id) + u"/system.wav"_s);
    ASSERT_TRUE(mic.complete && system.complete) << "16 kHz mono 16-bit WAV files with final headers";
    EXPECT_NEAR(mic.seconds(), recorded, 0.2);
    EXPECT_NEAR(system.seconds(), recorded, 0.2);
    // Only the call's program is on the call's track: the tone is not, before its sentence or after.
    const std::optional<double> theirOnset = system.onset();
    ASSERT_TRUE(theirOnset) << "the call's sentence is on its track";
    EXPECT_LT(system.rms(0, *theirOnset - 0.1), 0.003);
    const std::optional<double> yourOnset = mic.onset();
    ASSERT_TRUE(yourOnset);

    // Both texts, the one said after the end's last flush included, reach the saved note.
    ASSERT_TRUE(waitFor(
        [&] {
            const std::optional<MeetingStore::Record> note = store.record(id);
            return note && note->transcript && note->transcript->size() >= 2;
        },
        20s))
        << allLogs().toStdString();
    const QList<TranscriptSegment> transcript = *store.record(id)->transcript;
    ASSERT_EQ(transcript.size(), 2);
    EXPECT_EQ(transcript[0].speaker, Speaker::You);
    EXPECT_EQ(transcript[0].text, yourSentence);
    EXPECT_NEAR(transcript[0].start, *yourOnset, 0.4);
    EXPECT_EQ(transcript[1].speaker, Speaker::Others);
    EXPECT_EQ(transcript[1].text, theirSentence);
    EXPECT_NEAR(transcript[1].start, *theirOnset, 0.4);
    EXPECT_TRUE(waitFor([&] { return capture.transcriberThreads() == 0; }, 10s));
}

}  // namespace
}  // namespace corvane::test
