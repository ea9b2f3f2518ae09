#pragma once

#include "stores/RecordListFile.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace corvane {

// Writes one store's list file on a thread of its own, so that a save costs the main thread only
// the hand-over of a function that encodes a copy of the list. Saves coalesce: a list handed over
// while an earlier one is being written replaces any list still waiting, and only the newest
// reaches the disk.
//
// write() and waitUntilWritten() are called from the owner's thread. The encoding function runs on
// the writer thread, so it may hold only values that nothing else changes (implicitly shared copies
// of records, a cache that only it touches), never the store or any other QObject. The thread
// starts with the first write; the destructor lets it write what still waits, then stops it.
class RecordFileWriter {
public:
    explicit RecordFileWriter(QString path);
    ~RecordFileWriter();

    RecordFileWriter(const RecordFileWriter&) = delete;
    RecordFileWriter& operator=(const RecordFileWriter&) = delete;

    // The file, for loading before the first write; afterwards it belongs to the writer thread.
    [[nodiscard]] RecordListFile& file() { return m_file; }

    // The bytes of the whole list file, made on the writer thread.
    using Encode = std::function<QByteArray()>;

    // Hands over the next content of the file; returns at once. now names an aside copy, if one is made.
    void write(Encode encode, const QDateTime& now);
    // Blocks until every list handed over so far has been written, or has failed to be.
    void waitUntilWritten();

    // The list file's bytes for the encoded entries of its records, each already indented as an
    // element of a pretty-printed array.
    [[nodiscard]] static QByteArray join(const QList<QByteArray>& entries);

private:
    struct Job {
        Encode encode;
        QDateTime now;
    };

    void run();

    RecordListFile m_file;
    std::mutex m_mutex;
    std::condition_variable m_wake;  // the thread: a job waits, or it should stop
    std::condition_variable m_idle;  // waiters: a job was finished
    std::optional<Job> m_pending;
    std::vector<Encode> m_discarded;  // replaced lists, freed on the writer thread
    std::uint64_t m_requested = 0;  // lists handed over
    std::uint64_t m_finished = 0;   // lists written or replaced by a newer one
    bool m_stopping = false;
    std::thread m_thread;
};

}  // namespace corvane
