#include "rest/TableAccess.h"

#include "data/Database.h"
#include "data/Timestamp.h"
#include "rest/RestError.h"

#include <QSet>

namespace corvane::localbackend {

namespace {

RestError rowRuleViolation(const Table& table, const Caller& caller)
{
    return RestError(caller.isUser() ? 403 : 401, QStringLiteral("42501"),
                     QStringLiteral("new row violates row-level security policy for table \"%1\"").arg(table.name));
}

QString describeValue(const SqlValue& value)
{
    if (const auto* text = std::get_if<QString>(&value))
        return *text;
    if (const auto* integer = std::get_if<qint64>(&value))
        return QString::number(*integer);
    return QStringLiteral("null");
}

}  // namespace

Preferences Preferences::parse(const httplib::Request& request)
{
    Preferences preferences;
    const size_t headers = request.get_header_value_count("Prefer");
    for (size_t i = 0; i < headers; ++i) {
        for (const QString& raw : http::fromStd(request.get_header_value("Prefer", i)).split(u',')) {
            const QString preference = raw.trimmed();
            bool honoured = true;
            if (preference == QLatin1String("return=representation"))
                preferences.returning = Return::Representation;
            else if (preference == QLatin1String("return=minimal"))
                preferences.returning = Return::Minimal;
            else if (preference == QLatin1String("return=headers-only"))
                preferences.returning = Return::HeadersOnly;
            else if (preference == QLatin1String("resolution=merge-duplicates"))
                preferences.resolution = Resolution::MergeDuplicates;
            else if (preference == QLatin1String("resolution=ignore-duplicates"))
                preferences.resolution = Resolution::IgnoreDuplicates;
            else if (preference.startsWith(QLatin1String("count=")))
                preferences.count = true;  // exact, planned and estimated are all exact here
            else if (preference == QLatin1String("missing=default"))
                preferences.missingDefault = true;
            else
                honoured = false;
            if (honoured && !preferences.applied.contains(preference))
                preferences.applied.append(preference);
        }
    }
    return preferences;
}

TableAccess::TableAccess(Database& database, CommitClock& clock, const Table& table, const Caller& caller)
    : m_database(database), m_clock(clock), m_table(table), m_caller(caller)
{
}

SqlPart TableAccess::visibility() const
{
    if (!m_caller.isUser())
        return SqlPart{QStringLiteral("0"), {}};
    switch (m_table.rule) {
    case Table::Rule::Workspace:
        return SqlPart{QStringLiteral("\"workspace_id\" IN (SELECT workspace_id FROM memberships WHERE user_id = ?)"),
                       {m_caller.userId}};
    case Table::Rule::OwnUser:
        return SqlPart{QStringLiteral("\"user_id\" = ?"), {m_caller.userId}};
    }
    return SqlPart{QStringLiteral("0"), {}};
}

bool TableAccess::isVisible(qint64 rowId) const
{
    const SqlPart rule = visibility();
    Statement query = m_database.prepare(
        QStringLiteral("SELECT 1 FROM %1 WHERE rowid = ? AND %2").arg(quotedName(m_table.name), rule.sql));
    query.bind(1, rowId);
    for (size_t i = 0; i < rule.values.size(); ++i)
        query.bind(int(i + 2), rule.values[i]);
    return query.step();
}

QString TableAccess::selectList(const RestQuery& query) const
{
    QStringList columns;
    for (const SelectItem& item : query.select)
        columns.append(quotedName(item.column->name));
    return columns.isEmpty() ? QStringLiteral("1") : columns.join(QStringLiteral(", "));
}

QJsonObject TableAccess::rowJson(const Statement& statement, const RestQuery& query) const
{
    QJsonObject row;
    for (size_t i = 0; i < query.select.size(); ++i)
        row.insert(query.select[i].key, valueToJson(*query.select[i].column, statement.value(int(i))));
    return row;
}

QJsonArray TableAccess::select(const RestQuery& query) const
{
    const SqlPart rule = visibility();
    const SqlPart filter = query.where();
    QString sql = QStringLiteral("SELECT %1 FROM %2 WHERE %3 AND %4%5")
                      .arg(selectList(query), quotedName(m_table.name), rule.sql, filter.sql, query.orderBy());
    std::vector<SqlValue> values = rule.values;
    values.insert(values.end(), filter.values.begin(), filter.values.end());
    if (query.limit || query.offset > 0) {
        sql += QStringLiteral(" LIMIT ? OFFSET ?");
        values.emplace_back(query.limit.value_or(-1));
        values.emplace_back(query.offset);
    }
    Statement statement = m_database.prepare(sql);
    statement.bindAll(values);
    QJsonArray rows;
    while (statement.step())
        rows.append(rowJson(statement, query));
    return rows;
}

qint64 TableAccess::count(const RestQuery& query) const
{
    const SqlPart rule = visibility();
    const SqlPart filter = query.where();
    Statement statement = m_database.prepare(
        QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2 AND %3").arg(quotedName(m_table.name), rule.sql, filter.sql));
    std::vector<SqlValue> values = rule.values;
    values.insert(values.end(), filter.values.begin(), filter.values.end());
    statement.bindAll(values);
    return statement.step() ? statement.integer(0) : 0;
}

std::vector<qint64> TableAccess::matching(const RestQuery& query) const
{
    const SqlPart rule = visibility();
    const SqlPart filter = query.where();
    Statement statement = m_database.prepare(QStringLiteral("SELECT rowid FROM %1 WHERE %2 AND %3%4")
                                                 .arg(quotedName(m_table.name), rule.sql, filter.sql, query.orderBy()));
    std::vector<SqlValue> values = rule.values;
    values.insert(values.end(), filter.values.begin(), filter.values.end());
    statement.bindAll(values);
    std::vector<qint64> rowIds;
    while (statement.step())
        rowIds.push_back(statement.integer(0));
    return rowIds;
}

QJsonArray TableAccess::rows(const std::vector<qint64>& rowIds, const RestQuery& query) const
{
    Statement statement = m_database.prepare(
        QStringLiteral("SELECT %1 FROM %2 WHERE rowid = ?").arg(selectList(query), quotedName(m_table.name)));
    QJsonArray rows;
    for (const qint64 rowId : rowIds) {
        statement.reset();
        statement.bind(1, rowId);
        if (statement.step())
            rows.append(rowJson(statement, query));
    }
    return rows;
}

void TableAccess::applyServerValues(Values& values, bool inserting) const
{
    if (m_table.stampsItems) {
        // Both belong to the server on every write; what a client sends for them is overwritten.
        values[QStringLiteral("owner_id")] = m_caller.userId;
        if (!m_statementTime)
            m_statementTime = m_clock.next();
        values[QStringLiteral("synced_at")] = *m_statementTime;
    }
    if (m_table.rule == Table::Rule::OwnUser && inserting && !values.count(QStringLiteral("user_id")))
        values[QStringLiteral("user_id")] = m_caller.userId;
    if (!inserting)
        return;
    for (const Column& column : m_table.columns) {
        if (column.type == ColumnType::Timestamp && column.hasDefault && !values.count(column.name))
            values[column.name] = nowMicros();
    }
}

void TableAccess::checkNewRow(const Values& values) const
{
    if (!m_caller.isUser())
        throw rowRuleViolation(m_table, m_caller);
    const auto value = [&](const QString& name) -> QString {
        const auto found = values.find(name);
        if (found == values.end())
            return {};
        const auto* text = std::get_if<QString>(&found->second);
        return text ? *text : QString();
    };
    switch (m_table.rule) {
    case Table::Rule::Workspace: {
        const QString workspace = value(QStringLiteral("workspace_id"));
        if (workspace.isEmpty())
            return;  // the NOT NULL constraint answers this one
        Statement member = m_database.prepare(
            QStringLiteral("SELECT 1 FROM memberships WHERE user_id = ? AND workspace_id = ?"));
        member.bindAll({m_caller.userId, workspace});
        if (!member.step())
            throw rowRuleViolation(m_table, m_caller);
        return;
    }
    case Table::Rule::OwnUser:
        if (value(QStringLiteral("user_id")) != m_caller.userId)
            throw rowRuleViolation(m_table, m_caller);
        return;
    }
}

std::optional<qint64> TableAccess::conflictingRow(const QStringList& key, const Values& values) const
{
    QStringList conditions;
    std::vector<SqlValue> bound;
    for (const QString& column : key) {
        const auto found = values.find(column);
        if (found == values.end() || std::holds_alternative<std::monostate>(found->second))
            return std::nullopt;  // NULL never conflicts
        conditions.append(quotedName(column) + QStringLiteral(" = ?"));
        bound.push_back(found->second);
    }
    Statement query = m_database.prepare(QStringLiteral("SELECT rowid FROM %1 WHERE %2")
                                             .arg(quotedName(m_table.name), conditions.join(QStringLiteral(" AND "))));
    query.bindAll(bound);
    if (!query.step())
        return std::nullopt;
    return query.integer(0);
}

void TableAccess::rethrow(const DatabaseError& error, const Values& values) const
{
    if (error.isUniqueViolation()) {
        QStringList names;
        QStringList keyValues;
        for (const QString& column : m_table.primaryKey) {
            names.append(column);
            const auto found = values.find(column);
            keyValues.append(found == values.end() ? QStringLiteral("null") : describeValue(found->second));
        }
        throw RestError(409, QStringLiteral("23505"),
                        QStringLiteral("duplicate key value violates unique constraint \"%1_pkey\"").arg(m_table.name),
                        QStringLiteral("Key (%1)=(%2) already exists.")
                            .arg(names.join(QStringLiteral(", ")), keyValues.join(QStringLiteral(", "))));
    }
    if (error.isNotNullViolation()) {
        QString column = QString::fromUtf8(error.what()).section(u'.', -1);
        throw RestError(400, QStringLiteral("23502"),
                        QStringLiteral("null value in column \"%1\" of relation \"%2\" violates not-null constraint")
                            .arg(column, m_table.name));
    }
    throw error;
}

qint64 TableAccess::insertRow(const Values& values)
{
    QStringList names;
    QStringList marks;
    std::vector<SqlValue> bound;
    for (const auto& [name, value] : values) {
        names.append(quotedName(name));
        marks.append(QStringLiteral("?"));
        bound.push_back(value);
    }
    try {
        m_database
            .prepare(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                         .arg(quotedName(m_table.name), names.join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))))
            .bindAll(bound)
            .run();
    } catch (const DatabaseError& error) {
        rethrow(error, values);
    }
    return m_database.lastInsertRowId();
}

