#pragma once

#include <QList>
#include <QString>

#include <cstddef>
#include <optional>

namespace corvane {

// A video camera as menus list it. Its id is the device's identity (on Linux the V4L2 node).
struct Camera {
    QString id;
    QString name;  // the device's own description, shown in menus

    // Equal when id and then name are; the same device under another name is another camera.
    friend bool operator==(const Camera&, const Camera&) = default;

    // Every video camera, in the order the system lists them.
    [[nodiscard]] static QList<Camera> all();
    [[nodiscard]] static std::optional<Camera> systemDefault();
    // The label of the choice that follows the system's default: "System default" or
    // "System default (<name>)".
    [[nodiscard]] static QString systemDefaultLabel(const std::optional<Camera>& camera);
};

[[nodiscard]] std::size_t qHash(const Camera& camera, std::size_t seed = 0) noexcept;

}  // namespace corvane
