#pragma once

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace corvane {

// What the coordinator uses of the screenshot engine: its settings, the three captures and the
// waiting overlays that Escape ends. The engine reports its own results.
class CaptureEngine {
public:
    // One short sentence for the user about a capture's outcome.
    using Feedback = std::function<void(const QString& text)>;
    // A written screenshot and the name of the application captured, when known.
    using Saved = std::function<void(const QString& path, const std::optional<QString>& app)>;

    virtual ~CaptureEngine() = default;

    virtual void setOnFeedback(Feedback feedback) = 0;
    virtual void setOnSaved(Saved saved) = 0;

    virtual void reloadPreferences() = 0;
    [[nodiscard]] virtual QString folder() const = 0;
    // Screenshot files go to folder() rather than the library's own folder.
    [[nodiscard]] virtual bool savesToFile() const = 0;
    // Each returns at once; a capture already in progress makes it do nothing.
    virtual void captureArea() = 0;
    virtual void captureScreen() = 0;
    virtual void captureWindow() = 0;
    // The area capture for a caller that waits for its end: saved, cancelled or refused.
    [[nodiscard]] virtual QCoro::Task<> area() = 0;
    // An area selection or a target picker waits for the user.
    [[nodiscard]] virtual bool isPicking() const = 0;
    // Ends the waiting selection or picker without a result.
    virtual void cancelPicking() = 0;
};

}  // namespace corvane
