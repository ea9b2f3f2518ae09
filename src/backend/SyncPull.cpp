// Pull: the account's changed rows brought in page by page and applied to the stores.
#include "backend/Sync.h"

#include "backend/SyncJson.h"
#include "backend/SyncName.h"
#include "backend/SyncRemote.h"
#include "backend/SyncSupport.h"
#include "foundation/JSONValue.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace corvane {
using namespace sync_support;

QCoro::Task<> Sync::pull()
{
    if (!m_userID)
        co_return;
    if (m_pulling) {
        m_pullAgain = true;
        co_return;
    }
    QPointer guard(this);
    m_pulling = true;
    do {
        m_pullAgain = false;
        const bool signedIn = co_await m_remote.isSignedIn();
        if (!guard)
            co_return;
        if (!signedIn)
            break;
        const Result<Done> pulled = co_await pullPages(*m_userID);
        if (!guard)
            co_return;
        m_writer.wait();
        if (!pulled.ok())
            fail(pulled.error());
    } while (m_pullAgain && m_userID);
    m_pulling = false;
}

namespace {

// Where a page ends for the next request: its last row that carries the time, kind and id.
std::optional<std::pair<QString, QString>> pageEnd(const QJsonArray& rows)
{
    for (qsizetype index = rows.size() - 1; index >= 0; --index) {
        const QJsonObject object = rows.at(index).toObject();
        const QJsonValue syncedAt = object.value(u"synced_at"_s);
        const QJsonValue kind = object.value(u"kind"_s);
        const QJsonValue id = object.value(u"id"_s);
        if (syncedAt.isString() && kind.isString() && id.isString())
            return std::pair(syncedAt.toString(), kind.toString() + u'/' + id.toString());
    }
    return std::nullopt;
}

std::optional<SyncPullCursor> cursorAfter(const std::optional<QString>& syncedAt, const std::optional<QString>& key)
{
    if (!syncedAt)
        return std::nullopt;
    SyncPullCursor after{*syncedAt, std::nullopt};
    const qsizetype slash = key ? key->indexOf(u'/') : -1;
    if (slash > 0)
        after.kindAndID = std::pair(key->left(slash), key->mid(slash + 1));
    return after;
}

}  // namespace

QCoro::Task<Result<Done>> Sync::pullPages(QUuid user)
{
    QPointer guard(this);
    std::optional<QCoro::Task<Result<QJsonArray>>> next(
        m_remote.selectChanges(user, cursorAfter(m_state.cursor, m_state.cursorKey), pageSize));
    for (;;) {
        const Result<QJsonArray> page = co_await std::move(*next);
        next.reset();
        if (!guard)
            co_return Error{ErrorCode::Cancelled, u"sync engine closed"_s};
        if (!page.ok())
            co_return page.error();
        if (m_userID != user)
            co_return succeeded();  // another user signed in meanwhile: these rows are not theirs

        const QJsonArray& rows = page.value();
        const auto end = pageEnd(rows);
        const bool moved = end && (m_state.cursor != end->first || m_state.cursorKey != end->second);
        // The next page is asked for while this one is applied and saved: it starts after this page's
        // last row whatever applying does, and its rows are applied only once this page's are saved.
        // (An abandoned request ends by itself.)
        if (rows.size() >= pageSize && moved)
            next.emplace(m_remote.selectChanges(user, cursorAfter(end->first, end->second), pageSize));
        if (!rows.isEmpty()) {
            log(u"desceram %1"_s.arg(rows.size()));
            m_writer.dropQueued();  // the save below queues this page's state in its place
            applyPage(rows);
            if (end) {
                m_state.cursor = end->first;
                m_state.cursorKey = end->second;
            }
        }
        // Written behind while the next page is applied: the state on disk never runs ahead of the
        // rows applied, and the pull waits for it before it reports.
        saveSoon();
        if (rows.size() < pageSize)
            co_return succeeded();
        if (!moved)
            co_return Error{ErrorCode::BadReply, u"a full page of rows without their time"_s};
    }
}

void Sync::applyPage(const QJsonArray& rows)
{
    for (const QJsonValue value : rows) {
        const QJsonObject object = value.toObject();
        // A row that does not decode is passed over; the cursor still moves past it.
        if (const auto row = RemoteRow::fromJson(object))
            apply(*row);
        else
            log(u"linha ignorada: %1/%2"_s.arg(SyncName::quoted(object.value(u"kind"_s).toString()),
                                               SyncName::quoted(object.value(u"id"_s).toString())));
    }
}

void Sync::apply(const RemoteRow& row)
{
    const auto kind = syncKindFromRaw(row.kind);
    SyncSource* source = kind ? m_sources.value(*kind) : nullptr;
    if (!source)
        return;
    // The identifier becomes a store's record name and later a storage path: only plain names pass.
    if (!SyncName::isSafe(row.id)) {
        log(u"nome recusado: %1/%2"_s.arg(row.kind, SyncName::quoted(row.id)));
        return;
    }
    const QString key = SyncKey::make(*kind, row.id);
    if (isBusy(key)) {
        // Its local change goes first and the row is not applied; the files it names are in the account
        // all the same, and the push must not send them again.
        if (!row.deleted)
            noteUploaded(key, row.files, row.r2_files.value_or(QStringList()));
        if (m_inFlight == key || m_aheadKeys.contains(key))
            m_passedOver.insert(key);
        return;
    }

    if (row.deleted) {
        forget(key);
        source->applyRemote(row.id, std::nullopt);
        return;
    }
    m_state.uploaded.insert(key, row.files);
    if (!m_state.r2)
        m_state.r2.emplace();
    m_state.r2->insert(key, row.r2_files.value_or(QStringList()));
    // The store now holds this account's version of the record.
    if (m_state.earlierUserKeys)
        m_state.earlierUserKeys->removeAll(key);
    if (const auto pushed = lastPushed(key); pushed && *pushed == JSONValue::fromJson(row.data))
        return;  // this computer's own last push coming back
    const QJsonValue& data = row.data;
    QByteArray bytes;
    if (data.isObject() || data.isArray())
        bytes = syncjson::encodeData(data);
    else
        bytes = QJsonDocument(QJsonArray{JSONValue::fromJson(data).toJson()})
                    .toJson(QJsonDocument::Compact)
                    .chopped(1)
                    .mid(1);
    source->applyRemote(row.id, bytes);
}

void Sync::noteUploaded(const QString& key, const QStringList& files, const QStringList& inObjectStore)
{
    const auto add = [](QStringList& known, const QStringList& names) {
        for (const QString& name : names) {
            if (!known.contains(name))
                known.append(name);
        }
        std::sort(known.begin(), known.end());
    };
    if (!files.isEmpty())
        add(m_state.uploaded[key], files);
    if (!inObjectStore.isEmpty()) {
        if (!m_state.r2)
            m_state.r2.emplace();
        add((*m_state.r2)[key], inObjectStore);
    }
}

void Sync::forget(const QString& key)
{
    m_state.uploaded.remove(key);
    if (m_state.r2)
        m_state.r2->remove(key);
    m_lastPushed.remove(key);
}

bool Sync::isBusy(const QString& key) const
{
    return m_state.outbox.contains(key) || m_inFlight == key || m_aheadKeys.contains(key);
}

bool Sync::isEarlierUsers(const QString& key) const
{
    return m_state.earlierUserKeys && m_state.earlierUserKeys->contains(key);
}

}  // namespace corvane
