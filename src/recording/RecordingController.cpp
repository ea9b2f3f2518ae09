// The controller's spine: its state, the entry operations, the countdown, the start of both recorders,
// pause and resume, and the chain that keeps the recorder's calls in the order they were asked.
#include "recording/RecordingController.h"

#include "audio/MicCapture.h"
#include "capture/CameraBackend.h"
#include "capture/CameraBubble.h"
#include "capture/CameraBubblePanel.h"
#include "foundation/Defaults.h"
#include "foundation/Log.h"
#include "platform/Permissions.h"
#include "platform/ScreenSharePrivacy.h"
#include "platform/ScreenSource.h"
#include "recording/SharedRecorder.h"
#include "ui/FolderChooser.h"

#include <QCoreApplication>
#include <QCoroTimer>
#include <QEventLoop>
#include <QPointer>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;
using Kind = corvane::RecordingState::Kind;

namespace corvane {
namespace {

// A few previews a turn of the event loop: a crowded desktop's grab would otherwise hold the main
// thread for a long moment. The windows are listed once, in a turn of their own, and every batch is
// grabbed against that listing. Stops when the controller, and with it the screen's borrower, is gone.
QCoro::Task<QHash<QString, QImage>> grabThumbnails(QPointer<QObject> owner, ScreenSource* screen,
                                                   QHash<QString, ThumbnailSource> sources, double maxWidth)
{
    // Ten sources go as batches of 4, 4 and 2, with a return to the event loop before each.
    constexpr qsizetype perTurn = 4;
    QHash<QString, QImage> images;
    if (sources.isEmpty())
        co_return images;
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));  // the list shows before its previews
    if (!owner)
        co_return {};
    const bool anyWindow = std::any_of(sources.cbegin(), sources.cend(), [](const ThumbnailSource& source) {
        return source.kind == ThumbnailSource::Kind::Window;
    });
    // The window list is asked for only when some source is a window; for displays alone an empty
    // list does.
    const QList<ScreenWindow> windows = anyWindow ? screen->windows() : QList<ScreenWindow>();
    const QList<ScreenDisplay> displays = screen->displays();
    QHash<QString, ThumbnailSource> batch;
    QStringList keys = sources.keys();
    // A QHash has no fixed order; sorted keys make the batches the same for the same sources.
    std::sort(keys.begin(), keys.end());
    for (qsizetype i = 0; i < keys.size(); ++i) {
        batch.insert(keys.at(i), sources.value(keys.at(i)));
        // The last key lets a short batch through: with ten keys, the final two are grabbed at i =
        // 9.
        if (batch.size() < perTurn && i + 1 < keys.size())
            continue;
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        // The screen is a plain pointer, so the owner is tested after each wait and before the
        // screen is used again. Previews grabbed so far are dropped.
        if (!owner)
            co_return {};
        const QHash<QString, ScreenImage> grabbed = ScreenCapture(*screen).thumbnails(batch, maxWidth, windows, displays);
        for (auto it = grabbed.cbegin(); it != grabbed.cend(); ++it)
            images.insert(it.key(), it.value().image);
        batch.clear();
    }
    co_return images;
}

// The shared pointer keeps the recorder alive through the wait even if the controller goes. The
// state is tested again afterwards, since a stop may have come while the pause was under way.
QCoro::Task<> pauseRecorder(QPointer<RecordingController> self, std::shared_ptr<MediaRecording> recorder)
{
    const Result<Done> paused = co_await recorder->pause();
    if (!paused.ok())
        Log::error(u"gravação: não deu pra pausar: "_s + paused.error().detail);
    // What was recorded up to here is saved rather than lost.
    if (!paused.ok() && self && self->state().isRunning())
        self->stop();
}

QCoro::Task<> resumeRecorder(QPointer<RecordingController> self, std::shared_ptr<MediaRecording> recorder)
{
    const Result<Done> resumed = co_await recorder->resume();
    if (!resumed.ok())
        Log::error(u"gravação: não deu pra retomar: "_s + resumed.error().detail);
    // resume() has already set the state to Recording, so a failure left alone would show a
    // running clock over a recorder that did not resume.
    if (!resumed.ok() && self && self->state().isRunning())
        self->stop();
}

// The states whose interaction Escape ends.
bool holdsEscape(const RecordingState& state)
{
    return state.is(Kind::Countdown) || state.is(Kind::Configuring) || state.is(Kind::Selecting) ||
           state.is(Kind::Starting);
}

}  // namespace

