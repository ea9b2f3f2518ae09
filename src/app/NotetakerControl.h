#pragma once

#include "app/AppSection.h"

#include <QString>

#include <functional>
#include <optional>

namespace corvane {

// What the application shell asks of the live-notes controller: its state, its preferences, finishing
// and starting a note, and its two panels. The shell builds none until the notetaker is built.
class NotetakerControl {
public:
    enum class State { Idle, Recording, Paused };

    virtual ~NotetakerControl() = default;
    [[nodiscard]] virtual State state() const = 0;
    // Re-reads the notetaker's preferences unless a note runs.
    virtual void reloadPreferences() = 0;
    // Finishes a running or paused note; nothing when idle.
    virtual void finishNote(const QString& reason) = 0;
    // A note started by hand, without a detected meeting.
    virtual void beginWithoutMeeting() = 0;
    virtual void hidePrompt() = 0;
    // Refreshes the notes panel's size and puts it in front without activating the application.
    virtual void bringNotesForward() = 0;
    virtual void setPreferredMicrophone(std::function<std::optional<QString>()> microphone) = 0;
    virtual void setOpenSection(std::function<void(AppSection)> open) = 0;
};

}  // namespace corvane
