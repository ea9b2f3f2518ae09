/*
 * Keeps the fixed list of tables and columns a request may name, and converts incoming values into
 * what SQL parameters are bound to. Callers look up a table with findTable, then a column with
 * Table::column, and pass both to a conversion. valueFromJson takes body values and hands strings
 * for uuid, boolean and timestamp columns on to valueFromText, so both forms of input follow the
 * same parsing rules. Bad input leaves as a RestError carrying a PostgreSQL error code, never as a
 * half-converted value.
 */
#include "rest/RestSchema.h"

#include "data/Crypto.h"
#include "data/Timestamp.h"
#include "rest/RestError.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace corvane::localbackend {

namespace {

// Built on the first call and constant afterwards, so the Table and Column pointers handed out by
// the lookups stay valid for the rest of the program. Code elsewhere may keep them without
// copying.
const std::vector<Table>& tables()
{
    using Type = ColumnType;
    // The braces fill Column and Table by position: name, type, nullable, hasDefault, and after
    // the columns the primary key, rule, writable and stampsItems. Two neighbouring booleans
    // swapped by mistake would still compile. For example, "r2_files" is nullable without a
    // default, while "files" is the reverse.
    static const std::vector<Table> all{
        Table{QStringLiteral("items"),
              {{QStringLiteral("workspace_id"), Type::Uuid, false, false},
               {QStringLiteral("kind"), Type::Text, false, false},
               {QStringLiteral("id"), Type::Text, false, false},
               {QStringLiteral("data"), Type::Json, false, true},
               {QStringLiteral("files"), Type::TextArray, false, true},
               {QStringLiteral("r2_files"), Type::TextArray, true, false},
               {QStringLiteral("deleted"), Type::Boolean, false, true},
               {QStringLiteral("owner_id"), Type::Uuid, false, true},
               {QStringLiteral("synced_at"), Type::Timestamp, false, true}},
              {QStringLiteral("workspace_id"), QStringLiteral("kind"), QStringLiteral("id")},
              Table::Rule::Workspace,
              true,
              true},
        Table{QStringLiteral("memberships"),
              {{QStringLiteral("workspace_id"), Type::Uuid, false, false},
               {QStringLiteral("user_id"), Type::Uuid, false, false},
               {QStringLiteral("role"), Type::Text, false, true},
               {QStringLiteral("created_at"), Type::Timestamp, false, true}},
              {QStringLiteral("workspace_id"), QStringLiteral("user_id")},
              Table::Rule::Workspace,
              false,
              false},
        Table{QStringLiteral("shares"),
              {{QStringLiteral("slug"), Type::Text, false, false},
               {QStringLiteral("workspace_id"), Type::Uuid, false, false},
               {QStringLiteral("kind"), Type::Text, false, false},
               {QStringLiteral("item_id"), Type::Text, false, false},
               {QStringLiteral("created_at"), Type::Timestamp, false, true}},
              {QStringLiteral("slug")},
              Table::Rule::Workspace,
              true,
              false},
        Table{QStringLiteral("requests"),
              {{QStringLiteral("slug"), Type::Text, false, false},
               {QStringLiteral("workspace_id"), Type::Uuid, false, false},
               {QStringLiteral("message"), Type::Text, true, false},
               {QStringLiteral("active"), Type::Boolean, false, true},
               {QStringLiteral("kind"), Type::Text, true, false},
               {QStringLiteral("created_at"), Type::Timestamp, false, true}},
              {QStringLiteral("slug")},
              Table::Rule::Workspace,
              true,
              false},
        Table{QStringLiteral("user_settings"),
              {{QStringLiteral("user_id"), Type::Uuid, false, true},
               {QStringLiteral("data"), Type::Json, false, false},
               {QStringLiteral("updated_at"), Type::Timestamp, true, false}},
              {QStringLiteral("user_id")},
              Table::Rule::OwnUser,
              true,
              false},
    };
    return all;
}

// PostgreSQL's names for the types, used only in error messages; the stored form of a value is
// decided by the conversions below.
QString typeName(ColumnType type)
{
    switch (type) {
    case ColumnType::Text:
        return QStringLiteral("text");
    case ColumnType::Uuid:
        return QStringLiteral("uuid");
    case ColumnType::Boolean:
        return QStringLiteral("boolean");
    case ColumnType::Json:
        return QStringLiteral("jsonb");
    case ColumnType::TextArray:
        return QStringLiteral("text[]");
    case ColumnType::Timestamp:
        return QStringLiteral("timestamp with time zone");
    }
    return {};
}

// The quoted input is cut to 200 characters so that a large body is not echoed back whole. Both
// arguments go into one arg call, which keeps a "%1" inside the client's text from being replaced
// in turn.
RestError invalidInput(const Column& column, const QString& text)
{
    return RestError(400, QStringLiteral("22P02"),
                     QStringLiteral("invalid input syntax for type %1: \"%2\"").arg(typeName(column.type), text.left(200)));
}

QString describe(const QJsonValue& value)
{
    return QString::fromUtf8(http::compactJson(value));
}

}  // namespace

