#pragma once

#include <QVideoFrame>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace corvane {

// One camera capture: runs a device and hands every frame, stamped on the uptime clock (the recording
// clock), to the installed frame handler on the capture's frame thread. The device side (start, stop,
// the preview) is added with the camera bubble; this is the frame path the recorders rely on.
class CameraCapture {
public:
    // Called on the frame thread with the frame and its capture time in uptime nanoseconds.
    using FrameHandler = std::function<void(const QVideoFrame& frame, std::uint64_t capturedAt)>;

    CameraCapture();
    virtual ~CameraCapture();
    CameraCapture(const CameraCapture&) = delete;
    CameraCapture& operator=(const CameraCapture&) = delete;

    // Installs the handler, or removes it when empty. Any thread. A handler removed while a frame is
    // being delivered may still receive that one frame.
    void setFrameHandler(FrameHandler handler);
    [[nodiscard]] bool hasFrameHandler() const;

    // Where the device's frames enter (and where tests feed theirs): copies the handler under the lock
    // and calls it after unlocking; without a handler, or with an invalid frame, the frame is dropped.
    void deliver(const QVideoFrame& frame, std::uint64_t capturedAt);

private:
    mutable std::mutex m_lock;
    std::shared_ptr<const FrameHandler> m_handler;  // replaced under m_lock, called outside it
};

}  // namespace corvane
