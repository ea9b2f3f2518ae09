/*
 * Turns a request's query string into a RestQuery and that into SQL text for SQLite.
 * RestQuery::parse() sorts the parameters by key; plain filters go through topLevelCondition(),
 * while groups and "in" lists go through TreeReader, and all filters end as children of one root
 * node. where() walks that tree and writes text and bound values side by side, and orderBy()
 * writes the sort. Column names are looked up in the table on the way in, so the later steps hold
 * pointers into the Table, which must outlive the query. Input that cannot be read is thrown as a
 * RestError.
 */
#include "rest/RestQuery.h"

#include "rest/RestError.h"

#include <QHash>

namespace corvane::localbackend {

namespace {

// Both parsers check against this list, and appendCondition() relies on it: an operator added here
// also needs a branch or a comparison sign there, or the SQL would come out with no operator.
const QStringList operators{QStringLiteral("eq"),   QStringLiteral("neq"),  QStringLiteral("gt"),
                            QStringLiteral("gte"),  QStringLiteral("lt"),   QStringLiteral("lte"),
                            QStringLiteral("like"), QStringLiteral("ilike"), QStringLiteral("in"),
                            QStringLiteral("is")};

// At most 200 characters of the client's text are echoed. Both texts go into one arg() call, so a
// "%2" inside them is not taken for a placeholder.
RestError parseError(const QString& what, const QString& text)
{
    return RestError(400, QStringLiteral("PGRST100"), QStringLiteral("\"failed to parse %1 (%2)\"").arg(what, text.left(200)),
                     QStringLiteral("unexpected input"));
}

RestError unknownColumn(const Table& table, const QString& name)
{
    return RestError(400, QStringLiteral("42703"),
                     QStringLiteral("column %1.%2 does not exist").arg(table.name, name.left(100)));
}

// Takes a name as the client wrote it, with spaces or double quotes around it, and gives the
// table's own column. The reference stays valid after the call, so callers keep its address. An
// unknown name throws.
const Column& columnNamed(const Table& table, QString name)
{
    name = name.trimmed();
    if (name.size() >= 2 && name.startsWith(u'"') && name.endsWith(u'"'))
        name = name.mid(1, name.size() - 2);
    const Column* column = table.column(name);
    if (!column)
        throw unknownColumn(table, name);
    return *column;
}

// Reads the logic trees of "or" and "and" and the operand lists of "in", where an element ends at a
// comma or closing parenthesis unless it is double-quoted.
class TreeReader {
public:
    TreeReader(const Table& table, QString text) : m_table(table), m_text(std::move(text)) {}

    // Reads "(element,element…)" from the opening parenthesis on and leaves the position after the
    // closing one. element() calls back here for nested groups. The depth is lowered as a group
    // closes, so it counts open groups, not siblings: 16 inside each other pass and the 17th
    // throws.
    FilterNode group(FilterNode::Kind kind, bool negated)
    {
        // Deep trees would only exhaust the stack or the database's expression limit.
        if (++m_depth > maximumDepth)
            throw parseError(QStringLiteral("logic tree, nested too deep"), m_text);
        FilterNode node;
        node.kind = kind;
        node.negated = negated;
        expect(u'(');
        // An empty group is refused, unlike an empty operand list, which list() accepts.
        if (peek() == u')')
            throw parseError(QStringLiteral("logic tree"), m_text);
        while (true) {
            node.children.push_back(element());
            if (peek() == u',') {
                ++m_position;
                continue;
            }
            expect(u')');
            --m_depth;
            return node;
        }
    }

    // Reads "(a,b)" into its items; "(1,\"x,y\")" gives 1 and x,y. "()" gives no items, which
    // appendCondition() turns into a condition that is false.
    QStringList list()
    {
        QStringList items;
        expect(u'(');
        if (peek() == u')') {
            ++m_position;
            return items;
        }
        while (true) {
            items.append(scalar());
            if (peek() == u',') {
                ++m_position;
                continue;
            }
            expect(u')');
            return items;
        }
    }

