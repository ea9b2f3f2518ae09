/*
 * Plays the sync remote with maps and lists in memory, so the engine can be driven without a
 * network. Apart from isSignedIn, the overrides describe themselves as call lines and pass them to
 * begin, which records the line, runs onCall, waits for the event loop and then asks failure for
 * an error. The stored rows, bucket and object store are touched only when there is no error, so a
 * refused call leaves them as they were. Table reads go through select, which answers from reply
 * and not from what was written earlier.
 */
#pragma once

#include "backend/SyncRemote.h"
#include "foundation/AtomicFile.h"
#include "foundation/Async.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <optional>
#include <vector>

namespace corvane::test {

// A backend in memory. Every call is recorded as one line ("upsert dictation/A", "bucket-put <path>",
// ...), answered on the next turn of the event loop (as a network reply would be, so flushes scheduled
// meanwhile find one running), and can be made to fail by a test.
class FakeSyncRemote final : public SyncRemote {
public:
    // A line is added before the call is answered, so refused calls are listed too.
    std::vector<QString> calls;
    std::vector<QJsonObject> rows;             // every upserted row, in order
    // Counted before the request can fail, so refused requests are included: after a write of 3
    // rows and a refused write of 2, this holds 3 and 2 while rows holds 3 entries.
    std::vector<qsizetype> rowsPerWrite;       // the rows of each upsert request, in order
    QMap<QString, QByteArray> bucket;          // storage path -> bytes
    QMap<QString, QByteArray> objectStore;     // "kind/id/name" -> bytes

    // Runs at the start of every call, before its answer: lets a test change things "during" a push.
    std::function<void(const QString& call)> onCall;
    // A failure for a call, or nullopt to let it succeed.
    std::function<std::optional<Error>(const QString& call)> failure;
    // The rows a table read answers; no rows when unset.
    std::function<QJsonArray(const QString& call)> reply;
    // An update adds just its changes; the slug they belong to is found in the call line.
    std::vector<QJsonObject> inserted;  // bodies of "shares" and "requests" inserts and request updates
    bool signedIn = true;  // what the session check answers

    // Plain text match: the prefix "upsert note/N" also finds "upsert note/N2". The result keeps
    // the order of the calls.
    [[nodiscard]] QStringList callsStartingWith(const QString& prefix) const
    {
        QStringList found;
        for (const QString& call : calls) {
            if (call.startsWith(prefix))
                found.append(call);
        }
        return found;
    }

    QCoro::Task<bool> isSignedIn() override
    {
        // Answers without begin, so the check leaves no call line, takes no turn of the event loop
        // and can't be made to fail.
        co_return signedIn;
    }

    // One call line a row; a failure of any row writes none of them.
    QCoro::Task<Result<Done>> upsertItems(QJsonArray written) override
    {
        rowsPerWrite.push_back(written.size());
        for (const QJsonValue row : written) {
            const QString call = QStringLiteral("upsert ") + row[QStringLiteral("kind")].toString() + u'/'
                                 + row[QStringLiteral("id")].toString();
            // The rows pass through begin one after another, each with its own wait. With rows A,
            // B and C and a failure for B, calls gains A and B but not C.
            if (auto error = co_await begin(call))
                co_return *error;
        }
        // A separate loop, reached once all rows have passed, is what makes the write all or
        // nothing.
        for (const QJsonValue row : written)
            rows.push_back(row.toObject());
        co_return Done{};
    }

    QCoro::Task<Result<QJsonArray>> selectMembership(QUuid user) override
    {
        co_return co_await select(QStringLiteral("memberships ") + user.toString(QUuid::WithoutBraces));
    }

    QCoro::Task<Result<QJsonArray>> selectChanges(QUuid, std::optional<SyncPullCursor> after, int limit) override
    {
        // The QUuid is left out of the line. A cursor at time T on note/A with limit 50 gives
        // "changes after T note/A limit 50"; without a cursor it is "changes limit 50".
        QString call = QStringLiteral("changes");
        if (after) {
            call += QStringLiteral(" after ") + after->syncedAt;
            if (after->kindAndID)
                call += u' ' + after->kindAndID->first + u'/' + after->kindAndID->second;
        }
        co_return co_await select(call + QStringLiteral(" limit ") + QString::number(limit));
    }

    QCoro::Task<Result<QJsonArray>> selectIDs(QUuid, int from, int to) override
    {
        co_return co_await select(QStringLiteral("ids %1-%2").arg(from).arg(to));
    }

    QCoro::Task<Result<QJsonArray>> selectItems(QUuid, SyncKind kind, QStringList ids) override
    {
        // The ids appear in the order the caller gave them, so a test that matches the whole line
        // depends on that order.
        co_return co_await select(QStringLiteral("items ") + rawValue(kind) + u' ' + ids.join(u','));
    }

    QCoro::Task<Result<QJsonArray>> selectShare(QUuid workspace, SyncKind kind, QString id) override
    {
        // The workspace is part of this line, so a test can check which one was asked about.
        co_return co_await select(QStringLiteral("share ") + rawValue(kind) + u'/' + id + QStringLiteral(" in ") +
                                  workspace.toString(QUuid::WithoutBraces));
    }

    QCoro::Task<Result<Done>> insertShare(QJsonObject row) override
    {
        if (auto error = co_await begin(QStringLiteral("insert-share ") + row.value(QStringLiteral("slug")).toString()))
            co_return *error;
        inserted.push_back(row);
        co_return Done{};
    }

