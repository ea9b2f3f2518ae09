#include "backend/Sync.h"

#include "backend/Backend.h"
#include "backend/R2Media.h"
#include "backend/SyncBackendRemote.h"
#include "backend/SyncName.h"
#include "backend/SyncRemote.h"
#include "foundation/AppPaths.h"
#include "foundation/AtomicFile.h"
#include "foundation/Log.h"

#include <QCoreApplication>
#include <QFileInfo>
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
    : QObject(parent), m_remote(remote), m_clock(clock), m_statePath(std::move(statePath)), m_retry(clock, this)
{
    // An unreadable or foreign file gives an empty state; the file stays as it is until the next save.
    if (const Result<QByteArray> text = readFile(m_statePath); text.ok()) {
        if (auto state = SyncState::fromJson(text.value()))
            m_state = std::move(*state);
    }
    m_pending = static_cast<int>(m_state.outbox.size());
}

Sync::~Sync() = default;

Sync& Sync::shared()
{
    static SyncBackendRemote remote(Backend::client(), R2Media::shared());
    // A child of the application object, like the client it uses: both go before the event loop does.
    static Sync* const sync = new Sync(remote, Clock::system(), defaultStatePath(), QCoreApplication::instance());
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

void Sync::changed(SyncKind kind, const QString& id)
{
    const QString key = SyncKey::make(kind, id);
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
        if (!source) {
            save();
            continue;
        }

        const Result<Done> outcome = co_await handle(*parsed, source);
        if (!guard)
            co_return;
        if (outcome.ok()) {
            // A refusal earlier in this flush keeps its message: that record is still only on this computer.
            if (m_refusedThisFlush.isEmpty())
                setLastError(std::nullopt);
            save();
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
        save();
        fail(error);
        retryFlush();
        if (!permanent)
            break;  // the keys behind it wait for the retry
    }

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
        // Saved at once, so a push that fails later does not send this file again on the retry.
        save();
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

void Sync::save()
{
    // A failed write is not fatal: the state in memory stays authoritative and the next save tries again.
    [[maybe_unused]] const Result<Done> written = writeFileAtomically(m_statePath, m_state.toJson());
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
