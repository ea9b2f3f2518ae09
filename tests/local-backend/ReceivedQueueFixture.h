#pragma once

// One run after another of the backend's store and received-recordings queue over one data folder,
// in this process, with the real ffmpeg and SQLite: what a test sends, what it finds stored, and the
// clock the queue's waits go by, which the test drives.

#include "local-backend/DrivenWorkClock.h"
#include "support/SmallDisk.h"

#include "data/Database.h"
#include "data/Timestamp.h"
#include "share/RecordingQueue.h"
#include "storage/ObjectStore.h"

#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane::localbackend {

// Polls `done` until it holds or a generous deadline passes: the queue runs the real ffmpeg.
bool eventually(const std::function<bool()>& done, int milliseconds = 240'000);

// One run of the backend's store and queue over a data folder: the database, the objects, the queue,
// after the start's own clean-up of stored files that no object names.
struct QueueRun {
    QueueRun(const QString& folder, bool keepAsSent, test::DrivenWorkClock* clock);

    std::unique_ptr<Database> database;
    CommitClock clock;
    std::unique_ptr<ObjectStore> objects;
    std::unique_ptr<RecordingQueue> queue;
    int removedAtStart = 0;  // stored files no object named, removed before the queue started
};

class ReceivedQueueFixture : public ::testing::Test {
protected:
    static const QString workspace;
    static const QString owner;
    static const QString slug;

    void SetUp() override;
    void TearDown() override;

    // A new run over the data folder, its queue going by the test's clock (none: the system's).
    void startRun(bool keepAsSent = false, bool drivenClock = true);
    void advance(RecordingQueue::Clock::duration by) { clock.advance(by); }
    // How long from the test's clock until `retry` is due.
    [[nodiscard]] RecordingQueue::Clock::duration dueIn(const RecordingQueue::Retry& retry) { return retry.due - clock.now(); }

    // What the request page does with a recording before it answers "Sent": the link's row, the file
    // stored, and its item written as sent with what is left to do for it. Not handed to the queue's
    // workers: the next start (or queueIt) takes it up.
    QString sendRecording(const std::string& bytes, const QString& id = QStringLiteral("A6F0C4E2-5D1B-4C3A-9E8F-0123456789AB"));
    // The same, stopped before its item is written (as a stop right after the file was stored leaves
    // it): the next start makes the item.
    QString storeRecording(const std::string& bytes, const QString& id = QStringLiteral("A6F0C4E2-5D1B-4C3A-9E8F-0123456789AB"));
    // The request page's hand-over once the sender was answered.
    void queueIt(const QString& id, qint64 bytes) { run->queue->add(id, bytes, slug); }

    struct Object {
        QString store;
        QString name;
        bool fileExists = false;
    };
    // The rows of the objects table, each with whether its file is there.
    std::vector<Object> objects();
    std::optional<Object> object(const QString& store, const QString& name);

    struct Item {
        QString file;  // the current version's
        QJsonObject data;
    };
    std::vector<Item> items(const QString& id);

    // Nothing waits, nothing is left to remove, and no try is under way.
    bool settled();
    // Files of the blob folder that no row names: what the queue or the store would have leaked.
    QStringList strayFiles();
    // The recording has one item, whose current file exists, whether or not its rewrite still waits;
    // nothing of it is stored that no version of the item names, and no file is left that no row names.
    void expectWaitingOrLanded(const QString& id, const std::string& when);
    // Whether the job of `id` still waits.
    bool waits(const QString& id) { return object(RecordingQueue::store, id).has_value(); }

    // A small file system of its own at `where` under the data folder, mounted before the first run;
    // false where none can be mounted (the caller skips).
    bool mountSmallDisk(const QString& where);
    // Fills it but for about `room` bytes; makeRoom() undoes it.
    void fillDisk(qint64 room = 0);
    void makeRoom() { disk->makeRoom(); }
    // The recording `webm` sent, the small disk filled but for `room` bytes, and the queue started: the
    // item stays as it was sent while its rewrite waits for room (for `reason`, returned), tried once
    // while the disk stays short, and gets its MP4 with its length once room is made, in the same run.
    void landsOnceRoomIsMade(qint64 room, std::string* reason);

    QTemporaryDir root;
    QString folder;
    std::string webm;  // two seconds of picture and sound as a browser records them, a file of its own
    test::DrivenWorkClock clock;
    std::unique_ptr<QueueRun> run;
    std::unique_ptr<test::SmallDisk> disk;
};

}  // namespace corvane::localbackend
