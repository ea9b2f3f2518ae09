// How a running recording ends: saved to a file, discarded or restarted, the two confirmations that
// pause it, and the return to idle that every ending shares.
#include "recording/RecordingController.h"

#include "capture/CameraBubble.h"
#include "capture/CameraBubblePanel.h"
#include "capture/CaptureController.h"
#include "foundation/Log.h"
#include "platform/ScreenSharePrivacy.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

using namespace Qt::StringLiterals;
using Kind = corvane::RecordingState::Kind;

namespace corvane {

// An empty reason marks a stop the user asked for: save then puts no explanation before its
// messages.
void RecordingController::stop()
{
    stopWith({});
}

void RecordingController::stopBecause(const Error& error)
{
    stopWith(unexpectedStopText(error));
}

// The texts end without a full stop because save adds one with a space, as in "Recording stopped
// because the recorded window closed. Saved to your account".
QString RecordingController::unexpectedStopText(const Error& error)
{
    switch (error.code) {
    case ErrorCode::NotFound: return u"Recording stopped because the recorded window closed"_s;
    case ErrorCode::Storage: return u"Recording stopped: the movie couldn't be written. Free some disk space and record again"_s;
    case ErrorCode::Network: return u"Recording stopped: the screen can't be read any more. Start a new recording"_s;
    default: return u"Recording stopped: the screen couldn't be recorded. Start a new recording"_s;
    }
}

// The shared path of stop and stopBecause. The choices and the file name are fixed here, while the
// recorder is stopped later on the chain, after any pause or resume asked for earlier.
void RecordingController::stopWith(const QString& reason)
{
    if (!m_state.isRunning() || !m_recorder)
        return;
    // The delete question closes; a restart question stays until the save has ended.
    assign(m_confirmingDiscard, false, &RecordingController::confirmingDiscardChanged);
    // Set before the work is queued, so a second stop, discard or restart meets the guard above
    // and does nothing.
    setState(RecordingState::of(Kind::Saving));

    // Copied now, so a switch flipped while the file is being written changes neither this save
    // nor its message.
    const bool copies = m_copiesToClipboard;
    const bool saves = m_savesToFile;
    bool fellBack = false;
    const QString folder = saveFolder(saves, fellBack);
    const QString destination =
        m_recorderIsScreen
            ? CaptureController::nextFileURL(folder, u"Screen Recording"_s, u"mp4"_s, m_env.clock.now())
            : CaptureController::nextFileURL(folder, u"Recording"_s, m_recorder->fileExtension(), m_env.clock.now());
    // The operation shares ownership of the recorder, which keeps it alive until its stop has
    // ended even if the controller goes away first.
    enqueue([self = QPointer(this), recorder = m_recorder, destination, copies, saves, fellBack, reason] {
        return save(self, recorder, destination, copies, saves, fellBack, reason);
    });
}

// fellBack is only ever set to true, so the caller must start it at false.
QString RecordingController::saveFolder(bool savesToFile, bool& fellBack) const
{
    if (savesToFile) {
        // The result of mkpath is not needed: the check below decides, and it also covers a folder
        // that exists but can't be written.
        QDir().mkpath(m_folder);
        const QFileInfo folder(m_folder);
        if (folder.isDir() && folder.isWritable())
            return m_folder;
        // An unplugged disk or a name taken by a file: the recording is kept all the same.
        Log::error(u"gravação: não deu pra salvar em %1; vai pra pasta da conta"_s.arg(m_folder));
        fellBack = true;
    }
    QDir().mkpath(m_env.fallbackFolder);
    return m_env.fallbackFolder;
}

// Static, with its arguments by value, so the coroutine holds all it needs while it waits. The
// controller may be destroyed meanwhile, which is why self is tested before its members are used.
QCoro::Task<> RecordingController::save(QPointer<RecordingController> self, std::shared_ptr<MediaRecording> recorder,
                                        QString destination, bool copies, bool saves, bool fellBack, QString reason)
{
    const Result<QString> saved = co_await recorder->stop(destination);
    if (!self)
        co_return;
    // A recording that ended by itself says why before what became of it, in one message.
    const QString why = reason.isEmpty() ? QString() : reason + u". "_s;
    if (!saved.ok()) {
        // The recorder has ended its capture and kept its working files; it logged where.
        Log::error(u"gravação: não deu pra salvar: "_s + saved.error().detail);
        self->feedback(why + u"Couldn't save the recording"_s);
        // The recorder goes before reset, as reset doesn't drop it and the hooks of the idle state
        // should find none. The closing callback comes last, once the controller is idle.
        self->m_recorder.reset();
        self->reset();
        self->closedWithoutSaving();
        co_return;
    }
    // The callback is foreign code and may end the controller, hence the second test of self.
    if (self->m_onSaved)
        self->m_onSaved(saved.value(), reason);
    if (!self)
        co_return;
    if (!copies) {
        // Tested before saves, which is also true after a fallback and would name the wrong place.
        if (fellBack)
            self->feedback(why + u"Couldn't save to "_s + QFileInfo(self->m_folder).fileName() +
                           u". Saved to your account"_s);
        else if (saves)
            self->feedback(why + u"Saved to "_s + QFileInfo(saved.value()).dir().dirName());
        else
            self->feedback(why + u"Saved to your account"_s);
    } else if (!reason.isEmpty()) {
        // The link's message follows once the recording is filed, and says why again before it.
        self->feedback(why + u"What was recorded is saved"_s);
    }
    self->m_recorder.reset();
    self->reset();
}

// The question closes even when nothing is running any more, for instance when the recording ended
// by itself while it was open.
void RecordingController::discard()
{
    assign(m_confirmingDiscard, false, &RecordingController::confirmingDiscardChanged);
    if (!m_state.isRunning() || !m_recorder)
        return;
    setState(RecordingState::of(Kind::Saving));
    enqueue([self = QPointer(this), recorder = m_recorder] { return discardRecorder(self, recorder); });
}

QCoro::Task<> RecordingController::discardRecorder(QPointer<RecordingController> self,
                                                   std::shared_ptr<MediaRecording> recorder)
{
    co_await recorder->discard();
    if (!self)
        co_return;
    self->m_recorder.reset();
    self->reset();
    self->feedback(u"Recording discarded"_s);
    // Nothing was saved: a pending request for a new version ends here.
    self->closedWithoutSaving();
}

// Discards the take and starts another from the same source, holding the Saving state in between
// so that no other ending can be asked for.
void RecordingController::restart()
{
    assign(m_confirmingRestart, false, &RecordingController::confirmingRestartChanged);
    if (!m_state.isRunning() || !m_recorder)
        return;
    // No target means a voice-only recording, which restartRecorder starts again without a screen.
    const std::optional<RecordingSource> source = m_target ? std::optional(m_target->source) : std::nullopt;
    setState(RecordingState::of(Kind::Saving));
    enqueue([self = QPointer(this), recorder = m_recorder, source] { return restartRecorder(self, recorder, source); });
}

QCoro::Task<> RecordingController::restartRecorder(QPointer<RecordingController> self,
                                                   std::shared_ptr<MediaRecording> recorder,
                                                   std::optional<RecordingSource> source)
{
    co_await recorder->discard();
    if (!self)
        co_return;
    // The old recorder is released before the new take begins, and the operation's own reference
    // lasts until this coroutine ends.
    self->m_recorder.reset();
    // No countdown and no reset: the controls, the outline and the bubble stay for the new take.
    if (source)
        co_await self->begin(*source);
    else
        co_await self->beginWithoutScreen();
}

void RecordingController::askDiscard()
{
    if (!m_state.isRunning() || m_confirmingDiscard)
        return;
    // Read before pause(), which changes the state at once; afterwards it would always look
    // paused.
    m_resumeAfterKeep = m_state.is(Kind::Recording);
    pause();
    assign(m_confirmingDiscard, true, &RecordingController::confirmingDiscardChanged);
}

void RecordingController::askRestart()
{
    // An open question blocks this one: the recording is paused by then, and asking again would
    // lose the note that it was running.
    if (!m_state.isRunning() || m_confirmingDiscard || m_confirmingRestart)
        return;
    m_resumeAfterKeep = m_state.is(Kind::Recording);
    pause();
    assign(m_confirmingRestart, true, &RecordingController::confirmingRestartChanged);
}

void RecordingController::keepRecording()
{
    if (!m_confirmingDiscard && !m_confirmingRestart)
        return;
    assign(m_confirmingDiscard, false, &RecordingController::confirmingDiscardChanged);
    assign(m_confirmingRestart, false, &RecordingController::confirmingRestartChanged);
    // A recording that the user had paused before the question stays paused.
    if (m_resumeAfterKeep)
        resume();
}

// Puts back everything a recording changed on screen and in the set-up. Callers release m_recorder
// themselves first.
void RecordingController::reset()
{
    ScreenSharePrivacy::setRecordingWithCorvane(false);
    setListing(std::nullopt);
    assign(m_confirmingDiscard, false, &RecordingController::confirmingDiscardChanged);
    assign(m_confirmingRestart, false, &RecordingController::confirmingRestartChanged);
    m_panels->hideCountdown();
    m_panels->hideControls();
    m_panels->hideOutline();
    m_env.bubble.hide();
    setTarget(std::nullopt);
    // Follows the clean-up above because this assignment runs the idle hook, including a deferred
    // reload of the preferences, which should find the windows and the target already gone.
    setState(RecordingState::of(Kind::Idle));
    // Must follow the change to Idle: syncStandby decides from the state, and at Idle it stops the
    // microphone warm-up and discards a standby.
    syncStandby();
}

}  // namespace corvane
