#include "capture/CameraCapture.h"

namespace corvane {

CameraCapture::CameraCapture() = default;
CameraCapture::~CameraCapture() = default;

void CameraCapture::setFrameHandler(FrameHandler handler)
{
    auto next = handler ? std::make_shared<const FrameHandler>(std::move(handler)) : nullptr;
    std::lock_guard lock(m_lock);
    m_handler = std::move(next);
}

bool CameraCapture::hasFrameHandler() const
{
    std::lock_guard lock(m_lock);
    return m_handler != nullptr;
}

void CameraCapture::deliver(const QVideoFrame& frame, std::uint64_t capturedAt)
{
    std::shared_ptr<const FrameHandler> handler;
    {
        std::lock_guard lock(m_lock);
        handler = m_handler;
    }
    if (!handler || !frame.isValid())
        return;
    (*handler)(frame, capturedAt);
}

}  // namespace corvane
