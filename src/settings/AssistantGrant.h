#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QUrl>

#include <optional>

namespace corvane {

struct OAuthGrant;

// One assistant the user connected to the account, as the connectors page shows it.
struct AssistantGrant {
    QString clientID;  // what a revoke names
    QString clientName;  // possibly empty
    std::optional<QDateTime> grantedAt;  // none when the service's time can't be read

    [[nodiscard]] static AssistantGrant from(const OAuthGrant& grant);
    // The client's name, or "Unnamed assistant".
    [[nodiscard]] QString title() const;
    // "Connected " and the time of the grant in local time, date abbreviated and time short, in the
    // locale; "Connected" alone when the time is unknown.
    [[nodiscard]] QString detail(const QLocale& locale = QLocale()) const;

    friend bool operator==(const AssistantGrant&, const AssistantGrant&) = default;
};

// The assistant-connector server: the public site with the path component "mcp", exactly one "/"
// before it whether or not the site's path ends in one.
[[nodiscard]] QUrl mcpServerUrl(const QUrl& site);

}  // namespace corvane
