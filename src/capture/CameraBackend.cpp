#include "capture/CameraBackend.h"

#include "capture/CameraMultimediaBackend.h"

#include <QCoreApplication>
#include <QPointer>

namespace corvane {

namespace {

CameraBackend* installed = nullptr;

}  // namespace

std::optional<Camera> CameraBackend::choose(const std::optional<QString>& id) const
{
    if (id) {
        for (const Camera& camera : cameras()) {
            if (camera.id == *id)
                return camera;
        }
    }
    return systemDefault();
}

CameraBackend& CameraBackend::current()
{
    if (installed)
        return *installed;
    // Owned by the application, so its device watch ends before Qt Multimedia does.
    static QPointer<CameraMultimediaBackend> multimedia;
    if (!multimedia)
        multimedia = new CameraMultimediaBackend(qApp);
    return *multimedia;
}

void CameraBackend::setCurrent(CameraBackend* backend)
{
    installed = backend;
}

}  // namespace corvane
