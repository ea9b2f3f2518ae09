#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace corvane {

// One request link as the backend lists it; the slug is its identity.
struct SyncRequestLink {
    QString slug;
    std::optional<QString> message;  // the request's title
    bool active = false;
    std::optional<QString> kind;
    QString created_at;  // as the server sent it

    [[nodiscard]] const QString& id() const { return slug; }

    // "message" and "kind" may be absent or null; without any of the other three the row gives nothing.
    [[nodiscard]] static std::optional<SyncRequestLink> fromJson(const QJsonObject& object);

    friend bool operator==(const SyncRequestLink&, const SyncRequestLink&) = default;
};

}  // namespace corvane
