#include "backend/Sync.h"

#include "backend/Backend.h"
#include "backend/R2Media.h"
#include "backend/SettingsSync.h"
#include "backend/SyncBackendRemote.h"
#include "backend/SyncName.h"
#include "backend/SyncRemote.h"
#include "foundation/AppPaths.h"
#include "foundation/AtomicFile.h"
#include "foundation/Json.h"
#include "foundation/Log.h"
#include "backend/client/TableQuery.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaObject>
#include <QPointer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

void log(const QString& message)
{
    Log::info(u"sync: "_s + message);
}

QString uuidText(const QUuid& uuid)
{
    return uuid.toString(QUuid::WithoutBraces);
}

QStringList sorted(const QSet<QString>& names)
{
    QStringList list(names.begin(), names.end());
    std::sort(list.begin(), list.end());
    return list;
}

// The names of a set that the record still has, sorted: what a row lists.
QJsonArray belonging(const QSet<QString>& names, const QMap<QString, QString>& files)
{
    QStringList list;
    for (const QString& name : names) {
        if (files.contains(name))
            list.append(name);
    }
    std::sort(list.begin(), list.end());
    return QJsonArray::fromStringList(list);
}

// Any JSON value the record may be, a bare string or number included.
std::optional<QJsonValue> decodeRecord(const QByteArray& data)
{
    QJsonParseError error{};
    const QJsonDocument wrapped = QJsonDocument::fromJson('[' + data + ']', &error);
    if (error.error != QJsonParseError::NoError || wrapped.array().size() != 1)
        return std::nullopt;
    return wrapped.array().first();
}

QJsonObject row(const QUuid& workspace, SyncKind kind, const QString& id, const QJsonValue& data,
                const QJsonArray& files, const QJsonArray& objectStoreFiles, bool deleted)
{
    return {{u"workspace_id"_s, uuidText(workspace).toUpper()},
            {u"kind"_s, rawValue(kind)},
            {u"id"_s, id},
            {u"data"_s, data},
            {u"files"_s, files},
            {u"r2_files"_s, objectStoreFiles},
            {u"deleted"_s, deleted}};
}

// A whole Result rather than a bare Done: GCC 12 warns falsely about the nested variant when a task
// converts Done inside the coroutine's promise.
Result<Done> succeeded()
{
    return Done{};
}

// What the user and the log are told of a failure.
QString description(const Error& error)
{
    if (!error.detail.isEmpty())
        return error.detail;
    return error.status > 0 ? u"HTTP %1"_s.arg(error.status) : u"unknown error"_s;
}

// A transport failure: no HTTP answer at all.
bool isOffline(const Error& error)
{
    return error.code == ErrorCode::Network || error.code == ErrorCode::Timeout;
}

}  // namespace

Sync::Sync(SyncRemote& remote, Clock& clock, QString statePath, QObject* parent)
    : QObject(parent),
      m_remote(remote),
      m_clock(clock),
      m_statePath(std::move(statePath)),
      m_writer(m_statePath),
      m_retry(clock, this)
{
    // An unreadable or foreign file gives an empty state; the file stays as it is until the next save.
    if (const Result<QByteArray> text = readFile(m_statePath); text.ok()) {
        if (auto state = SyncState::fromJson(text.value()))
            m_state = std::move(*state);
    }
    m_pending = static_cast<int>(m_state.outbox.size());
}

Sync::~Sync()
{
    if (m_pullTimer)
        m_clock.cancel(*m_pullTimer);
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
    const QString key = SyncKey::make(kind, id);
    if (isEarlierUsers(key))
        return;
    // A record changed again after it was refused in this flush may have been mended: try it again.
    m_refusedThisFlush.remove(key);
    if (!m_state.outbox.contains(key)) {
        m_state.outbox.append(key);
        setPending(static_cast<int>(m_state.outbox.size()));
        save();
    }
    scheduleFlush();
}

bool Sync::isUploaded(SyncKind kind, const QString& id, const QString& file) const
{
    return m_state.uploaded.value(SyncKey::make(kind, id)).contains(file);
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
        if (!m_refusedThisFlush.contains(m_state.outbox.at(index)))
            return index;
    }
    return -1;
}

QCoro::Task<> Sync::flush()
{
    if (!m_workspaceID || !m_userID || m_flushing)
        co_return;
    QPointer guard(this);
    m_flushing = true;
    setSyncing(true);
    m_refusedThisFlush.clear();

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
        if (!permanent)
            break;  // the keys behind it wait for the retry
    }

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

