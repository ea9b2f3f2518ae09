#pragma once

#include "share/MediaPrograms.h"

#include <QJsonObject>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace corvane::localbackend {

class CommitClock;
class Database;
class ObjectStore;

// What a request page received, as its row in "items" is written.
struct ReceivedItem {
    QString workspace;
    QString owner;
    QString kind;  // "screenshot" or "recording"
    QString id;
    QString file;  // "file.<extension>", the name of its object
    bool mediaStore = false;  // its file is in the signed-URL object store (a recording), not the bucket
    QJsonObject data;
};
// Writes the row; the caller holds the database lock. Throws DatabaseError.
void insertReceivedItem(Database& database, CommitClock& clock, const ReceivedItem& item);

// The recordings a request page received, measured and rewritten (ReceivedRecording) away from the
// request workers, a few at a time, so that a sender is answered once the file is stored and no
// sender can hold up the owner's own requests. A recording waits as an object of its own store
// ("received", named by the item's id, with the row it is to become in its metadata); its item row
// is written when the work ends, with the length and sound found, or as it was sent when it could
// not be rewritten. What waits outlives a stop: the next start takes it up again.
//
// Nothing sent is removed before what replaces it is committed: the rewritten MP4 is an object of
// its own before the item that names it is written, and the file as sent goes once that item is
// committed. What could not be kept for a while (a full disk, a database error) is tried again in
// the same run, soon and then less often, never given up; what a run ended midway left is finished
// by the next, so that every recording lands once.
//
// A stranger's upload may cost a rewrite minutes of processor time (ReceivedRecording::rewriteLimits),
// so one worker keeps a quick lane: it takes only uploads of up to quickLaneBytes, the smallest first,
// and a short recording waits behind no large one. The other takes the oldest of any size, so
// nothing waits for good behind a stream of small ones.
class RecordingQueue {
public:
    // keepAsSent: rows are written for the files as they were sent, neither measured nor rewritten (the
    // behaviour of a site that keeps what browsers send).
    RecordingQueue(Database& database, ObjectStore& objects, CommitClock& clock, QString blobFolder,
                   bool keepAsSent = false);
    ~RecordingQueue();
    RecordingQueue(const RecordingQueue&) = delete;
    RecordingQueue& operator=(const RecordingQueue&) = delete;

    static constexpr int workers = 2;  // the quick lane's and the other
    // A dozen seconds of a browser's recording at its usual 2.5 Mbit/s, a minute or more at the lower
    // rates of a still screen; rewritten within a minute of processor time at most.
    static constexpr qint64 quickLaneBytes = qint64(4) * 1024 * 1024;
    static inline const QString store = QStringLiteral("received");

    // Takes up what a previous run left waiting, and starts the workers.
    void start();
    // The received recording stored as `id` in `store`, of `bytes` (-1: not known, so not in the
    // quick lane), is ready to be worked on.
    void add(const QString& id, qint64 bytes = -1);
    // Kills the running programs at once and takes no more work; what was not done waits for the next start.
    void halt();
    // halt(), then waits for the workers.
    void stop();

    // What a recording's waiting object carries in its metadata: the item, but for its file's name.
    [[nodiscard]] static QJsonObject describe(const ReceivedItem& item, const QString& slug, const QString& extension);

    // The wait before the next try of a recording tried `tries` times without being kept: 1 s, then
    // twice as long each time, at most retryCap, so room made on a disk is taken within it.
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds retryCap{30};
    [[nodiscard]] static Clock::duration retryDelay(int tries);
    struct Retry {
        QString id;
        int tries = 0;
        qint64 bytes = -1;  // as sent; -1: not known
        Clock::time_point due;
    };
    // The recordings waiting to be tried again, soonest first.
    [[nodiscard]] std::vector<Retry> retries();

    // For tests: the points of a recording's last step where a process can end. The hook is called at
    // each; it may throw DatabaseError as the database would, or return false to end the work there
    // as a killed process would (nothing after it runs; the recording is left for the next start).
    enum class Step { Rewritten, ItemWritten, Committed };
    using StepHook = std::function<bool(Step)>;
    void setStepHook(StepHook hook);
    // For tests: the time retries are due by, driven by the test, which calls wake() after moving it.
    void setClock(std::function<Clock::time_point()> now);
    void wake();

private:
    enum class Outcome { Done, Later, Ended };
    struct Waiting {
        QString id;
        qint64 bytes = -1;
    };
    // The next recording a worker of the lane takes, if any waits for it; the caller holds m_mutex.
    [[nodiscard]] std::optional<Waiting> takeNext(bool quickLane);
    void work(bool quickLane);
    Outcome process(const QString& id);
    bool reached(Step step);
    // Leaves `id` to be tried again after its wait; the caller holds m_mutex.
    void retryLater(const QString& id, qint64 bytes, const std::string& reason);

    Database& m_database;
    ObjectStore& m_objects;
    CommitClock& m_clock;
    QString m_blobFolder;
    bool m_keepAsSent;
    MediaPrograms m_programs;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Waiting> m_waiting;  // oldest first
    std::map<QString, Retry> m_retries;  // by id
    std::function<Clock::time_point()> m_now = [] { return Clock::now(); };
    StepHook m_stepHook;
    bool m_halted = false;
    std::vector<std::thread> m_threads;
};

}  // namespace corvane::localbackend
