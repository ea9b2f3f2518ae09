#pragma once

#include "backend/client/TableCall.h"
#include "foundation/Result.h"

#include <QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace corvane {

// One REST query on a table, built step by step and run by one of the terminal calls. Values given to
// the filters are data only: they are quoted and percent-encoded, never read as query syntax.
class TableQuery {
public:
    TableQuery(TableCaller& tables, QString table);

    TableQuery& select(const QString& columns);
    TableQuery& eq(const QString& column, const QString& value);
    TableQuery& neq(const QString& column, const QString& value);
    TableQuery& gt(const QString& column, const QString& value);
    TableQuery& gte(const QString& column, const QString& value);
    TableQuery& lt(const QString& column, const QString& value);
    TableQuery& lte(const QString& column, const QString& value);
    TableQuery& in(const QString& column, const QStringList& values);
    TableQuery& isNull(const QString& column);
    // Rows whose values of the columns, compared in the given order, sort after the given values: the
    // key-set step of paging over an order by those columns. Needs as many values as columns.
    TableQuery& after(const QStringList& columns, const QStringList& values);
    // Repeated calls order by each column in turn.
    TableQuery& order(const QString& column, bool ascending = true);
    TableQuery& limit(int count);
    // Rows from..to, both inclusive, counted from 0.
    TableQuery& range(int from, int to);

    // GET: the selected rows.
    [[nodiscard]] QCoro::Task<Result<QJsonArray>> get() const;
    // POST one object or an array of them; with returning, the stored rows come back.
    [[nodiscard]] QCoro::Task<Result<QJsonArray>> insert(QJsonArray rows, bool returning = false) const;
    // POST with merge of duplicates on the conflict columns ("a,b"); ignoreDuplicates skips them instead.
    [[nodiscard]] QCoro::Task<Result<QJsonArray>> upsert(QJsonArray rows, QString onConflict, bool returning,
                                                          bool ignoreDuplicates = false) const;
    // PATCH the filtered rows. Refused without a filter, so a slip can never rewrite a whole table.
    [[nodiscard]] QCoro::Task<Result<QJsonArray>> update(QJsonObject changes, bool returning = false) const;
    // DELETE the filtered rows; refused without a filter, like update.
    [[nodiscard]] QCoro::Task<Result<QJsonArray>> remove(bool returning = false) const;

    // The query string as sent (for tests and logs; holds no credentials).
    [[nodiscard]] QString queryString() const;
    [[nodiscard]] const QString& table() const { return m_table; }

    // Quotes an element of an in() list when it holds a character the list syntax reads.
    [[nodiscard]] static QString listElement(const QString& value);

private:
    TableQuery& filter(const QString& column, const QString& operation, const QString& value);
    [[nodiscard]] QList<QPair<QString, QString>> parameters(bool forRead) const;
    [[nodiscard]] QString encoded(bool forRead) const;

    TableCaller& m_tables;
    QString m_table;
    std::optional<QString> m_select;
    QList<QPair<QString, QString>> m_filters;
    QStringList m_order;
    std::optional<int> m_limit;
    std::optional<int> m_offset;
};

// Decodes every row with T::fromJson; one row that does not decode fails the whole reply.
template <typename T>
[[nodiscard]] Result<std::vector<T>> decodeRows(const QJsonArray& rows)
{
    std::vector<T> decoded;
    decoded.reserve(static_cast<std::size_t>(rows.size()));
    for (qsizetype index = 0; index < rows.size(); ++index) {
        auto row = rows.at(index).isObject() ? T::fromJson(rows.at(index).toObject()) : std::nullopt;
        if (!row)
            return Error{ErrorCode::BadReply, QStringLiteral("row %1 does not decode").arg(index)};
        decoded.push_back(std::move(*row));
    }
    return decoded;
}

}  // namespace corvane
