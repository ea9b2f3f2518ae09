/*
 * Drives SystemAudioCapture, and SystemAudioSession on top of it, with a fake audio system, a
 * manual clock and a temporary root. The tests deliver buffers, change outputs, players or the
 * server, and advance the clock to fire the capture's periodic check; then they look at opened
 * streams, written files, restarts and log lines. Buffers cross a queue of the capture's own, so a
 * test lets that queue settle before it reads what the callbacks collected. The session tests add
 * a permission service that keeps its question open until the test answers it.
 */
#include "audio/SystemAudioCapture.h"
#include "audio/SystemAudioSession.h"
#include "foundation/Log.h"
#include "support/Async.h"
#include "support/FakeAudioSystem.h"
#include "support/TemporaryRoot.h"

#include "foundation/Async.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <numbers>
#include <vector>

#include <sys/stat.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace corvane {
namespace {

using test::FakeAudioSystem;
using AppFilter = SystemAudioCapture::AppFilter;
using CaptureError = SystemAudioCapture::CaptureError;

// Makes a 1 kHz sine, the same in both channels, as interleaved floats at 48 kHz. One cycle takes
// 48 frames, so the 480 and 4800 frames used below hold whole cycles and the RMS is the amplitude
// over √2.
AudioBuffer stereo(std::int64_t frames, float amplitude)
{
    std::vector<float> samples(static_cast<std::size_t>(frames * 2));
    for (std::int64_t i = 0; i < frames; ++i)
        samples[static_cast<std::size_t>(2 * i)] = samples[static_cast<std::size_t>(2 * i + 1)] =
            amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * 1000.0 * double(i) / 48000));
    return AudioBuffer::copy(samples.data(), frames, AudioBuffer::SampleFormat::Float32, 2, 48000, 0);
}

// The capture hands buffers to its own queue and levels to the main thread: wait for both.
void settle()
{
    // Takes at least 50 ms of real time but leaves the manual clock alone, so no timer falls due
    // here. It is a fixed wait and not a handshake: a test that needs a certain number of buffers
    // calls it in a loop.
    for (int i = 0; i < 50; ++i) {
        QCoreApplication::sendPostedEvents();
        std::this_thread::sleep_for(1ms);
    }
}

class SystemAudioCaptureTest : public test::WithTemporaryRoot {
protected:
    SystemAudioCaptureTest()
    {
        // The sink outlasts a single test and captures this, so the destructor has to replace it
        // before logs is gone.
        Log::setSink([this](Log::Level, const QString& line) { logs << line; });
        system.setDefaultOutput(AudioSystem::OutputDevice{1, u"speaker"_s, false});
        // Streams 10 and 12 belong to one program under two pids, and 11 to another, so a filter
        // has both something to gather and something to leave out.
        system.setPlayers({{10, 1, 500, u"meet"_s, u"Meet"_s}, {11, 1, 600, u"player"_s, u"Player"_s},
                           {12, 1, 501, u"meet"_s, u"Meet"_s}});
        capture.onRestart = [this] { ++restarts; };
    }
    ~SystemAudioCaptureTest() override { Log::setSink({}); }

    QString base() const { return root.path() + u"/x.wav"_s; }

    FakeAudioSystem system;
    ManualClock clock;
    // Declared after system and clock, which it uses, so that it is destroyed before them.
    SystemAudioCapture capture{system, clock};
    QStringList logs;
    int restarts = 0;
};

TEST(SystemAudioCaptureStatics, SegmentsAreNumberedFromTwo)
{
    // Segment 0 or below is the base path itself. From 1 on, the number written is segment + 1 and
    // goes before the last dot, so a.b.wav with segment 1 becomes a.b-2.wav.
    const struct {
        QString base;
        std::int64_t segment;
        QString expected;
    } cases[] = {
        {u"/t/x.wav"_s, 0, u"/t/x.wav"_s},    {u"/t/x.wav"_s, -1, u"/t/x.wav"_s}, {u"/t/x.wav"_s, 1, u"/t/x-2.wav"_s},
        {u"/t/x.wav"_s, 2, u"/t/x-3.wav"_s},  {u"/t/a.b.wav"_s, 1, u"/t/a.b-2.wav"_s},
    };
    for (const auto& [base, segment, expected] : cases) {
        SCOPED_TRACE(expected.toStdString());
        EXPECT_EQ(SystemAudioCapture::segmentPath(base, segment), expected);
    }
}

