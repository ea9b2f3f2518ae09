/*
 * Keeps typed settings in a map in memory and mirrors them to one JSON file. The constructor fills
 * the map through decodeValue(); after that, reads are answered from memory, while set() and
 * remove() change the map, rewrite the whole file through encodeValue() and then emit changed().
 * kindOf() decides what may be stored and how typed reads convert, so a new kind has to be added
 * there and in both the encoder and the decoder. An unusable file or entry marks the StoredFile
 * damaged, and the next save keeps the original aside.
 */
#include "foundation/Defaults.h"

#include "foundation/AppPaths.h"
#include "foundation/AtomicFile.h"
#include "foundation/Json.h"
#include "foundation/Log.h"

#include <QJsonArray>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

// On disk every value is a one-key object naming its kind: {"integer": 5}, {"data": "<base64>"}.
QJsonValue encodeValue(const QVariant& value)
{
    const auto kind = Defaults::kindOf(value);
    if (!kind)
        return QJsonValue(QJsonValue::Null);
    // JSON has a single number type, so the tag is what tells integer 5 from double 5.0 after a
    // reload.
    switch (*kind) {
    case Defaults::Kind::Bool: return QJsonObject{{u"bool"_s, value.toBool()}};
    case Defaults::Kind::Integer: return QJsonObject{{u"integer"_s, value.toLongLong()}};
    case Defaults::Kind::Double: return QJsonObject{{u"double"_s, value.toDouble()}};
    case Defaults::Kind::String: return QJsonObject{{u"string"_s, value.toString()}};
    case Defaults::Kind::Data: return QJsonObject{{u"data"_s, QString::fromLatin1(value.toByteArray().toBase64())}};
    case Defaults::Kind::Array: {
        QJsonArray items;
        // Items carry tags of their own, so nested kinds survive: a list of 1 and "a" becomes
        // {"array": [{"integer": 1}, {"string": "a"}]}.
        for (const QVariant& item : value.toList())
            items.append(encodeValue(item));
        return QJsonObject{{u"array"_s, items}};
    }
    case Defaults::Kind::Dictionary: {
        QJsonObject entries;
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            entries.insert(it.key(), encodeValue(it.value()));
        return QJsonObject{{u"dictionary"_s, entries}};
    }
    }
    return QJsonValue(QJsonValue::Null);
}

QVariant decodeValue(const QJsonValue& json)
{
    const QJsonObject tagged = json.toObject();
    // toObject() gives an empty object for anything else, so a bare 5 fails here just as an object
    // with two keys does. The invalid QVariant is how callers learn of the failure.
    if (tagged.size() != 1)
        return {};
    const QString tag = tagged.begin().key();
    const QJsonValue inner = tagged.begin().value();
    // Tag and JSON type must agree: {"integer": "5"} matches no branch and comes back invalid.
    if (tag == u"bool"_s && inner.isBool())
        return inner.toBool();
    // Read with toInteger(), since a detour through double would lose exactness above 2^53.
    if (tag == u"integer"_s && inner.isDouble())
        return QVariant::fromValue<qint64>(inner.toInteger());
    if (tag == u"double"_s && inner.isDouble())
        return inner.toDouble();
    if (tag == u"string"_s && inner.isString())
        return inner.toString();
    if (tag == u"data"_s && inner.isString())
        return QByteArray::fromBase64(inner.toString().toLatin1());
    if (tag == u"array"_s && inner.isArray()) {
        QVariantList items;
        for (const QJsonValue& item : inner.toArray()) {
            const QVariant decoded = decodeValue(item);
            if (decoded.isValid())
                items.append(decoded);
        }
        return items;
    }
    if (tag == u"dictionary"_s && inner.isObject()) {
        QVariantMap map;
        const QJsonObject entries = inner.toObject();
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            const QVariant decoded = decodeValue(it.value());
            if (decoded.isValid())
                map.insert(it.key(), decoded);
        }
        return map;
    }
    return {};
}

}  // namespace

// m_file is built from the member m_filePath, as the parameter has been moved from by then; this
// needs m_filePath declared before m_file.
Defaults::Defaults(QString filePath, QObject* parent)
    : QObject(parent), m_filePath(std::move(filePath)), m_file(m_filePath, u"defaults"_s)
{
    load();
}

Defaults& Defaults::standard()
{
    // Held by a pointer that is not deleted, so no destructor runs at exit.
    static Defaults* defaults = new Defaults(AppPaths::configFolder() + u"/defaults.json"_s);
    return *defaults;
}

std::optional<Defaults::Kind> Defaults::kindOf(const QVariant& value)
{
    // The integer widths collapse into one kind, and a QStringList counts as an array. A type
    // outside this list has no kind, which makes set() refuse it.
    switch (value.typeId()) {
    case QMetaType::Bool: return Kind::Bool;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort: return Kind::Integer;
    case QMetaType::Double:
    case QMetaType::Float: return Kind::Double;
    case QMetaType::QString: return Kind::String;
    case QMetaType::QByteArray: return Kind::Data;
    case QMetaType::QVariantList:
    case QMetaType::QStringList: return Kind::Array;
    case QMetaType::QVariantMap: return Kind::Dictionary;
    default: return std::nullopt;
    }
}

