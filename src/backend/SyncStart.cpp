// Starting for a user (the workspace, the first pull and comparison) and the periodic refresh.
#include "backend/Sync.h"

#include "backend/SyncRemote.h"
#include "backend/SyncSupport.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace corvane {
using namespace sync_support;

// Runs one start at a time. A call during a run only leaves its user in m_startAgain, where the
// latest wins: with A running, calls for B and then C run C after A, and B is never started.
QCoro::Task<> Sync::start(QUuid user)
{
    if (m_starting) {
        m_startAgain = user;
        co_return;
    }
    QPointer guard(this);
    m_starting = true;
    for (std::optional<QUuid> next = user; next; next = std::exchange(m_startAgain, std::nullopt)) {
        co_await runStart(*next);
        if (!guard)
            co_return;
    }
    m_starting = false;
    runEnded();  // last: it may start again
}

QCoro::Task<> Sync::runStart(QUuid user)
{
    QPointer guard(this);
    log(u"start %1, fila %2"_s.arg(uuidText(user).toUpper()).arg(m_state.outbox.size()));
    m_userID = user;

    // The saved state belongs to nobody or to another user, so its outbox and upload records
    // cannot serve this one. Local keys are gathered first and then either queued for upload or
    // set aside as an earlier user's, depending on whether there was a user before.
    if (m_state.userID != user) {
        const bool hadNoUser = !m_state.userID;
        QStringList local;
        for (auto source = m_sources.cbegin(); source != m_sources.cend(); ++source) {
            for (const QString& id : source.value()->syncIDs())
                local.append(SyncKey::make(source.key(), id));
        }
        m_state = SyncState{};
        m_state.userID = user;
        m_lastPushed.clear();
        m_passedOver.clear();
        if (hadNoUser)
            m_state.outbox = local;  // the first sign-in on this computer brings its records along
        else if (!local.isEmpty())
            m_state.earlierUserKeys = local;  // another account's records stay out of this one
        m_state.outbox.removeDuplicates();
        setPending(static_cast<int>(m_state.outbox.size()));
        save();
    }

    const Result<QUuid> workspace = co_await personalWorkspace(user);
    if (!guard)
        co_return;
    if (!workspace.ok()) {
        fail(workspace.error());
        // Goes back through start(), so a retry is also held to one run at a time.
        retryStart(user);
        co_return;
    }
    m_workspaceID = workspace.value();
    log(u"workspace "_s + uuidText(workspace.value()).toUpper());

    if (m_settingsStart) {
        co_await m_settingsStart();
        if (!guard)
            co_return;
    }
    // The order matters: pull() comes first so that records it brings in are already local when
    // reconcile() compares, and enqueueMissingFiles() comes last so that it can skip what
    // reconcile() has queued.
    co_await pull();
    if (!guard)
        co_return;
    co_await reconcile();
    if (!guard)
        co_return;
    enqueueMissingFiles();

    // Copy first: a store may register or change while it answers.
    const QMap<SyncKind, SyncSource*> sources = m_sources;
    for (SyncSource* source : sources) {
        for (const QString& id : source->syncIDs())
            source->didUpload(id);
    }
    scheduleFlush();
    installRefreshTriggers();
    co_await lookAtRequests();
}

QCoro::Task<Result<QUuid>> Sync::personalWorkspace(QUuid user)
{
    const Result<QJsonArray> rows = co_await m_remote.selectMembership(user);
    if (!rows.ok())
        co_return rows.error();
    if (rows.value().isEmpty())
        co_return noWorkspaceError();
    const QJsonValue workspace = rows.value().first().toObject().value(u"workspace_id"_s);
    // fromString() gives a null identifier for malformed text, so the check below refuses a bad
    // value as well as a wrong type.
    const QUuid id = QUuid::fromString(workspace.toString());
    if (!workspace.isString() || id.isNull())
        co_return Error{ErrorCode::BadReply, u"the membership row does not decode"_s};
    co_return id;
}

void Sync::retryStart(QUuid user)
{
    m_retry.arm(retryDelay, [this, user] { [[maybe_unused]] auto running = start(user); });
}

void Sync::installRefreshTriggers()
{
    // Each completed start comes through here. A set timer means the triggers are in place;
    // connecting again would refresh twice per activation.
    if (m_pullTimer)
        return;
    armRefreshTimer();
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(application, &QGuiApplication::applicationStateChanged, this, &Sync::applicationStateChanged);
}

void Sync::armRefreshTimer()
{
    m_pullTimer = m_clock.schedule(refreshInterval, this, [this] {
        // Each timer run schedules the next before refreshing, so the chain goes on whatever the
        // refresh comes to.
        armRefreshTimer();
        startRefresh();
    });
}

void Sync::applicationStateChanged(Qt::ApplicationState state)
{
    if (state == Qt::ApplicationActive)
        startRefresh();
}

void Sync::startRefresh()
{
    [[maybe_unused]] auto running = refresh();  // runs on by itself; each step guards the engine
}

// The periodic round: settings, pull, a comparison when one is due, then a flush. It does nothing
// until a start has found the workspace.
QCoro::Task<> Sync::refresh()
{
    if (!m_workspaceID)
        co_return;
    QPointer guard(this);
    // Signed out or refused: the account cannot be read as its user, so nothing is compared or sent.
    const bool signedIn = co_await m_remote.isSignedIn();
    if (!guard || !signedIn)
        co_return;
    if (m_settingsPull) {
        co_await m_settingsPull();
        if (!guard)
            co_return;
    }
    co_await pull();
    if (!guard)
        co_return;
    const auto interval = static_cast<std::uint64_t>(std::chrono::nanoseconds(reconcileInterval).count());
    // Due when no comparison has finished yet or the last one is more than the interval old; a
    // failed one does not count, as only a completed run sets the time.
    if (!m_lastReconcile || m_clock.continuousNanoseconds() - *m_lastReconcile > interval) {
        co_await reconcile();
        if (!guard)
            co_return;
    }
    scheduleFlush();
}

}  // namespace corvane
