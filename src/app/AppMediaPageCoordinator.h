#pragma once

#include "pages/MediaPageCoordinator.h"

namespace corvane {

class CaptureEngine;
class Defaults;
class InvocationCoordinator;
class RecordingController;
class Sync;

// The media pages' seam over the application: captures and shortcuts from the invocation coordinator,
// the recording's state and folder from the recording controller, the screenshot folder from the
// capture controller, refusals from the sync engine.
class AppMediaPageCoordinator final : public MediaPageCoordinator {
    Q_OBJECT

public:
    AppMediaPageCoordinator(InvocationCoordinator& coordinator, CaptureEngine& capture, Sync& sync,
                            RecordingController* recording = nullptr, QObject* parent = nullptr);

    void runCapture(ShortcutAction action) override;
    [[nodiscard]] RecordingState recordingState() const override;
    void toggleRecording() override;
    [[nodiscard]] QString screenshotFolder() const override;
    [[nodiscard]] QString recordingFolder() const override;
    void captureVersion(const QString& id) override;
    void recordVersion(const QString& id) override;
    void uploadScreenshotVersion(const QString& id) override;
    void uploadVersion(const QString& id) override;
    [[nodiscard]] std::optional<Shortcut> shortcut(ShortcutAction action) const override;
    [[nodiscard]] bool isTooLarge(SyncKind kind, const QString& id) const override;

private:
    InvocationCoordinator& m_coordinator;
    CaptureEngine& m_capture;
    Sync& m_sync;
    RecordingController* m_recording;
};

}  // namespace corvane
