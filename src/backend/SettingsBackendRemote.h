#pragma once

#include "backend/SettingsRemote.h"

namespace corvane {

class BackendClient;

// Settings sync's backend: table "user_settings" through the backend client, as the signed-in user.
// No user column is ever sent or filtered by: the service fills "user_id" and shows only the user's row.
class SettingsBackendRemote final : public SettingsRemote {
public:
    static inline const QString table = QStringLiteral("user_settings");
    static inline const QString columns = QStringLiteral("data,updated_at");
    static inline const QString conflictColumn = QStringLiteral("user_id");

    explicit SettingsBackendRemote(BackendClient& client) : m_client(client) {}

    [[nodiscard]] QCoro::Task<Result<QJsonArray>> fetchRow() override;
    [[nodiscard]] QCoro::Task<Result<QJsonArray>> upsertRow(QJsonObject row) override;

private:
    BackendClient& m_client;
};

}  // namespace corvane
