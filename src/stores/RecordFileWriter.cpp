#include "stores/RecordFileWriter.h"

#include <utility>

namespace corvane {

RecordFileWriter::RecordFileWriter(QString path) : m_file(std::move(path)) {}

RecordFileWriter::~RecordFileWriter()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();  // the thread writes what is still waiting before it ends
}

void RecordFileWriter::write(Encode encode, const QDateTime& now)
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_pending) {
            ++m_finished;  // replaced before it was written: the newer list holds its changes too
            // Often the last copy of a whole list: freeing it is the writer thread's work, not the caller's.
            m_discarded.push_back(std::move(m_pending->encode));
        }
        m_pending = Job{std::move(encode), now};
        ++m_requested;
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
    }
    m_wake.notify_one();
}

void RecordFileWriter::waitUntilWritten()
{
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return m_finished == m_requested; });
}

QByteArray RecordFileWriter::join(const QList<QByteArray>& entries)
{
    if (entries.isEmpty())
        return QByteArrayLiteral("[]");
    qsizetype size = 4;
    for (const QByteArray& entry : entries)
        size += entry.size() + 2;
    QByteArray out;
    out.reserve(size);
    out += "[\n";
    for (qsizetype index = 0; index < entries.size(); ++index) {
        if (index > 0)
            out += ",\n";
        out += entries.at(index);
    }
    out += "\n]";
    return out;
}

void RecordFileWriter::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_pending.has_value() || m_stopping; });
        if (!m_pending)
            return;  // stopping, and nothing waits
        Job job = std::move(*m_pending);
        m_pending.reset();
        std::vector<Encode> discarded = std::exchange(m_discarded, {});
        lock.unlock();
        discarded.clear();
        const QByteArray bytes = job.encode();
        // The list copy goes before the disk write: while it is held, the owner's next change to its
        // list copies the whole list.
        job.encode = nullptr;
        // A failed write leaves the previous file whole; the next save tries again with the full list.
        (void)m_file.save(bytes, job.now);
        lock.lock();
        ++m_finished;
        m_idle.notify_all();
    }
}

}  // namespace corvane
