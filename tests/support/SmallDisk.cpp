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

SmallDisk::SmallDisk(QString folder, long long bytes) : m_folder(std::move(folder))
{
    QDir().mkpath(m_folder);
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0700";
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
        if (m_limited)
            return;
        m_limited = true;
        getrlimit(RLIMIT_FSIZE, &m_savedLimit);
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
    for (std::size_t size = block.size(); size >= 1; size /= 16) {
        while (::write(filler, block.data(), size) == static_cast<ssize_t>(size)) {
        }
    }
    ::close(filler);
}

void SmallDisk::makeRoom()
{
    if (m_limited) {
        setrlimit(RLIMIT_FSIZE, &m_savedLimit);
        std::signal(SIGXFSZ, m_savedHandler);
        m_limited = false;
    }
    if (m_mounted)
        QFile::remove(m_folder + QString::fromLatin1(fillerName));
}

}  // namespace corvane::test
