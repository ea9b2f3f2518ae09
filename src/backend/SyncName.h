#pragma once

#include <QString>

namespace corvane {

// Identifiers and file names that arrive from the backend are outside input: they become storage
// paths, object names and local file names. Every one passes this check before it is used.
class SyncName {
public:
    SyncName() = delete;

    static constexpr qsizetype maximumLength = 128;

    // False for an empty name, ".", "..", a name holding "/", "\" or a control character, and a name
    // longer than maximumLength.
    [[nodiscard]] static bool isSafe(const QString& name);

    // The name quoted with control characters escaped, so a refused name can be logged as it came.
    [[nodiscard]] static QString quoted(const QString& name);
};

}  // namespace corvane
