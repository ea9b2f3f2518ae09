/*
 * Builds REST queries on a table and hands them to a TableCaller. The chained calls only collect
 * state: columns, filters, order, limit and offset. A terminal call turns that state into an
 * encoded query string, adds verb, body and preferences, and returns the caller's task. The
 * terminal calls are const, so a query keeps its state and can be run again. The TableCaller is
 * held by reference and must outlive the query.
 */
#include "backend/client/TableQuery.h"

#include "foundation/Json.h"

#include <QSet>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

// update() and remove() are plain functions that return a task; this coroutine wraps an early
// error in one.
QCoro::Task<Result<QJsonArray>> failed(Error error)
{
    co_return error;
}

QByteArray encodeRows(const QJsonArray& rows)
{
    // A single row goes out as a bare object, which is why insert() and upsert() add the column
    // list only for more than one row.
    if (rows.size() == 1 && rows.first().isObject())
        return json::encode(rows.first(), json::Format::Compact);
    return json::encode(rows, json::Format::Compact);
}

// For a bulk insert the service takes its column list from here: the union of the rows' keys.
QString columnsOf(const QJsonArray& rows)
{
    QStringList columns;
    QSet<QString> seen;
    for (const QJsonValue& row : rows) {
        const QStringList keys = row.toObject().keys();
        for (const QString& key : keys) {
            if (!seen.contains(key)) {
                seen.insert(key);
                // Each key is listed once, in order of first appearance: rows with keys a, b and
                // b, c give "a","b","c".
                columns.append(u"\""_s + key + u"\""_s);
            }
        }
    }
    return columns.join(u',');
}

}  // namespace

TableQuery::TableQuery(TableCaller& tables, QString table) : m_tables(tables), m_table(std::move(table)) {}

TableQuery& TableQuery::select(const QString& columns)
{
    // A later select() replaces the earlier one, unlike filters and order, which add up.
    m_select = columns;
    return *this;
}

TableQuery& TableQuery::filter(const QString& column, const QString& operation, const QString& value)
{
    // Each filter is its own parameter, so one column can carry several, such as a gte and an lt
    // that bound a range. The value "5" under eq is stored as "eq.5".
    m_filters.append({column, operation + u'.' + value});
    return *this;
}

TableQuery& TableQuery::eq(const QString& column, const QString& value) { return filter(column, u"eq"_s, value); }
TableQuery& TableQuery::neq(const QString& column, const QString& value) { return filter(column, u"neq"_s, value); }
TableQuery& TableQuery::gt(const QString& column, const QString& value) { return filter(column, u"gt"_s, value); }
TableQuery& TableQuery::gte(const QString& column, const QString& value) { return filter(column, u"gte"_s, value); }
TableQuery& TableQuery::lt(const QString& column, const QString& value) { return filter(column, u"lt"_s, value); }
TableQuery& TableQuery::lte(const QString& column, const QString& value) { return filter(column, u"lte"_s, value); }
// SQL null equals nothing, not even null, so the test needs its own operator.
TableQuery& TableQuery::isNull(const QString& column) { return filter(column, u"is"_s, u"null"_s); }

TableQuery& TableQuery::after(const QStringList& columns, const QStringList& values)
{
    Q_ASSERT(columns.size() == values.size() && !columns.isEmpty());
    // (a, b) > (x, y) is a > x, or a = x and b > y; the service has no row comparison in its syntax.
    QStringList alternatives;
    // Each round builds one alternative: the columns before `last` equal, the column at `last`
    // greater. Columns a, b with values 1, 2 give a.gt.1 and and(a.eq.1,b.gt.2).
    for (qsizetype last = 0; last < columns.size() && last < values.size(); ++last) {
        QStringList terms;
        for (qsizetype index = 0; index < last; ++index)
            terms.append(columns.at(index) + u".eq."_s + listElement(values.at(index)));
        terms.append(columns.at(last) + u".gt."_s + listElement(values.at(last)));
        alternatives.append(terms.size() == 1 ? terms.first() : u"and("_s + terms.join(u',') + u')');
    }
    // The alternatives form one parameter, here or=(a.gt.1,and(a.eq.1,b.gt.2)), stored beside the
    // other filters. It therefore also satisfies the filter check in update() and remove().
    m_filters.append({u"or"_s, u'(' + alternatives.join(u',') + u')'});
    return *this;
}

TableQuery& TableQuery::in(const QString& column, const QStringList& values)
{
    QStringList elements;
    for (const QString& value : values)
        elements.append(listElement(value));
    // Values are quoted one by one before joining, so a comma inside a value does not split it:
    // "x" and "a,b" give in.(x,"a,b").
    return filter(column, u"in"_s, u'(' + elements.join(u',') + u')');
}

