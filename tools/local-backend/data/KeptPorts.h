#pragma once

#include <QString>

#include <optional>

namespace corvane::localbackend {

// The ports a data folder's backend listens on, chosen on its first start and kept in the folder's
// "ports" file (port=N and realtime_port=N lines), so that the share and request links handed out on
// one start still open after the next.
struct KeptPorts {
    int http = 0;
    int realtime = 0;

    [[nodiscard]] static QString path(const QString& folder);
    // Nothing when the folder keeps no ports yet, or when its file cannot be read or holds no port this
    // program would have written; then `unreadable` (when given) says why, and is left empty otherwise.
    [[nodiscard]] static std::optional<KeptPorts> read(const QString& folder, QString* unreadable = nullptr);
    // Moves the file that read() could not use to a name of its own beside it (ports.unreadable, then
    // ports.unreadable-2 and so on: an earlier one is never replaced). Where it is now, or empty with the
    // reason.
    [[nodiscard]] static QString setAside(const QString& folder, QString* error);
    // Replaces the file whole; false with the reason.
    bool write(const QString& folder, QString* error) const;
};

}  // namespace corvane::localbackend
