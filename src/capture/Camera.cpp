/*
 * Builds the menu label for the default-camera choice and hashes a camera over the fields its
 * equality compares, so equal cameras hash alike.
 */
#include "capture/Camera.h"

#include <QHashFunctions>

using namespace Qt::StringLiterals;

namespace corvane {

QString Camera::systemDefaultLabel(const std::optional<Camera>& camera)
{
    if (!camera)
        return u"System default"_s;
    return u"System default ("_s + camera->name + u")"_s;
}

std::size_t qHash(const Camera& camera, std::size_t seed) noexcept
{
    return qHashMulti(seed, camera.id, camera.name);
}

}  // namespace corvane
