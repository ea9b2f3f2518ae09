/*
 * Runs one camera capture and shows its frames in a floating round panel. A show picks a camera,
 * checks access, awaits the start and then opens the panel. Frames are cropped on the thread that
 * delivers them, parked in the shared Preview under its lock and collected by showPreview on the
 * main thread. Shows and hides both bump m_generation, which is how a show resuming late notices
 * that it was overtaken.
 */
#include "capture/CameraBubble.h"

#include "capture/CameraBackend.h"
#include "capture/CameraBubblePanel.h"
#include "foundation/Log.h"

#include <QPointer>

#include <atomic>
#include <mutex>

using namespace Qt::StringLiterals;

namespace corvane {

// The latest picture, made on the frame thread; the main thread is told once per batch of frames.
struct CameraBubble::Preview {
    // Atomic because the main thread writes it while the frame thread reads it without taking the
    // lock.
    std::atomic<int> side{BubbleGeometry::side};  // in device pixels
    std::mutex lock;
    QImage latest;
    bool pending = false;
};

CameraBubble::CameraBubble(QObject* parent)
    : QObject(parent), m_capture(std::make_unique<CameraCapture>()), m_preview(std::make_shared<Preview>())
{
}

CameraBubble::CameraBubble(CameraBackend& backend, QObject* parent)
    : QObject(parent), m_backend(&backend), m_capture(std::make_unique<CameraCapture>(backend)),
      m_preview(std::make_shared<Preview>())
{
}

CameraBubble::~CameraBubble()
{
    hide();
    // Joins the device thread, so no frame reaches the preview while this object goes.
    m_capture.reset();
}

CameraBackend& CameraBubble::backend()
{
    if (!m_backend)
        m_backend = &CameraBackend::current();
    return *m_backend;
}

QCoro::Task<CameraBubble::ShowResult> CameraBubble::show(std::optional<QString> cameraID)
{
    const std::uint64_t generation = ++m_generation;
    const std::optional<Camera> camera = backend().choose(cameraID);
    if (!camera) {
        Log::error(u"câmera: nenhuma câmera encontrada"_s);
        hide();
        co_return ShowResult::CouldNotStart;
    }
    if (backend().access(*camera) == CameraBackend::Access::Refused) {
        Log::error(u"câmera: acesso negado a %1 (%2)"_s.arg(camera->name, camera->id));
        hide();
        co_return ShowResult::AccessRefused;
    }
    // The bubble may be destroyed during the wait, so self is tested before m_generation or
    // another member is read.
    QPointer<CameraBubble> self(this);
    const bool started = co_await m_capture->start(camera->id);
    if (!self || generation != m_generation)
        co_return started ? ShowResult::Shown : ShowResult::CouldNotStart;  // a later show or hide decides
    if (!started) {
        Log::error(u"câmera: não deu pra iniciar %1 (%2)"_s.arg(camera->name, camera->id));
        hide();
        co_return ShowResult::CouldNotStart;
    }
    if (!m_panel)
        m_panel = new BubblePanel;
    // The picture now comes from the new camera.
    m_panel->view()->setPicture({});
    // At a ratio of 1.5 this is 200 * 1.5 = 300 pixels. The floor of 1 matters because
    // bubblePicture returns a null image for a side of 0.
    m_preview->side = qMax(1, qRound(BubbleGeometry::side * m_panel->devicePixelRatioF()));
    if (!m_capture->hasPreviewHandler()) {
        m_capture->setPreviewHandler([this, preview = m_preview](const QVideoFrame& frame) {
            QImage picture = bubblePicture(frame, preview->side);
            if (picture.isNull())
                return;
            std::lock_guard lock(preview->lock);
            preview->latest = std::move(picture);
            // Only the first frame since the last showPreview queues a call; later ones just
            // replace the picture. Three frames before the main thread gets round to it cost one
            // call, which shows the third.
            if (std::exchange(preview->pending, true))
                return;
            QMetaObject::invokeMethod(this, &CameraBubble::showPreview, Qt::QueuedConnection);
        });
    }
    m_panel->present();
    co_return ShowResult::Shown;
}

void CameraBubble::showPreview()
{
    QImage picture;
    {
        std::lock_guard lock(m_preview->lock);
        // The picture is taken and pending cleared under one lock, so a frame arriving afterwards
        // queues a new call.
        picture = std::exchange(m_preview->latest, {});
        m_preview->pending = false;
    }
    if (m_panel && !picture.isNull()) {
        picture.setDevicePixelRatio(m_panel->devicePixelRatioF());
        m_panel->view()->setPicture(std::move(picture));
    }
}

void CameraBubble::hide()
{
    ++m_generation;
    if (m_panel) {
        m_panel->hide();
        // Deleting the panel clears the QPointer, so the next show builds a new one at the
        // starting position.
        delete m_panel.data();
    }
    m_capture->setPreviewHandler({});
    m_capture->setFrameHandler({});
    m_capture->stop();
    std::lock_guard lock(m_preview->lock);
    m_preview->latest = {};
}

std::optional<std::uint32_t> CameraBubble::windowID() const
{
    if (!m_panel)
        return std::nullopt;
    return static_cast<std::uint32_t>(m_panel->winId());
}

}  // namespace corvane
