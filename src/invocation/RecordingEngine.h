#pragma once

#include <QString>

namespace corvane {

// What the coordinator uses of the screen and voice recorder: its settings, its toggle and its own
// handling of Escape while it sets a recording up.
class RecordingEngine {
public:
    virtual ~RecordingEngine() = default;

    virtual void reloadPreferences() = 0;
    virtual void watchCameras() = 0;
    [[nodiscard]] virtual QString folder() const = 0;
    // Opens the toolbar when idle, stops a running recording, cancels a countdown or a start.
    virtual void toggle() = 0;
    // True in the countdown, while configuring, selecting or starting: the states Escape ends.
    [[nodiscard]] virtual bool wantsEscape() const = 0;
    virtual void escape() = 0;
};

}  // namespace corvane
