#pragma once

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace corvane {

// Writes the engine's state file on a thread of its own, so a flush goes on with the next record while
// the disk commits the last one. Texts posted while a write runs are coalesced: only the newest is
// written, and a text is never followed on disk by an older one.
class SyncStateWriter final {
public:
    explicit SyncStateWriter(QString path);
    // Writes what is still pending, then stops.
    ~SyncStateWriter();
    SyncStateWriter(const SyncStateWriter&) = delete;
    SyncStateWriter& operator=(const SyncStateWriter&) = delete;

    // Queues the file's next contents and returns at once.
    void post(QByteArray text);
    // Returns once everything posted so far is on disk (or its write failed).
    void wait();

private:
    void run();

    const QString m_path;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<QByteArray> m_pending;
    bool m_writing = false;
    bool m_stopping = false;
    std::thread m_thread;
};

}  // namespace corvane