QCoro::Task<Result<Done>> Sync::push(SyncKind kind, QString id, QByteArray data, QMap<QString, QString> files,
                                     QUuid workspace, QUuid user)
{
    QPointer guard(this);
    const QString key = SyncKey::make(kind, id);
    const QStringList alreadyUploaded = m_state.uploaded.value(key);
    QSet<QString> uploaded(alreadyUploaded.begin(), alreadyUploaded.end());
    const QStringList alreadyInObjectStore = m_state.r2 ? m_state.r2->value(key) : QStringList();
    QSet<QString> inObjectStore(alreadyInObjectStore.begin(), alreadyInObjectStore.end());

    // A file is known by its name: once uploaded, a rewritten local copy under that name is not sent again.
    for (auto file = files.cbegin(); file != files.cend(); ++file) {
        const QString& name = file.key();
        if (uploaded.contains(name) || m_tooLarge.value(key).contains(name) || !QFileInfo(file.value()).isFile())
            continue;
        const auto path = checkedPath(workspace, user, kind, id, name);
        if (!path)
            continue;
        if (usesObjectStore(kind)) {
            const Result<Done> sent = co_await m_remote.uploadToObjectStore(file.value(), kind, id, name);
            if (!guard)
                co_return Error{ErrorCode::Cancelled, u"sync engine closed"_s};
            if (!sent.ok())
                co_return sent.error();
            uploaded.insert(name);
            inObjectStore.insert(name);
            m_state.uploaded.insert(key, sorted(uploaded));
            if (!m_state.r2)
                m_state.r2.emplace();
            m_state.r2->insert(key, sorted(inObjectStore));
        } else {
            const Result<Done> sent = co_await m_remote.uploadToBucket(*path, file.value());
            if (!guard)
                co_return Error{ErrorCode::Cancelled, u"sync engine closed"_s};
            if (!sent.ok()) {
                if (sent.error().serviceCode != u"413"_s)
                    co_return sent.error();
                m_tooLarge[key].insert(name);
                Q_EMIT tooLargeChanged();
                log(u"grande demais: %1/%2"_s.arg(key, name));
                continue;
            }
            uploaded.insert(name);
            m_state.uploaded.insert(key, sorted(uploaded));
        }
        // Saved, so a push that fails later does not send this file again on the retry.
        saveSoon();
    }

    const auto record = decodeRecord(data);
    if (!record)
        co_return Error{ErrorCode::Invalid, u"The data of %1 is not valid JSON."_s.arg(key), 0, recordNotJson};

    const Result<Done> written = co_await m_remote.upsertItem(
        row(workspace, kind, id, *record, belonging(uploaded, files), belonging(inObjectStore, files), false));
    if (!guard)
        co_return Error{ErrorCode::Cancelled, u"sync engine closed"_s};
    if (!written.ok())
        co_return written.error();
    m_lastPushed.insert(key, JSONValue::fromJson(*record));
    log(u"subiu %1 (%2 arquivos)"_s.arg(key).arg(belonging(uploaded, files).size()));
    co_return succeeded();
}

QCoro::Task<Result<Done>> Sync::pushDeleted(SyncKind kind, QString id, QUuid workspace, QUuid user)
{
    QPointer guard(this);
    const QString key = SyncKey::make(kind, id);
    // The tombstone goes first: once it is written the record is deleted, whatever becomes of its files.
    const Result<Done> written =
        co_await m_remote.upsertItem(row(workspace, kind, id, QJsonObject(), QJsonArray(), QJsonArray(), true));
    if (!guard)
        co_return Error{ErrorCode::Cancelled, u"sync engine closed"_s};
    if (!written.ok())
        co_return written.error();
    log(u"apagou "_s + key);

    const QStringList inObjectStore = m_state.r2 ? m_state.r2->value(key) : QStringList();
    QStringList bucketPaths;
    for (const QString& name : m_state.uploaded.value(key)) {
        if (inObjectStore.contains(name))
            continue;
        if (const auto path = checkedPath(workspace, user, kind, id, name))
            bucketPaths.append(*path);
    }
    if (!bucketPaths.isEmpty()) {
        [[maybe_unused]] const Result<Done> removed = co_await m_remote.removeFromBucket(bucketPaths);
        if (!guard)
            co_return Error{ErrorCode::Cancelled, u"sync engine closed"_s};
    }
    // The names came from rows of the backend: only plain names are passed on.
    QStringList objectNames;
    for (const QString& name : inObjectStore) {
        if (SyncName::isSafe(name) && SyncName::isSafe(id))
            objectNames.append(name);
        else
            log(u"nome recusado: %1/%2/%3"_s.arg(rawValue(kind), SyncName::quoted(id), SyncName::quoted(name)));
    }
    if (!objectNames.isEmpty()) {
        [[maybe_unused]] const Result<Done> deleted = co_await m_remote.deleteFromObjectStore(kind, id, objectNames);
        if (!guard)
            co_return Error{ErrorCode::Cancelled, u"sync engine closed"_s};
    }

    m_state.uploaded.remove(key);
    if (m_state.r2)
        m_state.r2->remove(key);
    m_lastPushed.remove(key);
    co_return succeeded();
}

