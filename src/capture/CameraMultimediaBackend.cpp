/*
 * Supplies cameras through Qt Multimedia and holds the choice of backend for the whole program.
 * The list and the default are read afresh from QMediaDevices at each call, and its change signal
 * is passed on as camerasChanged. Each device wires a QCamera through a capture session into a
 * video sink, whose frames are stamped and handed to the caller's sink. Access is judged from the
 * device node's file permissions, before any device is opened.
 */
#include "capture/CameraMultimediaBackend.h"

#include "foundation/Clock.h"

#include <QCamera>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <QCameraDevice>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QPointer>
#include <QVideoSink>

#include <cerrno>
#include <chrono>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace corvane {

namespace {

// How long a camera may take to open before its start counts as failed.
constexpr std::chrono::seconds startTimeout{5};

// The id is converted as UTF-8 here and in the device's start, so an id taken from the list
// matches when it is looked up again.
Camera cameraOf(const QCameraDevice& device)
{
    return {QString::fromUtf8(device.id()), device.description()};
}

// Lives on the device thread that made it; so do its Qt objects.
class MultimediaCameraDevice final : public CameraDevice {
public:
    bool start(const QString& id, FrameSink sink) override
    {
        stop();
        std::optional<QCameraDevice> chosen;
        for (const QCameraDevice& device : QMediaDevices::videoInputs()) {
            if (QString::fromUtf8(device.id()) == id)
                chosen = device;
        }
        // The camera may have been unplugged since it was chosen from the list, so a missing id is
        // an ordinary failure.
        if (!chosen)
            return false;
        m_sink = std::make_unique<QVideoSink>();
        // Stamped on arrival with the clock the microphone and the recording timeline use.
        QObject::connect(m_sink.get(), &QVideoSink::videoFrameChanged, m_sink.get(),
                         [sink = std::move(sink)](const QVideoFrame& frame) {
                             // The direct connection runs this on the thread that emits the frame,
                             // so the stamp includes no wait in an event queue. With the sink as
                             // context, the connection ends when the sink is destroyed.
                             sink(frame, Clock::system().uptimeNanoseconds());
                         },
                         Qt::DirectConnection);
        m_camera = std::make_unique<QCamera>(*chosen);
        m_session = std::make_unique<QMediaCaptureSession>();
        m_session->setCamera(m_camera.get());
        m_session->setVideoSink(m_sink.get());
        m_camera->start();
        // A backend may open the device later than start() returns: wait here, on the device
        // thread, for it to run or fail.
        if (m_camera->error() == QCamera::NoError && !m_camera->isActive()) {
            QEventLoop loop;
            QObject::connect(m_camera.get(), &QCamera::activeChanged, &loop, &QEventLoop::quit);
            QObject::connect(m_camera.get(), &QCamera::errorOccurred, &loop, &QEventLoop::quit);
            // Bounds the wait, so a camera that neither opens nor reports an error cannot hold up
            // the start for ever.
            QTimer::singleShot(startTimeout, &loop, &QEventLoop::quit);
            loop.exec();
        }
        if (m_camera->error() != QCamera::NoError || !m_camera->isActive()) {
            stop();
            return false;
        }
        return true;
    }

    void stop() override
    {
        if (m_camera)
            m_camera->stop();
        // The session goes first because it refers to the camera and the sink but owns neither.
        // With nothing running this does nothing, so start and the destructor can call it
        // unconditionally.
        m_session.reset();
        m_camera.reset();
        m_sink.reset();
    }

    ~MultimediaCameraDevice() override { stop(); }

private:
    std::unique_ptr<QVideoSink> m_sink;
    std::unique_ptr<QCamera> m_camera;
    std::unique_ptr<QMediaCaptureSession> m_session;
};

}  // namespace

CameraMultimediaBackend::CameraMultimediaBackend(QObject* parent)
    : CameraBackend(parent), m_devices(new QMediaDevices(this))
{
    connect(m_devices, &QMediaDevices::videoInputsChanged, this, &CameraBackend::camerasChanged);
}

CameraMultimediaBackend::~CameraMultimediaBackend() = default;

QList<Camera> CameraMultimediaBackend::cameras() const
{
    QList<Camera> cameras;
    for (const QCameraDevice& device : QMediaDevices::videoInputs())
        cameras.append(cameraOf(device));
    return cameras;
}

std::optional<Camera> CameraMultimediaBackend::systemDefault() const
{
    const QCameraDevice device = QMediaDevices::defaultVideoInput();
    // Qt returns a null device when there is no camera; callers see that as an empty optional.
    if (device.isNull())
        return std::nullopt;
    return cameraOf(device);
}

CameraBackend::Access CameraMultimediaBackend::access(const Camera& camera) const
{
    return nodeAccess(camera.id);
}

CameraBackend::Access CameraMultimediaBackend::nodeAccess(const QString& path)
{
    // Only an id that is a path under /dev/, such as /dev/video0, has file permissions to test;
    // other ids pass.
    if (!path.startsWith(u"/dev/"_s))
        return Access::Granted;
    const QByteArray native = path.toLocal8Bit();
    if (::access(native.constData(), R_OK | W_OK) == 0)
        return Access::Granted;
    // Only a permission error counts as a refusal. A node that has vanished (ENOENT) is reported
    // as granted, so the start that follows fails and the user is told the camera could not start,
    // not that access was denied.
    return errno == EACCES || errno == EPERM ? Access::Refused : Access::Granted;
}

std::unique_ptr<CameraDevice> CameraMultimediaBackend::makeDevice()
{
    return std::make_unique<MultimediaCameraDevice>();
}

namespace {

CameraBackend* installedCameraBackend = nullptr;

}  // namespace

CameraBackend& CameraBackend::current()
{
    // An installed backend wins at every call, but captures and bubbles keep the one they first
    // looked up, so install it before they are used.
    if (installedCameraBackend)
        return *installedCameraBackend;
    // Owned by the application, so its device watch ends before Qt Multimedia does.
    static QPointer<CameraMultimediaBackend> multimedia;
    // The QPointer turns null when the application deletes the backend, so a call under a later
    // application object makes a new one instead of returning a dangling reference.
    if (!multimedia)
        multimedia = new CameraMultimediaBackend(qApp);
    return *multimedia;
}

void CameraBackend::setCurrent(CameraBackend* backend)
{
    // Only the pointer is kept, so the backend must outlive its use here; null brings back the Qt
    // Multimedia one.
    installedCameraBackend = backend;
}

}  // namespace corvane
