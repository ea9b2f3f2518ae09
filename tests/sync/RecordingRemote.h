/*
 * Wraps a working SyncRemote so that a test can count, size and fail the requests a sync client
 * makes. Apart from isSignedIn(), which goes straight through, each override builds a text for the
 * call, hands it to note(), returns the error if one comes back, and otherwise awaits the wrapped
 * remote and returns its answer unchanged. An injected failure therefore never reaches the wrapped
 * remote, yet the call is still listed. Three calls also log their completion, which lets a test
 * tell a request that was made from one that was answered.
 */
#pragma once

#include "backend/SyncRemote.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace corvane::test {

// Passes every call on to a real remote and notes the table reads ("changes 500", "ids 0-499",
// "items dictation 100", ...), so a test against the local backend sees how many requests were made
// and how large they were. A test can also fail calls by that name.
class RecordingRemote final : public SyncRemote {
public:
    // inner is kept by reference, so it has to stay alive for as long as calls are made through
    // this object.
    explicit RecordingRemote(SyncRemote& inner) : m_inner(inner) {}
    // A call still waiting when its fixture goes is woken by the client's teardown, after this is gone.
    ~RecordingRemote() override { *m_alive = false; }
    // A copy would share m_alive, and destroying either one would then mark the other as gone.
    RecordingRemote(const RecordingRemote&) = delete;
    RecordingRemote& operator=(const RecordingRemote&) = delete;

    // Holds writes and bucket calls too, not just reads, in the order they were made. Calls that
    // failure rejects are included.
    std::vector<QString> reads;
    std::vector<QString> answered;  // the link calls ("share", "insert-share", "insert-request") once answered
    // Receives the same text that goes into reads. Returning an error fails the call, std::nullopt
    // lets it through, and an unset function fails nothing. Because sizes are part of the text, a
    // test can fail a single page, such as "ids 500-999".
    std::function<std::optional<Error>(const QString& call)> failure;

    // Keeps order and duplicates, so the size of the result is a request count: after two pages of
    // ids, the prefix "ids" gives "ids 0-499" and "ids 500-999".
    [[nodiscard]] std::vector<QString> readsStartingWith(const QString& prefix) const
    {
        std::vector<QString> found;
        for (const QString& read : reads) {
            if (read.startsWith(prefix))
                found.push_back(read);
        }
        return found;
    }

    QCoro::Task<bool> isSignedIn() override { co_return co_await m_inner.isSignedIn(); }
    QCoro::Task<Result<QJsonArray>> selectMembership(QUuid user) override
    {
        if (auto error = note(QStringLiteral("memberships")))
            co_return *error;
        co_return co_await m_inner.selectMembership(user);
    }
    QCoro::Task<Result<QJsonArray>> selectChanges(QUuid user, std::optional<SyncPullCursor> after, int limit) override
    {
        // The cursor is not part of the text, so successive pages with the same limit leave
        // identical entries.
        if (auto error = note(QStringLiteral("changes %1").arg(limit)))
            co_return *error;
        co_return co_await m_inner.selectChanges(user, std::move(after), limit);
    }
    QCoro::Task<Result<QJsonArray>> selectIDs(QUuid user, int from, int to) override
    {
        if (auto error = note(QStringLiteral("ids %1-%2").arg(from).arg(to)))
            co_return *error;
        co_return co_await m_inner.selectIDs(user, from, to);
    }
    QCoro::Task<Result<QJsonArray>> selectItems(QUuid user, SyncKind kind, QStringList ids) override
    {
        // The count has to be taken here, before ids is moved into the wrapped call below.
        if (auto error = note(QStringLiteral("items %1 %2").arg(rawValue(kind)).arg(ids.size())))
            co_return *error;
        co_return co_await m_inner.selectItems(user, kind, std::move(ids));
    }
    QCoro::Task<Result<QJsonArray>> selectShare(QUuid workspace, SyncKind kind, QString id) override
    {
        if (auto error = note(QStringLiteral("share")))
            co_return *error;
        // This copy lives in the coroutine's own frame. After the await, this object may be gone,
        // and reading m_alive through it would touch freed memory.
        const std::shared_ptr<bool> alive = m_alive;
        auto answer = co_await m_inner.selectShare(workspace, kind, std::move(id));
        // The entry is added whatever the wrapped remote answered, an error included. A call
        // rejected by failure returned earlier and leaves none.
        if (*alive)
            answered.push_back(QStringLiteral("share"));
        co_return answer;
    }
    QCoro::Task<Result<Done>> insertShare(QJsonObject row) override
    {
        if (auto error = note(QStringLiteral("insert-share")))
            co_return *error;
        const std::shared_ptr<bool> alive = m_alive;
        auto answer = co_await m_inner.insertShare(std::move(row));
        if (*alive)
            answered.push_back(QStringLiteral("insert-share"));
        co_return answer;
    }
    QCoro::Task<Result<Done>> insertRequest(QJsonObject row) override
    {
        if (auto error = note(QStringLiteral("insert-request")))
            co_return *error;
        const std::shared_ptr<bool> alive = m_alive;
        auto answer = co_await m_inner.insertRequest(std::move(row));
        if (*alive)
            answered.push_back(QStringLiteral("insert-request"));
        co_return answer;
    }
    QCoro::Task<Result<QJsonArray>> selectRequests() override
    {
        if (auto error = note(QStringLiteral("requests")))
            co_return *error;
        co_return co_await m_inner.selectRequests();
    }
    QCoro::Task<Result<Done>> updateRequest(QString slug, QJsonObject changes) override
    {
        if (auto error = note(QStringLiteral("update-request")))
            co_return *error;
        co_return co_await m_inner.updateRequest(std::move(slug), std::move(changes));
    }
    QCoro::Task<Result<Done>> deleteRequest(QString slug) override
    {
        // The slug is part of the text, so a test can fail or find the deletion of one particular
        // request.
        if (auto error = note(QStringLiteral("delete-request ") + slug))
            co_return *error;
        co_return co_await m_inner.deleteRequest(std::move(slug));
    }

