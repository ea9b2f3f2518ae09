#pragma once

#include <QString>

#include <optional>

namespace corvane {

// A message on the listening pill. Every toast shown gets a new id, so the same text shown twice is
// two toasts and the views replace one by the other.
struct PillToast {
    explicit PillToast(QString message, std::optional<QString> actionTitle = std::nullopt,
                       std::optional<double> countdown = std::nullopt);

    QString message;
    std::optional<QString> actionTitle;  // the one button; none without it
    std::optional<double> countdown;     // seconds over which the ring round the button drains
    QString id;

    friend bool operator==(const PillToast&, const PillToast&) = default;
};

}  // namespace corvane