TEST(SystemAudioCaptureStatics, FilterMatchesByPidOrCaseInsensitivePrefix)
{
    const QList<AudioSystem::Player> players{{1, 0, 100, u"org.chromium.chromium"_s, {}},
                                             {2, 0, 200, u"firefox"_s, {}},
                                             {3, 0, 300, QString(), {}},
                                             {4, 0, 400, u"org.chromium.other"_s, {}}};
    // The expected numbers are stream ids, not pids. Player 3 has no id and so matches no prefix,
    // not even the empty one; the last row finds it through its pid, 300.
    const struct {
        AppFilter filter;
        QList<std::uint32_t> expected;
    } cases[] = {
        {{u"Org.Chromium"_s, {}}, {1, 4}},
        {{u"org.chromium.chromium"_s, {}}, {1}},
        {{u"zoom"_s, 200}, {2}},  // the pid matches even when the id does not
        {{u"zoom"_s, {}}, {}},
        {{QString(), {}}, {1, 2, 4}},  // an empty prefix: every program that has an id
        {{QString(), 300}, {1, 2, 3, 4}},
    };
    for (const auto& [filter, expected] : cases) {
        SCOPED_TRACE(filter.bundlePrefix.toStdString());
        EXPECT_EQ(SystemAudioCapture::matching(players, filter), expected);
    }
}

TEST_F(SystemAudioCaptureTest, WholeSystemCaptureWritesTheFileAndReportsLevels)
{
    std::vector<float> levels;
    std::atomic<int> buffers = 0;
    capture.onLevel = [&levels](float level) { levels.push_back(level); };
    capture.onAudio = [&buffers](const AudioBuffer&, std::uint64_t) { ++buffers; };
    ASSERT_FALSE(capture.start(base()));
    EXPECT_TRUE(capture.isRunning());
    EXPECT_EQ(capture.format(), (SystemAudioCapture::Format{48000, 2}));
    ASSERT_EQ(system.openStreamCount(), 1);
    // An empty list of players stands for the whole output, not for silence. The filter tests rely
    // on this difference.
    EXPECT_TRUE(system.lastStream()->players.isEmpty());

    // This buffer is reported as level 1.0, so the scale is already full at about -6 dBFS.
    system.deliver(stereo(480, 1.0f / std::numbers::sqrt2_v<float>));  // rms 0.5: -6 dBFS
    system.deliver(stereo(480, 0.0f));  // too soon for another level
    // 40 ms is just over the spacing between levels. The first, third and fourth buffers therefore
    // give a level each, while the second, delivered at the same time as the first, gives none:
    // four buffers, three levels.
    clock.advance(40ms);
    system.deliver(stereo(480, 0.0f));
    clock.advance(40ms);
    system.deliver(stereo(480, 0.0f));
    settle();
    EXPECT_EQ(buffers.load(), 4);
    EXPECT_EQ(levels, (std::vector<float>{1.0f, 0.0f, 0.0f})) << "at most one level per 33 ms";

    capture.stop();
    EXPECT_FALSE(capture.isRunning());
    EXPECT_FALSE(capture.format());
    EXPECT_EQ(capture.recordings(), QStringList{base()});
    // A frame is two 4-byte floats, so four buffers of 480 frames take 15360 bytes, and the file
    // with its 44-byte header 15404.
    EXPECT_EQ(QFileInfo(base()).size(), 44 + 4 * 480 * 8) << "float stereo frames behind the header";
}

TEST_F(SystemAudioCaptureTest, FilterCapturesOnlyThatProgramsStreams)
{
    capture.onlyApp = AppFilter{u"MEET"_s, {}};
    ASSERT_FALSE(capture.start());
    // The prefix is matched without regard to case, and both streams of the program go into one
    // capture although their pids differ.
    EXPECT_EQ(system.lastStream()->players, (QList<std::uint32_t>{10, 12}));
    EXPECT_EQ(capture.tappedProcesses(), (QSet<std::uint32_t>{10, 12}));
    EXPECT_TRUE(logs.isEmpty());
}

