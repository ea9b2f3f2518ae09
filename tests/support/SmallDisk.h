#pragma once

#include <QString>

#include <sys/resource.h>

namespace corvane::test {

// A small disk of its own under a folder, for the tests of a full disk. Where the test may mount (it
// runs as root, as here and in CI) it is a tmpfs of the given size: a file system of its own, which a
// move crosses like any other device. Elsewhere the folder stays where it is, and fill() drops the
// process's file size limit (RLIMIT_FSIZE) to nothing instead, so that writes fail as on a full disk.
class SmallDisk {
public:
    // inodes: how many entries the file system holds (0: tmpfs's own count); with a count, fill() takes
    // the free entries too, so that a new folder finds no room as on a full disk of blocks.
    SmallDisk(QString folder, long long bytes, long long inodes = 0);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    [[nodiscard]] bool isOwnFileSystem() const { return m_mounted; }
    [[nodiscard]] const QString& folder() const { return m_folder; }
    // From now on writes that need more room fail (ENOSPC on the tmpfs, EFBIG under the limit).
    void fill();
    // Undoes fill().
    void makeRoom();

private:
    QString m_folder;
    bool m_mounted = false;
    long long m_inodes = 0;
    int m_fillers = 0;  // empty files made to take the free entries
    bool m_limited = false;
    rlimit m_savedLimit{};
    void (*m_savedHandler)(int) = nullptr;
};

}  // namespace corvane::test