QCoro::Task<bool> Sync::fetchFile(SyncKind kind, QString id, QString file, QString destination)
{
    if (QFileInfo::exists(destination))
        co_return true;
    if (!isUploaded(kind, id, file))
        co_return false;
    const auto path = checkedPath(m_workspaceID, m_userID, kind, id, file);
    if (!path)
        co_return false;
    QPointer guard(this);
    const QString key = SyncKey::make(kind, id);

    // The record's "r2" list, not its kind, says where the file lives.
    if (m_state.r2 && m_state.r2->value(key).contains(file)) {
        const Result<Done> fetched = co_await m_remote.downloadFromObjectStore(kind, id, file, destination);
        if (!fetched.ok()) {
            log(u"não deu pra baixar %1: %2"_s.arg(*path, description(fetched.error())));
            co_return false;
        }
        co_return guard != nullptr;
    }

    const Result<QByteArray> bytes = co_await m_remote.downloadFromBucket(*path);
    if (!bytes.ok()) {
        log(u"não deu pra baixar %1: %2"_s.arg(*path, description(bytes.error())));
        co_return false;
    }
    if (const Result<Done> written = writeFileAtomically(destination, bytes.value()); !written.ok()) {
        log(u"não deu pra baixar %1: %2"_s.arg(*path, description(written.error())));
        co_return false;
    }
    co_return true;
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

QByteArray Sync::stateText() const
{
    // The key being pushed stays queued on disk until its push resolves: after a relaunch from this file
    // it is pushed again, and until then no pulled row overwrites the record.
    if (m_inFlight && !m_state.outbox.contains(*m_inFlight)) {
        SyncState saved = m_state;
        saved.outbox.prepend(*m_inFlight);
        return saved.toJson();
    }
    return m_state.toJson();
}

void Sync::save()
{
    m_writer.post(stateText());
    m_writer.wait();
}

void Sync::saveSoon()
{
    m_writer.post(stateText());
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

// ---- start, pull, refresh and reconcile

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
}

QCoro::Task<> Sync::runStart(QUuid user)
{
    QPointer guard(this);
    log(u"start %1, fila %2"_s.arg(uuidText(user).toUpper()).arg(m_state.outbox.size()));
    m_userID = user;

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
}

QCoro::Task<Result<QUuid>> Sync::personalWorkspace(QUuid user)
{
    const Result<QJsonArray> rows = co_await m_remote.selectMembership(user);
    if (!rows.ok())
        co_return rows.error();
    if (rows.value().isEmpty())
        co_return noWorkspaceError();
    const QJsonValue workspace = rows.value().first().toObject().value(u"workspace_id"_s);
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
    if (m_pullTimer)
        return;
    armRefreshTimer();
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(application, &QGuiApplication::applicationStateChanged, this, &Sync::applicationStateChanged);
}

void Sync::armRefreshTimer()
{
    m_pullTimer = m_clock.schedule(refreshInterval, this, [this] {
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
    if (!m_lastReconcile || m_clock.continuousNanoseconds() - *m_lastReconcile > interval) {
        co_await reconcile();
        if (!guard)
            co_return;
    }
    scheduleFlush();
}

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
    return m_state.outbox.contains(key) || m_inFlight == key;
}

bool Sync::isEarlierUsers(const QString& key) const
{
    return m_state.earlierUserKeys && m_state.earlierUserKeys->contains(key);
}

QCoro::Task<> Sync::reconcile()
{
    if (!m_userID || m_reconciling)
        co_return;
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
        const auto free = [&](const QSet<QString>& set) {
            QStringList kept;
            for (const QString& id : set) {
                if (!isBusy(SyncKey::make(kind, id)))
                    kept.append(id);
            }
            std::sort(kept.begin(), kept.end());
            return kept;
        };
        const QStringList down = free(remote - local);
        QStringList up = free(local - remote - tombstones);
        up.removeIf([&](const QString& id) { return isEarlierUsers(SyncKey::make(kind, id)); });
        const QStringList gone = free(tombstones & local);

        for (const QString& id : gone) {
            forget(SyncKey::make(kind, id));
            source->applyRemote(id, std::nullopt);
        }
        for (const QString& id : up)
            changed(kind, id);
        for (qsizetype first = 0; first < down.size(); first += downloadChunk) {
            const QStringList chunk = down.mid(first, downloadChunk);
            const Result<QJsonArray> rows = co_await m_remote.selectItems(user, kind, chunk);
            if (!guard)
                co_return;
            if (!rows.ok()) {
                failed(rows.error());
                co_return;
            }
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
                if (!uploaded.contains(file.key()) && QFileInfo(file.value()).isFile()) {
                    changed(entry.key(), id);
                    break;
                }
            }
        }
    }
}