void TableAccess::updateRow(qint64 rowId, const Values& values)
{
    if (values.empty())
        return;
    QStringList assignments;
    std::vector<SqlValue> bound;
    for (const auto& [name, value] : values) {
        assignments.append(quotedName(name) + QStringLiteral(" = ?"));
        bound.push_back(value);
    }
    bound.emplace_back(rowId);
    try {
        m_database
            .prepare(QStringLiteral("UPDATE %1 SET %2 WHERE rowid = ?")
                         .arg(quotedName(m_table.name), assignments.join(QStringLiteral(", "))))
            .bindAll(bound)
            .run();
    } catch (const DatabaseError& error) {
        rethrow(error, values);
    }
}

TableAccess::Written TableAccess::insert(const QJsonArray& rows, const RestQuery& query,
                                         const Preferences& preferences)
{
    if (!m_caller.isUser())
        throw rowRuleViolation(m_table, m_caller);
    // The columns: those named by "columns", else every key of every row.
    QStringList columns;
    if (query.columns) {
        columns = *query.columns;
    } else {
        for (const QJsonValue row : rows) {
            for (const QString& key : row.toObject().keys()) {
                if (!m_table.column(key))
                    throw RestError(400, QStringLiteral("PGRST204"),
                                    QStringLiteral("Could not find the '%1' column of '%2' in the schema cache")
                                        .arg(key.left(100), m_table.name));
                if (!columns.contains(key))
                    columns.append(key);
            }
        }
    }
    const bool upsert = preferences.resolution != Preferences::Resolution::None;
    QStringList conflictKey = query.onConflict.isEmpty() ? m_table.primaryKey : query.onConflict;
    if (upsert && QSet<QString>(conflictKey.begin(), conflictKey.end())
                      != QSet<QString>(m_table.primaryKey.begin(), m_table.primaryKey.end()))
        throw RestError(400, QStringLiteral("42P10"),
                        QStringLiteral("there is no unique or exclusion constraint matching the ON CONFLICT specification"));

    Written written;
    for (const QJsonValue rowValue : rows) {
        const QJsonObject row = rowValue.toObject();
        Values values;
        for (const QString& name : columns) {
            const Column& column = *m_table.column(name);
            if (row.contains(name))
                values[name] = valueFromJson(m_table, column, row.value(name));
            else if (!preferences.missingDefault && !column.hasDefault)
                values[name] = valueFromJson(m_table, column, QJsonValue::Null);
        }
        applyServerValues(values, true);
        checkNewRow(values);
        const auto existing = upsert ? conflictingRow(conflictKey, values) : std::nullopt;
        if (!existing) {
            written.rowIds.push_back(insertRow(values));
            written.inserted = true;
            continue;
        }
        // The row already there must be one the caller may change.
        if (!isVisible(*existing))
            throw rowRuleViolation(m_table, m_caller);
        if (preferences.resolution == Preferences::Resolution::IgnoreDuplicates)
            continue;
        Values changes;
        for (const auto& [name, value] : values) {
            const bool stamped =
                m_table.stampsItems && (name == QLatin1String("owner_id") || name == QLatin1String("synced_at"));
            if (!conflictKey.contains(name) && (columns.contains(name) || stamped))
                changes[name] = value;
        }
        updateRow(*existing, changes);
        written.rowIds.push_back(*existing);
    }
    return written;
}

