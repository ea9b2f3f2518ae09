#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace corvane {

// One assistant client the user allowed into the account.
struct OAuthGrant {
    QString clientId;
    QString clientName;
    QString clientUri;
    QString logoUri;
    QStringList scopes;
    QString grantedAt;  // as the service wrote it

    // nullopt without a client identifier.
    [[nodiscard]] static std::optional<OAuthGrant> fromJson(const QJsonObject& json);

    friend bool operator==(const OAuthGrant&, const OAuthGrant&) = default;
};

}  // namespace corvane
