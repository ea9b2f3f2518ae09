#include "stores/RecordFields.h"

#include "foundation/Json.h"

#include <QJsonValue>
#include <QTimeZone>

#include <cmath>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

int digits(const QString& text, qsizetype from, qsizetype count)
{
    int value = 0;
    for (qsizetype index = from; index < from + count; ++index) {
        const char16_t unit = text.at(index).unicode();
        if (unit < u'0' || unit > u'9')
            return -1;
        value = value * 10 + (unit - u'0');
    }
    return value;
}

// Dates are kept in UTC by the time spec, not by a time zone object: such a date is held in place
// and costs nothing to copy, where a zone's date is shared on the heap, and a list of ten thousand
// records holds forty thousand of them.
QDateTime inUtc(qint64 secondsSinceEpoch)
{
    return QDateTime::fromSecsSinceEpoch(secondsSinceEpoch, Qt::UTC);
}

// The form every client writes, "2025-11-03T14:22:05Z", read without the general parser: a list of
// ten thousand records holds up to forty thousand dates, and they are read at start-up.
QDateTime canonicalDate(const QString& text)
{
    if (text.size() != 20 || text.at(4) != u'-' || text.at(7) != u'-' || text.at(10) != u'T' || text.at(13) != u':'
        || text.at(16) != u':' || text.at(19) != u'Z')
        return {};
    const QDate day(digits(text, 0, 4), digits(text, 5, 2), digits(text, 8, 2));
    const int hours = digits(text, 11, 2);
    const int minutes = digits(text, 14, 2);
    const int seconds = digits(text, 17, 2);
    if (!day.isValid() || hours < 0 || hours > 23 || minutes < 0 || minutes > 59 || seconds < 0 || seconds > 59)
        return {};
    const qint64 since = day.startOfDay(Qt::UTC).toSecsSinceEpoch() + hours * 3600 + minutes * 60 + seconds;
    return inUtc(since);
}

// An identifier already in its upper-case canonical form needs no UUID parse.
bool isCanonicalIdentifier(const QString& text)
{
    if (text.size() != 36)
        return false;
    for (qsizetype index = 0; index < 36; ++index) {
        const char16_t unit = text.at(index).unicode();
        const bool dash = index == 8 || index == 13 || index == 18 || index == 23;
        if (dash ? unit != u'-' : !((unit >= u'0' && unit <= u'9') || (unit >= u'A' && unit <= u'F')))
            return false;
    }
    return true;
}

}  // namespace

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
    if (isCanonicalIdentifier(text))
        return text;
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
    if (const QDateTime canonical = canonicalDate(text); canonical.isValid())
        return canonical;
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
    const double number = value.toDouble();
    if (!std::isfinite(number)) {
        fail(u"\"%1\" is not a finite number"_s.arg(key));  // no stored number may be infinite or NaN
        return 0;
    }
    return number;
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

bool RecordFields::flag(const QString& key) const
{
    return m_object.value(key).toBool(false);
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
    return inUtc(date.toSecsSinceEpoch());
}

}  // namespace corvane
