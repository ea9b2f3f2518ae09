#pragma once

#include "capture/Camera.h"

#include <QObject>
#include <QVideoFrame>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace corvane {

// One running camera, owned by a capture and used only on that capture's device thread.
class CameraDevice {
public:
    // The frame and its capture time in uptime nanoseconds, on whatever thread the device delivers.
    using FrameSink = std::function<void(const QVideoFrame& frame, std::uint64_t capturedAt)>;

    virtual ~CameraDevice() = default;
    // Runs the camera `id` in place of the one running (which stops either way) and hands its frames
    // to `sink`. False when there is no such camera or it won't start.
    virtual bool start(const QString& id, FrameSink sink) = 0;
    // Stops the camera; no frame reaches the sink afterwards.
    virtual void stop() = 0;
};

// Where cameras come from: the list, the default, whether the user may open one, and the devices
// that run them. The application's is Qt Multimedia's; tests install their own.
class CameraBackend : public QObject {
    Q_OBJECT

public:
    enum class Access { Granted, Refused };

    explicit CameraBackend(QObject* parent = nullptr) : QObject(parent) {}

    // Main thread.
    [[nodiscard]] virtual QList<Camera> cameras() const = 0;
    [[nodiscard]] virtual std::optional<Camera> systemDefault() const = 0;
    // Linux has no camera permission: only the rights on the device itself can refuse it.
    [[nodiscard]] virtual Access access(const Camera& camera) const = 0;
    // Called on a capture's device thread, which then owns and uses the device.
    [[nodiscard]] virtual std::unique_ptr<CameraDevice> makeDevice() = 0;

    // The camera a start with `id` runs: that one while it is listed, else the system default.
    [[nodiscard]] std::optional<Camera> choose(const std::optional<QString>& id) const;

    // The backend in use: the one set, else Qt Multimedia's (made on first use, main thread).
    [[nodiscard]] static CameraBackend& current();
    // Tests: installs `backend` (not owned) until set back to null.
    static void setCurrent(CameraBackend* backend);

Q_SIGNALS:
    // A camera was plugged in or removed.
    void camerasChanged();
};

}  // namespace corvane
