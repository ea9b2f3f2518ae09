/*
 * Runs a camera device on a private thread and passes its frames to up to two handlers, one for
 * frames with their capture time and one for the preview. A start chooses the camera on the
 * caller's thread, queues the device work to the private thread and awaits a future for the
 * outcome. Frames come back through deliver, on whichever thread the device uses, and m_lock
 * guards the handlers that other threads may swap meanwhile.
 */
#include "capture/CameraCapture.h"

#include "capture/CameraBackend.h"

#include <QCoroFuture>
#include <QPromise>
#include <QThread>

using namespace Qt::StringLiterals;

namespace corvane {

CameraCapture::CameraCapture() = default;

CameraCapture::CameraCapture(CameraBackend& backend) : m_backend(&backend) {}

CameraCapture::~CameraCapture()
{
    if (!m_thread)
        return;
    // The device goes on its own thread, after the work queued before; then no frame comes any more.
    QMetaObject::invokeMethod(m_onThread.get(), [this] { m_device.reset(); }, Qt::BlockingQueuedConnection);
    // The context object is deleted only after the thread has finished, when no event for it can
    // be running there.
    m_thread->quit();
    m_thread->wait();
    m_onThread.reset();
}

void CameraCapture::setFrameHandler(FrameHandler handler)
{
    // An empty handler is stored as null, which is what deliver and hasFrameHandler test for.
    auto next = handler ? std::make_shared<const FrameHandler>(std::move(handler)) : nullptr;
    std::lock_guard lock(m_lock);
    m_handler = std::move(next);
}

bool CameraCapture::hasFrameHandler() const
{
    std::lock_guard lock(m_lock);
    return m_handler != nullptr;
}

void CameraCapture::setPreviewHandler(PreviewHandler handler)
{
    auto next = handler ? std::make_shared<const PreviewHandler>(std::move(handler)) : nullptr;
    std::lock_guard lock(m_lock);
    m_preview = std::move(next);
}

bool CameraCapture::hasPreviewHandler() const
{
    std::lock_guard lock(m_lock);
    return m_preview != nullptr;
}

void CameraCapture::deliver(const QVideoFrame& frame, std::uint64_t capturedAt)
{
    // These copies keep a handler alive through its call even if it is replaced meanwhile. Calling
    // outside the lock lets a handler install or remove handlers without deadlocking.
    std::shared_ptr<const FrameHandler> handler;
    std::shared_ptr<const PreviewHandler> preview;
    {
        std::lock_guard lock(m_lock);
        handler = m_handler;
        preview = m_preview;
    }
    if (!frame.isValid())
        return;
    if (handler)
        (*handler)(frame, capturedAt);
    if (preview)
        (*preview)(frame);
}

CameraBackend& CameraCapture::backend()
{
    // The first start reaches this on the caller's thread before its queued work does, so the
    // lookup happens there. The result is kept, so a later setCurrent does not affect this
    // capture.
    if (!m_backend)
        m_backend = &CameraBackend::current();
    return *m_backend;
}

void CameraCapture::ensureThread()
{
    if (m_thread)
        return;
    m_thread = std::make_unique<QThread>();
    m_thread->setObjectName(u"corvane.camera"_s);
    m_onThread = std::make_unique<QObject>();
    m_onThread->moveToThread(m_thread.get());
    m_thread->start();
}

QCoro::Task<bool> CameraCapture::start(std::optional<QString> cameraID)
{
    // The choice reads the device list on this (the main) thread; the device runs on its own.
    const std::optional<Camera> camera = backend().choose(cameraID);
    if (!camera) {
        stop();
        co_return false;
    }
    ensureThread();
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    QFuture<bool> done = promise->future();
    QMetaObject::invokeMethod(m_onThread.get(), [this, promise, id = camera->id] {
        // The device is made at the first start, on the thread that will use it, and reused by
        // later ones. A null device counts as a failed start.
        if (!m_device)
            m_device = backend().makeDevice();
        const bool started = m_device && m_device->start(id, [this](const QVideoFrame& frame, std::uint64_t at) {
            deliver(frame, at);
        });
        // The result has to be added before finish(), since a finished promise accepts no more
        // results.
        promise->addResult(started);
        promise->finish();
    });
    // Only the future is touched after the wait: the capture may be gone by then.
    co_return co_await done;
}

void CameraCapture::stop()
{
    if (!m_thread)
        return;
    QMetaObject::invokeMethod(m_onThread.get(), [this] {
        if (m_device)
            m_device->stop();
    });
}

}  // namespace corvane
