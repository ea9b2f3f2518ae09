#pragma once

#include "settings/AssistantGrant.h"

#include <QList>
#include <QSet>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace corvane {

class BackendAuth;
class Clock;
class CorvaneButton;
class SettingRow;
class SettingsGroup;

// The assistant-connectors page: the connector server's address with a Copy button, how to add it to
// an assistant, and the assistants connected to the account, each with Disconnect. It is made afresh
// each time it is shown and loads the list on showing; a disconnect loads it again, keeping the old
// list on screen meanwhile. Only the answer of the load started last is used, so a slow earlier
// answer can't bring back an assistant that was disconnected since. Main thread only.
class MCPSettings final : public QWidget {
    Q_OBJECT

public:
    struct Services {
        BackendAuth& auth;
        Clock& clock;
        QUrl site;
        std::function<void(const QString&)> copyText;
    };

    static inline const QString loadFailed =
        QStringLiteral("Couldn't load the connected assistants. Check your connection.");
    static inline const QString revokeFailed = QStringLiteral("Couldn't disconnect. Try again.");
    static constexpr std::chrono::milliseconds copiedFor{1500};
    static constexpr int groupSpacing = 24;

    explicit MCPSettings(Services services, QWidget* parent = nullptr);

    // Asks for the list; the answer replaces it unless a later load started meanwhile.
    void load();
    void revoke(const AssistantGrant& grant);
    void copyServerUrl();
    // Takes a load's answer as if it had just arrived for the load started last.
    void apply(const QList<AssistantGrant>& grants);

    // None until the first answer; empty when nothing is connected or the load failed.
    [[nodiscard]] const std::optional<QList<AssistantGrant>>& grants() const { return m_grants; }
    [[nodiscard]] const std::optional<QString>& error() const { return m_error; }
    [[nodiscard]] bool copied() const { return m_copied; }
    [[nodiscard]] QString serverUrl() const;
    [[nodiscard]] bool isRevoking(const QString& clientID) const { return m_revoking.contains(clientID); }

    [[nodiscard]] SettingRow* serverRow() const { return m_serverRow; }
    [[nodiscard]] CorvaneButton* copyButton() const { return m_copyButton; }
    [[nodiscard]] SettingsGroup* connectedGroup() const { return m_connected; }
    // The rows of the "Connected" card in order, dividers left out.
    [[nodiscard]] QList<SettingRow*> connectedRows() const;
    [[nodiscard]] CorvaneButton* disconnectButton(const QString& clientID) const;

Q_SIGNALS:
    // A load's answer was applied, or dropped because a later load was started.
    void loadFinished(bool applied);
    void revokeFinished(bool succeeded);

protected:
    void showEvent(QShowEvent* event) override;

private:
    friend class MCPSettingsTasks;
    void finishLoad(quint64 generation, const std::optional<QList<AssistantGrant>>& grants);
    void finishRevoke(const QString& clientID, bool succeeded);
    void setCopied(bool copied);
    void rebuildRows();

    Services m_services;
    std::optional<QList<AssistantGrant>> m_grants;
    std::optional<QString> m_error;
    bool m_copied = false;
    quint64 m_loads = 0;
    // Revokes still running, and revoked assistants still listed until the reload's answer.
    QSet<QString> m_revoking;
    SettingRow* m_serverRow;
    CorvaneButton* m_copyButton;
    SettingsGroup* m_connected;
};

}  // namespace corvane
