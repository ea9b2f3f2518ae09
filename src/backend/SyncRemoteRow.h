#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>

namespace corvane {

// One row of table "items" as pull and the reconcile download read it.
struct SyncRemoteRow {
    QString kind;
    QString id;
    QJsonValue data;  // as parsed: a pulled row's data is encoded once, for its store
    QStringList files;
    std::optional<QStringList> r2_files;  // absent or null: none
    bool deleted = false;
    QString synced_at;  // as the server wrote it; only ever compared by the server

    // Null or absent "files" reads as no files, so one odd row cannot stall a pull; any other
    // missing or mistyped field gives nothing.
    [[nodiscard]] static std::optional<SyncRemoteRow> fromJson(const QJsonObject& object);

    friend bool operator==(const SyncRemoteRow&, const SyncRemoteRow&) = default;
};

}  // namespace corvane
