#pragma once

#include "foundation/Result.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace corvane {

// A file from outside, open for reading only when it is a regular file. A FIFO put where a file is
// expected would block open() until some writer comes, and a device (/dev/zero) never ends: the file is
// opened without blocking and its type checked on the open descriptor, so nothing can swap it between
// the check and the read. Every reader of files it did not write itself opens them through here.
class RegularFile {
public:
    // What a JSON file of ours may weigh: far above any real one, far below what a device would feed.
    static constexpr std::int64_t jsonLimit = 64LL * 1024 * 1024;

    // NotFound when nothing is there (a dangling link too); Storage for anything but a regular file.
    [[nodiscard]] static Result<RegularFile> open(const QString& path);
    // The type of what is at path, without opening it (a link is followed): for listings.
    [[nodiscard]] static bool isRegular(const QString& path);

    RegularFile(RegularFile&& other) noexcept;
    RegularFile& operator=(RegularFile&& other) noexcept;
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;
    ~RegularFile();

    [[nodiscard]] int descriptor() const { return m_descriptor; }
    [[nodiscard]] std::int64_t size() const { return m_size; }
    // The open file under a name of its own, for libraries that open files by name (libav): opening
    // it opens this very file again, whatever is now at the original path.
    [[nodiscard]] QByteArray openedPath() const;
    // The whole file; Storage when it holds more than maximumBytes (nothing is read then).
    [[nodiscard]] Result<QByteArray> readAll(std::int64_t maximumBytes);

private:
    RegularFile(int descriptor, std::int64_t size, QString path);

    int m_descriptor = -1;
    std::int64_t m_size = 0;
    QString m_path;
};

}  // namespace corvane
