/*
 * Converts between microseconds since the Unix epoch and timestamp text, and hands out increasing
 * commit times. Both writers split a time into a day number and the microseconds within that day,
 * then let QDate turn the day into a calendar date. The parser does the reverse and subtracts the
 * offset to reach UTC. CommitClock builds on the wall clock but keeps its last value under a
 * mutex.
 */
#include "data/Timestamp.h"

#include <QDate>
#include <QRegularExpression>

#include <chrono>

namespace corvane::localbackend {

namespace {

constexpr qint64 microsPerSecond = 1'000'000;
constexpr qint64 microsPerDay = 86'400 * microsPerSecond;
// The Julian day of 1970-01-01, which links QDate's day count to the epoch.
constexpr qint64 unixEpochJulianDay = 2'440'588;

// Rounds down where C++ division rounds toward zero, for a positive divisor. A time of -1 gives
// day -1, not day 0, so the rest of the day is never negative and -1 formats as
// 1969-12-31T23:59:59.999999Z.
qint64 floorDivide(qint64 value, qint64 divisor)
{
    const qint64 quotient = value / divisor;
    return (value % divisor != 0 && value < 0) ? quotient - 1 : quotient;
}

}  // namespace

Micros nowMicros()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

qint64 nowSeconds()
{
    return floorDivide(nowMicros(), microsPerSecond);
}

QString formatTimestamp(Micros time)
{
    const qint64 days = floorDivide(time, microsPerDay);
    const qint64 inDay = time - days * microsPerDay;
    const QDate date = QDate::fromJulianDay(days + unixEpochJulianDay);
    const qint64 seconds = inDay / microsPerSecond;
    return QStringLiteral("%1-%2-%3T%4:%5:%6.%7Z")
        .arg(date.year(), 4, 10, QLatin1Char('0'))
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'))
        .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'))
        .arg(inDay % microsPerSecond, 6, 10, QLatin1Char('0'));
}

void appendTimestamp(QByteArray& out, Micros time)
{
    const qint64 days = floorDivide(time, microsPerDay);
    const qint64 inDay = time - days * microsPerDay;
    const QDate date = QDate::fromJulianDay(days + unixEpochJulianDay);
    // The template below has room for exactly four year digits; other years take the slower path,
    // which can widen the field or write a sign.
    if (date.year() < 1 || date.year() > 9999) {
        out.append(formatTimestamp(time).toUtf8());
        return;
    }
    const qint64 seconds = inDay / microsPerSecond;
    char text[] = "0000-00-00T00:00:00.000000Z";
    // Fills a field from its last digit backwards and pads with zeros: the value 42 in width 6
    // becomes 000042.
    const auto digits = [&text](int at, qint64 value, int width) {
        for (int i = at + width - 1; i >= at; --i, value /= 10)
            text[i] = char('0' + value % 10);
    };
    digits(0, date.year(), 4);
    digits(5, date.month(), 2);
    digits(8, date.day(), 2);
    digits(11, seconds / 3600, 2);
    digits(14, seconds / 60 % 60, 2);
    digits(17, seconds % 60, 2);
    digits(20, inDay % microsPerSecond, 6);
    // One less than the array's size leaves out the terminating null.
    out.append(text, qsizetype(sizeof text) - 1);
}

std::optional<Micros> parseTimestamp(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral(
        "^(\\d{4})-(\\d{2})-(\\d{2})(?:[Tt ](\\d{2}):(\\d{2})(?::(\\d{2})(?:[.,](\\d{1,9}))?)?)?"
        "(?:(Z|z)|([+\\- ])(\\d{2})(?::?(\\d{2}))?)?$"));
    const auto match = pattern.match(text.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    // Groups that did not take part in the match are empty and convert to 0, so a date alone means
    // midnight.
    const int hour = match.captured(4).toInt();
    const int minute = match.captured(5).toInt();
    const int second = match.captured(6).toInt();
    // Second 60 is let through for leap seconds and carries over in the sum below: 23:59:60
    // becomes 00:00:00 of the next day.
    if (!date.isValid() || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    // Padded or cut to six digits, so it reads directly as microseconds: "5" becomes 500000, and
    // "1234567" becomes 123456 without rounding.
    const QString fraction = match.captured(7).left(6).leftJustified(6, QLatin1Char('0'));
    qint64 offsetMinutes = 0;
    if (match.hasCaptured(9)) {
        const int offsetHours = match.captured(10).toInt();
        const int offsetRest = match.captured(11).toInt();
        if (offsetHours > 23 || offsetRest > 59)
            return std::nullopt;
        offsetMinutes = offsetHours * 60 + offsetRest;
        if (match.captured(9) == QLatin1String("-"))
            offsetMinutes = -offsetMinutes;
    }
    const qint64 days = date.toJulianDay() - unixEpochJulianDay;
    // The offset is subtracted: 12:00+02:00 has 120 offset minutes and gives 10:00 UTC. A negative
    // result moves into the previous day.
    const qint64 seconds = qint64(hour) * 3600 + minute * 60 + second - offsetMinutes * 60;
    return days * microsPerDay + seconds * microsPerSecond + fraction.toLongLong();
}

void CommitClock::seed(Micros last)
{
    const std::lock_guard lock(m_mutex);
    // Never moves the clock back, so seeding with an older time changes nothing.
    m_last = std::max(m_last, last);
}

Micros CommitClock::next()
{
    const std::lock_guard lock(m_mutex);
    // With a last value of 1000 and a wall clock at 990 this gives 1001. The lock covers both
    // reading and storing, so two threads cannot get the same time.
    m_last = std::max(nowMicros(), m_last + 1);
    return m_last;
}

}  // namespace corvane::localbackend
