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

// The recordings a request page received reach their owner as they were sent, in the step that stores
// them (arrive()): the sender is answered once the item is there, so no one's arrival waits for a
// worker. What the queue adds afterwards, away from the request workers, is the better file: a
// browser's WebM rewritten as MP4 with its length and sound (ReceivedRecording), added as a new current
// version of the item, so that a computer that pulled the WebM keeps a playable file under its version
// until it pulls the new one; another kind of file only gets its length. Each recording still to be
// worked on has a small object of its own ("received", named by the item's id, the job in its
// metadata), written with its item and removed with the change the work makes, so what waits
// outlives a stop: the next start takes it up again.
//
// Two workers share the work (ReceivedWorkers, ReceivedSchedule), fairly between links; a rewrite is
// done later, never skipped. The MP4 is moved into the store, not copied, and is an object of its own
// before the item names it. A rewrite that found no room on the disk leaves the item as it is and is
// tried again once the disk has room; a failure of the database or the file system is tried again
// soon and then less often, never given up. A rewrite that failed for the file's own reason is not
// tried again: the item stays as it was sent. What a start cannot take up (a database locked or full
// then) is handed to the workers all the same, whose tries land it first, as soon as the database lets them.
class RecordingQueue {
public:
    // keepAsSent: the files stay as they were sent, neither measured nor rewritten (the behaviour of a
    // site that keeps what browsers send).
    RecordingQueue(Database& database, ObjectStore& objects, CommitClock& clock, QString blobFolder,
                   bool keepAsSent = false);
    ~RecordingQueue();
    RecordingQueue(const RecordingQueue&) = delete;
    RecordingQueue& operator=(const RecordingQueue&) = delete;

    static inline const QString store = QStringLiteral("received");

    // The upload stored as `id` in `store` (its metadata from describe()) becomes its item as it was
    // sent, with what is left to do for it, in one transaction. The caller holds the database lock.
    // Throws DatabaseError, which leaves the upload as it was.
    void arrive(const QString& id);
    // Lands what a run of before left unlanded, takes up what it left to do, and starts the workers.
    void start();
    // The arrived recording `id`, of `bytes` (-1: not known, so not in the quick lane), sent through
    // the request link `link` from the address `sender`, is to be worked on.
    void add(const QString& id, qint64 bytes, const QString& link, const QString& sender = {});
    // Kills the running programs at once and takes no more work; what was not done waits for the next start.
    void halt();
    // halt(), then waits for the workers.
    void stop();
    // How many recordings of `link`, from `sender`, and from `sender` through `link`, wait to be
    // worked on (not those waiting for room on the disk).
    [[nodiscard]] int waitingOf(const QString& link) { return m_workers.waitingOf(link); }
    [[nodiscard]] int waitingFrom(const QString& sender) { return m_workers.waitingFrom(sender); }
    [[nodiscard]] int waitingOf(const QString& link, const QString& sender) { return m_workers.waitingOf(link, sender); }

    // What an upload waiting to arrive carries in its metadata: the item, but for its file's name.
    [[nodiscard]] static QJsonObject describe(const ReceivedItem& item, const QString& slug, const QString& extension);

    using Clock = ReceivedSchedule::Clock;
    using Retry = ReceivedSchedule::Retry;
    // The recordings waiting to be tried again, soonest first.
    [[nodiscard]] std::vector<Retry> retries();

    // For tests: the points of a rewrite's last step where a process can end. The hook is called at
    // each; it may throw DatabaseError as the database would, or return false to end the work there
    // as a killed process would (nothing after it runs; the work is left for the next start).
    enum class Step { Rewritten, ItemWritten, Committed };
    using StepHook = std::function<bool(Step)>;
    void setStepHook(StepHook hook);
    // For tests, before start(): the clock the retries go by.
    void setClock(WorkClock& clock);

private:
    using Tried = ReceivedWorkers::Tried;
    using Outcome = ReceivedWorkers::Outcome;
    // A recording to work on, as its object reads it.
    struct Job {
        QString id;
        QString workspace;
        QString owner;
        QString extension;  // of the file as sent
        QString folder;     // "<workspace>/recording/<id>/"
        QString sentName;   // the object of the file as sent
        std::optional<StoredObject> sent;  // none when it is gone
        QString version;        // the id its MP4's version gets
        QString rewrittenName;  // the object its MP4 is kept as, whatever becomes of it
    };
    // What a try made of it: a new file, or only what was measured of the one sent.
    struct Kept {
        bool rewritten = false;  // the new file is the object rewrittenName
        std::optional<ReceivedRecording::Measured> measured;
    };

    Tried rewrite(const ReceivedSchedule::Taken& taken, WorkTurn& turn);
    // The job `id`, or none when there is nothing to do for it any more.
    std::optional<Job> load(const QString& id);
    // With the database lock held: the arrived job `id`, whose object reads `described`, is not done
    // (the files stay as they were sent) and goes, with anything an earlier try made for it.
    void dropUndone(const QString& id, const QJsonObject& described);
    // Measures and rewrites the job: what is kept, or why not now.
    std::optional<Kept> make(const Job& job, QTemporaryDir& work, Tried* notNow);
    // An MP4 an earlier try stored and did not get to add: that is the rewrite.
    std::optional<Kept> earlierRewrite(const Job& job, QTemporaryDir& work, Tried* notNow);
    // The sent file where the programs can read it: where it is stored, or written out of its row.
    std::optional<QString> readablePath(const StoredObject& object, QTemporaryDir& work, const QString& name,
                                        Tried* notNow);
    // Moves the MP4 at `path` into the store as the job's rewrite.
    bool keep(const Job& job, const QString& path, Tried* notNow);
    // Adds what is kept to the item, in the transaction that takes the job out of the queue.
    Tried land(const Job& job, const Kept& kept);
    // Takes the job out of the queue, with its rewrite when it has one, in one transaction; the files
    // go once it is committed.
    void discard(const Job& job);
    [[nodiscard]] qint64 freeSpace() const;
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
