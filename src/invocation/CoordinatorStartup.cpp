// Start-up: the hotkey, microphone and listening-model callbacks wired, the permissions asked and watched.
#include "invocation/InvocationCoordinator.h"

#include "audio/MediaDuringDictation.h"
#include "audio/MicCapture.h"
#include "foundation/Log.h"
#include "invocation/CaptureEngine.h"
#include "invocation/HotkeyMonitor.h"
#include "invocation/InvocationSession.h"
#include "invocation/ListeningModel.h"
#include "invocation/PlatformProbe.h"
#include "invocation/RecordingEngine.h"

#include <QPointer>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace corvane {
namespace {

using Stage = InvocationTrace::Stage;

}  // namespace

void InvocationCoordinator::start()
{
    if (m_started)
        return;  // the callbacks and observers must not be installed twice
    m_started = true;
    const QPointer<InvocationCoordinator> self(this);

    m_mic->setPreferredDeviceUID(m_microphoneUID);
    AudioDevices(m_env.audio).observeChanges([self] {
        if (self)
            self->refreshDevices();
    });
    // The sound server's first report usually comes while the sign-in runs, before this observer.
    refreshDevices();

    m_hotkey->setPushToTalk(m_shortcuts.at(ShortcutAction::PushToTalk));
    m_hotkey->setHandsFree(m_shortcuts.at(ShortcutAction::HandsFree));
    m_hotkey->setOnPress([self](std::uint64_t t) {
        if (self)
            self->pushPressed(t);
    });
    m_hotkey->setOnRelease([self](std::uint64_t t) {
        if (self)
            self->released(t);
    });
    m_hotkey->setOnToggle([self](std::uint64_t t) {
        if (self)
            self->handsFreeToggled(t);
    });
    m_hotkey->setOnChord([self] {
        if (self)
            self->chord();
    });
    m_hotkey->setOnEscape([self] {
        if (self)
            self->escape();
    });

    std::map<ShortcutAction, Shortcut> actions;
    for (const ShortcutAction action : allShortcutActions) {
        if (action != ShortcutAction::PushToTalk && action != ShortcutAction::HandsFree)
            actions[action] = m_shortcuts.at(action);
    }
    m_hotkey->setActions(std::move(actions));
    m_hotkey->setOnAction([self](ShortcutAction action) {
        if (self)
            self->runCapture(action);
    });
    // The screen engines' results go to the media libraries; captures made before them join them once.
    installCaptureRouting();
    importEarlierCaptures();

    // The audio callback sees only the box: it runs on the sound server's thread.
    m_mic->onAudio = [box = m_dictationAudio](const AudioBuffer& buffer, std::uint64_t capturedAt) {
        // The server's buffer is only valid during the call.
        AudioBuffer copy = AudioBuffer::copy(buffer.bytes.constData(), buffer.frameCount, buffer.format,
                                             buffer.channelCount, buffer.sampleRate, capturedAt);
        // The append (a copy onto the session's queue) happens under the lock, so the main thread can
        // never free a session the audio thread is still appending to.
        box->withLock([&copy](const std::shared_ptr<InvocationSession>& session) {
            if (session)
                session->audio().append(std::move(copy));
        });
    };
    m_mic->onLevel = [self](float level) {
        if (self)
            self->m_listeningModel->setLevel(level);
    };
    m_mic->onFirstBuffer = [self](std::uint64_t t) {
        if (self && self->m_current)
            self->m_current->markIfAbsent(Stage::MicStarted, t);
    };
    m_mic->onFirstAudio = [self](std::uint64_t t) {
        if (!self || !self->m_current)
            return;
        self->m_current->markIfAbsent(Stage::MicFirstAudio, t);
        self->m_heardAudio = true;
        self->m_listeningModel->setMicActive(true);
        self->cancelTimer(self->m_silenceTask);
        self->withdrawSilenceNotice();
    };
    m_mic->onRestart = [self] {
        if (self && self->m_current)
            ++self->m_current->micRestarts;
    };

    m_listeningModel->setOnCancel([self] {
        if (self)
            self->cancelWithUndo();
    });
    m_listeningModel->setOnToastAction([self] {
        if (self)
            self->undoCancel();
    });
    m_listeningModel->setOnConfirm([self] {
        if (self)
            self->send(self->now());
    });

    refreshPanelVisibility();

    if (m_env.probe.microphoneStatus() == PlatformProbe::MicrophoneStatus::NotDetermined)
        askForMicrophone();
    if (!m_screenRecordingGranted)
        m_env.probe.requestScreenRecording();
    startHotkeyWhenTrusted();
}

QCoro::Task<> InvocationCoordinator::askForMicrophone()
{
    const QPointer<InvocationCoordinator> self(this);
    const bool granted = co_await m_env.probe.requestMicrophone();
    if (self)
        self->setMicrophoneGranted(granted);
}

void InvocationCoordinator::startHotkeyWhenTrusted()
{
    if (m_env.probe.accessibilityTrusted(true) && m_hotkey->start()) {
        setAccessibilityGranted(true);
        return;
    }
    pollAccessibility();
}

void InvocationCoordinator::pollAccessibility()
{
    schedule(m_pollTask, accessibilityPoll, [this] {
        if (m_env.probe.accessibilityTrusted(false) && m_hotkey->start()) {
            setAccessibilityGranted(true);
            return;
        }
        pollAccessibility();
    });
}

void InvocationCoordinator::refreshPermissions()
{
    setMicrophoneGranted(m_env.probe.microphoneStatus() == PlatformProbe::MicrophoneStatus::Authorized);
    setScreenRecordingGranted(m_env.probe.screenRecordingGranted());
    if (m_env.probe.accessibilityTrusted(false)) {
        const bool running = m_hotkey->start();
        setAccessibilityGranted(running);
        if (running)
            cancelTimer(m_pollTask);
    } else {
        setAccessibilityGranted(false);
    }
}

void InvocationCoordinator::prepareForQuit()
{
    abort(AbortReason::UserCancelled);
    commitPendingCancel();
    m_media->end();
}

}  // namespace corvane
