#include "stores/RecordFields.h"

#include "foundation/Json.h"

#include <QJsonValue>
#include <QTimeZone>

using namespace Qt::StringLiterals;

namespace corvane {

void RecordFields::fail(const QString& reason)
{
    if (m_failure.isEmpty())
        m_failure = reason;
}

bool RecordFields::present(const QString& key) const
{
    const QJsonValue value = m_object.value(key);
    return !value.isUndefined() && !value.isNull();
}

QString RecordFields::string(const QString& key)
{
    const QJsonValue value = m_object.value(key);
    if (!value.isString()) {
        fail(present(key) ? u"\"%1\" is not a string"_s.arg(key) : u"no \"%1\""_s.arg(key));
        return {};
    }
    return value.toString();
}

QString RecordFields::identifier(const QString& key)
{
    const QString text = string(key);
    if (!ok())
        return {};
    const QString normalized = json::normalizeIdentifier(text);
    if (normalized.isEmpty())
        fail(u"\"%1\" is not a UUID"_s.arg(key));
    return normalized;
}

QDateTime RecordFields::date(const QString& key)
{
    const QString text = string(key);
    if (!ok())
        return {};
    const QDateTime parsed = json::parseDate(text);
    if (!parsed.isValid()) {
        fail(u"\"%1\" is not a date"_s.arg(key));
        return {};
    }
    return wholeSeconds(parsed);
}

double RecordFields::number(const QString& key)
{
    const QJsonValue value = m_object.value(key);
    if (!value.isDouble()) {
        fail(present(key) ? u"\"%1\" is not a number"_s.arg(key) : u"no \"%1\""_s.arg(key));
        return 0;
    }
    return value.toDouble();
}

std::optional<QString> RecordFields::optionalString(const QString& key)
{
    if (!present(key))
        return std::nullopt;
    const QString value = string(key);
    return ok() ? std::optional(value) : std::nullopt;
}

std::optional<QDateTime> RecordFields::optionalDate(const QString& key)
{
    if (!present(key))
        return std::nullopt;
    const QDateTime value = date(key);
    return ok() ? std::optional(value) : std::nullopt;
}

std::optional<double> RecordFields::optionalNumber(const QString& key)
{
    if (!present(key))
        return std::nullopt;
    const double value = number(key);
    return ok() ? std::optional(value) : std::nullopt;
}

QString RecordFields::normalizedId(const QString& id)
{
    const QString normalized = json::normalizeIdentifier(id);
    return normalized.isEmpty() ? id.toUpper() : normalized;
}

QDateTime RecordFields::wholeSeconds(const QDateTime& date)
{
    if (!date.isValid())
        return {};
    return QDateTime::fromSecsSinceEpoch(date.toSecsSinceEpoch(), QTimeZone::utc());
}

}  // namespace corvane
