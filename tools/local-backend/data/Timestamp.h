#pragma once

#include <QByteArray>
#include <QString>

#include <mutex>
#include <optional>

namespace corvane::localbackend {

// Times are kept as microseconds since the Unix epoch, in UTC, the resolution of the service's timestamps.
using Micros = qint64;

[[nodiscard]] Micros nowMicros();
[[nodiscard]] qint64 nowSeconds();

// RFC 3339 with six fractional digits and "Z": fixed width, so the text sorts like the time.
[[nodiscard]] QString formatTimestamp(Micros time);
// The same text appended as UTF-8, for the rows of a select, which write one per row and column.
void appendTimestamp(QByteArray& out, Micros time);

// Accepts RFC 3339 and the database's own text forms: "T" or a space between date and time, optional
// seconds and fraction, "Z" or an offset. A "+" that a careless client left unencoded in a query string
// arrives as a space and is read as "+". A time without offset is UTC.
[[nodiscard]] std::optional<Micros> parseTimestamp(const QString& text);

// Hands out strictly increasing times for rows written in commit order: wall time when it moved on,
// otherwise one microsecond past the last value (clock steps back, or two writes in one microsecond).
class CommitClock {
public:
    void seed(Micros last);
    [[nodiscard]] Micros next();

private:
    std::mutex m_mutex;
    Micros m_last = 0;
};

}  // namespace corvane::localbackend