RecordingController::RecordingController(RecordingControllerEnvironment environment, QObject* parent)
    : QObject(parent), m_env(std::move(environment))
{
    if (!m_env.chooseFolder)
        m_env.chooseFolder = chooseFolderInDialog;
    if (!m_env.thumbnails) {
        // The function is stored in the controller's own m_env, but the task it starts can outlast
        // the controller, hence the guarded pointer handed to it.
        m_env.thumbnails = [this, screen = &m_env.screen](QHash<QString, ThumbnailSource> sources, double maxWidth) {
            return grabThumbnails(QPointer<QObject>(this), screen, std::move(sources), maxWidth);
        };
    }
    readPreferences(true);
    m_areaSelection = new AreaSelection(m_env.screen, this);
    m_picker = new TargetPicker(m_env.screen, this);
    m_micWarmup = std::make_unique<MicCapture>(m_env.audio, m_env.clock);
    // Nothing reads it: it only keeps the device running, without its sound waking us.
    m_micWarmup->holdsOnly = true;
}

RecordingController::~RecordingController()
{
    // The pending tick's callback uses this controller, so it must not fire once destruction has
    // begun.
    if (m_countdownTimer)
        m_env.clock.cancel(*m_countdownTimer);
    // Ended here, while m_env, whose audio and clock it was made with, still stands.
    m_micWarmup.reset();
}

void RecordingController::setPanels(RecordingPanels* panels)
{
    // Null selects m_noPanels, so calls through m_panels need no test. The panels are not owned
    // and must stay alive while set.
    m_panels = panels ? panels : &m_noPanels;
}

double RecordingController::elapsedSeconds() const
{
    if (m_state.is(Kind::Paused))
        return m_state.elapsed;
    if (!m_state.is(Kind::Recording))
        return 0;
    const std::uint64_t at = now();
    // resume() moves the start forward past each pause, so a plain difference leaves pauses out. A
    // start of 2,000,000,000 ns read at 5,500,000,000 gives 3.5 s; a start later than now gives 0
    // instead of wrapping.
    return at > m_state.start ? double(at - m_state.start) / 1e9 : 0.0;
}

// The new state is stored before anyone is told, so listeners already read it. The later steps
// compare the local copies, not m_state, which a listener may have changed again.
void RecordingController::setState(RecordingState state)
{
    const RecordingState previous = std::exchange(m_state, state);
    if (!(previous == state))
        Q_EMIT stateChanged();
    // Configuring to Idle counts as closed without saving; Saving to Idle does not, nor does Idle
    // set twice.
    if (state.is(Kind::Idle) && !previous.is(Kind::Saving) && !previous.is(Kind::Idle))
        closedWithoutSaving();
    // Told only when the answer flips: Configuring to Countdown is silent, Starting to Recording
    // is not.
    if (holdsEscape(state) != holdsEscape(previous) && m_onEscapeWishChanged)
        m_onEscapeWishChanged();
    // A reload put off during a session runs once the controller is idle. The flag is cleared
    // first, so one request gives one reload.
    if (state.is(Kind::Idle) && std::exchange(m_reloadPending, false))
        reloadPreferences();
}

void RecordingController::feedback(const QString& text) const
{
    if (m_onFeedback)
        m_onFeedback(text);
}

void RecordingController::closedWithoutSaving() const
{
    if (m_onClosedWithoutSaving)
        m_onClosedWithoutSaving();
}

bool RecordingController::wantsEscape() const
{
    return holdsEscape(m_state);
}

// Entries.

void RecordingController::toggle()
{
    // During Starting a toggle only marks the recorder for discarding, as cancelCountdown()
    // explains. Selecting and Saving ignore it.
    switch (m_state.kind) {
    case Kind::Idle: open(); return;
    case Kind::Configuring: close(); return;
    case Kind::Countdown:
    case Kind::Starting: cancelCountdown(); return;
    case Kind::Recording:
    case Kind::Paused: stop(); return;
    case Kind::Selecting:
    case Kind::Saving: return;
    }
}

