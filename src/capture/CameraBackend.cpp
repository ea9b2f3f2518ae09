#include "capture/CameraBackend.h"

namespace corvane {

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

// Camera's lists come from the backend in use; defined here so that Camera itself needs no backend.
QList<Camera> Camera::all()
{
    return CameraBackend::current().cameras();
}

std::optional<Camera> Camera::systemDefault()
{
    return CameraBackend::current().systemDefault();
}

}  // namespace corvane
