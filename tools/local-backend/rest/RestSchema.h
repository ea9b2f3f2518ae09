#pragma once

#include "data/Statement.h"

#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <vector>

namespace corvane::localbackend {

// The tables the REST API serves, with their columns: the allow-list of every name that may reach SQL.
enum class ColumnType { Text, Uuid, Boolean, Json, TextArray, Timestamp };

struct Column {
    QString name;
    ColumnType type;
    bool nullable;
    bool hasDefault;  // the database fills it when an insert leaves it out
};

struct Table {
    enum class Rule {
        Workspace,  // rows of the workspaces the caller is a member of
        OwnUser,    // the caller's own row, by "user_id"
    };

    QString name;
    std::vector<Column> columns;
    QStringList primaryKey;
    Rule rule;
    bool writable;     // memberships come from sign-up only
    bool stampsItems;  // "owner_id" and "synced_at" are the server's on every write

    [[nodiscard]] const Column* column(const QString& name) const;
};

[[nodiscard]] const Table* findTable(const QString& name);

// Conversions between the wire and the database. Both throw RestError (400) on a value the column's
// type does not take. UUIDs are stored in lower case, timestamps as microseconds, JSON as compact text.
[[nodiscard]] SqlValue valueFromJson(const Table& table, const Column& column, const QJsonValue& value);
[[nodiscard]] SqlValue valueFromText(const Column& column, const QString& text);

}  // namespace corvane::localbackend
