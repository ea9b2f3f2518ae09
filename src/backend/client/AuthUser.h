#pragma once

#include "foundation/JSONValue.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace corvane {

// The service's user record, as much of it as the application reads; the rest is kept in `json` so a
// stored session writes back what the service sent.
struct AuthUser {
    QString id;  // UUID as the service writes it
    QString email;
    JSONValue userMetadata;  // an object; {"full_name": …} among others
    JSONValue appMetadata;
    QJsonObject json;

    [[nodiscard]] QJsonObject toJson() const { return json; }
    // nullopt when the object has no "id".
    [[nodiscard]] static std::optional<AuthUser> fromJson(const QJsonObject& json);

    friend bool operator==(const AuthUser&, const AuthUser&) = default;
};

}  // namespace corvane
