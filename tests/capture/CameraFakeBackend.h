/*
 * Stands in for the camera system in tests: it answers which cameras exist and may be used, and it
 * passes frames from the test to whatever sink the started device was given. The backend and the
 * devices it makes share one state behind a mutex, so a test can see which camera runs and can
 * emit frames from another thread. Two helpers turn images into video frames.
 */
#pragma once

#include "capture/CameraBackend.h"

#include <QColor>
#include <QImage>
#include <QSet>
#include <QVideoFrame>
#include <QVideoFrameFormat>

#include <cstring>
#include <mutex>

namespace corvane::test {

// Cameras without hardware: a listed set, a default, refused and broken ones, and a device that
// delivers whatever frames the test hands it, as the running camera would.
class FakeCameraBackend final : public CameraBackend {
public:
    QList<Camera> list;
    std::optional<Camera> defaultCamera;
    // Only access() looks at this set. Starting a device ignores it, so the caller has to ask for
    // access first.
    QSet<QString> refused;

    [[nodiscard]] QList<Camera> cameras() const override { return list; }
    [[nodiscard]] std::optional<Camera> systemDefault() const override { return defaultCamera; }
    [[nodiscard]] Access access(const Camera& camera) const override
    {
        return refused.contains(camera.id) ? Access::Refused : Access::Granted;
    }
    [[nodiscard]] std::unique_ptr<CameraDevice> makeDevice() override { return std::make_unique<Device>(m_state); }

    // A camera that is listed but won't start.
    void breakCamera(const QString& id)
    {
        std::lock_guard lock(m_state->lock);
        m_state->broken.insert(id);
    }
    [[nodiscard]] QString running() const
    {
        std::lock_guard lock(m_state->lock);
        return m_state->running;
    }
    // Hands the frame to the running camera's sink; false when none runs.
    bool emitFrame(const QVideoFrame& frame, std::uint64_t capturedAt)
    {
        CameraDevice::FrameSink sink;
        {
            std::lock_guard lock(m_state->lock);
            // The sink is copied under the lock and called outside it: a sink that leads to
            // start() or stop() would otherwise lock the same mutex twice. A frame may therefore
            // still arrive just after a stop.
            sink = m_state->sink;
        }
        if (!sink)
            return false;
        sink(frame, capturedAt);
        return true;
    }

private:
    // Held by shared pointer, so a device that outlives the backend still has its state. There is
    // one running camera and one sink for all devices together.
    struct State {
        mutable std::mutex lock;
        QSet<QString> broken;
        QString running;
        CameraDevice::FrameSink sink;
    };
    class Device final : public CameraDevice {
    public:
        explicit Device(std::shared_ptr<State> state) : m_state(std::move(state)) {}
        ~Device() override { stop(); }
        bool start(const QString& id, FrameSink sink) override
        {
            std::lock_guard lock(m_state->lock);
            // Cleared before the check for a broken camera, so a failed start leaves nothing
            // running.
            m_state->running.clear();
            m_state->sink = {};
            if (m_state->broken.contains(id))
                return false;
            m_state->running = id;
            m_state->sink = std::move(sink);
            return true;
        }
        void stop() override
        {
            std::lock_guard lock(m_state->lock);
            m_state->running.clear();
            m_state->sink = {};
        }

    private:
        std::shared_ptr<State> m_state;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// A 32-bit frame of the image's pixels.
inline QVideoFrame frameOf(const QImage& image)
{
    const QImage pixels = image.convertToFormat(QImage::Format_ARGB32);
    QVideoFrame frame(QVideoFrameFormat(pixels.size(), QVideoFrameFormat::Format_BGRA8888));
    if (!frame.map(QVideoFrame::WriteOnly))
        return {};
    // Copied row by row, because a row in the frame may be longer than width times 4 bytes.
    for (int y = 0; y < pixels.height(); ++y)
        std::memcpy(frame.bits(0) + y * frame.bytesPerLine(0), pixels.constScanLine(y), std::size_t(pixels.width()) * 4);
    frame.unmap();
    return frame;
}

inline QVideoFrame solidFrame(QSize size, QColor colour)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(colour);
    return frameOf(image);
}

}  // namespace corvane::test
