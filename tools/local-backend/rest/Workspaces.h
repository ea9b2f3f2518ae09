#pragma once

#include "data/Timestamp.h"

#include <QString>

#include <optional>

namespace corvane::localbackend {

class Database;

// Workspace membership, the basis of every row rule. Callers hold the database lock.
class Workspaces {
public:
    explicit Workspaces(Database& database) : m_database(database) {}

    // A new workspace with the user as its owner; part of the sign-up transaction.
    QString createPersonal(const QString& userId, Micros now);
    [[nodiscard]] bool isMember(const QString& userId, const QString& workspaceId) const;
    // The user's first workspace by membership date, the one the application syncs into.
    [[nodiscard]] std::optional<QString> personal(const QString& userId) const;

private:
    Database& m_database;
};

}  // namespace corvane::localbackend
