/*
 * Appends each e-mail to a file as one line, opening and closing the file per call.
 */
#include "data/Outbox.h"

#include "http/HttpSupport.h"

#include "foundation/FileWrites.h"

#include <unistd.h>

namespace corvane::localbackend {

bool Outbox::append(const QJsonObject& email)
{
    const QByteArray line = http::compactJson(email) + '\n';
    const std::lock_guard lock(m_mutex);
    const Result<int> opened = openForWriting(m_path, WriteOpening::Append);
    if (!opened)
        return false;
    const int fd = opened.value();
    // A short write counts as a failure too, though part of the line may then be in the file.
    const bool written = ::write(fd, line.constData(), size_t(line.size())) == line.size();
    ::close(fd);
    return written;
}

}  // namespace corvane::localbackend
