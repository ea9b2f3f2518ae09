#include "backend/SyncStateWriter.h"

#include <utility>

using namespace Qt::StringLiterals;

namespace corvane {

SyncStateWriter::SyncStateWriter(QString path) : m_file(std::move(path), u"sync"_s), m_thread([this] { run(); }) {}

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
    post([text = std::move(text)] { return text; });
}

void SyncStateWriter::post(std::function<QByteArray()> make)
{
    {
        const std::lock_guard lock(m_mutex);
        m_pending = std::move(make);
    }
    m_changed.notify_all();
}

void SyncStateWriter::wait()
{
    std::unique_lock lock(m_mutex);
    m_waited = true;
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return !m_pending && !m_writing; });
    m_waited = false;
}

void SyncStateWriter::dropQueued()
{
    std::function<QByteArray()> dropped;  // let go outside the lock
    const std::lock_guard lock(m_mutex);
    dropped = std::exchange(m_pending, nullptr);
}

void SyncStateWriter::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_pending || m_stopping; });
        if (!m_pending)
            return;  // stopping with nothing left to write
        // Whatever is posted during the pause replaces this text: it is written once, the newest.
        m_changed.wait_until(lock, m_lastWrite + pause, [this] { return m_waited || m_stopping; });
        if (!m_pending)
            continue;  // dropped during the pause; its newer text comes with the next post
        std::function<QByteArray()> make = std::exchange(m_pending, nullptr);
        m_writing = true;
        lock.unlock();
        const QByteArray text = make();
        make = nullptr;  // what it read is let go before the disk is waited on
        // A failed write is not fatal: the state in memory stays authoritative and the next save tries again.
        [[maybe_unused]] const Result<Done> written = m_file.save(text);
        lock.lock();
        m_lastWrite = std::chrono::steady_clock::now();
        m_writing = false;
        m_changed.notify_all();
    }
}

}  // namespace corvane