    [[nodiscard]] bool atEnd() const { return m_position >= m_text.size(); }

private:
    // Reads one member of a group: a nested group, or a condition such as age.gte.18 or
    // age.not.eq.5. The groups are tried first, since a condition starts with a free name.
    FilterNode element()
    {
        bool negated = false;
        if (m_text.mid(m_position).startsWith(QLatin1String("not."))) {
            // A leading "not." negates only a group. In a condition the negation stands after the
            // column, so anything else here is left in place and read as a name.
            const QString rest = m_text.mid(m_position + 4);
            if (rest.startsWith(QLatin1String("or(")) || rest.startsWith(QLatin1String("and("))) {
                negated = true;
                m_position += 4;
            }
        }
        const QString rest = m_text.mid(m_position);
        if (rest.startsWith(QLatin1String("or("))) {
            // Steps over the word only: group() expects to find the parenthesis itself.
            m_position += 2;
            return group(FilterNode::Kind::Any, negated);
        }
        if (rest.startsWith(QLatin1String("and("))) {
            m_position += 3;
            return group(FilterNode::Kind::All, negated);
        }
        FilterNode node;
        node.kind = FilterNode::Kind::Condition;
        node.condition.column = &columnNamed(m_table, name());
        expect(u'.');
        if (m_text.mid(m_position).startsWith(QLatin1String("not."))) {
            node.condition.negated = true;
            m_position += 4;
        }
        // The dot found may belong to a later element: in "a.eq,b.eq.1" the operator would read
        // "eq,b". The check against the list then refuses it.
        const qsizetype dot = m_text.indexOf(u'.', m_position);
        if (dot < 0)
            throw parseError(QStringLiteral("filter"), m_text);
        node.condition.op = m_text.mid(m_position, dot - m_position);
        if (!operators.contains(node.condition.op))
            throw parseError(QStringLiteral("filter"), m_text);
        m_position = dot + 1;
        if (node.condition.op == QLatin1String("in"))
            node.condition.list = list();
        else
            node.condition.value = scalar();
        return node;
    }

    // An unquoted name runs to the next dot, whatever is in between; a column whose name holds a
    // dot has to be quoted. columnNamed() judges the result.
    QString name()
    {
        if (peek() == u'"')
            return quoted();
        const qsizetype start = m_position;
        while (!atEnd() && m_text.at(m_position) != u'.')
            ++m_position;
        return m_text.mid(start, m_position - start);
    }

    // An operand inside a list or group. It ends before the comma or parenthesis, which the caller
    // consumes, but commas inside braces belong to it, so {a,b} is one value. With a brace left
    // open it runs to the end of the text, and the caller's expect() then throws.
    QString scalar()
    {
        if (peek() == u'"')
            return quoted();
        QString value;
        int braces = 0;
        while (!atEnd()) {
            const QChar character = m_text.at(m_position);
            if (braces == 0 && (character == u',' || character == u')'))
                break;
            if (character == u'{')
                ++braces;
            else if (character == u'}' && braces > 0)
                --braces;
            value.append(character);
            ++m_position;
        }
        return value;
    }

    // Gives the text between the quotes, where a backslash makes the next character literal:
    // "a\"b" yields a"b. Text that ends before the closing quote throws.
    QString quoted()
    {
        expect(u'"');
        QString value;
        while (!atEnd()) {
            const QChar character = m_text.at(m_position++);
            if (character == u'"')
                return value;
            if (character == u'\\' && !atEnd())
                value.append(m_text.at(m_position++));
            else
                value.append(character);
        }
        throw parseError(QStringLiteral("quoted value"), m_text);
    }

    // At the end this gives a null character, which matches none of the signs asked for, so
    // expect() throws on text that is cut short.
    [[nodiscard]] QChar peek() const { return atEnd() ? QChar() : m_text.at(m_position); }

    void expect(QChar character)
    {
        if (peek() != character)
            throw parseError(QStringLiteral("logic tree"), m_text);
        ++m_position;
    }

    static constexpr int maximumDepth = 16;