std::optional<QVariant> Defaults::value(const QString& key) const
{
    const auto it = m_values.constFind(key);
    if (it == m_values.constEnd())
        return std::nullopt;
    return *it;
}

std::optional<Defaults::Kind> Defaults::kind(const QString& key) const
{
    const auto stored = value(key);
    return stored ? kindOf(*stored) : std::nullopt;
}

bool Defaults::boolValue(const QString& key, bool fallback) const
{
    const auto stored = value(key);
    // A missing key leaves this empty, which equals no kind, so it ends at the fallback just as a
    // value of the wrong kind does.
    const auto storedKind = stored ? kindOf(*stored) : std::nullopt;
    // Any nonzero number is true, 0.5 included. Strings do not convert: a stored "true" yields the
    // fallback.
    if (storedKind == Kind::Bool || storedKind == Kind::Integer || storedKind == Kind::Double)
        return stored->toDouble() != 0.0;
    return fallback;
}

qint64 Defaults::integer(const QString& key, qint64 fallback) const
{
    const auto stored = value(key);
    const auto storedKind = stored ? kindOf(*stored) : std::nullopt;
    if (storedKind == Kind::Integer || storedKind == Kind::Bool)
        return stored->toLongLong();
    // The cast drops the fraction toward zero: 2.9 gives 2 and -2.9 gives -2.
    if (storedKind == Kind::Double)
        return static_cast<qint64>(stored->toDouble());
    return fallback;
}

double Defaults::doubleValue(const QString& key, double fallback) const
{
    const auto stored = value(key);
    const auto storedKind = stored ? kindOf(*stored) : std::nullopt;
    if (storedKind == Kind::Integer || storedKind == Kind::Bool || storedKind == Kind::Double)
        return stored->toDouble();
    return fallback;
}

QString Defaults::string(const QString& key, const QString& fallback) const
{
    const auto stored = value(key);
    return stored && kindOf(*stored) == Kind::String ? stored->toString() : fallback;
}

QByteArray Defaults::data(const QString& key, const QByteArray& fallback) const
{
    const auto stored = value(key);
    return stored && kindOf(*stored) == Kind::Data ? stored->toByteArray() : fallback;
}

QVariantList Defaults::array(const QString& key) const
{
    const auto stored = value(key);
    return stored && kindOf(*stored) == Kind::Array ? stored->toList() : QVariantList{};
}

QVariantMap Defaults::dictionary(const QString& key) const
{
    const auto stored = value(key);
    return stored && kindOf(*stored) == Kind::Dictionary ? stored->toMap() : QVariantMap{};
}

bool Defaults::set(const QString& key, const QVariant& value)
{
    if (!value.isValid()) {
        remove(key);
        return true;
    }
    // Checked before the map is touched: a refused value leaves the old one in place, with nothing
    // saved or emitted.
    if (!kindOf(value))
        return false;
    // A string list is kept as an array of strings, so it reads back the same after a restart.
    m_values.insert(key, value.typeId() == QMetaType::QStringList ? QVariant(value.toList()) : value);
    // Map and file are dealt with before the signal, so a slot that reads the key back gets the
    // new value.
    save();
    Q_EMIT changed(key);
    return true;
}

void Defaults::remove(const QString& key)
{
    // Removing an absent key neither writes the file nor emits changed().
    if (m_values.remove(key) == 0)
        return;
    save();
    Q_EMIT changed(key);
}

void Defaults::load()
{
    // A file that cannot be used is logged and marked: the first change keeps it aside before it
    // replaces it, so the user's settings are never lost to a cut file or one bad number.
    const auto contents = m_file.load();
    if (!contents.ok())
        return;  // first start (no file yet), or damaged and marked
    const auto document = json::decode(contents.value());
    if (!document || !document->isObject()) {
        m_file.markDamaged(u"not a JSON object"_s);
        return;
    }
    const QJsonObject entries = document->toObject();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        // One bad entry does not cost the others: they still load, and its key reads as absent.
        const QVariant decoded = decodeValue(it.value());
        if (decoded.isValid())
            m_values.insert(it.key(), decoded);
        else
            m_file.markDamaged(u"the value of %1 is not one the application writes"_s.arg(it.key()));
    }
}

void Defaults::save() const
{
    // Rebuilt from the map alone, so an entry load() had to skip is not written back; it survives
    // in the file kept aside.
    QJsonObject entries;
    for (auto it = m_values.begin(); it != m_values.end(); ++it)
        entries.insert(it.key(), encodeValue(it.value()));
    const auto written = m_file.save(json::encode(entries, json::Format::Pretty));
    // The map keeps the change even when writing fails, and the next change writes everything
    // again.
    if (!written.ok())
        Log::error(u"defaults: %1"_s.arg(written.error().detail));
}

}  // namespace corvane
