#pragma once

#include "foundation/Result.h"

#include <QByteArray>
#include <QString>

namespace corvane {

// Writes a temporary file beside the target and renames it over the target, creating the folders on
// the way: a reader sees the old contents or the new, never a half-written file.
[[nodiscard]] Result<Done> writeFileAtomically(const QString& path, const QByteArray& contents);

// The file's bytes, or an error when it is missing or unreadable.
[[nodiscard]] Result<QByteArray> readFile(const QString& path);

}  // namespace corvane
