#include "invocation/TraceStore.h"

#include "foundation/AppPaths.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

// One open in append mode: the line always lands at the end, even if another process appended in the
// meantime, and an existing file is never truncated. The file holds what the user said about their
// devices and errors, so a new one is private to them.
void appendToFile(const QString& path, const QByteArray& bytes)
{
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return;
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(descriptor, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;  // a full disk drops the rest of the line; the invocation goes on regardless
        written += count;
    }
    ::close(descriptor);
}

}  // namespace

TraceStore::TraceStore(QObject* parent)
    : QObject(parent), m_filePath(AppPaths::dataFolder() + u"/traces.jsonl"_s)
{
}

void TraceStore::append(const InvocationTrace& trace)
{
    m_last = trace;
    Q_EMIT lastChanged();
    appendToFile(m_filePath, trace.toJson() + '\n');
}

}  // namespace corvane
