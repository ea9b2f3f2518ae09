// The outbound flush: the outbox pushed key by key, refusals told from passing failures, and the retry.
#include "backend/Sync.h"

#include "backend/SyncSupport.h"

#include <QMetaObject>
#include <QPointer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace corvane {
using namespace sync_support;

namespace {

// A transport failure: no HTTP answer at all.
bool isOffline(const Error& error)
{
    return error.code == ErrorCode::Network || error.code == ErrorCode::Timeout;
}

}  // namespace

bool Sync::isPermanentRefusal(const Error& error)
{
    if (error.serviceCode == recordNotJson)
        return true;
    if (isOffline(error) || error.code == ErrorCode::Cancelled)
        return false;
    // The storage service answers 400 for nearly everything and puts the real status in its body.
    int status = error.status;
    bool isNumber = false;
    const int serviceStatus = error.serviceCode.toInt(&isNumber);
    if (isNumber && serviceStatus >= 400 && serviceStatus < 600)
        status = serviceStatus;
    // A refused session refresh can carry a 400 of the auth service: that is a sign-in problem, not the record's.
    if (error.code == ErrorCode::Unauthorized && status != 403)
        return false;
    return status >= 400 && status < 500 && status != 401 && status != 408 && status != 429;
}

void Sync::scheduleFlush()
{
    QMetaObject::invokeMethod(this, &Sync::startFlush, Qt::QueuedConnection);
}

void Sync::startFlush()
{
    [[maybe_unused]] auto running = flush();  // runs on by itself; the flush guards this engine
}

qsizetype Sync::nextKeyIndex() const
{
    for (qsizetype index = 0; index < m_state.outbox.size(); ++index) {
        const QString& key = m_state.outbox.at(index);
        if (!m_refusedThisFlush.contains(key) && !m_pace.heldUntil(key))
            return index;
    }
    return -1;
}

void Sync::wakeForHeldKeys(bool waitsForRetry)
{
    // Keys behind a failed push wait for its retry, held ones with them.
    std::optional<std::uint64_t> first;
    if (!waitsForRetry) {
        for (const QString& key : std::as_const(m_state.outbox)) {
            if (m_refusedThisFlush.contains(key))
                continue;
            if (const std::optional<std::uint64_t> until = m_pace.heldUntil(key))
                first = first ? std::min(*first, *until) : *until;
        }
    }
    m_pace.wakeAt(first, [this](const QString& key) { return isBusy(key); },
                  [this] { startFlush(); });
}

// A key taken from the outbox: its source's answer, asked as it was taken, and the upload of its files,
// which runs while the rows of the keys before it are written.
struct Sync::Taken {
    QString key;
    SyncKey parsed;
    SyncSource* source = nullptr;
    SyncLocal local;
    std::optional<QCoro::Task<Result<Done>>> files;
    std::optional<Result<Done>> filesSent;
    std::optional<RowPush> row;  // once its files are in
};

void Sync::takeAhead(std::deque<Taken>& ahead)
{
    while (ahead.size() < recordsInFlight) {
        const qsizetype index = nextKeyIndex();
        if (index < 0)
            return;
        // A key queued again while its earlier push runs waits for that push, and the keys behind it with
        // it: a record is never pushed twice at once, and rows stay in outbox order.
        if (m_inFlight == m_state.outbox.at(index) || m_aheadKeys.contains(m_state.outbox.at(index)))
            return;
        const QString key = m_state.outbox.takeAt(index);
        setPending(static_cast<int>(m_state.outbox.size()));
        const auto parsed = SyncKey::parse(key);
        SyncSource* source = parsed ? m_sources.value(parsed->kind) : nullptr;
        if (!source || isEarlierUsers(key)) {
            saveSoon();
            continue;
        }
        m_aheadKeys.append(key);
        Taken& taken = ahead.emplace_back(Taken{key, *parsed, source, source->syncLocal(parsed->id), {}, {}, {}});
        if (taken.local.state == SyncLocal::State::Record)
            taken.files.emplace(pushFiles(parsed->kind, parsed->id, taken.local.files, *m_workspaceID, *m_userID));
    }
}

