#pragma once

#include <QString>

namespace corvane {

// What the coordinator uses of the screenshot engine: its settings, the three captures and the
// waiting overlays that Escape ends. The engine reports its own results.
class CaptureEngine {
public:
    virtual ~CaptureEngine() = default;

    virtual void reloadPreferences() = 0;
    [[nodiscard]] virtual QString folder() const = 0;
    // Each returns at once; a capture already in progress makes it do nothing.
    virtual void captureArea() = 0;
    virtual void captureScreen() = 0;
    virtual void captureWindow() = 0;
    // An area selection or a target picker waits for the user.
    [[nodiscard]] virtual bool isPicking() const = 0;
    // Ends the waiting selection or picker without a result.
    virtual void cancelPicking() = 0;
};

}  // namespace corvane
