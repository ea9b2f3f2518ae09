// The sync engine itself: construction, the registered stores, storage paths and its state on disk.
#include "backend/Sync.h"

#include "backend/Backend.h"
#include "backend/R2Media.h"
#include "backend/SettingsSync.h"
#include "backend/SyncBackendRemote.h"
#include "backend/SyncName.h"
#include "backend/SyncSupport.h"
#include "foundation/AppPaths.h"
#include "foundation/AtomicFile.h"

#include <QCoreApplication>

using namespace Qt::StringLiterals;

namespace corvane {
using namespace sync_support;

Sync::Sync(SyncRemote& remote, Clock& clock, QString statePath, QObject* parent)
    : QObject(parent),
      m_remote(remote),
      m_clock(clock),
      m_statePath(std::move(statePath)),
      m_writer(m_statePath),
      m_retry(clock, this),
      m_pace(clock, this)
{
    // An unreadable or foreign file gives an empty state; it is logged and kept aside by the next save.
    if (const Result<QByteArray> text = m_writer.file().load(); text.ok()) {
        if (auto state = SyncState::fromJson(text.value()))
            m_state = std::move(*state);
        else
            m_writer.file().markDamaged(u"not a sync state"_s);
    }
    m_pending = static_cast<int>(m_state.outbox.size());
}

Sync::~Sync()
{
    if (m_pullTimer)
        m_clock.cancel(*m_pullTimer);
    if (m_receivedTimer)
        m_clock.cancel(*m_receivedTimer);
}

Sync& Sync::shared()
{
    static SyncBackendRemote remote(Backend::client(), R2Media::shared());
    // A child of the application object, like the client it uses: both go before the event loop does.
    static Sync* const sync = [] {
        auto* engine = new Sync(remote, Clock::system(), defaultStatePath(), QCoreApplication::instance());
        engine->setShareBase(Backend::shareBase());
        engine->setSettingsSteps([] { return SettingsSync::shared().start(); },
                                 [] { return SettingsSync::shared().pull(); });
        return engine;
    }();
    return *sync;
}

QString Sync::defaultStatePath()
{
    return AppPaths::dataFolder() + u"/sync.json"_s;
}

QString Sync::cacheFolder()
{
    return AppPaths::dataFolder() + u"/Cloud"_s;
}

void Sync::registerSource(SyncSource& source)
{
    m_sources.insert(source.syncKind(), &source);
}

Error Sync::noWorkspaceError()
{
    return Error{ErrorCode::NotFound, noWorkspace, 0, noWorkspace};
}

void Sync::setSettingsSteps(Step start, Step pull)
{
    m_settingsStart = std::move(start);
    m_settingsPull = std::move(pull);
}

void Sync::changed(SyncKind kind, const QString& id)
{
    const Queued queued = queue(SyncKey::make(kind, id));
    if (queued == Queued::Ignored)
        return;
    if (queued == Queued::Added)
        save();
    scheduleFlush();
}

void Sync::changed(SyncKind kind, const QStringList& ids)
{
    // One write of the state covers every key: a change is on disk before the caller goes on either way.
    bool added = false;
    bool taken = false;
    for (const QString& id : ids) {
        const Queued queued = queue(SyncKey::make(kind, id));
        added = added || queued == Queued::Added;
        taken = taken || queued != Queued::Ignored;
    }
    if (added)
        save();
    if (taken)
        scheduleFlush();
}

Sync::Queued Sync::queue(const QString& key)
{
    if (isEarlierUsers(key))
        return Queued::Ignored;
    // A record changed again after it was refused in this flush may have been mended: try it again.
    m_refusedThisFlush.remove(key);
    m_pace.changed(key);
    if (m_state.outbox.contains(key))
        return Queued::AlreadyQueued;
    m_state.outbox.append(key);
    setPending(static_cast<int>(m_state.outbox.size()));
    return Queued::Added;
}

bool Sync::isUploaded(SyncKind kind, const QString& id, const QString& file) const
{
    return m_state.uploaded.value(SyncKey::make(kind, id)).contains(file);
}

QList<bool> Sync::areUploaded(SyncKind kind, const QList<std::pair<QString, QString>>& files) const
{
    QList<bool> answers;
    answers.reserve(files.size());
    // One key text for all: only the id after "<kind>/" changes.
    QString key = SyncKey::make(kind, QString());
    const qsizetype prefix = key.size();
    for (const auto& [id, file] : files) {
        key.truncate(prefix);
        key += id;
        const auto found = m_state.uploaded.constFind(key);
        answers.append(found != m_state.uploaded.cend() && found->contains(file));
    }
    return answers;
}

bool Sync::isTooLarge(SyncKind kind, const QString& id) const
{
    return !m_tooLarge.value(SyncKey::make(kind, id)).isEmpty();
}

std::optional<JSONValue> Sync::lastPushed(const QString& key) const
{
    const auto found = m_lastPushed.constFind(key);
    if (found == m_lastPushed.constEnd())
        return std::nullopt;
    return *found;
}

std::optional<QString> Sync::storagePath(const std::optional<QUuid>& workspace, const std::optional<QUuid>& user,
                                         SyncKind kind, const QString& id, const QString& file)
{
    if (!workspace || !user || !SyncName::isSafe(id) || !SyncName::isSafe(file))
        return std::nullopt;
    return QStringList{uuidText(*workspace).toLower(), uuidText(*user).toLower(), rawValue(kind), id, file}.join(u'/');
}

std::optional<QString> Sync::checkedPath(const std::optional<QUuid>& workspace, const std::optional<QUuid>& user,
                                         SyncKind kind, const QString& id, const QString& file)
{
    auto path = storagePath(workspace, user, kind, id, file);
    if (!path && workspace && user)
        log(u"nome recusado: %1/%2/%3"_s.arg(rawValue(kind), SyncName::quoted(id), SyncName::quoted(file)));
    return path;
}

QStringList Sync::takenKeys() const
{
    QStringList taken;
    if (m_inFlight)
        taken.append(*m_inFlight);
    taken.append(m_aheadKeys);
    return taken;
}

SyncState Sync::withTakenKeys(SyncState state, const QStringList& taken)
{
    // The keys being pushed stay queued on disk until their pushes resolve: after a relaunch from this
    // file they are pushed again, and until then no pulled row overwrites their records.
    for (auto key = taken.crbegin(); key != taken.crend(); ++key) {
        if (!state.outbox.contains(*key))
            state.outbox.prepend(*key);
    }
    return state;
}

void Sync::save()
{
    saveSoon();
    m_writer.wait();
}

void Sync::saveSoon()
{
    // Taken as it is, its containers shared: the taken keys are put back and the state encoded on the
    // writer's thread, and only for the states that reach the disk. A flush saves after every record,
    // and merging on this thread cost a scan of the whole outbox each time.
    m_writer.post([state = m_state, taken = takenKeys()] { return withTakenKeys(state, taken).toJson(); });
}

void Sync::setPending(int pending)
{
    if (pending == m_pending)
        return;
    m_pending = pending;
    Q_EMIT pendingChanged(pending);
}

void Sync::setSyncing(bool syncing)
{
    if (syncing == m_isSyncing)
        return;
    m_isSyncing = syncing;
    Q_EMIT isSyncingChanged(syncing);
}

void Sync::setLastError(std::optional<QString> error)
{
    if (error == m_lastError)
        return;
    m_lastError = std::move(error);
    Q_EMIT lastErrorChanged();
}

}  // namespace corvane