    QCoro::Task<Result<Done>> upsertItems(QJsonArray rows) override
    {
        if (auto error = note(QStringLiteral("upsert")))
            co_return *error;
        co_return co_await m_inner.upsertItems(std::move(rows));
    }
    QCoro::Task<Result<Done>> uploadToBucket(QString path, QString localFile) override
    {
        if (auto error = note(QStringLiteral("bucket-put")))
            co_return *error;
        co_return co_await m_inner.uploadToBucket(std::move(path), std::move(localFile));
    }
    QCoro::Task<Result<Done>> removeFromBucket(QStringList paths) override
    {
        if (auto error = note(QStringLiteral("bucket-remove")))
            co_return *error;
        co_return co_await m_inner.removeFromBucket(std::move(paths));
    }
    QCoro::Task<Result<QByteArray>> downloadFromBucket(QString path) override
    {
        if (auto error = note(QStringLiteral("bucket-get")))
            co_return *error;
        co_return co_await m_inner.downloadFromBucket(std::move(path));
    }
    QCoro::Task<Result<Done>> uploadToObjectStore(QString localFile, SyncKind kind, QString id, QString name) override
    {
        if (auto error = note(QStringLiteral("r2-put")))
            co_return *error;
        co_return co_await m_inner.uploadToObjectStore(std::move(localFile), kind, std::move(id), std::move(name));
    }
    QCoro::Task<Result<Done>> downloadFromObjectStore(SyncKind kind, QString id, QString name, QString destination) override
    {
        if (auto error = note(QStringLiteral("r2-get")))
            co_return *error;
        co_return co_await m_inner.downloadFromObjectStore(kind, std::move(id), std::move(name), std::move(destination));
    }
    QCoro::Task<Result<Done>> deleteFromObjectStore(SyncKind kind, QString id, QStringList names) override
    {
        if (auto error = note(QStringLiteral("r2-delete")))
            co_return *error;
        co_return co_await m_inner.deleteFromObjectStore(kind, std::move(id), std::move(names));
    }

private:
    std::optional<Error> note(const QString& call)
    {
        // Recorded before failure is asked, so a rejected attempt still counts as a request.
        reads.push_back(call);
        // Calling an empty std::function throws, hence the test for one first.
        return failure ? failure(call) : std::nullopt;
    }

    SyncRemote& m_inner;
    // Shared rather than a plain bool, because a suspended call has to read it after this object
    // is destroyed.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace corvane::test