    const Table& m_table;
    QString m_text;
    qsizetype m_position = 0;
    int m_depth = 0;
};

// A top-level filter value: everything after "op." is the operand, taken literally.
FilterNode topLevelCondition(const Table& table, const Column& column, QString text)
{
    FilterNode node;
    node.kind = FilterNode::Kind::Condition;
    node.condition.column = &column;
    if (text.startsWith(QLatin1String("not."))) {
        node.condition.negated = true;
        // Dropped before the operator is looked for, so "not.eq.5" leaves "eq.5", with operator eq
        // and operand 5.
        text = text.mid(4);
    }
    // Only the first dot separates, so "eq.1.5" keeps 1.5 as its operand. An operator with no dot
    // after it is refused, even a known one.
    const qsizetype dot = text.indexOf(u'.');
    node.condition.op = dot < 0 ? text : text.left(dot);
    if (dot < 0 || !operators.contains(node.condition.op))
        throw parseError(QStringLiteral("filter"), text);
    const QString operand = text.mid(dot + 1);
    if (node.condition.op == QLatin1String("in")) {
        TreeReader reader(table, operand);
        node.condition.list = reader.list();
        // list() stops after its closing parenthesis, so "in.(1,2)x" would otherwise pass with the
        // x ignored.
        if (!reader.atEnd())
            throw parseError(QStringLiteral("filter"), text);
    } else {
        node.condition.value = operand;
    }
    return node;
}

// For limit and offset. Zero is allowed; an empty text, a sign of minus before a number, other
// characters or a value too big for 64 bits throw.
qint64 nonNegative(const QString& name, const QString& text)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok || value < 0)
        throw parseError(name, text);
    return value;
}

// The query string writes the wildcard as "*", so "an*" becomes "an%". A "%" or "_" from the
// client stays and works as a wildcard too.
QString likePattern(const QString& text)
{
    QString pattern = text;
    return pattern.replace(u'*', u'%');
}

// Appends one condition. Its values must be pushed in the order of the "?" in its text, since the
// whole tree shares one part and binding goes by position.
void appendCondition(const Condition& condition, SqlPart& part)
{
    const QString column = quotedName(condition.column->name);
    const QString& op = condition.op;
    QString sql;
    // These operands are keywords, not values, so they are matched against fixed words and written
    // as SQL instead of being bound. True and false are accepted on Boolean columns only, which
    // are compared with 1 and 0.
    if (op == QLatin1String("is")) {
        const QString value = condition.value.toLower();
        if (value == QLatin1String("null") || value == QLatin1String("unknown"))
            sql = column + QStringLiteral(" IS NULL");
        else if (value == QLatin1String("not_null"))
            sql = column + QStringLiteral(" IS NOT NULL");
        else if ((value == QLatin1String("true") || value == QLatin1String("false"))
                 && condition.column->type == ColumnType::Boolean)
            sql = column + (value == QLatin1String("true") ? QStringLiteral(" IS 1") : QStringLiteral(" IS 0"));
        else
            throw parseError(QStringLiteral("filter"), QStringLiteral("is.") + condition.value);
    } else if (op == QLatin1String("in")) {
        // No value is in an empty list, so the condition is the constant false, and its negation,
        // NOT (0), is true for each row.
        if (condition.list.isEmpty()) {
            sql = QStringLiteral("0");
        } else {
            QStringList marks;
            for (const QString& item : condition.list) {
                marks.append(QStringLiteral("?"));
                part.values.push_back(valueFromText(*condition.column, item));
            }
            sql = column + QStringLiteral(" IN (") + marks.join(QStringLiteral(", ")) + u')';
        }
    } else if (op == QLatin1String("like") || op == QLatin1String("ilike")) {
        if (condition.column->type != ColumnType::Text && condition.column->type != ColumnType::Uuid)
            throw RestError(400, QStringLiteral("42883"),
                            QStringLiteral("operator does not exist: %1 ~~ unknown").arg(condition.column->name));
        part.values.push_back(likePattern(condition.value));
        // For ilike, lower() is applied to both the column and the pattern, so that neither side's
        // case matters.
        sql = op == QLatin1String("like") ? column + QStringLiteral(" LIKE ? ESCAPE '\\'")
                                          : QStringLiteral("lower(%1) LIKE lower(?) ESCAPE '\\'").arg(column);
    } else {
        static const QHash<QString, QString> comparisons{
            {QStringLiteral("eq"), QStringLiteral("=")},  {QStringLiteral("neq"), QStringLiteral("<>")},
            {QStringLiteral("gt"), QStringLiteral(">")},  {QStringLiteral("gte"), QStringLiteral(">=")},
            {QStringLiteral("lt"), QStringLiteral("<")},  {QStringLiteral("lte"), QStringLiteral("<=")}};
        part.values.push_back(valueFromText(*condition.column, condition.value));
        sql = column + u' ' + comparisons.value(op) + QStringLiteral(" ?");
    }
    // NOT keeps SQL's three-valued logic: for a null column "= ?" yields null, and so does its
    // negation, so not.eq leaves null rows out. The IS forms yield true or false, so their
    // negation can match them.
    part.sql += condition.negated ? QStringLiteral("NOT (") + sql + u')' : sql;
}

