#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace corvane {

// What the application shell asks of the live-notes controller: its state, its preferences, finishing
// and starting a note, and its two panels. The application's is the bridge over the notetaker
// controller, made with the first call of AppParts::notetaker().
class NotetakerControl {
public:
    enum class State { Idle, Recording, Paused };

    virtual ~NotetakerControl() = default;
    [[nodiscard]] virtual State state() const = 0;
    // Re-reads the notetaker's preferences. While a note runs, the sources it records and whether it is
    // transcribed live stay as they are until it ends; the others apply at once.
    virtual void reloadPreferences() = 0;
    // Finishes a running or paused note; nothing when idle.
    virtual void finishNote(const QString& reason) = 0;
    // The notetaker shortcut and the notes list's first button: the running note's panel in front,
    // else a new note without a meeting.
    virtual void startOrShow() = 0;
    // A note started by hand, without a detected meeting.
    virtual void beginWithoutMeeting() = 0;
    virtual void hidePrompt() = 0;
    // Refreshes the notes panel's size and puts it in front without activating the application.
    virtual void bringNotesForward() = 0;
    virtual void setPreferredMicrophone(std::function<std::optional<QString>()> microphone) = 0;
    // Shows the notetaker's settings in the main window.
    virtual void setOpenSettings(std::function<void()> open) = 0;
};

}  // namespace corvane
