/*
 * Makes a folder run out of room on demand and gives the room back. With a tmpfs mounted, fill()
 * uses up its blocks and, if a count was given, its entries with filler files. Without one it
 * lowers the limit on file size for the whole process, so writes outside the folder are affected
 * too until makeRoom() or the destructor restores it.
 */
#include "support/SmallDisk.h"

#include <QDir>
#include <QFile>

#include <csignal>
#include <vector>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace corvane::test {
namespace {

const char* const fillerName = "/.filler";

}  // namespace

SmallDisk::SmallDisk(QString folder, long long bytes, long long inodes) : m_folder(std::move(folder)), m_inodes(inodes)
{
    QDir().mkpath(m_folder);
    QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0700";
    if (inodes > 0)
        options += ",nr_inodes=" + QByteArray::number(inodes);
    // A mount that fails even for root also leaves the disk in file size limit mode.
    m_mounted = geteuid() == 0 &&
                ::mount("tmpfs", QFile::encodeName(m_folder).constData(), "tmpfs", 0, options.constData()) == 0;
}

SmallDisk::~SmallDisk()
{
    makeRoom();
    if (m_mounted)
        ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
}

void SmallDisk::fill()
{
    if (!m_mounted) {
        // A second call would save the zero limit as the one to restore.
        if (m_limited)
            return;
        m_limited = true;
        getrlimit(RLIMIT_FSIZE, &m_savedLimit);
        // The default action of SIGXFSZ ends the process; ignored, the write fails with EFBIG
        // instead. Only the soft limit drops, so it can be raised again without privileges.
        m_savedHandler = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit none{0, m_savedLimit.rlim_max};
        setrlimit(RLIMIT_FSIZE, &none);
        return;
    }
    const int filler = ::open(QFile::encodeName(m_folder + QString::fromLatin1(fillerName)).constData(),
                              O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (filler < 0)
        return;
    // Large blocks first, then smaller ones: the last pages go too.
    std::vector<char> block(1 << 16, 'x');
    // The sizes run 65536, 4096, 256, 16, 1, and then 1 / 16 = 0 ends the loop. A short or failed
    // write moves on to the next size.
    for (std::size_t size = block.size(); size >= 1; size /= 16) {
        while (::write(filler, block.data(), size) == static_cast<ssize_t>(size)) {
        }
    }
    ::close(filler);
    if (m_inodes <= 0)
        return;
    // Then the free entries, bounded by the count the disk was made with.
    for (; m_fillers < m_inodes; ++m_fillers) {
        const QByteArray name = QFile::encodeName(m_folder + QString::fromLatin1(fillerName)) + '-' +
                                QByteArray::number(m_fillers);
        const int entry = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (entry < 0)
            break;
        ::close(entry);
    }
}

void SmallDisk::makeRoom()
{
    if (m_limited) {
        setrlimit(RLIMIT_FSIZE, &m_savedLimit);
        std::signal(SIGXFSZ, m_savedHandler);
        m_limited = false;
    }
    if (m_mounted) {
        QFile::remove(m_folder + QString::fromLatin1(fillerName));
        // The count is one past the last name: with 3 files, "-2", "-1" and "-0" go, and the next
        // fill() starts from 0.
        for (; m_fillers > 0; --m_fillers)
            QFile::remove(m_folder + QString::fromLatin1(fillerName) + u'-' + QString::number(m_fillers - 1));
    }
}

}  // namespace corvane::test
