// One invocation's life: begun, listening, sent or aborted, cancelled with an undo.
#include "invocation/InvocationCoordinator.h"

#include "audio/MediaDuringDictation.h"
#include "audio/MicCapture.h"
#include "invocation/HotkeyMonitor.h"
#include "invocation/InvocationSession.h"
#include "invocation/InvocationSpeech.h"
#include "invocation/ListeningModel.h"
#include "invocation/TraceStore.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace corvane {
namespace {

using Stage = InvocationTrace::Stage;

}  // namespace

// Does nothing while an invocation is running, so pushPressed can call it again during
// push-to-talk without disturbing the current one.
void InvocationCoordinator::begin(std::uint64_t at, InvocationMode mode, Purpose purpose, bool synthetic)
{
    if (m_current)
        return;
    m_purpose = purpose;

    InvocationTrace trace(at, m_env.clock.now());
    trace.purpose = rawValue(purpose);
    trace.marks[Stage::KeyDownHandled] = now();
    trace.mode = mode;
    trace.synthetic = synthetic;
    if (const std::optional<AudioInputDevice> device = m_mic->activeDevice())
        trace.inputDevice = device->name;
    if (!m_hotkey->lastTrigger().isEmpty())
        trace.trigger = m_hotkey->lastTrigger();

    m_current = std::move(trace);
    m_mode = mode;
    setIsListening(true);
    // Push-to-talk ends by its key's release or a chord, so Escape is taken only for hands-free.
    m_hotkey->setInterceptsEscape(mode == InvocationMode::HandsFree);
    m_heardAudio = false;
    m_listeningModel->setStartedAt(m_env.clock.now());

    // Settles an earlier cancel before the new session exists: its trace is stored, and undoCancel
    // has nothing left to bring back over this invocation.
    commitPendingCancel();

    m_dictation = m_env.speech.makeSession(m_dictationASR, m_dictationFormatter);
    // Set before startCapture starts the microphone, or the first buffers would find no session in
    // the box.
    setAudioSink(m_dictation);

    if (purpose == Purpose::Dictation) {
        startCapture(dictationPanelDelay);
        return;
    }
    // startCapture clears the toast, so the hint below has to come after it.
    startCapture(0ns);
    const ShortcutAction action = purpose == Purpose::Idea ? ShortcutAction::Idea : ShortcutAction::Task;
    // Plain text has no key caps: the keys are joined with "+" ("Alt+Shift+2").
    const QString keys = m_shortcuts.at(action).keyLabels().join(u'+');
    showToast((purpose == Purpose::Idea ? u"New idea. Press "_s : u"New task. Press "_s) + keys + u" again to save"_s,
              3000ms);
}

// The audio callback appends to whatever session this box holds, and null makes it drop its
// buffers.
void InvocationCoordinator::setAudioSink(std::shared_ptr<InvocationSession> session)
{
    m_dictationAudio->set(std::move(session));
}

void InvocationCoordinator::startCapture(std::chrono::nanoseconds panelDelay)
{
    clearToast();
    m_listeningModel->setMicActive(false);
    m_mic->start();
    // The notice has no lifetime of its own. It stays until the first audio or stopListening
    // withdraws it by its id, unless another toast replaces it.
    schedule(m_silenceTask, silenceDelay, [this] {
        if (!m_isListening || m_heardAudio)
            return;
        cancelTimer(m_toastTask);
        PillToast notice(silenceMessage());
        m_silenceNoticeId = notice.id;
        m_listeningModel->setToast(std::move(notice));
        refreshPanelVisibility();
    });
    // Media is touched only once the panel shows, so a press that ends within the delay leaves
    // playback alone; stopListening cancels this timer.
    schedule(m_showPanelTask, panelDelay, [this] {
        if (!m_isListening)
            return;
        showPanel();
        if (!(m_noteIsRecording && m_noteIsRecording()))
            m_media->begin();
    });
}

void InvocationCoordinator::send(std::uint64_t at)
{
    if (!m_current)
        return;
    m_current->marks[Stage::Release] = at;
    m_current->marks[Stage::ReleaseHandled] = now();

    const std::optional<double> held = m_current->holdDurationMs();
    // Only push-to-talk can be too short. An unknown hold time passes on to the audio check.
    if (m_mode == InvocationMode::PushToTalk && held && *held < tooShortMs) {
        abort(AbortReason::TooShort);
        return;
    }
    if (m_heardAudio) {
        finish(InvocationOutcome::Completed);
        return;
    }
    const std::optional<double> sinceKeyDown = m_current->ms(Stage::KeyDown, Stage::Release);
    // Built before the abort, because silenceMessage reads the device name from m_current, which
    // the abort clears.
    const QString message = !sinceKeyDown || *sinceKeyDown < stillStartingMs
                                ? u"Microphone was still starting. Hold a little longer."_s
                                : silenceMessage();
    abort(AbortReason::NoAudio);
    showToast(message, 2500ms);
}