    QCoro::Task<Result<Done>> insertRequest(QJsonObject row) override
    {
        if (auto error = co_await begin(QStringLiteral("insert-request ") + row.value(QStringLiteral("slug")).toString()))
            co_return *error;
        inserted.push_back(row);
        co_return Done{};
    }

    QCoro::Task<Result<QJsonArray>> selectRequests() override { co_return co_await select(QStringLiteral("requests")); }

    QCoro::Task<Result<Done>> updateRequest(QString slug, QJsonObject changes) override
    {
        if (auto error = co_await begin(QStringLiteral("update-request ") + slug))
            co_return *error;
        inserted.push_back(changes);
        co_return Done{};
    }

    QCoro::Task<Result<Done>> deleteRequest(QString slug) override
    {
        if (auto error = co_await begin(QStringLiteral("delete-request ") + slug))
            co_return *error;
        // Nothing is taken out of inserted: a deletion shows in calls alone.
        co_return Done{};
    }

    QCoro::Task<Result<Done>> uploadToBucket(QString path, QString localFile) override
    {
        if (auto error = co_await begin(QStringLiteral("bucket-put ") + path))
            co_return *error;
        // The file is opened after the wait in begin. If onCall changes it during the call, the
        // new bytes are stored; if onCall deletes it, the call ends in a Storage error.
        QFile file(localFile);
        if (!file.open(QIODevice::ReadOnly))
            co_return Error{ErrorCode::Storage, QStringLiteral("can't read ") + localFile};
        bucket.insert(path, file.readAll());
        co_return Done{};
    }

    QCoro::Task<Result<Done>> removeFromBucket(QStringList paths) override
    {
        if (auto error = co_await begin(QStringLiteral("bucket-remove ") + paths.join(u',')))
            co_return *error;
        // A path that isn't in the bucket is passed over, and the call still succeeds.
        for (const QString& path : paths)
            bucket.remove(path);
        co_return Done{};
    }

    QCoro::Task<Result<QByteArray>> downloadFromBucket(QString path) override
    {
        if (auto error = co_await begin(QStringLiteral("bucket-get ") + path))
            co_return *error;
        // A missing bucket object has status 400 and carries 404 as text, while the object store
        // below answers with status 404. What the two share is ErrorCode::NotFound.
        if (!bucket.contains(path))
            co_return Error{ErrorCode::NotFound, QStringLiteral("Object not found"), 400, QStringLiteral("404")};
        co_return bucket.value(path);
    }

    QCoro::Task<Result<Done>> uploadToObjectStore(QString localFile, SyncKind kind, QString id, QString name) override
    {
        // The same text serves as the key in objectStore and as the end of the call line, so a
        // test can build either from kind, id and name.
        const QString object = rawValue(kind) + u'/' + id + u'/' + name;
        if (auto error = co_await begin(QStringLiteral("r2-put ") + object))
            co_return *error;
        QFile file(localFile);
        if (!file.open(QIODevice::ReadOnly))
            co_return Error{ErrorCode::Storage, QStringLiteral("can't read ") + localFile};
        objectStore.insert(object, file.readAll());
        co_return Done{};
    }

    QCoro::Task<Result<Done>> downloadFromObjectStore(SyncKind kind, QString id, QString name,
                                                      QString destination) override
    {
        const QString object = rawValue(kind) + u'/' + id + u'/' + name;
        if (auto error = co_await begin(QStringLiteral("r2-get ") + object))
            co_return *error;
        if (!objectStore.contains(object))
            co_return Error{ErrorCode::NotFound, QStringLiteral("R2 404: "), 404};
        // The destination is written only after both checks, so a refused or missing object leaves
        // it alone. A failure to write becomes the answer of the call.
        co_return writeFileAtomically(destination, objectStore.value(object));
    }

    QCoro::Task<Result<Done>> deleteFromObjectStore(SyncKind kind, QString id, QStringList names) override
    {
        if (auto error = co_await begin(QStringLiteral("r2-delete ") + rawValue(kind) + u'/' + id + u' ' + names.join(u',')))
            co_return *error;
        // Names that aren't stored are passed over. An empty list also succeeds and still leaves a
        // call line.
        for (const QString& name : names)
            objectStore.remove(rawValue(kind) + u'/' + id + u'/' + name);
        co_return Done{};
    }

private:
    QCoro::Task<Result<QJsonArray>> select(QString call)
    {
        if (auto error = co_await begin(call))
            co_return *error;
        // reply is asked after failure has let the call through, so it isn't consulted for a
        // refused read.
        co_return reply ? reply(call) : QJsonArray();
    }

    QCoro::Task<std::optional<Error>> begin(QString call)
    {
        calls.push_back(call);
        // Runs after the line was recorded and before the wait, so what it changes is in place
        // when the call goes on.
        if (onCall)
            onCall(call);
        OneShot<bool> answered;
        // A zero timer fires once control is back in the event loop, so the answer can't arrive
        // while the caller is still starting the call. The lambda holds its own copy of answered,
        // which keeps it usable until then.
        QTimer::singleShot(0, [answered] { answered.set(true); });
        co_await answered.wait();
        // failure is looked up after the wait, so a test can set or clear it in onCall and affect
        // this very call.
        co_return failure ? failure(call) : std::nullopt;
    }
};

}  // namespace corvane::test
