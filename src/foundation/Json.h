#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace corvane::json {

enum class Format {
    Pretty,   // local files: two-space indent and " : ", as the other clients of the account write them
    Compact,  // what goes to the backend
};

// Keys are always sorted, so the same record always gives the same bytes.
[[nodiscard]] QByteArray encode(const QJsonValue& value, Format format);

// Pieces of encode() for writers of one known shape, giving the bytes encode() would: a string with its
// quotes and escapes, and a number (whole ones without a fraction, non-finite ones as null).
void appendString(QByteArray& out, const QString& text);
void appendNumber(QByteArray& out, double number);

// Parses an object or array; nullopt when the text is not JSON.
[[nodiscard]] std::optional<QJsonValue> decode(const QByteArray& text);

// Dates travel as ISO-8601 in UTC with whole seconds and "Z".
[[nodiscard]] QString formatDate(const QDateTime& date);
// Accepts whole or fractional seconds, "Z" or a numeric offset; invalid QDateTime otherwise.
[[nodiscard]] QDateTime parseDate(const QString& text);

// Identifiers are upper-case UUID strings on every client of the account.
[[nodiscard]] QString newIdentifier();
// The upper-case form of a UUID string, or an empty string when it is not a UUID.
[[nodiscard]] QString normalizeIdentifier(const QString& text);

}  // namespace corvane::json
