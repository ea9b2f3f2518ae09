// A recording controller, the coordinator and the media libraries on a desktop of their own (Xvfb with two
// monitors and openbox), the private sound server of scripts/test and the real sync engine against the
// local backend: what the recording system tests share.
#pragma once

#include "sync/BackendFixture.h"

#include "audio/PulseTestSupport.h"
#include "capture/CameraBubble.h"
#include "capture/CameraBubblePanel.h"
#include "capture/CameraFakeBackend.h"
#include "capture/VideoCompressor.h"
#include "foundation/Defaults.h"
#include "invocation/CoordinatorFixture.h"
#include "library/MediaLibrary.h"
#include "platform/ScreenSource.h"
#include "platform/linux/PulseAudioSystem.h"
#include "platform/linux/PulsePermissions.h"
#include "recording/DesktopRecorders.h"
#include "recording/RecordingController.h"
#include "support/FakeWorkspace.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>

namespace corvane::test {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

using Kind = RecordingState::Kind;

// The condition is never true, so waitUntil uses up the whole length; its result is therefore a
// timeout each time and is dropped.
inline void keepRunningFor(std::chrono::milliseconds length)
{
    (void)waitUntil([] { return false; }, length);
}

// SetUp builds sync engine, libraries, controller and coordinator in that order, since each is
// handed what came before, and TearDown takes them apart explicitly. Tests then go through
// configured(), record() and stopAndWait(). The helpers use ASSERT, which leaves only the helper
// itself, so a caller that can't go on after a failure has to check HasFatalFailure().
class RecordingOnTheDesktop : public BackendFixture {
protected:
    // Lets a derived fixture pass the local backend its own options, such as a grammar for the
    // recogniser.
    explicit RecordingOnTheDesktop(LocalBackend::Options options = {}) : BackendFixture(std::move(options)) {}

    void SetUp() override
    {
        BackendFixture::SetUp();
        // A fatal failure in the base returns only from the base's SetUp, so without this check
        // the rest would run on a half-built fixture.
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(waitUntil([this] { return audio.isReachable() && audio.defaultOutput().has_value(); }))
            << "no sound server: run through scripts/test";
        // An idle null sink renders in large blocks; a silent stream keeps its monitor prompt.
        keepAlive.start(u"pacat"_s, {u"--playback"_s, u"-d"_s, u"speaker"_s, u"--latency-msec=20"_s, u"--raw"_s,
                                     u"--format=s16le"_s, u"--rate=48000"_s, u"--channels=2"_s, u"/dev/zero"_s});
        ASSERT_TRUE(keepAlive.waitForStarted());
        // execute() blocks and gives the exit code, or a negative number when the program can't be
        // started, so a missing tool fails here and not later as a missing sound file.
        ASSERT_EQ(QProcess::execute(u"espeak-ng"_s, {u"-w"_s, speech, u"hello world this is a test"_s}), 0);
        ASSERT_EQ(QProcess::execute(u"sox"_s, {u"-n"_s, u"-r"_s, u"48000"_s, u"-c"_s, u"2"_s, tone, u"synth"_s,
                                                u"0.8"_s, u"sine"_s, u"440"_s, u"vol"_s, u"0.5"_s}),
                  0);

        // Tests start recording at once by default. One that wants a countdown must set this again
        // and call reloadPreferences(), because the controller exists by then.
        defaults.set(u"recording.countdown"_s, QVariant::fromValue<qint64>(0));
        cameras.list = {camera};
        cameras.defaultCamera = camera;

        // The engine of this test files the two libraries, as the application's does.
        sync.reset();
        // The reset above is needed because assignment alone would build the new engine on the
        // same state path while the old one was still alive.
        sync = std::make_unique<Sync>(recording, clock, statePath());
        MediaLibraryServices services{defaults, desktop, Clock::system(), *sync};
        recordingLibrary = std::make_unique<MediaLibrary>(MediaKind::Recording, services);
        screenshotLibrary = std::make_unique<MediaLibrary>(MediaKind::Screenshot, services);
        // Both libraries are registered before the user and workspace are set, so the engine knows
        // its sources when it gets an account.
        sync->registerSource(*recordingLibrary);
        sync->registerSource(*screenshotLibrary);
        sync->setUserID(user);
        sync->setWorkspaceID(workspace);

        screen = makeScreenSource();
        ASSERT_TRUE(screen->isAvailable());
        // Only the cameras are fake here. Screen, sound, clock and recorders are the real ones, so
        // tests wait for states in real time instead of advancing a clock.
        RecordingControllerEnvironment environment{defaults,
                                                   Clock::system(),
                                                   *screen,
                                                   audio,
                                                   permissions,
                                                   cameras,
                                                   bubble,
                                                   MediaLibrary::fallbackFolder(MediaKind::Recording),
                                                   screenRecorderFactory(audio, *screen, Clock::system()),
                                                   voiceRecorderFactory(audio, bubble, Clock::system())};
        controller = std::make_unique<RecordingController>(std::move(environment));

        InvocationEnvironment coordination{defaults, Clock::system(), audio, speechEngine, paster, platformProbe, *sync,
                                           transcriber, nullptr, nullptr, controller.get()};
        coordination.recordings = recordingLibrary.get();
        coordination.screenshots = screenshotLibrary.get();
        coordination.compress = [](QString source, QString destination) {
            return VideoCompressor::compress(std::move(source), std::move(destination));
        };
        // The fake tap keeps the coordinator off the desktop's real keyboard.
        coordinator = std::make_unique<InvocationCoordinator>(std::move(coordination), std::make_unique<FakeKeyEventTap>());
        coordinator->start();
        QObject::connect(recordingLibrary.get(), &MediaLibrary::processingChanged, [this] {
            // Notes the size at each change, so a test can still see that processing rose and fell
            // when it ended before the test looked.
            processingSizes << recordingLibrary->processing().size();
        });
    }

