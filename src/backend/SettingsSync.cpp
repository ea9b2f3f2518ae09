#include "backend/SettingsSync.h"

#include "backend/Backend.h"
#include "backend/SettingsBackendRemote.h"
#include "foundation/Clock.h"
#include "foundation/Defaults.h"
#include "foundation/Log.h"
#include "foundation/ShortcutAction.h"

#include <QCoreApplication>
#include <QPointer>

#include <cmath>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

void logFailure(const QString& description)
{
    Log::error(u"sync: settings: "_s + description);
}

// One "user_settings" row as read back: "data" must be an object, "updated_at" may be absent or null.
struct SettingsRow {
    SettingsSync::Settings settings;
    std::optional<QString> updatedAt;

    static std::optional<SettingsRow> fromJson(const QJsonValue& json)
    {
        const QJsonObject row = json.toObject();
        if (!json.isObject() || !row.value(u"data"_s).isObject())
            return std::nullopt;
        const QJsonValue updatedAt = row.value(u"updated_at"_s);
        if (!updatedAt.isUndefined() && !updatedAt.isNull() && !updatedAt.isString())
            return std::nullopt;
        SettingsRow decoded;
        decoded.settings = *JSONValue::fromJson(row.value(u"data"_s)).objectValue();
        if (updatedAt.isString())
            decoded.updatedAt = updatedAt.toString();
        return decoded;
    }
};

// Every row must decode, as with any other table reply.
Result<std::optional<SettingsRow>> firstRow(const QJsonArray& rows)
{
    std::optional<SettingsRow> first;
    for (qsizetype index = 0; index < rows.size(); ++index) {
        auto row = SettingsRow::fromJson(rows.at(index));
        if (!row)
            return Error{ErrorCode::BadReply, u"settings row %1 does not decode"_s.arg(index)};
        if (!first)
            first = std::move(row);
    }
    return first;
}

// Integers of a double survive the trip through JSON numbers only up to 2^53.
constexpr double largestExactInteger = 9007199254740992.0;

QJsonObject toJson(const SettingsSync::Settings& settings)
{
    return JSONValue(settings).toJson().toObject();
}

// A row's synchronised keys as snapshot() reads them once the row is applied: keys this version does
// not know left out, and values it cannot store left out as apply removes them.
SettingsSync::Settings asSnapshot(const SettingsSync::Settings& row)
{
    SettingsSync::Settings settings;
    for (const QString& key : SettingsSync::keys()) {
        const auto found = row.find(key);
        if (found == row.end())
            continue;
        if (const auto stored = SettingsSync::storedValue(found->second)) {
            JSONValue json = SettingsSync::jsonValue(*stored);
            if (!json.isNull())
                settings.emplace(key, std::move(json));
        }
    }
    return settings;
}

}  // namespace

SettingsSync::SettingsSync(SettingsRemote& remote, Defaults& defaults, Clock& clock, QObject* parent)
    : QObject(parent), m_remote(remote), m_defaults(defaults), m_clock(clock)
{
}

SettingsSync::~SettingsSync()
{
    if (m_pushTimer)
        m_clock.cancel(*m_pushTimer);
}

SettingsSync& SettingsSync::shared()
{
    static SettingsBackendRemote remote(Backend::client());
    // A child of the application object, like the client it uses.
    static SettingsSync* const sync =
        new SettingsSync(remote, Defaults::standard(), Clock::system(), QCoreApplication::instance());
    return *sync;
}

const QStringList& SettingsSync::keys()
{
    static const QStringList all = [] {
        QStringList list;
        for (const ShortcutAction action : allShortcutActions)
            list.append(action == ShortcutAction::PushToTalk ? u"shortcut"_s : u"shortcut."_s + rawValue(action));
        list << u"dictation.media"_s << u"hideFromScreenSharing"_s << u"hideMainWindow"_s
             << u"showCorvaneeInRecordings"_s << u"capture.copy"_s << u"capture.download"_s << u"recording.mode"_s
             << u"recording.countdown"_s << u"recording.showsCursor"_s << u"recording.quality"_s
             << u"recording.systemAudio"_s << u"recording.microphone"_s << u"recording.camera"_s
             << u"recording.copy"_s << u"recording.download"_s << u"recording.transcribe"_s
             << u"recording.summarize"_s << u"notetaker.microphone"_s << u"notetaker.systemAudio"_s
             << u"notetaker.transcribeLive"_s << u"notetaker.autoDetect"_s << u"notetaker.stopWhenCallEnds"_s
             << u"notetaker.maxLength"_s << u"tasks.view"_s << u"tasks.openGroups"_s;
        return list;
    }();
    return all;
}

