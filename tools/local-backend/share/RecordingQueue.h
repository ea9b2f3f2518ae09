#pragma once

#include "share/MediaPrograms.h"
#include "share/ReceivedRecording.h"
#include "share/ReceivedWorkers.h"
#include "storage/ObjectStore.h"

#include <QJsonObject>
#include <QString>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

class QTemporaryDir;

namespace corvane::localbackend {

class CommitClock;
class Database;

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
// request workers, so that a sender is answered once the file is stored and no sender can hold up
// the owner's own requests. A recording waits as an object of its own store ("received", named by
// the item's id, with the row it is to become in its metadata); its item row is written when the work
// ends, with the length and sound found, or as it was sent when it could not be rewritten. What
// waits outlives a stop: the next start takes it up again.
//
// Two workers and the arrivals share the work (ReceivedWorkers, ReceivedSchedule): a recording no
// worker could take up within the arrival wait lands as it was sent, so what anyone else sent never
// holds back its arrival, only, under a flood, its rewrite. The item is written once, whichever way:
// nothing rewrites a recording that has landed (the application keeps the file of a record it has
// pulled, and transcribes only one that is new to it).
//
// Nothing sent is removed before what replaces it is committed: the rewritten MP4 is an object of
// its own before the item that names it is written, and the file as sent goes once that item is
// committed. What could not be kept for a while (a full disk, a database error) is tried again in
// the same run, soon and then less often, never given up; what a run ended midway left is finished
// by the next, so that every recording lands once. A rewrite that failed for the file's own reason
// is not tried again: only a failure the disk or the database reported is.
class RecordingQueue {
public:
    // keepAsSent: rows are written for the files as they were sent, neither measured nor rewritten (the
    // behaviour of a site that keeps what browsers send).
    RecordingQueue(Database& database, ObjectStore& objects, CommitClock& clock, QString blobFolder,
                   bool keepAsSent = false,
                   std::chrono::seconds arrivalWait = ReceivedSchedule::defaultArrivalWait);
    ~RecordingQueue();
    RecordingQueue(const RecordingQueue&) = delete;
    RecordingQueue& operator=(const RecordingQueue&) = delete;

    static inline const QString store = QStringLiteral("received");

    // Takes up what a previous run left waiting, and starts the workers.
    void start();
    // The received recording stored as `id` in `store`, of `bytes` (-1: not known, so not in the
    // quick lane), sent through the request link `link`, is ready to be worked on.
    void add(const QString& id, qint64 bytes, const QString& link);
    // Kills the running programs at once and takes no more work; what was not done waits for the next start.
    void halt();
    // halt(), then waits for the workers.
    void stop();

    // What a recording's waiting object carries in its metadata: the item, but for its file's name.
    [[nodiscard]] static QJsonObject describe(const ReceivedItem& item, const QString& slug, const QString& extension);

    using Clock = ReceivedSchedule::Clock;
    using Retry = ReceivedSchedule::Retry;
    // The recordings waiting to be tried again, soonest first.
    [[nodiscard]] std::vector<Retry> retries();

    // For tests: the points of a recording's last step where a process can end. The hook is called at
    // each; it may throw DatabaseError as the database would, or return false to end the work there
    // as a killed process would (nothing after it runs; the recording is left for the next start).
    enum class Step { Rewritten, ItemWritten, Committed };
    using StepHook = std::function<bool(Step)>;
    void setStepHook(StepHook hook);
    // For tests, before start(): the clock the retries and the arrival wait go by.
    void setClock(WorkClock& clock);

private:
    using Tried = ReceivedWorkers::Tried;
    using Outcome = ReceivedWorkers::Outcome;
    // A waiting recording, as its last step reads it.
    struct Job {
        StoredObject sent;
        QString extension;
        QString slug;
        ReceivedItem item;      // but for its file
        QString folder;         // "<workspace>/recording/<id>/"
        QString rewrittenName;  // the name its rewrite is kept under, whatever becomes of it
    };
    // What a try made of it: the file kept, and what was measured of it.
    struct Kept {
        bool rewritten = false;  // the kept file is the object rewrittenName
        std::optional<ReceivedRecording::Measured> measured;
    };

    Tried improve(const ReceivedSchedule::Taken& taken);
    Tried landAsSent(const ReceivedSchedule::Taken& taken);
    // The waiting job `id`, or none when the recording waits no more (or, Done, when it was finished
    // here: landed by a run of before, or its file lost by one).
    std::optional<Job> load(const QString& id, Tried* finished);
    // Measures and rewrites the job: what is kept, or why not now.
    std::optional<Kept> make(const Job& job, QTemporaryDir& work, Tried* notNow);
    // Writes the item for what is kept, in the transaction that takes the job out of the queue.
    Tried land(Job job, const Kept& kept);
    // Takes the job out of the queue, with the rewrite stored for it unless it is the kept file, in
    // one transaction; the files go once it is committed.
    void discardWaiting(const Job& job, bool withRewrite);
    bool reached(Step step);

    Database& m_database;
    ObjectStore& m_objects;
    CommitClock& m_clock;
    QString m_blobFolder;
    bool m_keepAsSent;
    MediaPrograms m_programs;
    std::mutex m_hookMutex;
    StepHook m_stepHook;
    ReceivedWorkers m_workers;
};

}  // namespace corvane::localbackend