void RecordingController::escape()
{
    // Recording and Paused fall to the default, so Escape does not end a recording. Keep these
    // cases in step with holdsEscape(), which decides when Escape is wanted.
    switch (m_state.kind) {
    case Kind::Countdown:
    case Kind::Starting: cancelCountdown(); return;
    case Kind::Configuring:
        // One Escape undoes one level.
        if (m_listing)
            setListing(std::nullopt);
        else if (m_showingOptions)
            setShowingOptions(false);
        else
            close();
        return;
    case Kind::Selecting:
        // The state does not say which of the two picks is under way, so both are ended without a
        // result.
        m_areaSelection->finish(std::nullopt);
        m_picker->finish(std::nullopt);
        return;
    default: return;
    }
}

void RecordingController::open()
{
    // Devices and defaults are read anew at each opening and before the toolbar shows, so it
    // starts from current values.
    assign(m_inputDevices, AudioDevices(m_env.audio).inputDevices(), &RecordingController::inputDevicesChanged);
    assign(m_microphoneUID, m_defaultMicrophone ? m_defaultMicrophone() : std::nullopt,
           &RecordingController::microphoneUIDChanged);
    assign(m_cameras, m_env.cameras.cameras(), &RecordingController::camerasChanged);
    assign(m_defaultCamera, m_env.cameras.systemDefault(), &RecordingController::defaultCameraChanged);
    setTarget(defaultTarget());
    setState(RecordingState::of(Kind::Configuring));
    m_panels->showToolbar();
    if (m_camera)
        showBubble();
    syncStandby();
}

void RecordingController::close()
{
    const bool selecting = m_state.is(Kind::Selecting);
    // Only Configuring and Selecting can be closed; a countdown, a start or a recording has its
    // own way out.
    if (!selecting && !m_state.is(Kind::Configuring))
        return;
    if (selecting)
        m_nextMode.reset();
    setListing(std::nullopt);
    setShowingOptions(false);
    m_panels->hideToolbar();
    m_panels->hideOutline();
    m_env.bubble.hide();
    setTarget(std::nullopt);
    setState(RecordingState::of(Kind::Idle));
    syncStandby();
    // Last, so the pick that ends here finds the controller idle and leaves it so.
    if (selecting) {
        m_areaSelection->finish(std::nullopt);
        m_picker->finish(std::nullopt);
    }
}

void RecordingController::record()
{
    if (!m_state.is(Kind::Configuring))
        return;
    if (m_mode == RecordingMode::NoScreen) {
        // Without a screen, at least one of camera, system audio and microphone must be on. Tested
        // while the toolbar is still up, so the user can turn one on and try again.
        if (!m_camera && !m_systemAudio && !m_microphone) {
            feedback(u"Turn on the mic, system audio or camera to record"_s);
            return;
        }
        setListing(std::nullopt);
        setShowingOptions(false);
        m_panels->hideToolbar();
        startCountdown(std::nullopt);
        return;
    }
    // Tested, never asked: where the screen can't be read no prompt would help.
    if (!m_env.screen.isAvailable()) {
        feedback(u"Allow Screen Recording in Settings to record"_s);
        return;
    }
    (void)recordScreen();
}

// record() drops the returned task; a QCoro task starts at once and runs on without a holder, so
// the controller may be gone after the pick. With a target already set, nothing is waited for.
QCoro::Task<> RecordingController::recordScreen()
{
    QPointer<RecordingController> self(this);
    if (!m_target) {
        const bool picked = co_await pickTarget();
        if (!self || !picked)
            co_return;
    }
    // A mode chosen during the pick may have started another one.
    if (!m_target || !m_state.is(Kind::Configuring))
        co_return;
    setListing(std::nullopt);
    setShowingOptions(false);
    m_panels->hideToolbar();
    startCountdown(m_target);
}

// The countdown.

void RecordingController::startCountdown(std::optional<RecordingTarget> target)
{
    const int seconds = m_countdownSeconds;
    // With no countdown the recorder starts in this same call, and the Countdown state is skipped.
    if (seconds <= 0) {
        m_panels->hideCountdown();
        if (target)
            (void)begin(target->source);
        else
            (void)beginWithoutScreen();
        return;
    }
    countdownTicked(seconds, std::move(target));
}

// Each tick schedules the next, so one timer at most is pending. From 3 the state shows 3, 2 and
// 1, and the recorder begins at the third tick. The target travels in the callback, so a later
// change of m_target does not alter this countdown.
void RecordingController::countdownTicked(int secondsLeft, std::optional<RecordingTarget> target)
{
    // Read before setState(), which would make it false on the first tick as well; the panel is
    // shown only once.
    const bool first = !m_state.is(Kind::Countdown);
    setState(RecordingState::countdown(secondsLeft));
    if (first)
        m_panels->showCountdown(displayOf(target));
    m_countdownTimer = m_env.clock.schedule(countdownTick, this, [this, secondsLeft, target] {
        m_countdownTimer.reset();
        if (secondsLeft > 1) {
            countdownTicked(secondsLeft - 1, target);
            return;
        }
        m_panels->hideCountdown();
        if (target)
            (void)begin(target->source);
        else
            (void)beginWithoutScreen();
    });
}