TEST_F(SystemAudioCaptureTest, FilterWithoutMatchCapturesEverythingUntilTheProgramPlays)
{
    // Leaves no stream for the filter to match, so the first opening falls back to the whole
    // output and logs that it did.
    system.setPlayers({{11, 1, 600, u"player"_s, u"Player"_s}});
    capture.onlyApp = AppFilter{u"meet"_s, {}};
    ASSERT_FALSE(capture.start());
    EXPECT_TRUE(system.lastStream()->players.isEmpty());
    EXPECT_EQ(logs, QStringList{u"system audio: nenhum processo de meet no PulseAudio, capturando tudo"_s});

    // Stream 20 matches, so the capture is rebuilt around it. The count of one open stream shows
    // that the earlier stream on the whole output was closed.
    system.setPlayers({{11, 1, 600, u"player"_s, u"Player"_s}, {20, 1, 700, u"meet"_s, u"Meet"_s}});
    EXPECT_EQ(restarts, 1);
    EXPECT_EQ(system.lastStream()->players, QList<std::uint32_t>{20});
    EXPECT_EQ(system.openStreamCount(), 1);

    // A player missing from the list is no reason to rebuild by itself. The end of the captured
    // stream is, as the tests with endPlayer show.
    system.setPlayers({{11, 1, 600, u"player"_s, u"Player"_s}});  // the program quit: keep the capture
    EXPECT_EQ(restarts, 1);
    system.setPlayers({{20, 1, 700, u"meet"_s, u"Meet"_s}, {11, 1, 600, u"player"_s, u"Player"_s}});
    EXPECT_EQ(restarts, 1) << "the same streams again: nothing to rebuild";
}

// Everything the capture hands out while it waits for a program.
struct Received {
    // add runs on the capture's queue while the test waits on its own thread.
    std::mutex mutex;
    std::int64_t frames = 0;
    float peak = 0;
    // The time that came with each buffer. The first one tells where the silence begins on the
    // callback's timeline.
    std::vector<std::uint64_t> stamps;

    void add(const AudioBuffer& buffer, std::uint64_t at)
    {
        std::lock_guard lock(mutex);
        frames += buffer.frameCount;
        for (const float sample : buffer.floatSamples())
            peak = std::max(peak, std::abs(sample));
        stamps.push_back(at);
    }
};

