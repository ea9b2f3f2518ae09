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

}  // namespace corvane::syncjson