void RecordingController::cancelCountdown()
{
    if (m_state.is(Kind::Starting)) {
        // The start goes on; what it starts is discarded at once.
        m_cancelWhenStarted = true;
        return;
    }
    // The id is taken out as it is cancelled, so the destructor does not cancel it a second time.
    if (m_countdownTimer)
        m_env.clock.cancel(*std::exchange(m_countdownTimer, std::nullopt));
    m_panels->hideCountdown();
    // Back to the toolbar rather than to Idle; m_target is left as it was, so the next record()
    // can use it again.
    setState(RecordingState::of(Kind::Configuring));
    m_panels->showToolbar();
}

// The start of a recorder.

QCoro::Task<> RecordingController::begin(RecordingSource source)
{
    QPointer<RecordingController> self(this);
    setState(RecordingState::of(Kind::Starting));
    m_panels->showControls();
    // Cleared before the wait below: cancelCountdown() sets it during that wait, and a value left
    // from an earlier start would discard this recording.
    m_cancelWhenStarted = false;

    std::shared_ptr<ScreenRecording> recorder = sharedRecorder(m_env.makeScreenRecorder());
    recorder->setOnUnexpectedStop([self](const Error& error) {
        Log::error(u"gravação da tela: parou sozinha: "_s + error.detail);
        // After the recorder's own call has returned: what was recorded is saved as by Stop.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, error] {
                // By the time the queued call runs, the controller may be gone or the recording
                // already ended. The application is the context object, so posting it needs no
                // live controller.
                if (self && self->state().isRunning())
                    self->stopBecause(error);
            },
            Qt::QueuedConnection);
    });
    m_recorder = recorder;
    m_recorderIsScreen = true;

    // Counts only when stored as a boolean; a missing value or one of another type is taken as
    // false.
    const bool includesCorvane = m_env.defaults.kind(u"showCorvaneeInRecordings"_s) == Defaults::Kind::Bool &&
                                 m_env.defaults.boolValue(u"showCorvaneeInRecordings"_s);
    RecordingOptions options;
    options.source = source;
    options.systemAudio = m_systemAudio;
    options.microphone = m_microphone;
    options.microphoneUID = m_microphone ? m_microphoneUID : std::nullopt;
    if (const std::optional<std::uint32_t> bubble = m_env.bubble.windowID())
        options.includedOwnWindows.append(*bubble);
    options.includedOwnWindows.append(ScreenSharePrivacy::mainWindowIDs());
    options.includesCorvane = includesCorvane;
    options.maxShortSide = shortSide(m_quality);
    options.showsCursor = m_showsCursor;
    ScreenSharePrivacy::setRecordingWithCorvane(includesCorvane);

    const Result<Done> started = co_await recorder->start(options);
    // The local recorder pointer outlives the wait, but members may be touched only once the
    // controller is known to be there.
    if (!self)
        co_return;
    if (started.ok()) {
        // The clock starts when the recorder has started, not when it was asked to. A cancelled
        // start passes through Recording too, and is then discarded.
        setState(RecordingState::recording(now()));
        if (m_cancelWhenStarted)
            discard();
        else
            m_panels->showControls();
        co_return;
    }
    Log::error(u"gravação da tela: não deu pra começar: "_s + started.error().detail);
    // The failed recorder is discarded to the end before m_recorder lets go of it and the user is
    // told.
    co_await recorder->discard();
    if (!self)
        co_return;
    m_recorder.reset();
    reset();
    feedback(u"Couldn't start recording"_s);
}

