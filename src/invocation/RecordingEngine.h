#pragma once

#include <QString>

#include <functional>

namespace corvane {

// What the coordinator uses of the screen and voice recorder: its settings, its toggle, its own
// handling of Escape while it sets a recording up, and the outcomes it reports.
class RecordingEngine {
public:
    // One short sentence for the user about a start, a save or a discard.
    using Feedback = std::function<void(const QString& text)>;
    // The recording's final file, written, and why it stopped by itself ("Recording stopped because
    // …", empty when the user stopped it).
    using Saved = std::function<void(const QString& path, const QString& stopReason)>;

    virtual ~RecordingEngine() = default;

    virtual void setOnFeedback(Feedback feedback) = 0;
    virtual void setOnSaved(Saved saved) = 0;
    // The engine went idle without a saved file: the toolbar closed, a start failed or was refused,
    // a recording was discarded or its save failed. Not after a save, not during a restart.
    virtual void setOnClosedWithoutSaving(std::function<void()> closed) = 0;
    // wantsEscape() may have changed outside a key event (a toolbar opened from a menu).
    virtual void setOnEscapeWishChanged(std::function<void()> changed) = 0;

    virtual void reloadPreferences() = 0;
    virtual void watchCameras() = 0;
    [[nodiscard]] virtual QString folder() const = 0;
    // After a save the owner copies the recording's link (and the engine says nothing of its own but
    // why a recording stopped by itself, which the owner's message repeats before the link's).
    [[nodiscard]] virtual bool copiesToClipboard() const = 0;
    // Recordings are saved to folder() rather than the library's own folder.
    [[nodiscard]] virtual bool savesToFile() const = 0;
    [[nodiscard]] virtual bool isIdle() const = 0;
    // Opens the toolbar when idle, stops a running recording, cancels a countdown or a start.
    virtual void toggle() = 0;
    // True in the countdown, while configuring, selecting or starting: the states Escape ends.
    [[nodiscard]] virtual bool wantsEscape() const = 0;
    virtual void escape() = 0;
    // The application quits: a running or paused recording is saved as stop does, and this returns
    // once the save ended (or after a bounded wait).
    virtual void saveBeforeQuit() = 0;
};

}  // namespace corvane
