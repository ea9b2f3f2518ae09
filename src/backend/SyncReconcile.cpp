// Reconcile: the backend's listing compared with the stores, and records whose files never went up.
#include "backend/Sync.h"

#include "backend/SyncRemote.h"
#include "backend/SyncSupport.h"
#include "backend/client/TableQuery.h"

#include <QFileInfo>
#include <QPointer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace corvane {
using namespace sync_support;

// Reads the whole remote listing first, then handles each store by set difference on identifiers.
// m_reconciling keeps a second run out while this one is suspended, so each exit that still has a
// live engine clears it. m_lastReconcile moves only at the end, so a comparison that refresh()
// found due is still due after a failure.
QCoro::Task<> Sync::reconcile()
{
    if (!m_userID || m_reconciling)
        co_return;
    // The engine may be destroyed during a co_await, so the guard is tested after each one before
    // a member is touched.
    QPointer guard(this);
    const QUuid user = *m_userID;
    m_reconciling = true;
    const auto failed = [this](const Error& error) {
        log(u"conferência falhou: "_s + description(error));
        m_reconciling = false;
    };
    // Only a listing read as the user says what the account lacks; without a session there is none.
    const bool signedIn = co_await m_remote.isSignedIn();
    if (!guard)
        co_return;
    if (!signedIn) {
        m_reconciling = false;
        co_return;
    }

    std::vector<RemoteID> listed;
    for (;;) {
        // The rows read so far give the next offset, and both ends are inclusive: were pageSize
        // 100, the requests would be 0..99, then 100..199. A short page ends the loop, so a last
        // page that is exactly full costs one more, empty request.
        const int from = static_cast<int>(listed.size());
        const Result<QJsonArray> page = co_await m_remote.selectIDs(user, from, from + pageSize - 1);
        if (!guard)
            co_return;
        auto decoded = page.ok() ? decodeRows<RemoteID>(page.value()) : Result<std::vector<RemoteID>>(page.error());
        if (!decoded.ok()) {
            failed(decoded.error());
            co_return;
        }
        listed.insert(listed.end(), decoded.value().begin(), decoded.value().end());
        if (decoded.value().size() < static_cast<std::size_t>(pageSize))
            break;
    }

    // The loop suspends while it downloads, and a store registering then would disturb iterators
    // into m_sources, so it walks a copy.
    const QMap<SyncKind, SyncSource*> sources = m_sources;
    for (auto entry = sources.cbegin(); entry != sources.cend(); ++entry) {
        const SyncKind kind = entry.key();
        SyncSource* source = entry.value();
        if (m_userID != user) {
            m_reconciling = false;
            co_return;  // another user signed in meanwhile
        }
        QSet<QString> remote;
        QSet<QString> tombstones;
        for (const RemoteID& row : listed) {
            if (row.kind == rawValue(kind))
                (row.deleted ? tombstones : remote).insert(row.id);
        }
        const QStringList ids = source->syncIDs();
        const QSet<QString> local(ids.begin(), ids.end());
        // Busy records are left out of all three lists. Sorting gives the chunks below a stable
        // order, which a QSet does not have.
        const auto free = [&](const QSet<QString>& set) {
            QStringList kept;
            for (const QString& id : set) {
                if (!isBusy(SyncKey::make(kind, id)))
                    kept.append(id);
            }
            std::sort(kept.begin(), kept.end());
            return kept;
        };
        // With live remote rows a and b, tombstone c, and local b, c and d: a comes down, d goes
        // up and c is removed here. Record b is left alone, since only presence is compared, not
        // content.
        const QStringList down = free(remote - local);
        QStringList up = free(local - remote - tombstones);
        up.removeIf([&](const QString& id) { return isEarlierUsers(SyncKey::make(kind, id)); });
        const QStringList gone = free(tombstones & local);

        for (const QString& id : gone) {
            forget(SyncKey::make(kind, id));
            // No data means a remote deletion; a store does not report it back through changed(),
            // so it is not pushed again.
            source->applyRemote(id, std::nullopt);
        }
        for (const QString& id : up)
            changed(kind, id);
        // mid() stops at the end of the list, so the last chunk may be short: 25 identifiers in
        // chunks of 10 go as 10, 10 and 5.
        for (qsizetype first = 0; first < down.size(); first += downloadChunk) {
            const QStringList chunk = down.mid(first, downloadChunk);
            const Result<QJsonArray> rows = co_await m_remote.selectItems(user, kind, chunk);
            if (!guard)
                co_return;
            if (!rows.ok()) {
                failed(rows.error());
                co_return;
            }
            // The rows were read for user; applied after a switch, they would put one account's
            // records into another's session.
            if (m_userID != user) {
                m_reconciling = false;
                co_return;
            }
            applyPage(rows.value());
        }
        if (!down.isEmpty() || !up.isEmpty() || !gone.isEmpty())
            log(u"conferência %1: desceram %2, vão subir %3, saíram do Mac %4"_s.arg(rawValue(kind))
                    .arg(down.size())
                    .arg(up.size())
                    .arg(gone.size()));
    }
    m_lastReconcile = m_clock.continuousNanoseconds();
    save();
    m_reconciling = false;
}

// Looks for records with a local file whose name is not in m_state.uploaded. Keys already in the
// outbox are passed over, as their push is still to come.
void Sync::enqueueMissingFiles()
{
    const QMap<SyncKind, SyncSource*> sources = m_sources;
    for (auto entry = sources.cbegin(); entry != sources.cend(); ++entry) {
        for (const QString& id : entry.value()->syncIDs()) {
            const QString key = SyncKey::make(entry.key(), id);
            if (m_state.outbox.contains(key) || isEarlierUsers(key))
                continue;
            const SyncLocal local = entry.value()->syncLocal(id);
            if (local.state != SyncLocal::State::Record)
                continue;
            const QStringList uploaded = m_state.uploaded.value(key);
            for (auto file = local.files.cbegin(); file != local.files.cend(); ++file) {
                // A file that is not on disk does not count, or its record would be queued at each
                // start with nothing to send. One missing upload is enough, because changed()
                // takes the whole record.
                if (!uploaded.contains(file.key()) && QFileInfo(file.value()).isFile()) {
                    changed(entry.key(), id);
                    break;
                }
            }
        }
    }
}

}  // namespace corvane
