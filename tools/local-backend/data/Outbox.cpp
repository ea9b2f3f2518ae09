#include "data/Outbox.h"

#include "http/HttpSupport.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

namespace corvane::localbackend {

bool Outbox::append(const QJsonObject& email)
{
    const QByteArray line = http::compactJson(email) + '\n';
    const std::lock_guard lock(m_mutex);
    const int fd = ::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW,
                          0600);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, line.constData(), size_t(line.size())) == line.size();
    ::close(fd);
    return written;
}

}  // namespace corvane::localbackend