// Writes a node and its children in order. For a=gt.1&or=(b.eq.2,c.is.null) the root gives ("a" >
// ? AND ("b" = ? OR "c" IS NULL)), with 1 and 2 as values. The parentheses keep OR groups apart
// from the ANDs around them.
void appendNode(const FilterNode& node, SqlPart& part)
{
    if (node.kind == FilterNode::Kind::Condition) {
        appendCondition(node.condition, part);
        return;
    }
    if (node.negated)
        part.sql += QStringLiteral("NOT ");
    part.sql += u'(';
    // The root of a query without filters has no children and becomes (1), which is true for each
    // row, so the text is a valid condition even then.
    if (node.children.empty())
        part.sql += node.kind == FilterNode::Kind::All ? QStringLiteral("1") : QStringLiteral("0");
    for (size_t i = 0; i < node.children.size(); ++i) {
        if (i > 0)
            part.sql += node.kind == FilterNode::Kind::All ? QStringLiteral(" AND ") : QStringLiteral(" OR ");
        appendNode(node.children[i], part);
    }
    part.sql += u')';
}

// Adds to the selection in the order written; "*" adds all the table's columns and may stand
// beside other items. An empty item, as in "id,,name" or an empty parameter, throws.
void parseSelect(const Table& table, const QString& text, RestQuery& query)
{
    for (const QString& raw : text.split(u',')) {
        const QString item = raw.trimmed();
        if (item.isEmpty())
            throw parseError(QStringLiteral("select"), text);
        if (item == QLatin1String("*")) {
            for (const Column& column : table.columns)
                query.select.push_back(SelectItem{column.name, &column});
            continue;
        }
        // Checked before the alias is split off: otherwise the first colon of a cast such as
        // id::text would be taken for the one in alias:column.
        if (item.contains(u'(') || item.contains(QLatin1String("::")) || item.contains(QLatin1String("->")))
            throw RestError(400, QStringLiteral("PGRST100"),
                            QStringLiteral("\"failed to parse select parameter (%1)\"").arg(item.left(100)),
                            QStringLiteral("embedding, casts and JSON paths are not served here"));
        const qsizetype colon = item.indexOf(u':');
        const QString alias = colon < 0 ? QString() : item.left(colon).trimmed();
        const Column& column = columnNamed(table, colon < 0 ? item : item.mid(colon + 1));
        query.select.push_back(SelectItem{alias.isEmpty() ? column.name : alias, &column});
    }
}

// Each term is a column followed by modifiers, such as created_at.desc.nullslast; a later modifier
// overrides an earlier one. Without a nulls modifier nullsFirst stays unset, which lets orderBy()
// choose by direction.
void parseOrder(const Table& table, const QString& text, RestQuery& query)
{
    for (const QString& raw : text.split(u',')) {
        QStringList parts = raw.trimmed().split(u'.');
        OrderTerm term;
        term.column = &columnNamed(table, parts.takeFirst());
        for (const QString& modifier : parts) {
            if (modifier == QLatin1String("asc"))
                term.descending = false;
            else if (modifier == QLatin1String("desc"))
                term.descending = true;
            else if (modifier == QLatin1String("nullsfirst"))
                term.nullsFirst = true;
            else if (modifier == QLatin1String("nullslast"))
                term.nullsFirst = false;
            else
                throw parseError(QStringLiteral("order"), text);
        }
        query.order.push_back(term);
    }
}

// Gives the names as the table spells them, not as the client wrote them, and throws on an unknown
// one.
QStringList columnList(const Table& table, const QString& text)
{
    QStringList names;
    for (const QString& raw : text.split(u','))
        names.append(columnNamed(table, raw).name);
    return names;
}

}  // namespace

