#pragma once

#include "foundation/Result.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstddef>
#include <optional>

#include <sys/types.h>

namespace corvane {

// Every file the application or the local backend creates, writes, appends to, replaces or removes goes
// through here. The rule is the data folder's: nothing is written through a link, and what stands at the
// path and is not a regular file (a link, wherever it points; a FIFO; a device; a folder) is set aside
// unread as "<name>.unreadable-<UTC stamp>" (logged) before a regular file takes its place. When it
// cannot be set aside, nothing is written.

// Keeps what is at path beside it as "<name>.unreadable-<UTC stamp>" (then "-2", "-3", ...): a regular
// file is copied, so it stays until it is replaced; anything else (a link, a FIFO, a device, a folder)
// is renamed unread, so nothing a link points to is touched. The aside path; NotFound when nothing is there.
[[nodiscard]] Result<QString> setAside(const QString& path, const QDateTime& now = QDateTime::currentDateTimeUtc());
// As setAside, but a regular file is renamed aside too, so that the place is free: for a path where a
// folder must go. The aside path; NotFound when nothing is there.
[[nodiscard]] Result<QString> moveAside(const QString& path, const QDateTime& now = QDateTime::currentDateTimeUtc());

enum class WriteOpening {
    Append,     // the end of a regular file, created when missing
    Empty,      // a regular file emptied, created when missing
    Exclusive,  // a new file; Storage when anything at all stands at the path
    InPlace,    // a regular file read and written where it stands (a lock, a pid), created when missing
};

// A descriptor open for writing on a regular file at path (mode before the umask for a new one), or
// Storage with the reason (and the errno in status when the system gave one). Never blocks on a FIFO, never follows a link at the last step.
[[nodiscard]] Result<int> openForWriting(const QString& path, WriteOpening how, int mode = 0600);

// Writes all `size` bytes to the descriptor, at `offset` when given (pwrite) or where it stands; a
// write cut short or interrupted goes on. 0, or the errno of the write that failed (ENOSPC for one
// that wrote nothing).
[[nodiscard]] int writeEverything(int descriptor, const void* bytes, std::size_t size, std::optional<off_t> offset = std::nullopt);
// A new file at path (mode 0600) holding `bytes`, closed; Storage with the errno in status when it
// could not be written whole (nothing is left at path then).
[[nodiscard]] Result<Done> writeNewFile(const QString& path, const QByteArray& bytes);

// Renames source (a regular file, not a link) over destination: for a file written under a temporary
// name. Whatever else stands at destination is set aside first.
[[nodiscard]] Result<Done> replaceFile(const QString& source, const QString& destination);

// Whether the errno of a failed write says there is no room: a full disk, a full quota, or a file at the
// largest size allowed.
[[nodiscard]] bool isOutOfRoom(int status);

// Removes the entry at path: a file, a FIFO, a link itself (never what it points to). A folder is left
// (removeTree takes folders). True when nothing is left at path; otherwise errno says why.
bool removeFile(const QString& path);

// Moves the entry at path to the desktop's trash: a file or a link itself, never a folder.
bool trashFile(const QString& path);

// The name of an open descriptor ("/proc/self/fd/N"), for what opens files by name (a process's output,
// libav): opening it opens that very file, whatever now stands at its path.
[[nodiscard]] QString openedFileName(int descriptor);

// A file written whole under a temporary name beside its target, then renamed over it by commit(): a
// reader sees the old contents or the new, never a half-written file. The target's folder is created on
// the way. Dropped uncommitted, the temporary file goes.
class AtomicFileWriter {
public:
    // mode: a new file's, before the umask; a regular file replaced keeps its own.
    [[nodiscard]] static Result<AtomicFileWriter> begin(const QString& path, int mode = 0666);

    AtomicFileWriter(AtomicFileWriter&& other) noexcept;
    AtomicFileWriter& operator=(AtomicFileWriter&& other) noexcept;
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;
    ~AtomicFileWriter();

    [[nodiscard]] int descriptor() const { return m_descriptor; }
    [[nodiscard]] const QString& path() const { return m_path; }
    [[nodiscard]] Result<Done> write(const QByteArray& bytes);
    // On the disk, then in the target's place; a regular file there keeps its mode. After a failure
    // nothing is left but what stood at the target.
    [[nodiscard]] Result<Done> commit();

private:
    AtomicFileWriter(int descriptor, QString path, QByteArray temporary);
    void discard();

    int m_descriptor = -1;
    QString m_path;
    QByteArray m_temporary;
    int m_failure = 0;
};

}  // namespace corvane
