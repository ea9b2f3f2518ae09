/*
 * Puts a RecordingController among fakes, so a test can drive it step by step and see what it did.
 * ControllerRig owns the fakes and builds the controller on first use. The factories it passes in
 * give each fake recorder a reference to one shared RecorderScript, which logs the calls and
 * decides which of them fail. Recorder calls and thumbnail loads can stay suspended on OneShot
 * gates until the test opens them. Those gates must be opened while the rig's members still live,
 * which is what settle() is for.
 */
#pragma once

#include "audio/PulseTestSupport.h"
#include "capture/CameraBubble.h"
#include "capture/CameraBubblePanel.h"
#include "capture/CameraFakeBackend.h"
#include "foundation/Async.h"
#include "foundation/Defaults.h"
#include "platform/Permissions.h"
#include "recording/RecordingController.h"
#include "support/FakeAudioSystem.h"
#include "support/FakeScreenSource.h"
#include "support/TemporaryRoot.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <deque>
#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace corvane::test {

// What the fake recorders do and did, shared by every recorder a test makes. Each call is logged when
// it begins ("pause") and when it ends ("pause."); while `hold` is set, a call waits until the test
// releases it, so a test sees which call runs while another is still under way.
struct RecorderScript {
    // Every recorder appends here, so the order of entries also shows the order between two
    // recorders: a restart reads "discard", "discard.", "start", "start.".
    QStringList log;
    bool hold = false;
    bool failStart = false;
    bool failPause = false;
    bool failStop = false;
    int made = 0;       // screen recorders
    int voiceMade = 0;  // voice-only recorders
    std::optional<RecordingOptions> startOptions;
    std::optional<VoiceRecordingOptions> synced;
    QStringList destinations;
    ScreenRecording::UnexpectedStop unexpectedStop;
    std::deque<OneShot<bool>> held;

    // The name is taken by value, so the coroutine owns the text it still has to log after the
    // wait. With `hold` unset nothing suspends here, and both log entries are written in one go.
    QCoro::Task<> step(QString name)
    {
        log << name;
        if (hold) {
            OneShot<bool> gate;
            // The queue gets a copy of the gate, and releaseOne() sets a copy too. This works
            // because copies of a OneShot share one state.
            held.push_back(gate);
            co_await gate.wait();
        }
        log << name + u'.';
    }
    // Lets the oldest held call end; false when none waits.
    bool releaseOne()
    {
        if (held.empty())
            return false;
        // The gate is copied and taken off the queue before it is set, so code that resumes finds
        // the queue without it and can queue a gate of its own in its next step().
        OneShot<bool> gate = held.front();
        held.pop_front();
        gate.set(true);
        QCoreApplication::processEvents();
        return true;
    }
    void releaseAll()
    {
        // Clearing `hold` first lets the calls that follow a released one run through instead of
        // waiting in turn. It stays false afterwards, so a test that wants to hold again must set
        // it again.
        hold = false;
        while (releaseOne()) {
        }
    }
    // The file a save writes: a few bytes at the destination the recorder was given.
    Result<QString> write(const QString& destination)
    {
        // Noted before the failure check, so the list also has the destinations of saves that
        // fail.
        destinations << destination;
        if (failStop)
            return Error{ErrorCode::Storage, u"nothing recorded"_s};
        QFile file(destination);
        // Opening a file doesn't create its folder. The folder must exist by the time stop() is
        // called, or the save ends with the file's error.
        if (!file.open(QIODevice::WriteOnly))
            return Error{ErrorCode::Storage, file.errorString()};
        file.write("movie");
        return destination;
    }
};

// The calls every recorder has, played by the script.
template <typename Interface>
class ScriptedRecording : public Interface {
public:
    // Keeps a reference, not a copy: the script must outlive the recorder, and what it knows
    // carries over from one recorder to the next.
    explicit ScriptedRecording(RecorderScript& script) : m_script(script) {}

    QCoro::Task<Result<Done>> pause() override
    {
        co_await m_script.step(u"pause"_s);
        // The flag is read after the wait, so a test can still set it while the call is held.
        if (m_script.failPause)
            co_return Error{ErrorCode::Storage, u"part failed"_s};
        co_return Done{};
    }
    QCoro::Task<Result<Done>> resume() override
    {
        co_await m_script.step(u"resume"_s);
        co_return Done{};
    }
    QCoro::Task<Result<QString>> stop(QString destination) override
    {
        co_await m_script.step(u"stop"_s);
        // The file is written only once the step is over: while a stop is held, there is neither a
        // file nor an entry in `destinations`.
        co_return m_script.write(destination);
    }
    QCoro::Task<> discard() override { co_await m_script.step(u"discard"_s); }

protected:
    RecorderScript& m_script;
};

// Construction alone raises `made`, so a recorder that fails to start is counted too.
class FakeScreenRecorder final : public ScriptedRecording<ScreenRecording> {
public:
    explicit FakeScreenRecorder(RecorderScript& script) : ScriptedRecording(script) { ++script.made; }

