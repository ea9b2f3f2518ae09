#pragma once

#include "data/Statement.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <memory>
#include <mutex>

struct sqlite3;
struct sqlite3_stmt;

namespace corvane::localbackend {

// The one SQLite connection of the server. cpp-httplib serves requests on a pool of threads, so every
// use holds lock() for the whole of one request's reads and writes; a request that writes does so in
// one Transaction. Times are stored as integer microseconds, JSON as text.
class Database {
public:
    [[nodiscard]] static std::unique_ptr<Database> open(const QString& path, QString* error);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    [[nodiscard]] std::unique_lock<std::mutex> lock() { return std::unique_lock(m_mutex); }

    // A statement of this SQL, compiled once and reused: a request runs several per row it writes.
    [[nodiscard]] Statement prepare(const QString& sql);
    void exec(const char* sql);
    [[nodiscard]] qint64 lastInsertRowId() const;

    // BEGIN IMMEDIATE on construction; rolled back on destruction unless committed.
    class Transaction {
    public:
        explicit Transaction(Database& database);
        ~Transaction();
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;
        void commit();

    private:
        Database& m_database;
        bool m_done = false;
    };

private:
    friend class Statement;
    // Enough for every fixed statement of the server; those of rarer shapes are compiled each time.
    static constexpr qsizetype cachedStatements = 256;

    explicit Database(sqlite3* connection) : m_connection(connection) {}
    void migrate();
    // Takes back a statement that is done with: reset, kept for its SQL unless one is kept already.
    void recycle(sqlite3_stmt* statement);

    sqlite3* m_connection;
    std::mutex m_mutex;
    std::mutex m_cacheMutex;  // statements end also after lock() is let go
    QHash<QByteArray, sqlite3_stmt*> m_cache;
};

}  // namespace corvane::localbackend
