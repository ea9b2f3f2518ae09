#pragma once

#include "foundation/RegularFile.h"
#include "foundation/Result.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace corvane {

// Writes a temporary file beside the target and renames it over the target, creating the folders on
// the way: a reader sees the old contents or the new, never a half-written file.
[[nodiscard]] Result<Done> writeFileAtomically(const QString& path, const QByteArray& contents);

// The file's bytes, or an error when it is missing, unreadable, not a regular file (a FIFO, a device)
// or larger than maximumBytes; such a file is left as it is.
[[nodiscard]] Result<QByteArray> readFile(const QString& path, std::int64_t maximumBytes = RegularFile::jsonLimit);

}  // namespace corvane