TableAccess::Written TableAccess::update(const QJsonObject& changes, const RestQuery& query)
{
    Values values;
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        const Column* column = m_table.column(it.key());
        if (!column)
            throw RestError(400, QStringLiteral("PGRST204"),
                            QStringLiteral("Could not find the '%1' column of '%2' in the schema cache")
                                .arg(it.key().left(100), m_table.name));
        values[column->name] = valueFromJson(m_table, *column, it.value());
    }
    // A row moved onto someone else's key must meet the row rule before the write, whose clash with
    // that other row would otherwise name it.
    const QString ruleColumn =
        m_table.rule == Table::Rule::Workspace ? QStringLiteral("workspace_id") : QStringLiteral("user_id");
    if (values.count(ruleColumn))
        checkNewRow(values);
    Written written;
    for (const qint64 rowId : matching(query)) {
        Values rowValues = values;
        applyServerValues(rowValues, false);
        updateRow(rowId, rowValues);
        if (!isVisible(rowId))
            throw rowRuleViolation(m_table, m_caller);  // moved to a workspace the caller is not in
        written.rowIds.push_back(rowId);
    }
    return written;
}

void TableAccess::remove(const std::vector<qint64>& rowIds)
{
    Statement statement =
        m_database.prepare(QStringLiteral("DELETE FROM %1 WHERE rowid = ?").arg(quotedName(m_table.name)));
    for (const qint64 rowId : rowIds) {
        statement.reset();
        statement.bind(1, rowId);
        statement.run();
    }
}

}  // namespace corvane::localbackend
