#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace corvane {

// One row of reconcile's listing of table "items": which records the server holds, tombstones included.
struct SyncRemoteID {
    QString kind;
    QString id;
    bool deleted = false;

    // Nothing unless all three fields are there with their types.
    [[nodiscard]] static std::optional<SyncRemoteID> fromJson(const QJsonObject& object);
};

}  // namespace corvane