// ---- share and request links

QUrl Sync::siteLink(const QString& section, const QString& slug) const
{
    QUrl url = m_shareBase;
    QString path = url.path();
    if (!path.endsWith(u'/'))
        path += u'/';
    url.setPath(path + section + u'/' + slug);
    return url;
}

QCoro::Task<Result<QUrl>> Sync::link(SyncKind kind, QString id)
{
    const QString key = SyncKey::make(kind, id);
    if (m_state.shares && m_state.shares->contains(key))
        co_return siteLink(u"s"_s, m_state.shares->value(key));
    if (!m_workspaceID)
        co_return noWorkspaceError();
    QPointer guard(this);
    const QUuid workspace = *m_workspaceID;

    const Result<QJsonArray> existing = co_await m_remote.selectShare(workspace, kind, id);
    if (!guard)
        co_return Error{ErrorCode::Cancelled, u"sync engine closed"_s};
    if (!existing.ok())
        co_return existing.error();
    QString slug;
    if (!existing.value().isEmpty()) {
        const QJsonObject row = existing.value().first().toObject();
        for (const QString& column : {u"slug"_s, u"workspace_id"_s, u"kind"_s, u"item_id"_s}) {
            if (!row.value(column).isString())
                co_return Error{ErrorCode::BadReply, u"the share row does not decode"_s};
        }
        slug = row.value(u"slug"_s).toString();
        // It goes into a link: only what a slug is made of.
        if (!SyncName::isSafe(slug) || slug.contains(u'?') || slug.contains(u'#') || slug.contains(u'%'))
            co_return Error{ErrorCode::BadReply, u"the share row holds no usable slug"_s};
    } else {
        const Result<QString> made = SyncSlug::make(m_random);
        if (!made.ok())
            co_return made.error();
        slug = made.value();
        const QJsonObject share{{u"slug"_s, slug},
                                {u"workspace_id"_s, uuidText(workspace).toUpper()},
                                {u"kind"_s, rawValue(kind)},
                                {u"item_id"_s, id}};
        const Result<Done> inserted = co_await m_remote.insertShare(share);
        if (!guard)
            co_return Error{ErrorCode::Cancelled, u"sync engine closed"_s};
        if (!inserted.ok())
            co_return inserted.error();
    }
    if (!m_state.shares)
        m_state.shares.emplace();
    m_state.shares->insert(key, slug);
    save();
    co_return siteLink(u"s"_s, slug);
}

QCoro::Task<Result<QUrl>> Sync::createRequest(QString title)
{
    if (!m_workspaceID)
        co_return noWorkspaceError();
    const Result<QString> slug = SyncSlug::make(m_random);
    if (!slug.ok())
        co_return slug.error();
    const QJsonObject request{{u"slug"_s, slug.value()},
                              {u"workspace_id"_s, uuidText(*m_workspaceID).toUpper()},
                              {u"message"_s, title}};
    const QUrl url = siteLink(u"r"_s, slug.value());
    const Result<Done> inserted = co_await m_remote.insertRequest(request);
    if (!inserted.ok())
        co_return inserted.error();
    co_return url;
}

QCoro::Task<Result<std::vector<Sync::RequestLink>>> Sync::requestLinks()
{
    const Result<QJsonArray> rows = co_await m_remote.selectRequests();
    if (!rows.ok())
        co_return rows.error();
    co_return decodeRows<RequestLink>(rows.value());
}

QCoro::Task<Result<Done>> Sync::renameRequest(QString slug, QString title)
{
    // Built before the co_await: g++ 12 cannot keep an initializer list alive across one.
    QJsonObject change;
    change.insert(u"message"_s, title);
    co_return co_await m_remote.updateRequest(slug, change);
}

}  // namespace corvane
