#pragma once

#include "rest/RestSchema.h"

#include <httplib.h>

#include <optional>

namespace corvane::localbackend {

// One horizontal filter: column, operator and operand(s), as written in the query string.
struct Condition {
    const Column* column = nullptr;
    QString op;  // eq, neq, gt, gte, lt, lte, like, ilike, in, is
    bool negated = false;
    QString value;
    QStringList list;  // the operands of "in"
};

// A tree of filters: the query string's filters are ANDed; "or" and "and" groups nest.
struct FilterNode {
    enum class Kind { Condition, All, Any };
    Kind kind = Kind::All;
    bool negated = false;
    Condition condition;
    std::vector<FilterNode> children;
};

struct OrderTerm {
    const Column* column = nullptr;
    bool descending = false;
    std::optional<bool> nullsFirst;
};

struct SelectItem {
    QString key;  // the alias, or the column's own name
    const Column* column = nullptr;
};

// SQL text with "?" placeholders and their values in order. Names in the text come from the table's
// allow-list only; everything a client wrote is a bound value.
struct SqlPart {
    QString sql;
    std::vector<SqlValue> values;
};

// The parsed query string of one REST request. parse() throws RestError on anything it cannot read, on
// unknown columns and on features this server does not offer (embedding, casts, JSON paths).
struct RestQuery {
    std::vector<SelectItem> select;
    FilterNode filter;
    std::vector<OrderTerm> order;
    std::optional<qint64> limit;
    qint64 offset = 0;
    std::optional<QStringList> columns;
    QStringList onConflict;

    [[nodiscard]] bool hasFilters() const { return !filter.children.empty(); }

    [[nodiscard]] static RestQuery parse(const Table& table, const httplib::Params& parameters);

    // The filter as a condition, with every operand converted to its column's type and bound.
    [[nodiscard]] SqlPart where() const;
    // "ORDER BY …" or empty.
    [[nodiscard]] QString orderBy() const;
};

[[nodiscard]] QString quotedName(const QString& name);

}  // namespace corvane::localbackend
