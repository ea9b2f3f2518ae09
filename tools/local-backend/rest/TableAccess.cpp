/*
 * Carries out reads and writes on one table for one caller, with SQLite underneath and
 * PostgreSQL's error codes on top. Reads join the caller's row rule to the request's filter and
 * write each row as JSON text straight from the statement. Writes turn the body into column
 * values, add the server's own, check the row rule where it applies and then insert or update,
 * reporting row ids that rows() can read back. All rows stamped through one object share a single
 * time, held in m_statementTime. A batch can throw after some rows are written, and only a
 * transaction outside these methods undoes those.
 */
#include "rest/TableAccess.h"

#include "data/Database.h"
#include "data/Timestamp.h"
#include "rest/RestError.h"

#include "foundation/ItemVersions.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <algorithm>

namespace corvane::localbackend {

namespace {

// 401 tells a caller who is not signed in to do so; 403 tells a signed-in user that the row is out
// of reach. Both carry 42501, PostgreSQL's code for insufficient privilege.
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

// Collects the wishes of all Prefer headers into one set. When two contradict each other the later
// one wins: "return=minimal, return=representation" ends as Representation. Unknown ones are
// ignored without an error and left out of the applied list.
Preferences Preferences::parse(const httplib::Request& request)
{
    Preferences preferences;
    // The header may be repeated, and each copy may hold several wishes split by commas, so both
    // levels have to be walked.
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

// Gives a condition together with the values for its placeholders, to be put into a WHERE clause.
// For a caller who is not a user it is the constant 0, which is false for every row, so reads come
// back empty instead of failing.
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
    // A rule the switch does not know hides all rows rather than showing them.
    return SqlPart{QStringLiteral("0"), {}};
}

bool TableAccess::isVisible(qint64 rowId) const
{
    const SqlPart rule = visibility();
    Statement query = m_database.prepare(
        QStringLiteral("SELECT 1 FROM %1 WHERE rowid = ? AND %2").arg(quotedName(m_table.name), rule.sql));
    query.bind(1, rowId);
    // The row id holds placeholder 1, so the rule's values start at 2: index 0 is bound at 2,
    // index 1 at 3.
    for (size_t i = 0; i < rule.values.size(); ++i)
        query.bind(int(i + 2), rule.values[i]);
    return query.step();
}

// Result column n is always query.select[n], repeated keys included; rowText depends on this match
// when it reads by index.
QString TableAccess::selectList(const RestQuery& query) const
{
    QStringList columns;
    for (const SelectItem& item : query.select)
        columns.append(quotedName(item.column->name));
    // With nothing selected a constant still yields one result per matching row, and rowText then
    // writes each as {}.
    return columns.isEmpty() ? QStringLiteral("1") : columns.join(QStringLiteral(", "));
}

namespace {

// JSON's escaping of a string, as QJsonDocument writes it.
void appendJsonString(QByteArray& out, const char* text, qsizetype length)
{
    static constexpr char hex[] = "0123456789abcdef";
    out.append('"');
    for (qsizetype i = 0; i < length; ++i) {
        // The cast matters where char is signed: bytes of 0x80 and above would be negative there
        // and be taken for control characters below.
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '"':
            out.append("\\\"", 2);
            break;
        case '\\':
            out.append("\\\\", 2);
            break;
        case '\b':
            out.append("\\b", 2);
            break;
        case '\f':
            out.append("\\f", 2);
            break;
        case '\n':
            out.append("\\n", 2);
            break;
        case '\r':
            out.append("\\r", 2);
            break;
        case '\t':
            out.append("\\t", 2);
            break;
        default:
            if (c < 0x20) {
                const char escaped[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xf]};
                out.append(escaped, 6);
            } else {
                // Bytes of 0x80 and above pass unchanged, which keeps multi-byte UTF-8 characters
                // whole.
                out.append(char(c));
            }
        }
    }
    out.append('"');
}

// The select's keys in the order a QJsonObject keeps them (sorted, the last of equal keys winning), as
// indexes into the select list.
std::vector<size_t> keyOrder(const RestQuery& query)
{
    std::vector<size_t> order(query.select.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // The sort has to be stable: equal keys stay in select order, so the last of a run is the one
    // named last. For the keys b, a, b the order is 1, 0, 2; the loop below drops 0 because the
    // same key follows, leaving 1, 2.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return query.select[a].key < query.select[b].key; });
    std::vector<size_t> kept;
    for (size_t i = 0; i < order.size(); ++i) {
        if (i + 1 < order.size() && query.select[order[i]].key == query.select[order[i + 1]].key)
            continue;
        kept.push_back(order[i]);
    }
    return kept;
}

// The keys of keyOrder as each row writes them, made once per select rather than once per row.
std::vector<QByteArray> keyTexts(const RestQuery& query, const std::vector<size_t>& keyOrder)
{
    // Entry k belongs to entry k of keyOrder, and rowText walks both with one index. Each text
    // already holds the quotes and the colon, as in "id":.
    std::vector<QByteArray> texts;
    texts.reserve(keyOrder.size());
    for (const size_t i : keyOrder) {
        const QByteArray key = query.select[i].key.toUtf8();
        QByteArray text;
        appendJsonString(text, key.constData(), key.size());
        text.append(':');
        texts.push_back(std::move(text));
    }
    return texts;
}

}  // namespace

// Written from the statement's own bytes: the JSON columns hold the compact text they were stored as (every
// write encodes them so), and parsing a page of them only to encode them again cost more than the query.
QByteArray TableAccess::rowText(const Statement& statement, const RestQuery& query,
                                const std::vector<size_t>& keyOrder, const std::vector<QByteArray>& keyTexts) const
{
    QByteArray out;
    out.append('{');
    for (size_t k = 0; k < keyOrder.size(); ++k) {
        // k counts the keys as written, i is the place in the select list and so the result
        // column; the two differ as soon as sorting moves a key.
        const size_t i = keyOrder[k];
        const SelectItem& item = query.select[i];
        if (k > 0)
            out.append(',');
        out.append(keyTexts[k]);
        const int column = int(i);
        // SQLite types each value rather than the column, so the stored type is checked before
        // reading. A value that does not fit its column's type is written as null at the end of
        // the loop.
        const int type = statement.storageType(column);
        if (type == Statement::Null) {
            out.append("null", 4);
            continue;
        }
        switch (item.column->type) {
        case ColumnType::Text:
        case ColumnType::Uuid:
            if (type == Statement::Text) {
                const QByteArrayView text = statement.utf8(column);
                appendJsonString(out, text.data(), text.size());
                continue;
            }
            break;
        case ColumnType::Boolean:
            if (type == Statement::Integer) {
                if (statement.integer(column) != 0)
                    out.append("true", 4);
                else
                    out.append("false", 5);
                continue;
            }
            break;
        case ColumnType::Json:
        case ColumnType::TextArray:
            if (type == Statement::Text) {
                // Appended without quoting, since the text is already JSON; escaping it would turn
                // an object into a string.
                out.append(statement.utf8(column));
                continue;
            }
            break;
        case ColumnType::Timestamp:
            if (type == Statement::Integer) {
                out.append('"');
                appendTimestamp(out, statement.integer(column));
                out.append('"');
                continue;
            }
            break;
        }
        // Only the cases that broke out arrive here; those that wrote a value have already
        // continued with the next key.
        out.append("null", 4);
    }
    out.append('}');
    return out;
}

// Placeholders are numbered by their place in the SQL, so the values must be gathered in the same
// order: rule, filter, limit, offset. Moving a part of the text means moving its values too.
std::vector<QByteArray> TableAccess::select(const RestQuery& query) const
{
    const SqlPart rule = visibility();
    const SqlPart filter = query.where();
    QString sql = QStringLiteral("SELECT %1 FROM %2 WHERE %3 AND %4%5")
                      .arg(selectList(query), quotedName(m_table.name), rule.sql, filter.sql, query.orderBy());
    std::vector<SqlValue> values = rule.values;
    values.insert(values.end(), filter.values.begin(), filter.values.end());
    // SQLite accepts OFFSET only after a LIMIT, and a negative limit means no limit. An offset of
    // 20 alone therefore binds -1 and 20.
    if (query.limit || query.offset > 0) {
        sql += QStringLiteral(" LIMIT ? OFFSET ?");
        values.emplace_back(query.limit.value_or(-1));
        values.emplace_back(query.offset);
    }
    Statement statement = m_database.prepare(sql);
    statement.bindAll(values);
    const std::vector<size_t> order = keyOrder(query);
    const std::vector<QByteArray> keys = keyTexts(query, order);
    std::vector<QByteArray> rows;
    while (statement.step())
        rows.push_back(rowText(statement, query, order, keys));
    return rows;
}

// Counts all the rows the caller could page through: the rule and the filter apply, the query's
// limit and offset do not.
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

// Reads all row ids before returning, so that a caller can change the rows without a statement
// still stepping over the same table.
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

// Returns rows in the order of the ids given and skips ids that no longer exist. It does not apply
// the row rule, so the ids must come from a method that has done so, such as insert, update or
// matching.
std::vector<QByteArray> TableAccess::rows(const std::vector<qint64>& rowIds, const RestQuery& query) const
{
    Statement statement = m_database.prepare(
        QStringLiteral("SELECT %1 FROM %2 WHERE rowid = ?").arg(selectList(query), quotedName(m_table.name)));
    const std::vector<size_t> order = keyOrder(query);
    const std::vector<QByteArray> keys = keyTexts(query, order);
    std::vector<QByteArray> rows;
    for (const qint64 rowId : rowIds) {
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
        // reset comes before the bind.
        statement.reset();
        statement.bind(1, rowId);
        if (statement.step())
            rows.push_back(rowText(statement, query, order, keys));
    }
    return rows;
}

// Changes the values in place. It has to run before checkNewRow on an insert, because the user_id
// filled in here is what that check then compares.
void TableAccess::applyServerValues(Values& values, bool inserting) const
{
    if (m_table.stampsItems) {
        // Both belong to the server on every write; what a client sends for them is overwritten.
        values[QStringLiteral("owner_id")] = m_caller.userId;
        // The clock is asked once and the answer kept, so all rows written through this object
        // carry the same "synced_at".
        if (!m_statementTime)
            m_statementTime = m_clock.next();
        values[QStringLiteral("synced_at")] = *m_statementTime;
    }
    // Only a missing user_id is filled in. One that the client sent is left as it is, and
    // checkNewRow refuses it when it names someone else.
    if (m_table.rule == Table::Rule::OwnUser && inserting && !values.count(QStringLiteral("user_id")))
        values[QStringLiteral("user_id")] = m_caller.userId;
    // An update stops here, since filling in creation times again would overwrite the stored ones.
    if (!inserting)
        return;
    for (const Column& column : m_table.columns) {
        if (column.type == ColumnType::Timestamp && column.hasDefault && !values.count(column.name))
            values[column.name] = nowMicros();
    }
}

// Judges the values about to be written, not a stored row. insert calls it for each row, update
// only when the column that decides ownership is among the changes.
void TableAccess::checkNewRow(const Values& values) const
{
    if (!m_caller.isUser())
        throw rowRuleViolation(m_table, m_caller);
    // A missing column, a NULL and a value that is not text all come out as the empty string, so
    // the rules below need a single test.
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
        // A null user_id reads as empty and therefore fails here too, before the database sees it.
        if (value(QStringLiteral("user_id")) != m_caller.userId)
            throw rowRuleViolation(m_table, m_caller);
        return;
    }
}

