#pragma once

#include <QString>

#include <optional>

namespace corvane {

// Asks the user for a folder in a modal dialog: folders only, new ones allowed, opened at start,
// confirmed with "Choose". None when cancelled.
[[nodiscard]] std::optional<QString> chooseFolderInDialog(const QString& start);

}  // namespace corvane
