#pragma once

#include <QCoroTask>
#include <QString>
#include <QVideoFrame>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QObject;
class QThread;

namespace corvane {

class CameraBackend;
class CameraDevice;

// One camera capture: runs a device and hands every frame, stamped on the uptime clock (the recording
// clock), to the installed frame handler on the capture's frame thread. The device is configured,
// started and stopped in order on the capture's own device thread, never on the caller's.
class CameraCapture {
public:
    // Called on the frame thread with the frame and its capture time in uptime nanoseconds.
    using FrameHandler = std::function<void(const QVideoFrame& frame, std::uint64_t capturedAt)>;
    // The bubble's picture: called on the frame thread with every frame while installed.
    using PreviewHandler = std::function<void(const QVideoFrame& frame)>;

    // Cameras of CameraBackend::current(), looked up at the first start.
    CameraCapture();
    explicit CameraCapture(CameraBackend& backend);
    virtual ~CameraCapture();
    CameraCapture(const CameraCapture&) = delete;
    CameraCapture& operator=(const CameraCapture&) = delete;

    // Installs the handler, or removes it when empty. Any thread. A handler removed while a frame is
    // being delivered may still receive that one frame.
    void setFrameHandler(FrameHandler handler);
    [[nodiscard]] bool hasFrameHandler() const;

    // The same for the preview, which is separate so that showing the picture never takes the
    // recorder's place; with none installed a frame costs the preview nothing.
    void setPreviewHandler(PreviewHandler handler);
    [[nodiscard]] bool hasPreviewHandler() const;

    // Where the device's frames enter (and where tests feed theirs): copies the handler under the lock
    // and calls it after unlocking; without a handler, or with an invalid frame, the frame is dropped.
    void deliver(const QVideoFrame& frame, std::uint64_t capturedAt);

    // Runs the camera `cameraID` while it is listed, else the system default, in place of the one
    // running. False when there is no camera or it won't start (the old one has stopped then too).
    // Resumes on the caller's thread once the device thread is done.
    [[nodiscard]] QCoro::Task<bool> start(std::optional<QString> cameraID);
    // Stops the camera; not waited for.
    void stop();

private:
    CameraBackend& backend();
    void ensureThread();

    mutable std::mutex m_lock;
    std::shared_ptr<const FrameHandler> m_handler;  // replaced under m_lock, called outside it
    std::shared_ptr<const PreviewHandler> m_preview;

    CameraBackend* m_backend = nullptr;
    std::unique_ptr<QThread> m_thread;     // "corvane.camera", made at the first start
    std::unique_ptr<QObject> m_onThread;   // the device thread's context for queued work
    std::unique_ptr<CameraDevice> m_device;  // made, used and destroyed on the device thread
};

}  // namespace corvane