// Finds the stored row that has the same value in every key column. No row rule is applied, so the
// result may belong to someone else and insert must test isVisible before touching it.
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

// Never returns: the two constraint failures become client errors and anything else is thrown on
// as it came. The values are needed because the duplicate message quotes the key that was tried.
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
        // SQLite ends this message with table and column, as in "NOT NULL constraint failed:
        // items.kind"; the part after the last dot is "kind".
        QString column = QString::fromUtf8(error.what()).section(u'.', -1);
        throw RestError(400, QStringLiteral("23502"),
                        QStringLiteral("null value in column \"%1\" of relation \"%2\" violates not-null constraint")
                            .arg(column, m_table.name));
    }
    throw error;
}

// Columns missing from the values are not named in the statement at all, which is what lets the
// database apply its defaults.
qint64 TableAccess::insertRow(const Values& values)
{
    QStringList names;
    QStringList marks;
    std::vector<SqlValue> bound;
    // Name, mark and value are appended in the same pass, so the nth placeholder always belongs to
    // the nth column.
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
    // The id belongs to the connection's latest insert, so it must be read before anything else is
    // inserted.
    return m_database.lastInsertRowId();
}

// Lets ItemVersions::merge combine the stored data with the data about to replace it, editing the
// changes in place. It must run before updateRow, or it would read back the new data as the stored
// one.
void TableAccess::mergeVersions(qint64 rowId, Values& changes) const
{
    const auto data = changes.find(QStringLiteral("data"));
    const auto deleted = changes.find(QStringLiteral("deleted"));
    // Nothing is merged when the write carries no data text, or when it sets "deleted" to anything
    // but 0.
    if (data == changes.end() || !std::holds_alternative<QString>(data->second)
        || (deleted != changes.end() && deleted->second != SqlValue(qint64(0))))
        return;
    Statement stored = m_database.prepare(
        QStringLiteral("SELECT kind, id, data, deleted FROM %1 WHERE rowid = ?").arg(quotedName(m_table.name)));
    stored.bind(1, rowId);
    // Merging applies only to a stored row of kind "recording" that is not itself deleted; other
    // rows are simply overwritten.
    if (!stored.step() || stored.text(0) != QLatin1String("recording") || stored.integer(3) != 0)
        return;
    QJsonObject written = QJsonDocument::fromJson(std::get<QString>(data->second).toUtf8()).object();
    const QJsonObject before = written;
    // The call may alter its second argument, which is why a copy was taken above to compare with.
    // The names it returns are added to the file lists below.
    const QStringList kept = ItemVersions::merge(QJsonDocument::fromJson(stored.text(2).toUtf8()).object(), written,
                                                 stored.text(1));
    if (written == before)
        return;  // written as it came, byte for byte
    data->second = QString::fromUtf8(QJsonDocument(written).toJson(QJsonDocument::Compact));
    // Only lists this write sends are extended; one it leaves out keeps its stored value. With
    // ["a"] sent and a, b kept, the result is ["a","b"], without a second a.
    for (const QString column : {QStringLiteral("files"), QStringLiteral("r2_files")}) {
        const auto found = changes.find(column);
        if (found == changes.end() || !std::holds_alternative<QString>(found->second))
            continue;
        QJsonArray files = QJsonDocument::fromJson(std::get<QString>(found->second).toUtf8()).array();
        for (const QString& file : kept) {
            if (!files.contains(file))
                files.append(file);
        }
        found->second = QString::fromUtf8(QJsonDocument(files).toJson(QJsonDocument::Compact));
    }
}