// An exact, case-sensitive match; null means the table has no such column. The pointer leads into
// this table's own vector and lives as long as that does.
const Column* Table::column(const QString& wanted) const
{
    for (const Column& candidate : columns) {
        if (candidate.name == wanted)
            return &candidate;
    }
    return nullptr;
}

const Table* findTable(const QString& name)
{
    for (const Table& table : tables()) {
        if (table.name == name)
            return &table;
    }
    return nullptr;
}

// Null is settled before the type is looked at, so a JSON null never becomes the text "null" in a
// jsonb column: it is either SQL NULL or error 23502.
SqlValue valueFromJson(const Table& table, const Column& column, const QJsonValue& value)
{
    if (value.isNull()) {
        if (!column.nullable)
            throw RestError(400, QStringLiteral("23502"),
                            QStringLiteral("null value in column \"%1\" of relation \"%2\" violates not-null constraint")
                                .arg(column.name, table.name));
        return std::monostate{};
    }
    switch (column.type) {
    case ColumnType::Text:
        // Numbers and booleans become their text, as a record into a text column does.
        if (value.isString())
            return value.toString();
        // The number 42 is kept as the text "42" and true as "true"; arrays and objects leave the
        // switch and are refused.
        if (value.isDouble() || value.isBool())
            return describe(value);
        break;
    case ColumnType::Uuid:
        if (value.isString())
            return valueFromText(column, value.toString());
        break;
    case ColumnType::Boolean:
        // Booleans are stored as the integers 1 and 0, which is also the form TableAccess::rowText
        // expects when it reads them back.
        if (value.isBool())
            return qint64(value.toBool() ? 1 : 0);
        if (value.isString())
            return valueFromText(column, value.toString());
        break;
    case ColumnType::Json:
        return QString::fromUtf8(http::compactJson(value));
    case ColumnType::TextArray:
        if (value.isArray()) {
            // Null elements are allowed, so ["a", null] passes, while ["a", 1] is refused with the
            // whole array quoted in the error.
            for (const QJsonValue element : value.toArray()) {
                if (!element.isString() && !element.isNull())
                    throw invalidInput(column, describe(value));
            }
            return QString::fromUtf8(http::compactJson(value));
        }
        break;
    case ColumnType::Timestamp:
        if (value.isString())
            return valueFromText(column, value.toString());
        break;
    }
    // Reached by every case that broke out because the JSON type did not fit, such as a number for
    // a uuid or timestamp column.
    throw invalidInput(column, describe(value));
}

SqlValue valueFromText(const Column& column, const QString& text)
{
    switch (column.type) {
    case ColumnType::Text:
        return text;
    case ColumnType::Uuid:
        if (!crypto::isUuid(text))
            throw invalidInput(column, text);
        // SQLite compares text case-sensitively by default, so a UUID must be lowered here to
        // equal the stored one.
        return text.toLower();
    case ColumnType::Boolean: {
        // Spaces around the word and its case do not matter: " TRUE " gives 1.
        const QString lower = text.trimmed().toLower();
        if (lower == QLatin1String("true") || lower == QLatin1String("t") || lower == QLatin1String("1")
            || lower == QLatin1String("yes") || lower == QLatin1String("on"))
            return qint64(1);
        if (lower == QLatin1String("false") || lower == QLatin1String("f") || lower == QLatin1String("0")
            || lower == QLatin1String("no") || lower == QLatin1String("off"))
            return qint64(0);
        throw invalidInput(column, text);
    }
    case ColumnType::Timestamp: {
        const auto time = parseTimestamp(text);
        if (!time)
            throw invalidInput(column, text);
        return *time;
    }
    // Stored JSON is plain text to the database, and comparing it with a literal would depend on
    // spacing and key order. These types are refused with PostgreSQL's "no such operator" code and
    // a hint at the null tests that do work.
    case ColumnType::Json:
    case ColumnType::TextArray:
        break;
    }
    throw RestError(400, QStringLiteral("42883"),
                    QStringLiteral("operator does not exist: %1 compared with a literal").arg(typeName(column.type)),
                    QString(), QStringLiteral("Filter this column with is.null or is.not_null only."));
}

}  // namespace corvane::localbackend
