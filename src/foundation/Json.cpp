/*
 * Writes JSON values as UTF-8 bytes, parses them back, and gives dates and UUIDs a single textual
 * form. encode passes one buffer down through appendValue, which recurses into arrays and objects
 * and appends to it in place. Unreadable input is reported in the return value, as nullopt, an
 * invalid QDateTime or an empty string.
 */
#include "foundation/Json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimeZone>
#include <QUuid>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace corvane::json {
namespace {

// A value stored as an integer is printed from its 64-bit form, because going through double would
// round large ones: 9007199254740993 would come out as 9007199254740992.
void appendJsonNumber(QByteArray& out, const QJsonValue& value)
{
    const QVariant variant = value.toVariant();
    if (variant.typeId() == QMetaType::LongLong || variant.typeId() == QMetaType::Int) {
        out += QByteArray::number(variant.toLongLong());
        return;
    }
    appendNumber(out, value.toDouble());
}

// depth is the level of the value's own brackets: entries are indented for depth + 1 and the
// closing bracket for depth. Empty containers skip the line break and stay "[]" or "{}" in both
// formats.
void appendValue(QByteArray& out, const QJsonValue& value, Format format, int depth)
{
    const bool pretty = format == Format::Pretty;
    const auto newline = [&](int level) {
        if (pretty) {
            out += '\n';
            out += QByteArray(level * 2, ' ');
        }
    };
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined: out += "null"; break;
    case QJsonValue::Bool: out += value.toBool() ? "true" : "false"; break;
    case QJsonValue::Double: appendJsonNumber(out, value); break;
    case QJsonValue::String: appendString(out, value.toString()); break;
    case QJsonValue::Array: {
        const QJsonArray array = value.toArray();
        out += '[';
        for (qsizetype i = 0; i < array.size(); ++i) {
            if (i > 0)
                out += ',';
            newline(depth + 1);
            appendValue(out, array.at(i), format, depth + 1);
        }
        if (!array.isEmpty())
            newline(depth);
        out += ']';
        break;
    }
    case QJsonValue::Object: {
        // QJsonObject keeps its keys sorted, so walking it in order gives sorted output.
        const QJsonObject object = value.toObject();
        out += '{';
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (it != object.begin())
                out += ',';
            newline(depth + 1);
            appendString(out, it.key());
            out += pretty ? " : " : ":";
            appendValue(out, it.value(), format, depth + 1);
        }
        if (!object.isEmpty())
            newline(depth);
        out += '}';
        break;
    }
    }
}

}  // namespace

void appendString(QByteArray& out, const QString& text)
{
    out += '"';
    const QByteArray utf8 = text.toUtf8();
    // Testing single bytes is enough, since every byte of a multi-byte UTF-8 character is 0x80 or
    // above. The cast matters where char is signed: without it those bytes would be negative and
    // count as control characters.
    const bool plain = std::none_of(utf8.begin(), utf8.end(), [](char c) {
        return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
    });
    if (plain) {
        out += utf8;
        out += '"';
        return;
    }
    for (const char c : utf8) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20)
                out += "\\u00" + QByteArray::number(static_cast<unsigned char>(c), 16).rightJustified(2, '0');
            else
                out += c;
        }
    }
    out += '"';
}

// Below 2^53 a whole double fits a qint64 exactly, so the cast loses nothing: 3.0 is written as 3.
// Larger or fractional values get the shortest digits that read back as the same double.
void appendNumber(QByteArray& out, double number)
{
    if (!std::isfinite(number)) {
        out += "null";  // JSON has no infinities
        return;
    }
    // Whole numbers are written without a fraction, as the other clients do.
    if (number == std::trunc(number) && std::fabs(number) < 9.007199254740992e15)
        out += QByteArray::number(static_cast<qint64>(number));
    else
        out += QByteArray::number(number, 'g', QLocale::FloatingPointShortest);
}

QByteArray encode(const QJsonValue& value, Format format)
{
    QByteArray out;
    appendValue(out, value, format, 0);
    return out;
}

std::optional<QJsonValue> decode(const QByteArray& text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    if (document.isArray())
        return QJsonValue(document.array());
    return QJsonValue(document.object());
}

QString formatDate(const QDateTime& date)
{
    if (!date.isValid())
        return {};
    return date.toUTC().toString(u"yyyy-MM-dd'T'HH:mm:ss'Z'"_s);
}

QDateTime parseDate(const QString& text)
{
    // Qt's ISO parser stops at milliseconds; the backend writes microseconds.
    static const QRegularExpression pattern(
        uR"(^(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2}):(\d{2})(?:[.,](\d+))?(Z|z|[+-]\d{2}(?::?\d{2})?)$)"_s);
    const QRegularExpressionMatch match = pattern.match(text.trimmed());
    if (!match.hasMatch())
        return {};
    // The pattern checks only the shape, so month 13 or hour 25 gets this far and is refused by
    // the validity test below. The fraction is cut to milliseconds, not rounded: "5" is padded to
    // 500 and "123987" becomes 123.
    const QDate day(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt(),
                     match.captured(7).isEmpty() ? 0 : match.captured(7).left(3).leftJustified(3, u'0').toInt());
    if (!day.isValid() || !time.isValid())
        return {};
    const QString zone = match.captured(8);
    int offsetSeconds = 0;
    // Without its sign and colon an offset is two or four digits, and missing minutes count as
    // zero. "+05:30" gives 5 * 3600 + 30 * 60 = 19800 seconds, "-08" gives -28800.
    if (zone.compare(u"Z"_s, Qt::CaseInsensitive) != 0) {
        QString digits = zone.mid(1);
        digits.remove(u':');
        const int hours = digits.left(2).toInt();
        const int minutes = digits.size() >= 4 ? digits.mid(2, 2).toInt() : 0;
        offsetSeconds = (hours * 3600 + minutes * 60) * (zone.startsWith(u'-') ? -1 : 1);
    }
    return QDateTime(day, time, QTimeZone(offsetSeconds)).toUTC();
}

QString newIdentifier()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString normalizeIdentifier(const QString& text)
{
    // QUuid also parses the form in braces, which is 38 characters long, so the length test lets
    // only the bare 36-character form through. The nil UUID is refused as well, because isNull is
    // true for it.
    const QUuid uuid = QUuid::fromString(text);
    if (uuid.isNull() || text.size() != 36)
        return {};
    return uuid.toString(QUuid::WithoutBraces).toUpper();
}

}  // namespace corvane::json
