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

    // Nothing when the folder keeps no ports yet, or the file is not one this program wrote.
    [[nodiscard]] static std::optional<KeptPorts> read(const QString& folder);
    // Replaces the file whole; false with the reason.
    bool write(const QString& folder, QString* error) const;
};

}  // namespace corvane::localbackend
