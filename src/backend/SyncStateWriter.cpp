#include "backend/SyncStateWriter.h"

#include "foundation/AtomicFile.h"

#include <utility>

namespace corvane {

SyncStateWriter::SyncStateWriter(QString path) : m_path(std::move(path)), m_thread([this] { run(); }) {}

SyncStateWriter::~SyncStateWriter()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void SyncStateWriter::post(QByteArray text)
{
    {
        const std::lock_guard lock(m_mutex);
        m_pending = std::move(text);
    }
    m_changed.notify_all();
}

void SyncStateWriter::wait()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_pending && !m_writing; });
}

void SyncStateWriter::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_pending || m_stopping; });
        if (!m_pending)
            return;  // stopping with nothing left to write
        const QByteArray text = *std::exchange(m_pending, std::nullopt);
        m_writing = true;
        lock.unlock();
        // A failed write is not fatal: the state in memory stays authoritative and the next save tries again.
        [[maybe_unused]] const Result<Done> written = writeFileAtomically(m_path, text);
        lock.lock();
        m_writing = false;
        m_changed.notify_all();
    }
}

}  // namespace corvane