JSONValue SettingsSync::jsonValue(const QVariant& stored)
{
    switch (Defaults::kindOf(stored).value_or(Defaults::Kind::Array)) {
    case Defaults::Kind::Bool: return stored.toBool();
    case Defaults::Kind::Integer:
    case Defaults::Kind::Double: {
        // JSON numbers carry no kind: a whole number is written as an integer, anything else as it is.
        const double number = stored.toDouble();
        return std::isfinite(number) ? JSONValue(number) : JSONValue();  // JSON has no infinity or NaN
    }
    case Defaults::Kind::String: return stored.toString();
    case Defaults::Kind::Data:
        return JSONValue::Object{{u"data"_s, QString::fromLatin1(stored.toByteArray().toBase64())}};
    case Defaults::Kind::Array:
    case Defaults::Kind::Dictionary: break;
    }
    return {};
}

std::optional<QVariant> SettingsSync::storedValue(const JSONValue& json)
{
    if (const auto flag = json.boolValue())
        return QVariant(*flag);
    if (const auto number = json.numberValue()) {
        // A whole number is stored as an integer, so its owner reads it back as the kind it wrote.
        if (std::trunc(*number) == *number && std::abs(*number) <= largestExactInteger)
            return QVariant::fromValue<qint64>(static_cast<qint64>(*number));
        return QVariant(*number);
    }
    if (const auto text = json.stringValue())
        return QVariant(*text);
    if (json.objectValue()) {
        const auto encoded = json[u"data"_s].stringValue();
        if (!encoded)
            return std::nullopt;
        // Strict: a character outside the alphabet (one that toLatin1 turned into '?' included) fails it.
        auto decoded = QByteArray::fromBase64Encoding(encoded->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return std::nullopt;
        return QVariant(*decoded);
    }
    return std::nullopt;
}

SettingsSync::Settings SettingsSync::snapshot() const
{
    Settings settings;
    for (const QString& key : keys()) {
        const auto stored = m_defaults.value(key);
        if (!stored)
            continue;
        JSONValue json = jsonValue(*stored);
        if (!json.isNull())
            settings.emplace(key, std::move(json));
    }
    return settings;
}

QCoro::Task<> SettingsSync::start()
{
    if (m_started)
        co_return;
    m_started = true;
    QPointer guard(this);
    co_await pull();
    if (!guard)
        co_return;
    // Queued, so the handling runs after the write that caused it, as a separate step of the event loop.
    connect(&m_defaults, &Defaults::changed, this, &SettingsSync::localChanged, Qt::QueuedConnection);
}

QCoro::Task<> SettingsSync::pull()
{
    QPointer guard(this);
    const PullOutcome outcome = co_await pullRow();
    if (!guard)
        co_return;
    // The account has no row yet: this computer's settings create it. Only after a pull that worked,
    // so a network failure never overwrites another computer's row; a later refresh decides then.
    // A refresh can overlap the start's pull; one of them creates the row.
    if (outcome != PullOutcome::NoRow || !m_started || m_lastSynced || m_creatingRow)
        co_return;
    m_creatingRow = true;
    co_await push();  // a failure is logged; the next refresh finds no row again and retries
    if (guard)
        m_creatingRow = false;
}

QCoro::Task<SettingsSync::PullOutcome> SettingsSync::pullRow()
{
    QPointer guard(this);
    const Result<QJsonArray> rows = co_await m_remote.fetchRow();
    if (!guard)
        co_return PullOutcome::Failed;
    if (!rows.ok()) {
        logFailure(rows.error().detail);
        co_return PullOutcome::Failed;
    }
    const auto decoded = firstRow(rows.value());
    if (!decoded.ok()) {
        logFailure(decoded.error().detail);
        co_return PullOutcome::NoRow;
    }
    if (!decoded.value())
        co_return PullOutcome::NoRow;
    const SettingsRow& row = *decoded.value();
    carry(row.settings);
    // Compared with snapshot() later, so in its form: keys this version does not know would otherwise
    // make every local change look like a difference and push the row back without them.
    m_lastSynced = asSnapshot(row.settings);
    if (row.updatedAt == storedVersion())
        co_return PullOutcome::Row;  // nothing changed since this computer last synchronised
    if (m_pushTask)
        co_return PullOutcome::Row;  // the local change wins: its push will overwrite the row
    if (*m_lastSynced != snapshot()) {
        apply(row.settings);
        m_lastSynced = snapshot();
    }
    storeVersion(row.updatedAt);
    co_return PullOutcome::Row;
}

QCoro::Task<bool> SettingsSync::push()
{
    const Settings settings = snapshot();
    // Another version's keys go back as they came; the synchronised keys are this computer's.
    Settings data = m_carried;
    for (const auto& [key, value] : settings)
        data.insert_or_assign(key, value);
    QJsonObject row{{u"data"_s, toJson(data)},
                    {u"updated_at"_s, m_clock.now().toUTC().toString(Qt::ISODate)}};
    QPointer guard(this);
    const Result<QJsonArray> written = co_await m_remote.upsertRow(std::move(row));
    if (!guard)
        co_return false;
    if (!written.ok()) {
        logFailure(written.error().detail);
        co_return false;
    }
    const auto decoded = firstRow(written.value());
    if (!decoded.ok()) {
        logFailure(decoded.error().detail);
        co_return false;
    }
    m_lastSynced = settings;
    if (decoded.value())
        carry(decoded.value()->settings);
    storeVersion(decoded.value() ? decoded.value()->updatedAt : std::nullopt);
    co_return true;
}

void SettingsSync::localChanged()
{
    if (m_applying || !m_lastSynced || snapshot() == *m_lastSynced)
        return;
    if (m_pushTimer)
        m_clock.cancel(*m_pushTimer);
    const std::uint64_t task = m_nextPushTask++;
    m_pushTask = task;
    m_pushTimer = m_clock.schedule(pushDelay, this, [this, task] { runPush(task); });
}

void SettingsSync::runPush(std::uint64_t task)
{
    m_pushTimer.reset();
    [[maybe_unused]] auto running = [](QPointer<SettingsSync> self, std::uint64_t task) -> QCoro::Task<> {
        const bool pushed = co_await self->push();
        if (!self || self->m_pushTask != task)
            co_return;  // a newer change replaced this push; its own push is still to come
        self->m_pushTask.reset();
        // A change made while the push ran went out with it only if it came before the snapshot. After
        // a failure the next change of any default tries again, so an offline computer does not loop.
        if (pushed)
            self->localChanged();
    }(QPointer(this), task);
}

void SettingsSync::apply(const Settings& settings)
{
    m_applying = true;
    for (const QString& key : keys()) {
        const auto found = settings.find(key);
        const auto value = found == settings.end() ? std::nullopt : storedValue(found->second);
        if (value)
            m_defaults.set(key, *value);
        else
            m_defaults.remove(key);
    }
    Q_EMIT preferencesChangedRemotely();
    m_applying = false;
}

void SettingsSync::carry(const Settings& row)
{
    m_carried.clear();
    for (const auto& [key, value] : row) {
        if (!keys().contains(key))
            m_carried.emplace(key, value);
    }
}

std::optional<QString> SettingsSync::storedVersion() const
{
    if (m_defaults.kind(versionKey) != Defaults::Kind::String)
        return std::nullopt;
    return m_defaults.string(versionKey);
}

void SettingsSync::storeVersion(const std::optional<QString>& version)
{
    if (version)
        m_defaults.set(versionKey, *version);
    else
        m_defaults.remove(versionKey);
}

}  // namespace corvane