QString TableQuery::listElement(const QString& value)
{
    static const QString special = uR"x(,()":.\ )x"_s;
    // An empty value is quoted too, since it would otherwise leave nothing between the commas.
    const bool needsQuotes =
        value.isEmpty() || std::any_of(value.begin(), value.end(), [](QChar c) { return special.contains(c); });
    if (!needsQuotes)
        return value;
    QString escaped = value;
    // Backslashes are doubled first; the other way round, the ones just added before quotes would
    // be doubled as well. The value a"b becomes "a\"b".
    escaped.replace(u'\\', u"\\\\"_s).replace(u'"', u"\\\""_s);
    return u'"' + escaped + u'"';
}

TableQuery& TableQuery::order(const QString& column, bool ascending)
{
    m_order.append(column + (ascending ? u".asc"_s : u".desc"_s));
    return *this;
}

TableQuery& TableQuery::limit(int count)
{
    m_limit = count;
    return *this;
}

TableQuery& TableQuery::range(int from, int to)
{
    m_offset = from;
    // Both ends count, so range(20, 29) gives offset 20 and limit 10. This overwrites an earlier
    // limit().
    m_limit = to - from + 1;
    return *this;
}

QList<QPair<QString, QString>> TableQuery::parameters(bool forRead) const
{
    QList<QPair<QString, QString>> items;
    // Spaces are dropped, so "id, name" is sent as id,name. Without a select() only reads ask for
    // "*"; writes leave the parameter out.
    if (m_select)
        items.append({u"select"_s, QString(*m_select).remove(u' ')});
    else if (forRead)
        items.append({u"select"_s, u"*"_s});
    items.append(m_filters);
    if (!m_order.isEmpty())
        items.append({u"order"_s, m_order.join(u',')});
    if (m_limit)
        items.append({u"limit"_s, QString::number(*m_limit)});
    if (m_offset)
        items.append({u"offset"_s, QString::number(*m_offset)});
    return items;
}

QString TableQuery::encoded(bool forRead) const
{
    QStringList pairs;
    // Key and value are encoded apart, so an & or = inside a value cannot end the pair. The "*"
    // stays literal for select=*.
    for (const auto& [key, value] : parameters(forRead))
        pairs.append(QString::fromLatin1(QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value, "*")));
    return pairs.join(u'&');
}

QString TableQuery::queryString() const
{
    return encoded(true);
}

QCoro::Task<Result<QJsonArray>> TableQuery::get() const
{
    return m_tables.run({m_table, encoded(true), "GET", {}, {}});
}

QCoro::Task<Result<QJsonArray>> TableQuery::insert(QJsonArray rows, bool returning) const
{
    QString query = encoded(false);
    // The column list is appended to the finished query string, so it is encoded here and needs a
    // leading & only when something precedes it.
    if (rows.size() > 1)
        query = (query.isEmpty() ? QString() : query + u'&') + u"columns="_s +
                QString::fromLatin1(QUrl::toPercentEncoding(columnsOf(rows)));
    return m_tables.run({m_table, query, "POST", encodeRows(rows),
                         {returning ? "return=representation" : "return=minimal"}});
}

QCoro::Task<Result<QJsonArray>> TableQuery::upsert(QJsonArray rows, QString onConflict, bool returning,
                                                   bool ignoreDuplicates) const
{
    QString query = encoded(false);
    if (!onConflict.isEmpty())
        query = (query.isEmpty() ? QString() : query + u'&') + u"on_conflict="_s +
                QString::fromLatin1(QUrl::toPercentEncoding(onConflict));
    if (rows.size() > 1)
        query += u"&columns="_s + QString::fromLatin1(QUrl::toPercentEncoding(columnsOf(rows)));
    // The first preference settles what happens to rows that already exist, the second whether
    // stored rows come back.
    return m_tables.run({m_table, query, "POST", encodeRows(rows),
                         {ignoreDuplicates ? "resolution=ignore-duplicates" : "resolution=merge-duplicates",
                          returning ? "return=representation" : "return=minimal"}});
}

QCoro::Task<Result<QJsonArray>> TableQuery::update(QJsonObject changes, bool returning) const
{
    // Only filters count: a query with just a limit or an order is still refused, before anything
    // is sent.
    if (m_filters.isEmpty())
        return failed(Error{ErrorCode::Invalid, u"an update needs a filter"_s});
    return m_tables.run({m_table, encoded(false), "PATCH", json::encode(changes, json::Format::Compact),
                         {returning ? "return=representation" : "return=minimal"}});
}

QCoro::Task<Result<QJsonArray>> TableQuery::remove(bool returning) const
{
    // The same check as in update(); after() and in() count as filters here too.
    if (m_filters.isEmpty())
        return failed(Error{ErrorCode::Invalid, u"a delete needs a filter"_s});
    return m_tables.run({m_table, encoded(false), "DELETE", {}, {returning ? "return=representation" : "return=minimal"}});
}

}  // namespace corvane