void InvocationCoordinator::abort(AbortReason reason)
{
    if (!m_current)
        return;
    m_current->marks[Stage::Aborted] = now();
    m_current->abortReason = reason;
    finish(InvocationOutcome::Aborted);
}

void InvocationCoordinator::finish(InvocationOutcome outcome)
{
    if (!m_current)
        return;
    // A copy, since stopListening resets m_current.
    InvocationTrace trace = *m_current;
    stopListening();
    trace.outcome = outcome;

    std::shared_ptr<InvocationSession> session = std::exchange(m_dictation, nullptr);
    setAudioSink(nullptr);

    // A completed session takes its trace along to completeDictation. Otherwise the trace is
    // stored here, after cancelling the session if there is one.
    if (session && outcome == InvocationOutcome::Completed) {
        completeDictation(std::move(session), std::move(trace), m_purpose);
        return;
    }
    if (session)
        session->cancelRealtime();
    m_traces->append(trace);
}

// Shared by finish and cancelWithUndo. It leaves m_dictation and the audio sink alone, so each
// caller must copy m_current first and then decide what becomes of the session.
void InvocationCoordinator::stopListening()
{
    cancelTimer(m_showPanelTask);
    cancelTimer(m_silenceTask);
    m_mic->stop();
    m_media->end();
    // An earlier completion still on its way keeps the processing pill.
    m_listeningModel->setState(m_completionsInFlight > 0 ? PillState::processing() : PillState::idle());
    m_listeningModel->reset();
    setIsListening(false);
    m_hotkey->setInterceptsEscape(false);
    withdrawSilenceNotice();  // nothing is listening any more, so nothing can be unheard
    m_current.reset();
    // Comes last because visibility is worked out from the listening flag, the toast and the pill
    // state changed above.
    refreshPanelVisibility();
}

// Keeps the trace and the live session aside for undoWindow instead of ending them: undoCancel
// takes them back, commitPendingCancel lets them go.
void InvocationCoordinator::cancelWithUndo()
{
    if (!m_current)
        return;
    InvocationTrace trace = *m_current;
    trace.marks[Stage::Aborted] = now();
    trace.abortReason = AbortReason::UserCancelled;
    trace.outcome = InvocationOutcome::Aborted;

    stopListening();
    commitPendingCancel();

    m_pendingCancel = std::move(trace);
    m_pendingDictation = std::exchange(m_dictation, nullptr);
    setAudioSink(nullptr);

    // An older toast's timer would remove the Undo toast early: an idea cancelled 1 s after it
    // began would lose it 2 s later, when the 3000 ms hint ran out.
    cancelTimer(m_toastTask);
    const QString message = m_purpose == Purpose::Dictation ? u"Dictation cancelled"_s
                            : m_purpose == Purpose::Idea    ? u"Idea cancelled"_s
                                                            : u"Task cancelled"_s;
    m_listeningModel->setToast(PillToast(message, u"Undo"_s, 4.0));
    refreshPanelVisibility();

    schedule(m_undoTask, undoWindow, [this] {
        commitPendingCancel();
        clearToast();
        refreshPanelVisibility();
    });
}

// Harmless with nothing pending. Each slot is emptied as it is read, so a cancelled trace is
// stored once however many callers arrive.
void InvocationCoordinator::commitPendingCancel()
{
    cancelTimer(m_undoTask);
    if (std::shared_ptr<InvocationSession> pending = std::exchange(m_pendingDictation, nullptr))
        pending->cancelRealtime();
    if (std::optional<InvocationTrace> trace = std::exchange(m_pendingCancel, std::nullopt))
        m_traces->append(*trace);
}

// Resumes the same session and trace. m_purpose still fits them, because begin, which changes it,
// also commits the pending cancel.
void InvocationCoordinator::undoCancel()
{
    if (!m_pendingCancel || m_current)
        return;
    cancelTimer(m_undoTask);
    InvocationTrace trace = *std::exchange(m_pendingCancel, std::nullopt);

    m_dictation = std::exchange(m_pendingDictation, nullptr);
    if (m_dictation)
        setAudioSink(m_dictation);

    trace.resume();
    // Recovered from the trace: with audio already heard before the cancel, the restarted silence
    // timer shows no notice and send can complete.
    m_heardAudio = trace.ms(Stage::KeyDown, Stage::MicFirstAudio).has_value();
    m_current = std::move(trace);
    // No key is held after an undo, so even a former push-to-talk goes on as hands-free.
    m_mode = InvocationMode::HandsFree;
    setIsListening(true);
    m_hotkey->setInterceptsEscape(true);
    startCapture(0ns);
}

}  // namespace corvane