void TableAccess::updateRow(qint64 rowId, const Values& values)
{
    // An UPDATE with no assignments is not valid SQL. This happens when an upsert into "shares"
    // sends only the slug of an existing row, since the key itself is never reassigned.
    if (values.empty())
        return;
    QStringList assignments;
    std::vector<SqlValue> bound;
    for (const auto& [name, value] : values) {
        assignments.append(quotedName(name) + QStringLiteral(" = ?"));
        bound.push_back(value);
    }
    // The row id comes last because its placeholder stands after all those of the SET part.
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

// Each row is converted, stamped and checked, and only then inserted or, for an upsert, matched
// with a stored row. Ids are reported for inserted and merged rows, while ignored duplicates are
// left out.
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
        // All keys are checked before the first row is written, so an unknown name fails the
        // request with nothing changed.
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
    // Compared as sets, so the order of the names does not matter: "items" accepts id, kind,
    // workspace_id in any order but refuses id alone.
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
        // Tested after visibility, so a clash with a hidden row, such as a slug taken in another
        // workspace, is refused even when duplicates are to be ignored.
        if (preferences.resolution == Preferences::Resolution::IgnoreDuplicates)
            continue;
        Values changes;
        for (const auto& [name, value] : values) {
            // Values that applyServerValues added must not all reach a stored row: a "created_at"
            // filled in for the insert would replace the real one. Only columns the request named
            // and the two stamps get through, and the key stays as it is.
            const bool stamped =
                m_table.stampsItems && (name == QLatin1String("owner_id") || name == QLatin1String("synced_at"));
            if (!conflictKey.contains(name) && (columns.contains(name) || stamped))
                changes[name] = value;
        }
        if (m_table.stampsItems)
            mergeVersions(*existing, changes);
        updateRow(*existing, changes);
        written.rowIds.push_back(*existing);
    }
    return written;
}

// The changes are converted once, before any row is touched, so a bad value or unknown column
// fails with nothing written.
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
        // Each row needs its own copy, because mergeVersions may rewrite the data with what that
        // one row had stored.
        Values rowValues = values;
        applyServerValues(rowValues, false);
        if (m_table.stampsItems)
            mergeVersions(rowId, rowValues);
        updateRow(rowId, rowValues);
        // Asked after the write on purpose: the rule then sees the row's new workspace or user.
        if (!isVisible(rowId))
            throw rowRuleViolation(m_table, m_caller);  // moved to a workspace the caller is not in
        written.rowIds.push_back(rowId);
    }
    return written;
}

// Deletes by id without asking the row rule, so the ids must already have passed it, as those from
// matching have. Ids that no longer exist delete nothing.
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
