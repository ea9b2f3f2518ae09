#pragma once

#include "foundation/FileWrites.h"
#include "foundation/RegularFile.h"
#include "foundation/Result.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <atomic>
#include <cstdint>

namespace corvane {

// Writes a temporary file beside the target and renames it over the target, creating the folders on
// the way: a reader sees the old contents or the new, never a half-written file. What stands at the
// path is replaced, never written through: a link (wherever it points), a FIFO, a device or a folder
// there is renamed aside first ("<name>.unreadable-<UTC stamp>", logged) and a regular file takes its
// place. When it cannot be set aside, nothing is written.
[[nodiscard]] Result<Done> writeFileAtomically(const QString& path, const QByteArray& contents);

// The file's bytes, or an error when it is missing, unreadable, not a regular file (a FIFO, a device)
// or larger than maximumBytes; such a file is left as it is.
[[nodiscard]] Result<QByteArray> readFile(const QString& path, std::int64_t maximumBytes = RegularFile::jsonLimit);

// Keeps whatever is at path aside (as setAside) and then writes contents there: for a file a store
// could not use. Logged under area; when it cannot be kept aside nothing is written.
[[nodiscard]] Result<Done> replaceDamagedFile(const QString& path, const QByteArray& contents, const QDateTime& now,
                                              const QString& area);

// One whole file of a store. A file the store cannot use (unreadable, not a regular file, too large,
// or bytes it cannot decode) is "damaged": it is logged, and the first save keeps it aside before it
// replaces it, so that what the user had is never overwritten. Loaded on one thread, saved on any.
class StoredFile {
public:
    // area: the log's prefix ("defaults", "sync", ...).
    StoredFile(QString path, QString area);

    [[nodiscard]] const QString& path() const { return m_path; }

    // The bytes; NotFound (nothing marked) when the file is missing. Any other failure marks the file
    // damaged and is logged with its reason.
    [[nodiscard]] Result<QByteArray> load(std::int64_t maximumBytes = RegularFile::jsonLimit);
    // The bytes were read but cannot be used.
    void markDamaged(const QString& reason);
    [[nodiscard]] bool isDamaged() const { return m_damaged.load(); }

    // Keeps a damaged original aside, then writes. When it cannot be kept aside nothing is written, so
    // the original survives and the next save tries again.
    [[nodiscard]] Result<Done> save(const QByteArray& contents, const QDateTime& now = QDateTime::currentDateTimeUtc());

private:
    QString m_path;
    QString m_area;
    std::atomic<bool> m_damaged{false};
};

}  // namespace corvane