// Adds the quotes and leaves the name as it is, so a quote inside it would end the identifier
// early. Pass names from the table's columns, not client text.
QString quotedName(const QString& name)
{
    return u'"' + name + u'"';
}

// A key may occur more than once: a=gte.1&a=lte.5 adds two conditions that are ANDed, while a
// second limit replaces the first. The reserved keys are tested before columns, so a column with
// one of those names cannot be filtered by a plain parameter.
RestQuery RestQuery::parse(const Table& table, const httplib::Params& parameters)
{
    RestQuery query;
    query.filter.kind = FilterNode::Kind::All;
    bool selected = false;
    for (const auto& [rawKey, rawValue] : parameters) {
        const QString key = http::fromStd(rawKey);
        const QString value = http::fromStd(rawValue);
        if (key == QLatin1String("select")) {
            parseSelect(table, value, query);
            selected = true;
        } else if (key == QLatin1String("order")) {
            parseOrder(table, value, query);
        } else if (key == QLatin1String("limit")) {
            query.limit = nonNegative(QStringLiteral("limit"), value);
        } else if (key == QLatin1String("offset")) {
            query.offset = nonNegative(QStringLiteral("offset"), value);
        } else if (key == QLatin1String("columns")) {
            query.columns = columnList(table, value);
        } else if (key == QLatin1String("on_conflict")) {
            query.onConflict = columnList(table, value);
        } else if (key == QLatin1String("or") || key == QLatin1String("and") || key == QLatin1String("not.or")
                   || key == QLatin1String("not.and")) {
            const bool negated = key.startsWith(QLatin1String("not."));
            const bool any = key.endsWith(QLatin1String("or"));
            TreeReader reader(table, value);
            query.filter.children.push_back(reader.group(any ? FilterNode::Kind::Any : FilterNode::Kind::All, negated));
            // group() stops at its own closing parenthesis, so text after it has to be refused
            // here.
            if (!reader.atEnd())
                throw parseError(QStringLiteral("logic tree"), value);
        } else if (key == QLatin1String("apikey")) {
            continue;  // the gateway's, already checked
        } else {
            // Any other key is taken for a column, so a misspelt parameter is answered as an
            // unknown column instead of being ignored.
            query.filter.children.push_back(topLevelCondition(table, columnNamed(table, key), value));
        }
    }
    // A flag and not a test of the list: leaving out select means all columns, in the table's
    // order.
    if (!selected) {
        for (const Column& column : table.columns)
            query.select.push_back(SelectItem{column.name, &column});
    }
    return query;
}

SqlPart RestQuery::where() const
{
    SqlPart part;
    appendNode(filter, part);
    // Well under SQLite's limit of bound parameters, so that the database never sees too many.
    if (part.values.size() > 10'000)
        throw RestError(400, QStringLiteral("PGRST100"), QStringLiteral("too many filter values"),
                        QStringLiteral("%1 values").arg(part.values.size()));
    return part;
}

QString RestQuery::orderBy() const
{
    // The non-empty result starts with a space, so either can be put straight after other SQL
    // text.
    if (order.empty())
        return {};
    QStringList terms;
    for (const OrderTerm& term : order) {
        // Ascending puts nulls last and descending first unless the query says otherwise, as Postgres does.
        const bool nullsFirst = term.nullsFirst.value_or(term.descending);
        // For a nullable column, plain desc gives DESC NULLS FIRST and plain asc gives ASC NULLS
        // LAST, while asc.nullsfirst gives just ASC, as SQLite orders it that way already.
        QString sql = quotedName(term.column->name) + (term.descending ? QStringLiteral(" DESC") : QStringLiteral(" ASC"));
        // Said only where it changes the order: SQLite walks an index in its order only without it, and
        // sorts every row of a page (data included) otherwise. It puts nulls first ascending and last
        // descending, and a column without nulls has none to place.
        if (term.column->nullable && nullsFirst == term.descending)
            sql += nullsFirst ? QStringLiteral(" NULLS FIRST") : QStringLiteral(" NULLS LAST");
        terms.append(sql);
    }
    return QStringLiteral(" ORDER BY ") + terms.join(QStringLiteral(", "));
}

}  // namespace corvane::localbackend
