#pragma once

#include "backend/SyncKind.h"

#include <QString>

#include <optional>

namespace corvane {

// The name of one record across the engine: the kind's raw value, "/" and the record's identifier.
// The outbox, "uploaded", "r2" and "shares" of the state file are keyed by it.
struct SyncKey {
    SyncKind kind;
    QString id;

    [[nodiscard]] static QString make(SyncKind kind, const QString& id);
    // The kind is the text before the first "/", the identifier everything after it (further "/"
    // included); nothing when there is no "/", the identifier is empty or the kind is unknown.
    [[nodiscard]] static std::optional<SyncKey> parse(const QString& key);

    [[nodiscard]] QString text() const { return make(kind, id); }
    friend bool operator==(const SyncKey&, const SyncKey&) = default;
};

}  // namespace corvane
