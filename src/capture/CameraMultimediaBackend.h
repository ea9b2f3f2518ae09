#pragma once

#include "capture/CameraBackend.h"

class QMediaDevices;

namespace corvane {

// Cameras through Qt Multimedia, whose FFmpeg backend speaks V4L2: the device list and its hot-plug
// signal, and devices that run a QCamera into a QVideoSink.
class CameraMultimediaBackend final : public CameraBackend {
    Q_OBJECT

public:
    explicit CameraMultimediaBackend(QObject* parent = nullptr);
    ~CameraMultimediaBackend() override;

    [[nodiscard]] QList<Camera> cameras() const override;
    [[nodiscard]] std::optional<Camera> systemDefault() const override;
    [[nodiscard]] Access access(const Camera& camera) const override;
    [[nodiscard]] std::unique_ptr<CameraDevice> makeDevice() override;

    // Refused when the camera is a device node the user may not open (EACCES, EPERM).
    [[nodiscard]] static Access nodeAccess(const QString& path);

private:
    QMediaDevices* m_devices;
};

}  // namespace corvane