    QString fileExtension() const override { return u"mp4"_s; }
    // Kept in the script, where the test can call it as if the recording had broken off. A later
    // recorder's handler replaces it.
    void setOnUnexpectedStop(UnexpectedStop handler) override { m_script.unexpectedStop = std::move(handler); }
    QCoro::Task<Result<Done>> start(RecordingOptions options) override
    {
        // Stored before the wait, so the options can be read while the start is held and also
        // after it failed.
        m_script.startOptions = options;
        co_await m_script.step(u"start"_s);
        if (m_script.failStart)
            co_return Error{ErrorCode::Storage, u"no display"_s};
        co_return Done{};
    }
};

// Unlike the screen recorder's, its start() is not a coroutine: it logs a single "start" with no
// "start." after it, and `hold` doesn't stop it. Pause, resume, stop and discard still go through
// step().
class FakeVoiceRecorder final : public ScriptedRecording<VoiceRecording> {
public:
    explicit FakeVoiceRecorder(RecorderScript& script) : ScriptedRecording(script) { ++script.voiceMade; }

    // Follows the options of the last sync(): with a camera the recording is an mp4, without one
    // an m4a.
    QString fileExtension() const override { return m_options.camera ? u"mp4"_s : u"m4a"_s; }
    void sync(const Options& options) override
    {
        m_options = options;
        // The recorder's own copy decides its extension; the script's copy holds the last options
        // given to any voice recorder, for the test to inspect.
        m_script.synced = options;
        m_script.log << u"sync"_s;
    }
    Result<Done> start() override
    {
        m_script.log << u"start"_s;
        if (m_script.failStart)
            return Error{ErrorCode::Storage, u"no microphone"_s};
        return Done{};
    }

private:
    Options m_options;
};

// The microphone is granted on request. System audio can't be requested, so its answer is whatever
// the test puts in `status`.
class FakePermissions final : public Permissions {
public:
    SystemAudioPermission status = SystemAudioPermission::Granted;
    void open(Pane) override {}
    QCoro::Task<bool> requestMicrophone() override { co_return true; }
    SystemAudioPermission systemAudioStatus() const override { return status; }
    bool canRequestSystemAudio() const override { return false; }
    QCoro::Task<bool> requestSystemAudio() override { co_return false; }
};

// The windows as the controller drives them, one line per call.
class LoggingPanels final : public RecordingPanels {
public:
    // A hide is logged as the name of its show with a minus in front, so one list gives the order
    // of both.
    QStringList log;
    void showToolbar() override { log << u"toolbar"_s; }
    void hideToolbar() override { log << u"-toolbar"_s; }
    void showControls() override { log << u"controls"_s; }
    void hideControls() override { log << u"-controls"_s; }
    void showCountdown(std::optional<std::uint32_t> display) override
    {
        // Display 1 logs "countdown:1"; without a display the entry is just "countdown".
        log << (display ? u"countdown:%1"_s.arg(*display) : u"countdown"_s);
    }
    void hideCountdown() override { log << u"-countdown"_s; }
    void showOutline(const QRect& frame) override
    {
        log << u"outline:%1,%2,%3,%4"_s.arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height());
    }
    void hideOutline() override { log << u"-outline"_s; }
};

// A controller over fakes: one 1440 × 900 display at scale 2, the microphone "Desk Mic", two cameras,
// a manual clock and fake recorders. Settings are read when the controller is first used, so tests
// write them before. Table tests make one rig per row.
class ControllerRig {
public:
    // The devices and the display are handed over in the body because they are declared after the
    // fakes that take them, and so are not yet built while those are being initialised.
    ControllerRig() : defaults(root.path() + u"/defaults.json"_s)
    {
        screen.displayList = {mainDisplay};
        audio.setInputs({deskMic, headset}, deskMic.uid);
        cameras.list = {deskCamera, sideCamera};
        cameras.defaultCamera = deskCamera;
        userFolder = root.path() + u"/Movies"_s;
        fallbackFolder = root.path() + u"/Recordings"_s;
    }

    // Later calls return the same controller. The handlers are set before the first return, so the
    // test's first call on it is already observed.
    RecordingController& controller()
    {
        if (!m_controller) {
            RecordingControllerEnvironment environment{defaults, clock, screen, audio, permissions, cameras, bubble,
                                                       fallbackFolder, {}, {}};
            environment.makeScreenRecorder = [this] { return std::make_unique<FakeScreenRecorder>(script); };
            environment.makeVoiceRecorder = [this] { return std::make_unique<FakeVoiceRecorder>(script); };
            environment.chooseFolder = [this](const QString& start) {
                // Notes the folder the chooser would open at, then answers at once with
                // `chosenFolder`; while that is empty, the answer is that of a cancelled panel.
                chooserStarts << start;
                return chosenFolder;
            };
            environment.thumbnails = [this](QHash<QString, ThumbnailSource> sources, double maxWidth) {
                return heldThumbnails(std::move(sources), maxWidth);
            };
            m_controller = std::make_unique<RecordingController>(std::move(environment));
            m_controller->setPanels(&panels);
            m_controller->setOnFeedback([this](const QString& text) { feedback << text; });
            m_controller->setOnSaved([this](const QString& path, const QString&) { saved << path; });
            m_controller->setOnClosedWithoutSaving([this] { ++closedWithoutSaving; });
            m_controller->setOnEscapeWishChanged([this] { escapeWishes << m_controller->wantsEscape(); });
            // Read anew on each call, so a test may change `applicationMicrophone` after the
            // controller exists.
            m_controller->setDefaultMicrophone([this] { return applicationMicrophone; });
        }
        return *m_controller;
    }

