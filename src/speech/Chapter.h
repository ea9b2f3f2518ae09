#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace corvane {

// A titled chapter of a recording, kept sorted by start; stored and synced with the keys "start" and
// "title".
struct Chapter {
    double start = 0;  // seconds from the beginning of the recording
    QString title;

    [[nodiscard]] QJsonObject toJson() const;
    // Both keys are required.
    [[nodiscard]] static std::optional<Chapter> fromJson(const QJsonObject& json);

    friend bool operator==(const Chapter&, const Chapter&) = default;
};

}  // namespace corvane
