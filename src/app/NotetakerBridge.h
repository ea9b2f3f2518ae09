#pragma once

#include "app/NotetakerControl.h"

namespace corvane {

class NotetakerController;

// The shell's side of the notetaker controller: each call of the start-up, the tray menu and the
// shortcut reaches the one operation of the controller that does it.
class NotetakerBridge final : public NotetakerControl {
public:
    explicit NotetakerBridge(NotetakerController& controller) : m_controller(controller) {}

    [[nodiscard]] State state() const override;
    void reloadPreferences() override;
    void finishNote(const QString& reason) override;
    void startOrShow() override;
    void beginWithoutMeeting() override;
    void hidePrompt() override;
    void bringNotesForward() override;
    void setPreferredMicrophone(std::function<std::optional<QString>()> microphone) override;
    void setOpenSettings(std::function<void()> open) override;

private:
    NotetakerController& m_controller;
};

}  // namespace corvane
