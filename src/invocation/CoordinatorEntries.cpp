// The ways in: the shortcut keys' press, release, toggle and chord, Escape, and the saved-record toggles.
#include "invocation/InvocationCoordinator.h"

#include "invocation/CaptureEngine.h"
#include "invocation/HotkeyMonitor.h"
#include "invocation/InvocationSession.h"
#include "invocation/ListeningModel.h"
#include "invocation/RecordingEngine.h"

namespace corvane {

void InvocationCoordinator::toggleSaved(Purpose purpose)
{
    if (!m_current) {
        if (pushHoldEndedAnInvocation())
            return;  // a chord with fn that ended the last invocation starts no next one
        begin(now(), InvocationMode::HandsFree, purpose, false);
        return;
    }
    if (m_purpose == purpose)
        send(now());
}

void InvocationCoordinator::toggleDictation()
{
    if (!m_current || m_purpose == Purpose::Dictation)
        handsFreeToggled(now());
}

void InvocationCoordinator::runCapture(ShortcutAction action)
{
    switch (action) {
    case ShortcutAction::Idea: toggleSaved(Purpose::Idea); return;
    case ShortcutAction::Task: toggleSaved(Purpose::Task); return;
    default: break;
    }
    if (m_current)
        return;  // a listening invocation keeps the screen engines away
    switch (action) {
    case ShortcutAction::CaptureArea:
        if (m_env.capture)
            m_env.capture->captureArea();
        break;
    case ShortcutAction::CaptureScreen:
        if (m_env.capture)
            m_env.capture->captureScreen();
        break;
    case ShortcutAction::CaptureWindow:
        if (m_env.capture)
            m_env.capture->captureWindow();
        break;
    case ShortcutAction::RecordScreen:
        if (m_env.recording)
            m_env.recording->toggle();
        break;
    case ShortcutAction::Notetaker:
        if (m_onNotetaker)
            m_onNotetaker();
        break;
    default: break;
    }
    // A picker or a recording set-up may have begun: Escape is held back from now on.
    m_hotkey->wantsEscapeChanged();
}

bool InvocationCoordinator::wantsEscape() const
{
    return (m_env.capture && m_env.capture->isPicking()) || (m_env.recording && m_env.recording->wantsEscape());
}

bool InvocationCoordinator::pushHoldEndedAnInvocation() const
{
    // fn's press ends a hands-free invocation before the rest of the hands-free chord (fn+Space)
    // arrives: that Space, with fn still held, must not start the next one. Its release clears this.
    return m_ignoresNextRelease && m_hotkey->pushHeld();
}

void InvocationCoordinator::pushPressed(std::uint64_t at)
{
    if (!m_current || m_mode == InvocationMode::PushToTalk) {
        begin(at, InvocationMode::PushToTalk, Purpose::Dictation, false);
        return;
    }
    m_ignoresNextRelease = true;
    send(at);
}

void InvocationCoordinator::released(std::uint64_t at)
{
    if (m_ignoresNextRelease) {
        m_ignoresNextRelease = false;
        return;
    }
    if (m_current && m_mode == InvocationMode::PushToTalk)
        send(at);
}

void InvocationCoordinator::handsFreeToggled(std::uint64_t at)
{
    if (!m_current) {
        if (pushHoldEndedAnInvocation())
            return;
        begin(at, InvocationMode::HandsFree, Purpose::Dictation, false);
        return;
    }
    if (m_mode == InvocationMode::HandsFree) {
        send(at);
        return;
    }
    // Push-to-talk turns hands-free: the held key's release must not end it.
    m_mode = InvocationMode::HandsFree;
    m_current->mode = InvocationMode::HandsFree;
    m_listeningModel->setState(PillState::listening(true));
    m_ignoresNextRelease = true;
    m_hotkey->setInterceptsEscape(true);
}

void InvocationCoordinator::chord()
{
    if (m_current && m_mode == InvocationMode::PushToTalk)
        abort(AbortReason::Chord);
}

void InvocationCoordinator::escape()
{
    if (m_env.capture && m_env.capture->isPicking()) {
        m_env.capture->cancelPicking();
        return;
    }
    if (m_env.recording && m_env.recording->wantsEscape()) {
        m_env.recording->escape();
        return;
    }
    cancelWithUndo();
}

}  // namespace corvane
