/*
 * Passes the shell's notetaker calls on to a NotetakerController held by reference, which must
 * therefore outlive the bridge. Nothing is cached: state() asks the controller on each call and
 * translates its enum into the interface's own.
 */
#include "app/NotetakerBridge.h"

#include "notetaker/NotetakerController.h"

namespace corvane {

NotetakerControl::State NotetakerBridge::state() const
{
    // Without a default label, compilers that warn about unhandled enum values point here when the
    // controller gains a state.
    switch (m_controller.state()) {
    case NotetakerController::State::Recording: return State::Recording;
    case NotetakerController::State::Paused: return State::Paused;
    case NotetakerController::State::Idle: break;
    }
    return State::Idle;
}

void NotetakerBridge::reloadPreferences()
{
    m_controller.reloadPreferences();
}

void NotetakerBridge::finishNote(const QString& reason)
{
    m_controller.finishNote(reason);
}

void NotetakerBridge::startOrShow()
{
    m_controller.startOrShow();
}

void NotetakerBridge::beginWithoutMeeting()
{
    m_controller.begin(std::nullopt);
}

void NotetakerBridge::hidePrompt()
{
    m_controller.hidePrompt();
}

void NotetakerBridge::bringNotesForward()
{
    m_controller.showNotesPanel();
}

void NotetakerBridge::setPreferredMicrophone(std::function<std::optional<QString>()> microphone)
{
    m_controller.setPreferredMicrophone(std::move(microphone));
}

void NotetakerBridge::setOpenSettings(std::function<void()> open)
{
    m_controller.setOpenSettings(std::move(open));
}

}  // namespace corvane
