#pragma once

#include "foundation/Result.h"

#include <QCoroTask>
#include <QJsonArray>
#include <QJsonObject>

namespace corvane {

// The backend as settings sync reaches it: the one "user_settings" row of the signed-in user.
// SettingsBackendRemote serves it over the backend client; tests give settings sync a fake whose
// replies they time themselves.
class SettingsRemote {
public:
    virtual ~SettingsRemote() = default;

    // The user's row, columns "data" and "updated_at", at most one; the service's row rules pick the user.
    [[nodiscard]] virtual QCoro::Task<Result<QJsonArray>> fetchRow() = 0;
    // Writes the row over the user's existing one and returns the stored row.
    [[nodiscard]] virtual QCoro::Task<Result<QJsonArray>> upsertRow(QJsonObject row) = 0;
};

}  // namespace corvane
