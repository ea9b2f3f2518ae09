#pragma once

#include "capture/CameraCapture.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace corvane {

class BubblePanel;
class CameraBackend;

// The camera's live picture in a small round window the user drags anywhere, and the capture that
// feeds it (and the recorder). Main thread only.
class CameraBubble final : public QObject {
    Q_OBJECT

public:
    enum class ShowResult {
        Shown,
        AccessRefused,  // the rights on the camera's device refuse this user
        CouldNotStart,  // no camera, or it would not start
    };

    // Cameras of CameraBackend::current().
    explicit CameraBubble(QObject* parent = nullptr);
    explicit CameraBubble(CameraBackend& backend, QObject* parent = nullptr);
    ~CameraBubble() override;

    // Runs the camera `cameraID` (else the system default) and shows the bubble with its picture;
    // a bubble already on screen keeps its place and shows the new camera. When that fails, the
    // bubble and its capture stop, since the caller turns the camera off. A show overtaken by a
    // later show or hide while its camera starts leaves the bubble to that call and only reports.
    [[nodiscard]] QCoro::Task<ShowResult> show(std::optional<QString> cameraID);
    // Removes the bubble, removes the frame handler and stops the capture. The next show starts
    // over at the bottom-left of the screen under the pointer.
    void hide();

    [[nodiscard]] CameraCapture& capture() { return *m_capture; }
    [[nodiscard]] BubblePanel* panel() const { return m_panel; }
    // The bubble's X window, for the own windows a screen recording keeps; none while hidden.
    [[nodiscard]] std::optional<std::uint32_t> windowID() const;

private:
    struct Preview;
    CameraBackend& backend();
    void showPreview();

    CameraBackend* m_backend = nullptr;
    std::unique_ptr<CameraCapture> m_capture;
    std::shared_ptr<Preview> m_preview;
    QPointer<BubblePanel> m_panel;
    std::uint64_t m_generation = 0;  // every show and hide; an older show that resumes late does nothing
};

}  // namespace corvane