QCoro::Task<> RecordingController::beginWithoutScreen()
{
    QPointer<RecordingController> self(this);
    setState(RecordingState::of(Kind::Starting));
    m_panels->showControls();
    m_cancelWhenStarted = false;

    Permissions& permissions = m_env.permissions;
    // Asked only while the answer is open and a prompt is possible. The status is read again below
    // because the prompt may have changed it; only Denied stops the start, a status still Unknown
    // goes on.
    if (m_systemAudio && permissions.systemAudioStatus() == SystemAudioPermission::Unknown &&
        permissions.canRequestSystemAudio()) {
        (void)co_await permissions.requestSystemAudio();
        if (!self)
            co_return;
    }
    if (m_systemAudio && permissions.systemAudioStatus() == SystemAudioPermission::Denied) {
        reset();
        feedback(u"Allow system audio recording in Settings, or turn it off"_s);
        co_return;
    }

    // Taking the standby recorder empties m_standby, so it serves one recording only. Without one,
    // a new recorder is made.
    std::shared_ptr<VoiceRecording> recorder = std::exchange(m_standby, nullptr);
    if (!recorder)
        recorder = sharedRecorder(m_env.makeVoiceRecorder());
    // The standby may have been prepared under older settings, so the present options are applied
    // before it starts.
    recorder->sync(noScreenOptions());
    const Result<Done> started = recorder->start();
    if (!started.ok()) {
        Log::error(u"gravação sem tela: não deu pra começar: "_s + started.error().detail);
        co_await recorder->discard();
        if (!self)
            co_return;
        reset();
        feedback(u"Couldn't start recording"_s);
        co_return;
    }
    // Set only after a successful start, unlike in begin(), so the failure path above has no
    // member to clear.
    m_recorder = recorder;
    m_recorderIsScreen = false;
    setState(RecordingState::recording(now()));
    if (m_cancelWhenStarted)
        discard();
}

// Pause and resume.

void RecordingController::pause()
{
    if (!m_state.is(Kind::Recording) || !m_recorder)
        return;
    // The elapsed time is worked out before setState() runs, while the state is still Recording
    // and has its start. The recorder itself is paused later, through the chain.
    setState(RecordingState::paused(elapsedSeconds()));
    enqueue([self = QPointer(this), recorder = m_recorder] { return pauseRecorder(self, recorder); });
}

void RecordingController::resume()
{
    if (!m_state.is(Kind::Paused) || !m_recorder)
        return;
    // The clock goes on from where it stopped.
    const auto recorded = std::uint64_t(std::llround(std::max(0.0, m_state.elapsed) * 1e9));
    // The new start lies as far before now as was already recorded. Paused at 12.5 s and resumed
    // at 100 s on the clock, it becomes 87.5 s, so elapsedSeconds() goes on from 12.5.
    const std::uint64_t at = now();
    setState(RecordingState::recording(at > recorded ? at - recorded : 0));
    enqueue([self = QPointer(this), recorder = m_recorder] { return resumeRecorder(self, recorder); });
}

void RecordingController::enqueue(Operation operation)
{
    m_chain.push_back(std::move(operation));
    // A running chain finds the new operation by itself when its current one ends; a second runner
    // would let two recorder calls overlap.
    if (!m_chainRunning)
        (void)runChain();
}

QCoro::Task<> RecordingController::runChain()
{
    QPointer<RecordingController> self(this);
    m_chainRunning = true;
    while (!m_chain.empty()) {
        // Moved to a local and popped before the wait: the operation stays alive while it runs,
        // and others can be queued meanwhile.
        const Operation operation = std::move(m_chain.front());
        m_chain.pop_front();
        co_await operation();
        if (!self)
            co_return;  // the recorder's call ended; nothing else happens
    }
    // Nothing is awaited between finding the queue empty and this line, so no operation queued on
    // this thread can be left behind.
    m_chainRunning = false;
}

// Blocks the caller in a nested event loop, since saving needs events to be handled, until the
// controller is idle or quitSaveLimit has passed.
void RecordingController::saveBeforeQuit()
{
    if (!m_state.isRunning() || !m_recorder)
        return;
    stop();
    // A stop that finished at once has already sent its stateChanged; waiting for another would
    // last until the limit.
    if (isIdle())
        return;
    QEventLoop loop;
    const QMetaObject::Connection ended = connect(this, &RecordingController::stateChanged, &loop, [this, &loop] {
        if (isIdle())
            loop.quit();
    });
    // The application will not wait for ever on a recorder that hangs.
    const Clock::TimerId limit = m_env.clock.schedule(quitSaveLimit, &loop, [&loop] { loop.quit(); });
    loop.exec();
    // Both the timer and the connection refer to the local loop, so neither may outlive this call.
    m_env.clock.cancel(limit);
    disconnect(ended);
    if (!isIdle())
        Log::error(u"gravação: o app fechou antes de terminar de salvar"_s);
}

}  // namespace corvane