// Only the first opening may capture everything: once the program's streams are ended by the server,
// the rebuild waits for the program in silence, keeping the file's and the callback's timeline.
TEST_F(SystemAudioCaptureTest, ProgramWhoseStreamsEndIsWaitedForInSilenceNeverReplacedByEverything)
{
    Received received;
    capture.onlyApp = AppFilter{u"meet"_s, {}};
    capture.onAudio = [&received](const AudioBuffer& buffer, std::uint64_t at) { received.add(buffer, at); };
    ASSERT_FALSE(capture.start(base()));
    // Stream 12 still matches, so the rebuild goes on with it alone. Once 12 ends too, nothing
    // matches and the capture runs on with no stream open.
    system.endPlayer(10);
    settle();
    EXPECT_EQ(restarts, 1);
    EXPECT_EQ(system.lastStream()->players, QList<std::uint32_t>{12});

    system.endPlayer(12);
    // The clock does not move between the end of the stream and this reading, so the first silent
    // buffer has to carry exactly this stamp.
    const std::uint64_t silentFrom = clock.uptimeNanoseconds();
    settle();
    EXPECT_EQ(restarts, 2);
    EXPECT_EQ(system.openStreamCount(), 0) << "nothing else the computer plays is captured";
    EXPECT_TRUE(capture.tappedProcesses().isEmpty());
    EXPECT_TRUE(capture.isRunning());
    // With no stream open this buffer must reach nobody; had it got through, the peak below would
    // be about 0.5 instead of 0.
    system.deliver(stereo(480, 0.5f));  // other programs keep playing
    clock.advance(2s);
    settle();
    // The silence reaches the callback through the writer's queue, late on a busy machine.
    const auto framesSoFar = [&received] {
        std::lock_guard lock(received.mutex);
        return received.frames;
    };
    // Waits for 2 s at 48000 frames a second, 96000 in all, and gives up after 500 rounds. The
    // settle after the loop lets any surplus arrive, so the exact comparison also catches too much
    // silence.
    for (int round = 0; round < 500 && framesSoFar() < 96000; ++round)
        settle();
    settle();
    {
        std::lock_guard lock(received.mutex);
        EXPECT_EQ(received.frames, 96000) << "two seconds of silence at 48 kHz";
        EXPECT_EQ(received.peak, 0.0f);
        ASSERT_FALSE(received.stamps.empty());
        EXPECT_EQ(received.stamps.front(), silentFrom);
    }
    EXPECT_EQ(restarts, 2) << "the watchdog does not take the wait for a stall";
    EXPECT_FALSE(logs.contains(u"system audio: nenhum processo de meet no PulseAudio, capturando tudo"_s));

    system.setPlayers({{11, 1, 600, u"player"_s, u"Player"_s}, {20, 1, 700, u"meet"_s, u"Meet"_s}});
    EXPECT_EQ(restarts, 3);
    EXPECT_EQ(system.lastStream()->players, QList<std::uint32_t>{20});
    system.deliver(stereo(480, 0.5f));
    settle();
    EXPECT_GT(received.peak, 0.4f);
    capture.stop();
    const QStringList recordings = capture.recordings();
    // The segments are the start, the rebuild on stream 12, the wait, and the rebuild on stream
    // 20. The wait is therefore at index 2.
    ASSERT_EQ(recordings.size(), 4);
    EXPECT_EQ(QFileInfo(recordings[2]).size(), 44 + 96000 * 8) << "the wait is in its own segment, as silence";
}

// The server goes away and comes back: rebuilds fail while it is away and the program is captured again
// once the server reports it, never everything in between.
TEST_F(SystemAudioCaptureTest, ServerRestartBringsTheProgramBackWithoutCapturingEverything)
{
    capture.onlyApp = AppFilter{u"meet"_s, {}};
    ASSERT_FALSE(capture.start());
    // The rebuild now stops at the output step, with the same status that start gives when there
    // is no default output. The capture stays running, which is what lets it try again later.
    system.serverGone();
    settle();
    clock.advance(1s);
    EXPECT_TRUE(capture.isRunning());
    EXPECT_EQ(system.openStreamCount(), 0);
    EXPECT_TRUE(logs.contains(u"system audio: não deu pra recriar a captura (output -1)"_s));

    system.serverBack();
    settle();
    EXPECT_EQ(system.openStreamCount(), 1);
    EXPECT_EQ(system.lastStream()->players, (QList<std::uint32_t>{10, 12}));
    // Goes through the fake's streams and not just the last one, because a short capture of the
    // whole output in between would be as wrong as a lasting one.
    for (const auto& stream : system.streams())
        EXPECT_FALSE(stream->players.isEmpty()) << "never the whole output";
}

TEST_F(SystemAudioCaptureTest, RebuildsOnOutputChangeAndInterruptionWithNewSegments)
{
    ASSERT_FALSE(capture.start(base()));
    // The new output and the interruption lead to one rebuild each, and each rebuild moves on to
    // the next numbered file. Only one of the two causes leaves a log line.
    system.setDefaultOutput(AudioSystem::OutputDevice{2, u"headphones"_s, false});
    system.lastStream()->callbacks.interrupted();
    EXPECT_EQ(restarts, 2);
    EXPECT_EQ(system.openStreamCount(), 1);
    EXPECT_EQ(logs, QStringList{u"system audio: a saída mudou de taxa, recriando a captura"_s});
    const QStringList expected{base(), root.path() + u"/x-2.wav"_s, root.path() + u"/x-3.wav"_s};
    EXPECT_EQ(capture.recordings(), expected);
    for (const QString& path : expected)
        EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
}

