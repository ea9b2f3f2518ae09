/*
 * Wraps one prepared SQLite statement: values are bound, step() moves through the rows, and the
 * column getters read the row it stopped on. A result code that signals failure in binding or
 * stepping becomes a DatabaseError carrying SQLite's extended code, which the two violation checks
 * test. To run a statement again, call reset() before binding new values, since SQLite refuses to
 * bind to one that has been stepped and not reset.
 */
#include "data/Statement.h"

#include "data/Database.h"

#include <sqlite3.h>

namespace corvane::localbackend {

DatabaseError::DatabaseError(int extendedCode, const std::string& message)
    : std::runtime_error(message), m_extendedCode(extendedCode)
{
}

// SQLite reports a duplicate primary key and a duplicate in another unique column under separate
// extended codes; both count here.
bool DatabaseError::isUniqueViolation() const
{
    return m_extendedCode == SQLITE_CONSTRAINT_PRIMARYKEY || m_extendedCode == SQLITE_CONSTRAINT_UNIQUE;
}

bool DatabaseError::isNotNullViolation() const
{
    return m_extendedCode == SQLITE_CONSTRAINT_NOTNULL;
}

Statement::Statement(sqlite3* connection, sqlite3_stmt* statement, Database* owner)
    : m_connection(connection), m_statement(statement), m_owner(owner)
{
}

Statement::~Statement()
{
    if (!m_statement)
        return;
    // With an owner the compiled statement goes back for reuse, so the database must outlive its
    // statements.
    if (m_owner)
        m_owner->recycle(m_statement);
    else
        sqlite3_finalize(m_statement);
}

// The source is left with a null statement, which its destructor skips; otherwise both objects
// would release the same one.
Statement::Statement(Statement&& other) noexcept
    : m_connection(other.m_connection), m_statement(std::exchange(other.m_statement, nullptr)), m_owner(other.m_owner)
{
}

Statement& Statement::bind(int index, const SqlValue& value)
{
    int result = SQLITE_OK;
    if (std::holds_alternative<std::monostate>(value)) {
        result = sqlite3_bind_null(m_statement, index);
    } else if (const auto* integer = std::get_if<qint64>(&value)) {
        result = sqlite3_bind_int64(m_statement, index, *integer);
    } else if (const auto* real = std::get_if<double>(&value)) {
        result = sqlite3_bind_double(m_statement, index, *real);
    } else {
        const QByteArray utf8 = std::get<QString>(value).toUtf8();
        // SQLITE_TRANSIENT makes SQLite take its own copy before the call returns, as the UTF-8
        // buffer ends with this block.
        result = sqlite3_bind_text(m_statement, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    }
    if (result != SQLITE_OK)
        throw DatabaseError(sqlite3_extended_errcode(m_connection), sqlite3_errmsg(m_connection));
    return *this;
}

Statement& Statement::bindBlob(int index, const QByteArray& bytes)
{
    // A zero-length blob is still a blob, not NULL: sqlite binds NULL for a null pointer.
    static const char empty = 0;
    const char* data = bytes.isEmpty() ? &empty : bytes.constData();
    if (sqlite3_bind_blob(m_statement, index, data, int(bytes.size()), SQLITE_TRANSIENT) != SQLITE_OK)
        throw DatabaseError(sqlite3_extended_errcode(m_connection), sqlite3_errmsg(m_connection));
    return *this;
}

Statement& Statement::bindAll(const std::vector<SqlValue>& values)
{
    // Parameters count from 1, so values[0] goes to parameter 1.
    for (size_t i = 0; i < values.size(); ++i)
        bind(int(i + 1), values[i]);
    return *this;
}

bool Statement::step()
{
    const int result = sqlite3_step(m_statement);
    if (result == SQLITE_ROW)
        return true;
    if (result == SQLITE_DONE)
        return false;
    // The code and message are those of the connection's latest failed call, so they are read
    // before anything else uses it.
    throw DatabaseError(sqlite3_extended_errcode(m_connection), sqlite3_errmsg(m_connection));
}

void Statement::run()
{
    // Rows, if there are some, are stepped over and dropped, so the statement runs to its end.
    while (step()) {
    }
}

void Statement::reset()
{
    sqlite3_reset(m_statement);
    // sqlite3_reset() keeps the bound values; without this a parameter left unbound in the next
    // run would reuse the old one instead of being NULL.
    sqlite3_clear_bindings(m_statement);
}

int Statement::columnCount() const
{
    return sqlite3_column_count(m_statement);
}

int Statement::storageType(int column) const
{
    return sqlite3_column_type(m_statement, column);
}

QByteArrayView Statement::utf8(int column) const
{
    // The text is fetched before its length because fetching may convert the column to UTF-8 and
    // change the byte count. A NULL column gives an empty view.
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    return QByteArrayView(data, sqlite3_column_bytes(m_statement, column));
}

bool Statement::isNull(int column) const
{
    return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
}

qint64 Statement::integer(int column) const
{
    return sqlite3_column_int64(m_statement, column);
}

QString Statement::text(int column) const
{
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    return QString::fromUtf8(data, sqlite3_column_bytes(m_statement, column));
}

QByteArray Statement::blob(int column) const
{
    const auto* data = static_cast<const char*>(sqlite3_column_blob(m_statement, column));
    return QByteArray(data, sqlite3_column_bytes(m_statement, column));
}

SqlValue Statement::value(int column) const
{
    switch (sqlite3_column_type(m_statement, column)) {
    case SQLITE_NULL:
        return std::monostate{};
    case SQLITE_INTEGER:
        return integer(column);
    case SQLITE_FLOAT:
        return sqlite3_column_double(m_statement, column);
    // SqlValue has no blob alternative, so a blob column comes out as text here; blob() returns
    // its bytes unchanged.
    default:
        return text(column);
    }
}

}  // namespace corvane::localbackend
