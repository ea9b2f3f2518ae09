#include "invocation/TraceStore.h"

#include "foundation/AppPaths.h"
#include "foundation/FileWrites.h"

#include <cerrno>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

// One open in append mode: the line always lands at the end, even if another process appended in the
// meantime, and an existing file is never truncated. The file holds what the user said about their
// devices and errors, so a new one is private to them, and a link in its place is set aside, not followed.
void appendToFile(const QString& path, const QByteArray& bytes)
{
    const Result<int> opened = openForWriting(path, WriteOpening::Append);
    if (!opened)
        return;
    const int descriptor = opened.value();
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
