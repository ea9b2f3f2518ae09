#include "ui/ListFormat.h"

#include "ui/ClockText.h"

#include <QLocale>
#include <QRegularExpression>

#include <limits>

using namespace Qt::StringLiterals;

namespace corvane {

QString ByDay::title(const QDateTime& date)
{
    return title(date, QDateTime::currentDateTime());
}

QString ByDay::title(const QDateTime& date, const QDateTime& now)
{
    const QDate day = date.toLocalTime().date();
    const QDate today = now.toLocalTime().date();
    if (day == today)
        return u"Today"_s;
    if (day == today.addDays(-1))
        return u"Yesterday"_s;
    const QLocale locale;
    return locale.toString(day, dayFormat(locale));
}

QString ByDay::dayFormat(const QLocale& locale)
{
    // Qt has no skeleton formatting: take the long format and drop the year with the separators
    // that tie it to its neighbour (", yyyy", " yyyy", "yyyy. ", " 'de' yyyy").
    QString format = locale.dateFormat(QLocale::LongFormat);
    static const QRegularExpression before(u"(?:\\s*'[^']*')?[\\s,./-]*y+"_s);
    static const QRegularExpression after(u"y+[\\s,./-]*(?:'[^']*'\\s*)?"_s);
    const QRegularExpressionMatch leading = before.match(format);
    if (leading.hasMatch() && leading.capturedStart() > 0)
        format.remove(leading.capturedStart(), leading.capturedLength());
    else
        format.remove(after);
    return format.trimmed();
}

QDateTime LocalTimes::of(const QDateTime& date)
{
    // Already local: as toLocalTime() gives it, without the two conversions through the epoch that
    // each cost the C library a look at the zone file.
    if (!m_zone.isValid() || !date.isValid() || date.timeSpec() == Qt::LocalTime)
        return date.toLocalTime();
    const qint64 at = date.toMSecsSinceEpoch();
    if (at < m_from || at >= m_until)
        lookUp(date);
    return date.toOffsetFromUtc(m_offset);
}

QDate LocalTimes::dayOf(const QDateTime& date)
{
    if (!m_zone.isValid() || !date.isValid() || date.timeSpec() == Qt::LocalTime)
        return date.toLocalTime().date();
    const qint64 at = date.toMSecsSinceEpoch();
    if (at < m_from || at >= m_until)
        lookUp(date);
    // The day the local milliseconds fall in, counted from the epoch's (Julian day 2440588).
    constexpr qint64 msecsPerDay = 86'400'000;
    const qint64 local = at + qint64(m_offset) * 1000;
    const qint64 days = local / msecsPerDay - (local % msecsPerDay < 0 ? 1 : 0);
    return QDate::fromJulianDay(2'440'588 + days);
}

void LocalTimes::lookUp(const QDateTime& date)
{
    const QDateTime utc = date.toUTC();
    m_offset = m_zone.offsetFromUtc(utc);
    // A transition at this very moment is the one before it: the new offset applies from there.
    const QTimeZone::OffsetData before = m_zone.previousTransition(utc.addMSecs(1));
    const QTimeZone::OffsetData after = m_zone.nextTransition(utc);
    m_from = before.atUtc.isValid() ? before.atUtc.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
    m_until = after.atUtc.isValid() ? after.atUtc.toMSecsSinceEpoch() : std::numeric_limits<qint64>::max();
}

QString ListTime::duration(double seconds)
{
    return ClockText::duration(seconds);
}

}  // namespace corvane
