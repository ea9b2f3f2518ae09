// The outbound flush: the outbox pushed key by key, refusals told from passing failures, and the retry.
#include "backend/Sync.h"

#include "backend/SyncSupport.h"

#include <QMetaObject>
#include <QPointer>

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
    m_pace.wakeAt(first, [this](const QString& key) { return m_state.outbox.contains(key) || m_inFlight == key; },
                  [this] { startFlush(); });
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

    // The outbox is read again before each key: changes made while a push waits are picked up here.
    for (qsizetype index = nextKeyIndex(); index >= 0; index = nextKeyIndex()) {
        const QString key = m_state.outbox.takeAt(index);
        setPending(static_cast<int>(m_state.outbox.size()));
        m_inFlight = key;
        const auto parsed = SyncKey::parse(key);
        SyncSource* source = parsed ? m_sources.value(parsed->kind) : nullptr;
        if (!source || isEarlierUsers(key)) {
            m_inFlight.reset();
            saveSoon();
            continue;
        }

        const Result<Done> outcome = co_await handle(*parsed, source);
        if (!guard)
            co_return;
        m_inFlight.reset();
        if (outcome.ok()) {
            m_pace.pushed(key);
            // A refusal earlier in this flush keeps its message: that record is still only on this computer.
            if (m_refusedThisFlush.isEmpty())
                setLastError(std::nullopt);
            saveSoon();
            continue;
        }

        const Error& error = outcome.error();
        const bool permanent = isPermanentRefusal(error);
        // A change made during the push queued the key anew; it keeps that later place.
        if (!m_state.outbox.contains(key)) {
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
            break;  // the keys behind it wait for the retry
        }
    }

    // A record still being changed goes once it is quiet, with its last change.
    wakeForHeldKeys(waitsForRetry);

    m_writer.wait();  // the flush ends with its last state on disk
    m_flushing = false;
    m_inFlight.reset();
    m_refusedThisFlush.clear();
    setSyncing(false);
}

QCoro::Task<Result<Done>> Sync::handle(SyncKey key, SyncSource* source)
{
    const SyncLocal local = source->syncLocal(key.id);
    switch (local.state) {
    case SyncLocal::State::Record: {
        QPointer guard(this);
        const Result<Done> pushed = co_await push(key.kind, key.id, local.json, local.files, *m_workspaceID, *m_userID);
        if (!guard)
            co_return Error{ErrorCode::Cancelled, u"sync engine closed"_s};
        if (pushed.ok())
            source->didUpload(key.id);
        co_return pushed;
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

}  // namespace corvane
