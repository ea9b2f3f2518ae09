/*
 * Builds settings sync's read and write as single table requests that select the same columns.
 */
#include "backend/SettingsBackendRemote.h"

#include "backend/client/BackendClient.h"

namespace corvane {

QCoro::Task<Result<QJsonArray>> SettingsBackendRemote::fetchRow()
{
    return m_client.from(table).select(columns).limit(1).get();
}

QCoro::Task<Result<QJsonArray>> SettingsBackendRemote::upsertRow(QJsonObject row)
{
    // Conflicts are matched on user_id, so a repeated push overwrites the user's row instead of
    // adding another.
    return m_client.from(table).select(columns).upsert(QJsonArray{row}, conflictColumn, true);
}

}  // namespace corvane
