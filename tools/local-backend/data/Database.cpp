#include "data/Database.h"

#include <QFile>
#include <QFileInfo>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane::localbackend {

namespace {

// Version 1 of the schema. Auth state first, then the tables the REST API serves, then object metadata.
constexpr const char* schemaVersion1 = R"sql(
CREATE TABLE users (
    id TEXT PRIMARY KEY,
    email TEXT NOT NULL UNIQUE,
    password_hash TEXT,
    user_metadata TEXT NOT NULL DEFAULT '{}',
    identity_id TEXT NOT NULL,
    email_confirmed_at INTEGER,
    confirmation_sent_at INTEGER,
    recovery_sent_at INTEGER,
    email_change_sent_at INTEGER,
    new_email TEXT,
    last_sign_in_at INTEGER,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);
CREATE TABLE sessions (
    id TEXT PRIMARY KEY,
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    client_id TEXT,
    method TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    refreshed_at INTEGER
);
CREATE INDEX sessions_user ON sessions(user_id);
CREATE TABLE refresh_tokens (
    token_hash TEXT PRIMARY KEY,
    session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
    parent_hash TEXT,
    revoked INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL
);
CREATE INDEX refresh_tokens_session ON refresh_tokens(session_id);
CREATE TABLE flow_states (
    id TEXT PRIMARY KEY,
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    kind TEXT NOT NULL,
    auth_code TEXT UNIQUE,
    code_challenge TEXT,
    code_challenge_method TEXT,
    token_hash TEXT UNIQUE,
    redirect_to TEXT NOT NULL,
    new_email TEXT,
    created_at INTEGER NOT NULL,
    code_issued_at INTEGER
);
CREATE TABLE oauth_clients (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL DEFAULT '',
    uri TEXT NOT NULL DEFAULT '',
    logo_uri TEXT NOT NULL DEFAULT ''
);
CREATE TABLE oauth_consents (
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    client_id TEXT NOT NULL REFERENCES oauth_clients(id) ON DELETE CASCADE,
    scopes TEXT NOT NULL,
    granted_at INTEGER NOT NULL,
    revoked_at INTEGER,
    PRIMARY KEY (user_id, client_id)
);
CREATE TABLE workspaces (
    id TEXT PRIMARY KEY,
    created_at INTEGER NOT NULL
);
CREATE TABLE memberships (
    workspace_id TEXT NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    role TEXT NOT NULL DEFAULT 'owner',
    created_at INTEGER NOT NULL,
    PRIMARY KEY (workspace_id, user_id)
);
CREATE INDEX memberships_user ON memberships(user_id);
CREATE TABLE items (
    workspace_id TEXT NOT NULL,
    kind TEXT NOT NULL,
    id TEXT NOT NULL,
    data TEXT NOT NULL DEFAULT '{}',
    files TEXT NOT NULL DEFAULT '[]',
    r2_files TEXT,
    deleted INTEGER NOT NULL DEFAULT 0,
    owner_id TEXT NOT NULL,
    synced_at INTEGER NOT NULL UNIQUE,
    PRIMARY KEY (workspace_id, kind, id)
);
CREATE INDEX items_owner_synced ON items(owner_id, synced_at);
CREATE TABLE shares (
    slug TEXT PRIMARY KEY,
    workspace_id TEXT NOT NULL,
    kind TEXT NOT NULL,
    item_id TEXT NOT NULL,
    created_at INTEGER NOT NULL
);
CREATE TABLE requests (
    slug TEXT PRIMARY KEY,
    workspace_id TEXT NOT NULL,
    message TEXT,
    active INTEGER NOT NULL DEFAULT 1,
    kind TEXT,
    created_at INTEGER NOT NULL
);
CREATE TABLE user_settings (
    user_id TEXT PRIMARY KEY,
    data TEXT NOT NULL,
    updated_at INTEGER
);
CREATE TABLE objects (
    store TEXT NOT NULL,
    name TEXT NOT NULL,
    id TEXT NOT NULL UNIQUE,
    blob TEXT NOT NULL,
    owner_id TEXT,
    mimetype TEXT NOT NULL,
    cache_control TEXT NOT NULL,
    size INTEGER NOT NULL,
    etag TEXT NOT NULL,
    user_metadata TEXT,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    PRIMARY KEY (store, name)
);
PRAGMA user_version = 1;
)sql";