TEST_F(SystemAudioCaptureTest, WatchdogRebuildsAStalledCaptureEveryThirdCheck)
{
    ASSERT_FALSE(capture.start(base()));
    // The check runs every 500 ms and wants more than 1.5 s without audio. The checks at 0.5, 1
    // and 1.5 s therefore pass, and the one at 2 s rebuilds. The rebuild starts the count afresh,
    // so the next one comes 2 s later.
    clock.advance(1500ms);
    EXPECT_EQ(restarts, 0) << "not above 1.5 s yet";
    clock.advance(500ms);
    EXPECT_EQ(restarts, 1);
    EXPECT_EQ(capture.recordings().last(), root.path() + u"/x-2.wav"_s);
    EXPECT_EQ(logs, QStringList{u"system audio: IO parou, recriando a captura"_s});
    clock.advance(1500ms);
    EXPECT_EQ(restarts, 1);
    clock.advance(500ms);
    EXPECT_EQ(restarts, 2);

    system.deliver(stereo(480, 0.1f));  // audio flows again
    clock.advance(1s);
    EXPECT_EQ(restarts, 2);
}

TEST_F(SystemAudioCaptureTest, FailedRebuildIsRetriedAtEveryCheckAndReportedAfterRepeatedFailures)
{
    std::vector<std::optional<CaptureError>> troubles;
    capture.onRebuildTrouble = [&troubles](const std::optional<CaptureError>& error) { troubles.push_back(error); };
    ASSERT_FALSE(capture.start(base()));
    // The four failures are the output change and the next three checks. The third in a row is
    // reported, the fourth adds no second report, and the opening that works sends an empty value
    // to end the trouble.
    system.failOpenings(4, -7);
    system.setDefaultOutput(AudioSystem::OutputDevice{2, u"headphones"_s, false});  // rebuild 1 fails
    EXPECT_TRUE(capture.isRunning()) << "a failed rebuild keeps the capture running";
    EXPECT_EQ(system.openStreamCount(), 0);
    clock.advance(500ms);  // 2
    clock.advance(500ms);  // 3: reported
    ASSERT_EQ(troubles.size(), 1u);
    EXPECT_EQ(troubles[0], (CaptureError{u"start"_s, -7}));
    clock.advance(500ms);  // 4
    EXPECT_EQ(troubles.size(), 1u);
    clock.advance(500ms);  // 5 works
    EXPECT_EQ(system.openStreamCount(), 1);
    ASSERT_EQ(troubles.size(), 2u);
    EXPECT_EQ(troubles[1], std::nullopt);
    // Each failed attempt is logged, although the callback heard of the trouble once.
    EXPECT_EQ(logs.count(u"system audio: não deu pra recriar a captura (start -7)"_s), 4);
}