QCoro::Task<> Sync::flush()
{
    if (!m_workspaceID || !m_userID || m_flushing)
        co_return;
    QPointer guard(this);
    m_flushing = true;
    setSyncing(true);
    m_refusedThisFlush.clear();
    bool waitsForRetry = false;
    std::deque<Taken> ahead;
    qsizetype alone = 0;  // keys that go one at a time, after a write of several failed

    // The outbox is read again before each key: changes made while a push waits are picked up here.
    for (takeAhead(ahead); !ahead.empty(); takeAhead(ahead)) {
        Taken taken = std::move(ahead.front());
        ahead.pop_front();
        m_aheadKeys.removeOne(taken.key);
        const QString key = taken.key;
        m_inFlight = key;

        // Records behind it whose files are in already have their rows written with its row.
        std::vector<Taken> together;
        // (No co_await inside a condition: g++ 12 mishandles the temporaries of one.)
        bool headIn = false;
        if (alone > 0)
            --alone;
        else
            headIn = co_await filesIn(taken);
        while (headIn && !guard.isNull() && !ahead.empty() && ahead.front().files && ahead.front().files->isReady()) {
            const bool in = co_await filesIn(ahead.front());  // no wait: the upload has ended
            if (!in)
                break;
            together.push_back(std::move(ahead.front()));
            ahead.pop_front();
        }
        if (!guard)
            co_return;
        if (!together.empty()) {
            together.insert(together.begin(), std::move(taken));
            std::vector<RowPush> rows;
            for (const Taken& one : together)
                rows.push_back(*one.row);
            takeAhead(ahead);  // the next records' files go up while these rows are written
            const Result<Done> written = co_await pushRows(std::move(rows));
            if (!guard)
                co_return;
            m_inFlight.reset();
            if (written.ok()) {
                for (Taken& one : together) {
                    m_aheadKeys.removeOne(one.key);
                    pushed(one);
                }
                continue;
            }
            // Which row was refused is not known: they go again one at a time, in their order.
            alone = static_cast<qsizetype>(together.size());
            for (auto one = together.rbegin(); one != together.rend(); ++one)
                ahead.push_front(std::move(*one));
            m_aheadKeys.prepend(key);
            continue;
        }

        takeAhead(ahead);
        const Result<Done> outcome = co_await handle(taken);
        if (!guard)
            co_return;
        m_inFlight.reset();
        if (outcome.ok()) {
            pushed(taken);
            continue;
        }

        const Error& error = outcome.error();
        const bool permanent = isPermanentRefusal(error);
        // A change made during the push queued the key anew; it keeps that later place.
        const bool queuedAgain = m_state.outbox.contains(key);
        if (!queuedAgain) {
            if (permanent)
                m_state.outbox.append(key);
            else
                m_state.outbox.prepend(key);
        }
        if (permanent)
            m_refusedThisFlush.insert(key);
        setPending(static_cast<int>(m_state.outbox.size()));
        saveSoon();
        fail(error);
        retryFlush();
        if (!permanent) {
            waitsForRetry = true;
            co_await giveBack(ahead, queuedAgain ? 0 : 1);  // the keys behind it wait for the retry
            if (!guard)
                co_return;
            break;
        }
    }

    co_await readPassedOver();
    if (!guard)
        co_return;
    // A record still being changed goes once it is quiet, with its last change.
    wakeForHeldKeys(waitsForRetry);

    m_writer.wait();  // the flush ends with its last state on disk
    m_flushing = false;
    m_inFlight.reset();
    m_refusedThisFlush.clear();
    setSyncing(false);
    runEnded();  // last: it may start the next flush
}

QCoro::Task<bool> Sync::filesIn(Taken& taken)
{
    if (taken.local.state != SyncLocal::State::Record)
        co_return false;
    if (!taken.filesSent) {
        QPointer guard(this);
        taken.filesSent = co_await std::move(*taken.files);
        if (!guard)
            co_return false;
    }
    if (!taken.filesSent->ok())
        co_return false;
    taken.row = rowPush(taken.parsed.kind, taken.parsed.id, taken.local.json, taken.local.files, *m_workspaceID);
    co_return taken.row.has_value();
}