// Version 2: "synced_at" is no longer unique, since the rows of one statement share it.
constexpr const char* schemaVersion2 = R"sql(
CREATE TABLE items_v2 (
    workspace_id TEXT NOT NULL,
    kind TEXT NOT NULL,
    id TEXT NOT NULL,
    data TEXT NOT NULL DEFAULT '{}',
    files TEXT NOT NULL DEFAULT '[]',
    r2_files TEXT,
    deleted INTEGER NOT NULL DEFAULT 0,
    owner_id TEXT NOT NULL,
    synced_at INTEGER NOT NULL,
    PRIMARY KEY (workspace_id, kind, id)
);
INSERT INTO items_v2 SELECT workspace_id, kind, id, data, files, r2_files, deleted, owner_id, synced_at FROM items;
DROP TABLE items;
ALTER TABLE items_v2 RENAME TO items;
CREATE INDEX items_owner_synced ON items(owner_id, synced_at);
PRAGMA user_version = 2;
)sql";

// Version 3: a pull page walks the index in its own order, from its cursor on, instead of sorting every
// later row of the owner for each page.
constexpr const char* schemaVersion3 = R"sql(
CREATE INDEX items_owner_order ON items(owner_id, synced_at, kind, id);
DROP INDEX items_owner_synced;
PRAGMA user_version = 3;
)sql";

// Version 4: small objects are kept in their row, written with it, instead of a file of their own.
constexpr const char* schemaVersion4 = R"sql(
ALTER TABLE objects ADD COLUMN content BLOB;
PRAGMA user_version = 4;
)sql";

// Why what stands at the database's place (real: the same in its real folder) is not opened.
QString notADatabaseFile(const QString& path, const QByteArray& real, mode_t mode)
{
    if (S_ISLNK(mode)) {
        std::array<char, 4096> target{};
        const ssize_t length = ::readlink(real.constData(), target.data(), target.size() - 1);
        const QString leads = length > 0 ? QStringLiteral(" to %1").arg(QFile::decodeName(QByteArray(target.data(), length)))
                                         : QString();
        return QStringLiteral("cannot open %1: it is a link%2, and the database is never opened through a link "
                              "(put the file itself in its place)")
            .arg(path, leads);
    }
    const QString kind = S_ISDIR(mode)                     ? QStringLiteral("a folder")
                         : S_ISFIFO(mode)                  ? QStringLiteral("a FIFO")
                         : S_ISCHR(mode) || S_ISBLK(mode)  ? QStringLiteral("a device")
                         : S_ISSOCK(mode)                  ? QStringLiteral("a socket")
                                                           : QStringLiteral("not a regular file");
    return QStringLiteral("cannot open %1: it is %2, not a database file").arg(path, kind);
}

}  // namespace