TEST_F(SystemAudioCaptureTest, StartFailuresLeaveTheCaptureIdle)
{
    system.setDefaultOutput(std::nullopt);
    // The three starts fail at different steps: finding the output, making the file, opening the
    // stream. The first and last return a CaptureError with the step and its status, the second an
    // Error with the errno value.
    const auto noOutput = capture.start(base());
    ASSERT_TRUE(noOutput);
    EXPECT_EQ(std::get<CaptureError>(*noOutput), (CaptureError{u"output"_s, -1}));
    EXPECT_FALSE(capture.isRunning());

    system.setDefaultOutput(AudioSystem::OutputDevice{1, u"speaker"_s, false});
    // The folder is missing and start does not create it, so making the file fails with ENOENT.
    const auto noFile = capture.start(root.path() + u"/missing/x.wav"_s);
    ASSERT_TRUE(noFile);
    EXPECT_EQ(std::get<Error>(*noFile).status, ENOENT);

    system.failOpenings(1, -9);
    const auto refused = capture.start();
    ASSERT_TRUE(refused);
    EXPECT_EQ(std::get<CaptureError>(*refused), (CaptureError{u"start"_s, -9}));
    EXPECT_FALSE(capture.isRunning());
    // A check left behind by a failed start would go on firing for a capture that is idle.
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(SystemAudioCaptureTest, SecondStartChangesNothingAndStopKeepsTheFileList)
{
    ASSERT_FALSE(capture.start(base()));
    // Ignored without an error: the first stream goes on, and the second path does not appear in
    // the list of recordings.
    ASSERT_FALSE(capture.start(root.path() + u"/other.wav"_s));
    EXPECT_EQ(system.streams().size(), 1u);
    capture.stop();
    capture.stop();
    EXPECT_EQ(capture.recordings(), QStringList{base()});
    EXPECT_EQ(clock.pendingTimers(), 0u);
    system.setDefaultOutput(AudioSystem::OutputDevice{2, u"headphones"_s, false});
    EXPECT_EQ(restarts, 0) << "no listener after stop";
}

// A permission service whose question stays open until the test answers it.
class AskingPermissions final : public Permissions {
public:
    SystemAudioPermission status = SystemAudioPermission::Unknown;
    // Replaces status when the answer arrives. It is set apart from the answer's own value, so a
    // test has to choose the two to agree.
    SystemAudioPermission afterAnswer = SystemAudioPermission::Granted;
    int questions = 0;
    // requestSystemAudio is suspended on this until a test calls set. The tests look at the
    // session straight after set, without running the event loop, so the waiting coroutine has to
    // go on within that call.
    OneShot<bool> answer;

    void open(Pane) override {}
    QCoro::Task<bool> requestMicrophone() override { co_return true; }
    SystemAudioPermission systemAudioStatus() const override { return status; }
    bool canRequestSystemAudio() const override { return true; }
    QCoro::Task<bool> requestSystemAudio() override
    {
        ++questions;
        const bool granted = co_await answer.wait();
        // Set before the coroutine returns, so the session already finds the new status when it
        // resumes.
        status = afterAnswer;
        co_return granted;
    }
};

class SystemAudioSessionTest : public SystemAudioCaptureTest {
protected:
    AskingPermissions permissions;
    // Shares system and clock with the base fixture, whose own capture stays unstarted in these
    // tests, so the streams counted here are the session's. Tests that want the permission granted
    // from the outset set the status first and then build a new session.
    std::unique_ptr<SystemAudioSession> session = std::make_unique<SystemAudioSession>(system, permissions, clock);
};

TEST_F(SystemAudioSessionTest, UndecidedPermissionIsAskedOnceAndGrantingStartsCapture)
{
    session->start(std::nullopt, {});
    session->start(std::nullopt, {});
    EXPECT_EQ(permissions.questions, 1);
    EXPECT_FALSE(session->isCapturing());
    permissions.answer.set(true);
    EXPECT_TRUE(session->isCapturing());
    EXPECT_EQ(session->permission(), SystemAudioPermission::Granted);
    EXPECT_EQ(system.streams().size(), 1u);
    EXPECT_EQ(session->formatDescription(), u"48000 Hz · 2 ch"_s);
    ASSERT_EQ(session->recordings().size(), 1);
    const QString file = session->recordings().first();
    // The name comes from the clock's local time to the second. The manual clock has not moved
    // since the start, so the test can build the same name again.
    EXPECT_EQ(QFileInfo(file).fileName(), u"corvane-system-audio-"_s +
                                             clock.now().toLocalTime().toString(u"yyyyMMdd-HHmmss"_s) + u".wav"_s);
    EXPECT_EQ(QFileInfo(file).absolutePath(), QFileInfo(AppPaths::temporaryFolder()).absoluteFilePath());
}

TEST_F(SystemAudioSessionTest, DenyingEndsWithTheSentence)
{
    permissions.afterAnswer = SystemAudioPermission::Denied;
    session->start(std::nullopt, {});
    permissions.answer.set(false);
    EXPECT_FALSE(session->isCapturing());
    EXPECT_EQ(session->permission(), SystemAudioPermission::Denied);
    EXPECT_EQ(session->error(), u"System audio recording is off for Corvane."_s);
    EXPECT_TRUE(system.streams().empty());
}

TEST_F(SystemAudioSessionTest, StopWhileTheQuestionIsOpenStartsNothing)
{
    session->start(std::nullopt, {});
    session->stop();
    // The permission is granted after all, but the start that asked for it was called off, so the
    // resumed session has to open nothing.
    permissions.answer.set(true);
    EXPECT_FALSE(session->isCapturing());
    EXPECT_TRUE(system.streams().empty());
}

TEST_F(SystemAudioSessionTest, ErrorsBecomeSentences)
{
    permissions.status = SystemAudioPermission::Granted;
    session = std::make_unique<SystemAudioSession>(system, permissions, clock);
    system.failOpenings(1, -50);
    session->start(std::nullopt, {});
    EXPECT_EQ(session->error(), u"Couldn't start capture (start, -50)."_s);
    // The file is made before the stream is opened, so each failed opening would otherwise leave
    // one behind.
    EXPECT_TRUE(QDir(AppPaths::temporaryFolder()).isEmpty()) << "the reserved file is removed";

    session->start(std::nullopt, [](const AudioBuffer&, std::uint64_t) {});
    EXPECT_EQ(session->error(), std::nullopt) << "a new start clears the error";
    EXPECT_TRUE(session->isCapturing());
    session->stop();

    // A plain file where the temporary folder should be: no recording file can be made.
    const QString folder = AppPaths::temporaryFolder();
    ASSERT_TRUE(QDir(folder).removeRecursively());
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    session->start(std::nullopt, {});
    // This failure comes from making the file and not from a capture step, so the sentence carries
    // no step or status in brackets.
    EXPECT_EQ(session->error(), u"Couldn't start capture."_s);
    EXPECT_FALSE(session->isCapturing());
    blocker.remove();
}

TEST_F(SystemAudioSessionTest, CallbackCaptureWritesNoFileAndGetsEveryBuffer)
{
    permissions.status = SystemAudioPermission::Granted;
    session = std::make_unique<SystemAudioSession>(system, permissions, clock);
    std::atomic<int> buffers = 0;
    session->start(AppFilter{u"meet"_s, {}}, [&buffers](const AudioBuffer&, std::uint64_t) { ++buffers; });
    ASSERT_TRUE(session->isCapturing());
    EXPECT_EQ(system.lastStream()->players, (QList<std::uint32_t>{10, 12}));
    for (int i = 0; i < 5; ++i)
        system.deliver(stereo(480, 0.1f));
    // The buffers cross the capture's own queue: wait for them rather than for a fixed time.
    for (int i = 0; i < 100 && buffers.load() < 5; ++i)
        settle();
    // One more round after the fifth buffer, so that a buffer handed over twice would still show
    // in the exact count.
    settle();
    EXPECT_EQ(buffers.load(), 5);
    session->stop();
    EXPECT_TRUE(session->recordings().isEmpty());
}

TEST_F(SystemAudioSessionTest, HeardAudioNeedsALevelAboveTheThresholdAndFallsOnRebuild)
{
    permissions.status = SystemAudioPermission::Granted;
    session = std::make_unique<SystemAudioSession>(system, permissions, clock);
    session->start(std::nullopt, [](const AudioBuffer&, std::uint64_t) {});
    // Level 0.05 is an RMS of about -52.65 dBFS; a sine's RMS is its amplitude over √2.
    const float quiet = std::pow(10.0f, -52.7f / 20) * std::numbers::sqrt2_v<float>;
    // The two amplitudes lie either side of the threshold, at -52.7 and -52.5 dBFS. The factor √2
    // turns the wanted RMS into the peak that stereo() takes.
    const float louder = std::pow(10.0f, -52.5f / 20) * std::numbers::sqrt2_v<float>;
    system.deliver(stereo(4800, quiet));
    clock.advance(40ms);
    system.deliver(stereo(480, quiet));
    settle();
    // The quiet sine moves the level, yet a level above zero is not enough to count as heard.
    EXPECT_GT(session->level(), 0.0f);
    EXPECT_FALSE(session->heardAudio());
    clock.advance(40ms);
    system.deliver(stereo(4800, louder));
    settle();
    EXPECT_TRUE(session->heardAudio());

    system.setDefaultOutput(AudioSystem::OutputDevice{2, u"headphones"_s, false});
    // True just before, this falls within the output change itself, with no buffer or wait in
    // between: what was heard belongs to the stream that was replaced.
    EXPECT_FALSE(session->heardAudio());
    EXPECT_TRUE(session->isCapturing());

    // Kept to compare after stop, which sets the level back to zero but leaves the description of
    // the last capture in place.
    const auto format = session->formatDescription();
    session->stop();
    EXPECT_EQ(session->level(), 0.0f);
    EXPECT_EQ(session->formatDescription(), format);
}

// Rebuilds that keep failing after a successful start surface as the start sentence while the session
// stays capturing; the first rebuild that works clears it.
TEST_F(SystemAudioSessionTest, RepeatedFailedRebuildsSetTheErrorAndARebuildThatWorksClearsIt)
{
    permissions.status = SystemAudioPermission::Granted;
    session = std::make_unique<SystemAudioSession>(system, permissions, clock);
    std::vector<std::optional<QString>> errors;
    // Connected before start, so the exact list at the end also shows that a start with no earlier
    // error announces no change.
    QObject::connect(session.get(), &SystemAudioSession::errorChanged,
                     [&errors](const std::optional<QString>& error) { errors.push_back(error); });
    session->start(std::nullopt, [](const AudioBuffer&, std::uint64_t) {});
    ASSERT_TRUE(session->isCapturing());

    // The output change and the checks at 0.5 s and 1 s use up the three failures. The third sets
    // the error, and the check at 1.5 s opens a stream and clears it, which makes two changes in
    // all.
    system.failOpenings(3, -12);
    system.setDefaultOutput(AudioSystem::OutputDevice{2, u"headphones"_s, false});  // rebuild 1 fails
    clock.advance(500ms);                                                            // 2
    EXPECT_EQ(session->error(), std::nullopt) << "two failures are not reported yet";
    clock.advance(500ms);  // 3
    EXPECT_EQ(session->error(), u"Couldn't start capture (start, -12)."_s);
    EXPECT_TRUE(session->isCapturing());
    clock.advance(500ms);  // 4 works
    EXPECT_EQ(system.openStreamCount(), 1);
    EXPECT_EQ(session->error(), std::nullopt);
    EXPECT_EQ(errors, (std::vector<std::optional<QString>>{u"Couldn't start capture (start, -12)."_s, std::nullopt}));
}

TEST(SystemAudioSessionFiles, RecordingFilesArePrivateExclusiveAndDistinctWithinOneSecond)
{
    test::TemporaryRoot root;
    // A fixed time makes the names predictable and puts all the calls in the same second, which
    // forces the numbered suffixes.
    const QDateTime now(QDate(2026, 3, 4), QTime(5, 6, 7));
    const auto first = SystemAudioSession::newRecordingPath(now);
    // The first call has already made its file, so the plain name is taken and this one moves on
    // to _2.
    const auto second = SystemAudioSession::newRecordingPath(now);
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(QFileInfo(first.value()).fileName(), u"corvane-system-audio-20260304-050607.wav"_s);
    EXPECT_EQ(QFileInfo(second.value()).fileName(), u"corvane-system-audio-20260304-050607_2.wav"_s);
    struct stat folder {};
    ASSERT_EQ(::stat(QFileInfo(first.value()).absolutePath().toLocal8Bit().constData(), &folder), 0);
    // The mask drops the file type bits; what remains gives access to the owner alone.
    EXPECT_EQ(folder.st_mode & 0777, 0700u);

    // A link planted at the next name is never written through.
    const QString target = root.path() + u"/elsewhere"_s;
    const QString third = QFileInfo(first.value()).absolutePath() + u"/corvane-system-audio-20260304-050607_3.wav"_s;
    // The link's target does not exist, so a check that follows links would take the name for
    // free, and opening it for writing would create the target. The name has to count as taken,
    // which moves the next file on to _4.
    ASSERT_TRUE(QFile::link(target, third));
    const auto fourth = SystemAudioSession::newRecordingPath(now);
    ASSERT_TRUE(fourth.ok());
    EXPECT_TRUE(fourth.value().endsWith(u"_4.wav"_s));
    EXPECT_FALSE(QFileInfo::exists(target));
}

}  // namespace
}  // namespace corvane
