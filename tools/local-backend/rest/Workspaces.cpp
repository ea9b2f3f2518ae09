/*
 * Keeps workspaces and who belongs to them in two tables; both lookups go by the membership rows
 * alone, so a workspace without one is found for nobody.
 */
#include "rest/Workspaces.h"

#include "data/Crypto.h"
#include "data/Database.h"

namespace corvane::localbackend {

QString Workspaces::createPersonal(const QString& userId, Micros now)
{
    const QString workspaceId = crypto::newUuid();
    m_database.prepare(QStringLiteral("INSERT INTO workspaces (id, created_at) VALUES (?, ?)"))
        .bindAll({workspaceId, now})
        .run();
    // No transaction is opened here: outside the caller's, a failure of this insert would leave a
    // workspace without an owner.
    m_database
        .prepare(QStringLiteral(
            "INSERT INTO memberships (workspace_id, user_id, role, created_at) VALUES (?, ?, 'owner', ?)"))
        .bindAll({workspaceId, userId, now})
        .run();
    return workspaceId;
}

bool Workspaces::isMember(const QString& userId, const QString& workspaceId) const
{
    Statement query =
        m_database.prepare(QStringLiteral("SELECT 1 FROM memberships WHERE user_id = ? AND workspace_id = ?"));
    query.bindAll({userId, workspaceId});
    return query.step();
}

std::optional<QString> Workspaces::personal(const QString& userId) const
{
    // Memberships with an equal created_at go by workspace_id, so repeated calls give the same
    // answer.
    Statement query = m_database.prepare(QStringLiteral(
        "SELECT workspace_id FROM memberships WHERE user_id = ? ORDER BY created_at, workspace_id LIMIT 1"));
    query.bind(1, userId);
    if (!query.step())
        return std::nullopt;
    return query.text(0);
}

}  // namespace corvane::localbackend
