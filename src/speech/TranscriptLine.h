#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace corvane {

// A timed line of a recording's transcript. Stored in every version of a recording, so it travels
// through sync with exactly the keys "start" and "text".
struct TranscriptLine {
    double start = 0;  // seconds from the beginning of the media file
    QString text;

    [[nodiscard]] QJsonObject toJson() const;
    // Both keys are required.
    [[nodiscard]] static std::optional<TranscriptLine> fromJson(const QJsonObject& json);

    friend bool operator==(const TranscriptLine&, const TranscriptLine&) = default;
};

}  // namespace corvane