QCoro::Task<> Sync::readPassedOver()
{
    QPointer guard(this);
    const std::optional<QUuid> user = m_userID;
    QMap<SyncKind, QStringList> ids;
    for (const QString& key : std::as_const(m_passedOver)) {
        const std::optional<SyncKey> parsed = SyncKey::parse(key);
        if (parsed && !isBusy(key))
            ids[parsed->kind].append(parsed->id);
    }
    if (!user || ids.isEmpty())
        co_return;
    for (auto kind = ids.cbegin(); kind != ids.cend(); ++kind) {
        const Result<QJsonArray> rows = co_await m_remote.selectItems(*user, kind.key(), kind.value());
        if (!guard || m_userID != user)
            co_return;
        if (!rows.ok())
            continue;  // kept: read again after the next flush
        for (const QString& id : kind.value())
            m_passedOver.remove(SyncKey::make(kind.key(), id));
        applyPage(rows.value());
    }
    saveSoon();
}

void Sync::pushed(Taken& taken)
{
    if (taken.local.state == SyncLocal::State::Record)
        taken.source->didUpload(taken.parsed.id);
    m_pace.pushed(taken.key);
    // A refusal earlier in this flush keeps its message: that record is still only on this computer.
    if (m_refusedThisFlush.isEmpty())
        setLastError(std::nullopt);
    saveSoon();
}

QCoro::Task<> Sync::giveBack(std::deque<Taken>& ahead, qsizetype at)
{
    QPointer guard(this);
    for (Taken& taken : ahead) {
        // What did upload is saved as uploaded; the retry sends the rest.
        if (taken.files && !taken.filesSent)
            taken.filesSent = co_await std::move(*taken.files);
        if (!guard)
            co_return;
    }
    at = std::min(at, m_state.outbox.size());  // a start for another user may have emptied it meanwhile
    for (Taken& taken : ahead) {
        m_aheadKeys.removeOne(taken.key);
        if (!m_state.outbox.contains(taken.key))
            m_state.outbox.insert(at++, taken.key);
    }
    ahead.clear();
    setPending(static_cast<int>(m_state.outbox.size()));
    saveSoon();
}

QCoro::Task<Result<Done>> Sync::handle(Taken& taken)
{
    const SyncKey& key = taken.parsed;
    switch (taken.local.state) {
    case SyncLocal::State::Record: {
        QPointer guard(this);
        if (!taken.filesSent)
            taken.filesSent = co_await std::move(*taken.files);
        if (!guard)
            co_return Error{ErrorCode::Cancelled, u"sync engine closed"_s};
        if (!taken.filesSent->ok())
            co_return taken.filesSent->error();
        co_return co_await pushRow(key.kind, key.id, taken.local.json, taken.local.files, *m_workspaceID);
    }
    case SyncLocal::State::Missing:
        co_return co_await pushDeleted(key.kind, key.id, *m_workspaceID, *m_userID);
    case SyncLocal::State::Busy:
        break;  // the store reports the record again once it is ready
    }
    co_return succeeded();
}

void Sync::fail(const Error& error)
{
    setLastError(isOffline(error) ? offlineMessage : description(error));
    log(u"erro: "_s + description(error));
}

void Sync::retryFlush()
{
    m_retry.arm(retryDelay, [this] { startFlush(); });
}

void Sync::runEnded()
{
    if (m_flushing || m_starting || !std::exchange(m_returnedMidRun, false))
        return;
    (void)m_retry.runNow();
}

void Sync::backendReturned()
{
    log(u"o backend voltou"_s);
    if (m_retry.runNow())
        return;
    // What runs now may have sent its request while the backend was away and fail after this.
    if (m_flushing || m_starting)
        m_returnedMidRun = true;
    else
        scheduleFlush();
}

}  // namespace corvane
