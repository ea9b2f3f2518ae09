#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <stdexcept>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace corvane::localbackend {

class Database;

// A value as SQLite stores it: NULL, integer, real or text.
using SqlValue = std::variant<std::monostate, qint64, double, QString>;

class DatabaseError : public std::runtime_error {
public:
    DatabaseError(int extendedCode, const std::string& message);

    [[nodiscard]] int extendedCode() const { return m_extendedCode; }
    [[nodiscard]] bool isUniqueViolation() const;
    [[nodiscard]] bool isNotNullViolation() const;

private:
    int m_extendedCode;
};

// One prepared statement; finalized when it goes out of scope, or handed back to the database that
// prepared it for its next use of the same SQL. Parameters are numbered from 1, result columns from 0.
// Every failure throws DatabaseError.
class Statement {
public:
    Statement(sqlite3* connection, sqlite3_stmt* statement, Database* owner = nullptr);
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement& operator=(Statement&&) = delete;

    Statement& bind(int index, const SqlValue& value);
    Statement& bindAll(const std::vector<SqlValue>& values);
    Statement& bindBlob(int index, const QByteArray& bytes);

    // Advances to the next row; false when the statement is done.
    bool step();
    // Runs a statement that returns no rows.
    void run();
    // Makes the statement ready to run again with new values.
    void reset();

    [[nodiscard]] int columnCount() const;
    // SQLite's storage class of a column in this row.
    enum StorageType { Integer = 1, Float = 2, Text = 3, Blob = 4, Null = 5 };
    [[nodiscard]] int storageType(int column) const;
    // A text column's UTF-8 bytes, valid until the statement steps again.
    [[nodiscard]] QByteArrayView utf8(int column) const;
    [[nodiscard]] bool isNull(int column) const;
    [[nodiscard]] qint64 integer(int column) const;
    [[nodiscard]] QString text(int column) const;
    [[nodiscard]] SqlValue value(int column) const;
    [[nodiscard]] QByteArray blob(int column) const;

private:
    sqlite3* m_connection;
    sqlite3_stmt* m_statement;
    Database* m_owner;
};

}  // namespace corvane::localbackend
