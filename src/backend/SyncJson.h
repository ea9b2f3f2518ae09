#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>

#include <optional>

// Decoding helpers shared by the engine's state file and the rows it reads from the backend, so both
// read optional keys and string lists the same way the other clients do.
namespace corvane::syncjson {

// An array of strings; nothing for any other value or an array holding something else.
[[nodiscard]] std::optional<QStringList> strings(const QJsonValue& value);

// Absent or null: an optional key with no value.
[[nodiscard]] bool isAbsent(const QJsonObject& object, const QString& key);
[[nodiscard]] inline bool isAbsent(const QJsonValue& value)
{
    return value.isUndefined() || value.isNull();
}

// The compact bytes a store is given for a pulled object or array, straight from the parsed page:
// keys sorted, and every number written as the double it is read as elsewhere (so an integer past
// 2^53 comes out as json::encode writes that double).
[[nodiscard]] QByteArray encodeData(const QJsonValue& value);

}  // namespace corvane::syncjson