    // The controller's toolbar, open.
    RecordingController& configuring()
    {
        RecordingController& subject = controller();
        subject.toggle();
        return subject;
    }

    // A screen recording of the only display, running (no countdown).
    RecordingController& recording()
    {
        // Must come before the first controller() call: a controller that has already read its
        // settings would keep the old countdown, and the recording would not be running on return.
        defaults.set(u"recording.countdown"_s, QVariant::fromValue<qint64>(0));
        RecordingController& subject = configuring();
        subject.record();
        QCoreApplication::processEvents();
        return subject;
    }

    void advance(std::chrono::nanoseconds delta)
    {
        clock.advance(delta);
        QCoreApplication::processEvents();
    }

    [[nodiscard]] RecordingState::Kind kind() { return controller().state().kind; }

    // Thumbnails wait until the test delivers them.
    QCoro::Task<QHash<QString, QImage>> heldThumbnails(QHash<QString, ThumbnailSource> sources, double maxWidth)
    {
        thumbnailRequests << sources.keys().size();
        thumbnailWidths << maxWidth;
        OneShot<QHash<QString, QImage>> arrival;
        // The sources wait beside the gate, since deliverThumbnails() needs their keys to name the
        // images.
        pendingThumbnails.push_back({arrival, sources});
        co_return co_await arrival.wait();
    }
    // Delivers the oldest load: one small image per source.
    void deliverThumbnails()
    {
        if (pendingThumbnails.empty())
            return;
        // `auto` copies the pair, so the gate and the sources survive the pop below.
        auto [arrival, sources] = pendingThumbnails.front();
        pendingThumbnails.pop_front();
        QHash<QString, QImage> images;
        for (auto it = sources.cbegin(); it != sources.cend(); ++it) {
            QImage image(8, 5, QImage::Format_RGB32);
            image.fill(Qt::green);
            images.insert(it.key(), image);
        }
        arrival.set(images);
    }

    // Nothing stays suspended past the test.
    void settle()
    {
        // Recorder calls first, then the thumbnail loads. The loop looks at the queue again after
        // each delivery, so a load requested meanwhile is delivered too.
        script.releaseAll();
        while (!pendingThumbnails.empty())
            deliverThumbnails();
        QCoreApplication::processEvents();
    }
    // The body of a destructor runs before any member is destroyed, so the resumed coroutines
    // still find the controller, the script and the fakes.
    ~ControllerRig() { settle(); }

    // The wish the owner last heard of (none heard: false, the wish of an idle controller).
    [[nodiscard]] bool reportedWish() const { return escapeWishes.isEmpty() ? false : escapeWishes.constLast(); }

    // The order of these members matters: `defaults` is built from root.path() and `bubble` from
    // `cameras`, so `root` and `cameras` must come before them.
    TemporaryRoot root;
    Defaults defaults;
    ManualClock clock;
    FakeScreenSource screen;
    FakeAudioSystem audio;
    FakePermissions permissions;
    FakeCameraBackend cameras;
    CameraBubble bubble{cameras};
    LoggingPanels panels;
    RecorderScript script;
    QString userFolder;
    QString fallbackFolder;
    std::optional<QString> chosenFolder;
    QStringList chooserStarts;
    std::optional<QString> applicationMicrophone;
    QStringList feedback;
    QStringList saved;
    int closedWithoutSaving = 0;
    QList<bool> escapeWishes;
    QList<int> thumbnailRequests;
    QList<double> thumbnailWidths;
    std::deque<std::pair<OneShot<QHash<QString, QImage>>, QHash<QString, ThumbnailSource>>> pendingThumbnails;

    const ScreenDisplay mainDisplay{1, u"Main"_s, QRect(0, 0, 1440, 900), 2.0, true};
    const AudioInputDevice deskMic{7, u"alsa_input.desk"_s, u"Desk Mic"_s};
    const AudioInputDevice headset{8, u"alsa_input.headset"_s, u"Headset"_s};
    const Camera deskCamera{u"/dev/video0"_s, u"Desk Camera"_s};
    const Camera sideCamera{u"/dev/video2"_s, u"Side Camera"_s};

private:
    // Declared last and therefore destroyed first: its callbacks capture the rig, and the
    // recorders it was given refer to `script`.
    std::unique_ptr<RecordingController> m_controller;
};

class ControllerFixture : public ::testing::Test, public ControllerRig {
protected:
    // The rig's destructor settles again, but then finds both queues empty.
    void TearDown() override { settle(); }
};

}  // namespace corvane::test
