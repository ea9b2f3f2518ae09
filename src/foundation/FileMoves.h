#pragma once

#include "foundation/Result.h"

#include <QString>

namespace corvane {

// Creates path exclusively (mode before the umask; a link there counts as taken) and returns its
// descriptor; Storage with the system's reason (its errno in status) when the name is taken or cannot be made.
[[nodiscard]] Result<int> createExclusive(const QString& path, int mode = 0600);
// Copies a regular file to a destination that must not exist (mode as createExclusive), and flushes it
// to the disk. A source that is not a regular file is refused unread; a failure leaves no destination behind.
[[nodiscard]] Result<Done> copyExclusive(const QString& source, const QString& destination, int mode = 0600);
// Moves a file to a destination that must not exist. Across file systems the file is copied, then the
// source removed; a half-made copy is deleted and the source stays.
[[nodiscard]] Result<Done> moveExclusive(const QString& source, const QString& destination);
// Removes path and everything below it. A link is removed itself, never what it points to, at the top
// as below: a note folder or a cache that is a link to a folder elsewhere leaves that folder whole.
// True when nothing is left at path.
bool removeTree(const QString& path);

}  // namespace corvane