    // GoogleTest calls this even when SetUp failed, so the library may not exist yet.
    void TearDown() override
    {
        if (recordingLibrary) {
            (void)waitUntil([this] { return recordingLibrary->processing().isEmpty(); }, 30s);
            // Pending writes are finished while the engine and the libraries are still alive.
            recordingLibrary->waitUntilWritten();
        }
        // The coordinator was given pointers to the controller and the libraries, so it has to go
        // before them.
        coordinator.reset();
        controller.reset();
        sync.reset();  // it borrows the libraries: it goes first
        recordingLibrary.reset();
        screenshotLibrary.reset();
        for (QProcess* process : {&player, &keepAlive}) {
            // Both calls do nothing for a process that isn't running, so a player that no test
            // started needs no check.
            process->kill();
            process->waitForFinished();
        }
        BackendFixture::TearDown();
    }

    // The toolbar open on the left monitor in screen mode (voice-only when asked).
    RecordingController& configured(RecordingMode mode = RecordingMode::Screen)
    {
        RecordingController& subject = *controller;
        // Opens the toolbar only from Idle; during a recording the same call would stop and save
        // it.
        subject.toggle();
        subject.choose(mode);
        if (mode == RecordingMode::Screen)
            subject.select(subject.options().constFirst());
        return subject;
    }

    void record(RecordingController& subject)
    {
        subject.record();
        // The limit also has to cover a countdown set by the test.
        ASSERT_TRUE(waitUntil([&] { return subject.state().is(Kind::Recording); }, 20s))
            << rawValue(subject.state().kind).toStdString();
        keepRunningFor(300ms);  // the sound streams open
    }

    void playInto(const QString& sink, const QString& file)
    {
        player.start(u"paplay"_s, {u"-d"_s, sink, file});
        ASSERT_TRUE(player.waitForStarted());
        // Waits for the player to end, which leaves it free for the next call; the pause after it
        // gives the last of the sound time to reach the recorder.
        ASSERT_TRUE(waitUntil([&] { return player.state() == QProcess::NotRunning; }, 20s));
        keepRunningFor(300ms);
    }

    void stopAndWait(RecordingController& subject)
    {
        subject.stop();
        // Idle comes only after the save, hence the long limit. The library may still be
        // processing the movie then, so a test that reads it waits for processing() to empty as
        // well.
        ASSERT_TRUE(waitUntil([&] { return subject.isIdle(); }, 60s));
    }

    // Recordings stay on this computer: none is uploaded and then removed from here while a test reads it.
    void keepRecordingsHere()
    {
        // Takes back the account that SetUp gave the engine, so it has to be called before the
        // recording is made.
        sync->setUserID(std::nullopt);
        sync->setWorkspaceID(std::nullopt);
    }

    [[nodiscard]] QStringList workingFolders() const
    {
        // Gives names, not full paths, and includes hidden folders, so a test can tell whether a
        // recording's folder is still there.
        return QDir(AppPaths::cacheFolder()).entryList({u"Corvane-recording-*"_s}, QDir::Dirs | QDir::Hidden);
    }

    // The monitor at the root's origin, where the recordings of these tests are made.
    [[nodiscard]] std::uint32_t leftDisplay() const
    {
        for (const ScreenDisplay& display : screen->displays())
            if (display.frame.topLeft() == QPoint(0, 0))
                return display.id;
        // No display starts at the origin.
        return 0;
    }

    Defaults defaults{AppPaths::dataFolder() + u"/defaults.json"_s};
    PulseAudioSystem audio;
    PulsePermissions permissions{audio};
    FakeCameraBackend cameras;
    // Built from `cameras`, so it must be declared after it. The same goes for `permissions` after
    // `audio` and `paster` after `keystroke` and `focus`, since members are built in the order of
    // declaration.
    CameraBubble bubble{cameras};
    const Camera camera{u"/dev/video9"_s, u"Test Camera"_s};
    std::unique_ptr<ScreenSource> screen;
    FakeWorkspace desktop;
    FakeSpeech speechEngine;
    FakeKeystroke keystroke;
    FakeFocus focus;
    Paster paster{keystroke, focus};
    FakeProbe platformProbe;
    NoTranscriber transcriber;
    std::unique_ptr<MediaLibrary> recordingLibrary;
    std::unique_ptr<MediaLibrary> screenshotLibrary;
    std::unique_ptr<RecordingController> controller;
    std::unique_ptr<InvocationCoordinator> coordinator;
    QList<qsizetype> processingSizes;
    // Declared before the two paths, whose initialisers use it. The folder and the sound files in
    // it are removed with the fixture.
    QTemporaryDir scratch;
    QString speech = scratch.filePath(u"speech.wav"_s);
    QString tone = scratch.filePath(u"tone.wav"_s);
    QProcess player;
    QProcess keepAlive;
};

}  // namespace corvane::test
