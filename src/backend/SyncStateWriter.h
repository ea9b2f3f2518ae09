#pragma once

#include "foundation/AtomicFile.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace corvane {

// Writes the engine's state file on a thread of its own, so a flush goes on with the next record while
// the disk commits the last one. Texts posted while a write runs are coalesced: only the newest is
// written, and a text is never followed on disk by an older one. A text can be posted as the function
// that makes it, run on the writer's thread: a flush posts its state after every record, and only the
// states that reach the disk are ever encoded. Writes are spaced by `pause`, so a fast flush does not
// keep the disk busy with its state; wait() and the end write at once.
class SyncStateWriter final {
public:
    static constexpr std::chrono::milliseconds pause{100};

    explicit SyncStateWriter(QString path);
    // Writes what is still pending, then stops.
    ~SyncStateWriter();
    SyncStateWriter(const SyncStateWriter&) = delete;
    SyncStateWriter& operator=(const SyncStateWriter&) = delete;

    // Queues the file's next contents and returns at once.
    void post(QByteArray text);
    // The same, with the text made by `make` on the writer's thread (so it must only read what it owns).
    void post(std::function<QByteArray()> make);
    // Returns once everything posted so far is on disk (or its write failed).
    void wait();
    // Drops a text that waits for the disk and has not been started, for a caller that posts a newer one
    // before it returns to the event loop: a queued state that shares the engine's containers would make
    // every change to them copy them whole first.
    void dropQueued();
    // The state file: loaded by the engine before anything is posted, and written here.
    [[nodiscard]] StoredFile& file() { return m_file; }

private:
    void run();

    StoredFile m_file;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::function<QByteArray()> m_pending;
    bool m_writing = false;
    bool m_waited = false;  // someone waits: the pause is cut short
    bool m_stopping = false;
    std::chrono::steady_clock::time_point m_lastWrite;
    std::thread m_thread;
};

}  // namespace corvane
