/*
 * Reads string lists and optional keys out of parsed JSON and writes a JSON value back as compact
 * bytes. Writing runs through one recursive function that appends to a single buffer, so nested
 * arrays and objects land in place without joining separate pieces.
 */
#include "backend/SyncJson.h"

#include "foundation/Json.h"

#include <QJsonArray>

namespace corvane::syncjson {

std::optional<QStringList> strings(const QJsonValue& value)
{
    if (!value.isArray())
        return std::nullopt;
    QStringList list;
    // One element of another type refuses the whole list: ["a", 1] gives nothing, while [] gives
    // an empty list.
    for (const QJsonValue element : value.toArray()) {
        if (!element.isString())
            return std::nullopt;
        list.append(element.toString());
    }
    return list;
}

bool isAbsent(const QJsonObject& object, const QString& key)
{
    // A missing key reads as Undefined, which the other overload takes the same way as null.
    return isAbsent(object.value(key));
}

namespace {

void appendData(QByteArray& out, const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Null:
    // Undefined has no JSON form, so it is written as null to keep the output valid.
    case QJsonValue::Undefined: out += "null"; break;
    case QJsonValue::Bool: out += value.toBool() ? "true" : "false"; break;
    case QJsonValue::Double: json::appendNumber(out, value.toDouble()); break;
    case QJsonValue::String: json::appendString(out, value.toString()); break;
    case QJsonValue::Array: {
        const QJsonArray array = value.toArray();
        out += '[';
        for (qsizetype i = 0; i < array.size(); ++i) {
            if (i > 0)
                out += ',';
            appendData(out, array.at(i));
        }
        out += ']';
        break;
    }
    case QJsonValue::Object: {
        // A parsed QJsonObject holds its keys sorted and once each.
        const QJsonObject object = value.toObject();
        out += '{';
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            if (it != object.constBegin())
                out += ',';
            json::appendString(out, it.key());
            out += ':';
            appendData(out, it.value());
        }
        out += '}';
        break;
    }
    }
}

}  // namespace

QByteArray encodeData(const QJsonValue& value)
{
    QByteArray out;
    appendData(out, value);
    return out;
}

}  // namespace corvane::syncjson