std::unique_ptr<Database> Database::open(const QString& path, QString* error)
{
    // SQLite's no-follow refuses a link anywhere on the path, and a home or data folder reached through a
    // link is ordinary: the folder is opened at its real place, so the flag holds for the file alone.
    const QFileInfo given(path);
    char* resolved = ::realpath(QFile::encodeName(given.absolutePath()).constData(), nullptr);
    if (!resolved) {
        *error = QStringLiteral("cannot open %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return nullptr;
    }
    const QByteArray real = QByteArray(resolved) + '/' + QFile::encodeName(given.fileName());
    std::free(resolved);
    // Anything but a regular file in the database's place is refused unread: a link (it could lead
    // anywhere), a FIFO or a device (reading one may never end), a folder.
    struct stat info {};
    if (::lstat(real.constData(), &info) == 0 && !S_ISREG(info.st_mode)) {
        *error = notADatabaseFile(path, real, info.st_mode);
        return nullptr;
    }
    sqlite3* connection = nullptr;
    const int result = sqlite3_open_v2(real.constData(), &connection,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX |
                                           SQLITE_OPEN_NOFOLLOW,  // a link put in its place since the look above
                                       nullptr);
    if (result != SQLITE_OK) {
        if (connection && sqlite3_extended_errcode(connection) == SQLITE_CANTOPEN_SYMLINK)
            *error = notADatabaseFile(path, real, S_IFLNK);
        else
            *error = QStringLiteral("cannot open %1: %2").arg(path, QString::fromUtf8(sqlite3_errstr(result)));
        sqlite3_close(connection);
        return nullptr;
    }
    std::unique_ptr<Database> database(new Database(connection));
    try {
        // In WAL mode NORMAL syncs at checkpoints, not at every commit: the database stays whole through a
        // crash and a power cut costs at most the last commits, which the clients' reconcile puts back.
        // A sync per commit made every write of every client wait on the disk under one lock.
        database->exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON;"
                       "PRAGMA busy_timeout = 5000; PRAGMA case_sensitive_like = ON;");
        database->migrate();
    } catch (const DatabaseError& failure) {
        *error = QStringLiteral("cannot prepare %1: %2").arg(path, QString::fromUtf8(failure.what()));
        return nullptr;
    }
    return database;
}

Database::~Database()
{
    for (sqlite3_stmt* statement : std::as_const(m_cache))
        sqlite3_finalize(statement);
    sqlite3_close(m_connection);
}

Statement Database::prepare(const QString& sql)
{
    const QByteArray utf8 = sql.toUtf8();
    {
        // Taken out while in use: a statement run inside another of the same SQL gets one of its own.
        const std::lock_guard lock(m_cacheMutex);
        if (sqlite3_stmt* cached = m_cache.take(utf8))
            return Statement(m_connection, cached, this);
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(m_connection, utf8.constData(), int(utf8.size()), &statement, nullptr) != SQLITE_OK)
        throw DatabaseError(sqlite3_extended_errcode(m_connection), sqlite3_errmsg(m_connection));
    return Statement(m_connection, statement, this);
}

void Database::recycle(sqlite3_stmt* statement)
{
    // A reset statement holds no read snapshot and no bound values.
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    const QByteArray sql(sqlite3_sql(statement));
    {
        const std::lock_guard lock(m_cacheMutex);
        if (m_cache.size() < cachedStatements && !m_cache.contains(sql)) {
            m_cache.insert(sql, statement);
            return;
        }
    }
    sqlite3_finalize(statement);
}

void Database::exec(const char* sql)
{
    char* message = nullptr;
    if (sqlite3_exec(m_connection, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string text = message ? message : "unknown error";
        sqlite3_free(message);
        throw DatabaseError(sqlite3_extended_errcode(m_connection), text);
    }
}

qint64 Database::lastInsertRowId() const
{
    return sqlite3_last_insert_rowid(m_connection);
}

void Database::migrate()
{
    // The statement must be finished before the migration: a live one keeps the tables locked.
    const qint64 current = [this] {
        Statement version = prepare(QStringLiteral("PRAGMA user_version"));
        return version.step() ? version.integer(0) : 0;
    }();
    if (current >= 4)
        return;
    Transaction transaction(*this);
    if (current < 1)
        exec(schemaVersion1);
    if (current < 2)
        exec(schemaVersion2);
    if (current < 3)
        exec(schemaVersion3);
    exec(schemaVersion4);
    transaction.commit();
}

Database::Transaction::Transaction(Database& database) : m_database(database)
{
    m_database.exec("BEGIN IMMEDIATE");
}

Database::Transaction::~Transaction()
{
    if (m_done)
        return;
    try {
        m_database.exec("ROLLBACK");
    } catch (const DatabaseError&) {
        // SQLite already rolled back after the error that brought us here.
    }
}

void Database::Transaction::commit()
{
    m_database.exec("COMMIT");
    m_done = true;
}

}  // namespace corvane::localbackend
