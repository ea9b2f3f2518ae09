// Pull: the account's changed rows brought in page by page and applied to the stores.
#include "backend/Sync.h"

#include "backend/SyncName.h"
#include "backend/SyncRemote.h"
#include "backend/SyncSupport.h"
#include "foundation/Json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>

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
        if (!pulled.ok())
            fail(pulled.error());
    } while (m_pullAgain && m_userID);
    m_pulling = false;
}

QCoro::Task<Result<Done>> Sync::pullPages(QUuid user)
{
    QPointer guard(this);
    for (;;) {
        std::optional<SyncPullCursor> after;
        if (m_state.cursor) {
            after = SyncPullCursor{*m_state.cursor, std::nullopt};
            const qsizetype slash = m_state.cursorKey ? m_state.cursorKey->indexOf(u'/') : -1;
            if (slash > 0)
                after->kindAndID = std::pair(m_state.cursorKey->left(slash), m_state.cursorKey->mid(slash + 1));
        }
        const Result<QJsonArray> page = co_await m_remote.selectChanges(user, after, pageSize);
        if (!guard)
            co_return Error{ErrorCode::Cancelled, u"sync engine closed"_s};
        if (!page.ok())
            co_return page.error();
        if (m_userID != user)
            co_return succeeded();  // another user signed in meanwhile: these rows are not theirs

        const QJsonArray& rows = page.value();
        bool moved = false;
        if (!rows.isEmpty()) {
            log(u"desceram %1"_s.arg(rows.size()));
            if (const auto last = applyPage(rows)) {
                moved = m_state.cursor != last->first || m_state.cursorKey != last->second;
                m_state.cursor = last->first;
                m_state.cursorKey = last->second;
            }
        }
        save();
        if (rows.size() < pageSize)
            co_return succeeded();
        if (!moved)
            co_return Error{ErrorCode::BadReply, u"a full page of rows without their time"_s};
    }
}

std::optional<std::pair<QString, QString>> Sync::applyPage(const QJsonArray& rows)
{
    std::optional<std::pair<QString, QString>> last;
    for (const QJsonValue value : rows) {
        const QJsonObject object = value.toObject();
        const QJsonValue syncedAt = object.value(u"synced_at"_s);
        const QJsonValue kind = object.value(u"kind"_s);
        const QJsonValue id = object.value(u"id"_s);
        // A row that does not decode is passed over; the cursor still moves past it.
        if (syncedAt.isString() && kind.isString() && id.isString())
            last = std::pair(syncedAt.toString(), kind.toString() + u'/' + id.toString());
        if (const auto row = RemoteRow::fromJson(object))
            apply(*row);
        else
            log(u"linha ignorada: %1/%2"_s.arg(SyncName::quoted(kind.toString()), SyncName::quoted(id.toString())));
    }
    return last;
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
    if (isBusy(key))
        return;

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
    if (const auto pushed = lastPushed(key); pushed && *pushed == row.data)
        return;  // this computer's own last push coming back
    const QJsonValue data = row.data.toJson();
    QByteArray bytes;
    if (data.isObject() || data.isArray())
        bytes = json::encode(data, json::Format::Compact);
    else
        bytes = QJsonDocument(QJsonArray{data}).toJson(QJsonDocument::Compact).chopped(1).mid(1);
    source->applyRemote(row.id, bytes);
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
