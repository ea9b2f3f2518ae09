#pragma once

#include "auth/Gateway.h"
#include "rest/RestQuery.h"

#include <QJsonArray>
#include <QJsonObject>

#include <map>
#include <optional>

namespace corvane::localbackend {

class CommitClock;
class Database;

// What the "Prefer" headers asked for. Several headers, and several comma-separated preferences in each.
struct Preferences {
    enum class Return { Minimal, Representation, HeadersOnly };
    enum class Resolution { None, MergeDuplicates, IgnoreDuplicates };

    Return returning = Return::Minimal;
    Resolution resolution = Resolution::None;
    bool count = false;
    bool missingDefault = false;
    QStringList applied;  // for Preference-Applied

    [[nodiscard]] static Preferences parse(const httplib::Request& request);
};

// Reads and writes of one table for one caller, with the row rules applied: a caller sees and changes
// only visible rows, and every row it writes must be visible to it afterwards. The caller of these
// functions holds the database lock; writes run inside its transaction. Failures throw RestError.
class TableAccess {
public:
    TableAccess(Database& database, CommitClock& clock, const Table& table, const Caller& caller);

    // The selected rows, each as the compact JSON text of its object.
    [[nodiscard]] std::vector<QByteArray> select(const RestQuery& query) const;
    [[nodiscard]] qint64 count(const RestQuery& query) const;

    struct Written {
        std::vector<qint64> rowIds;  // in the order written
        bool inserted = false;       // at least one new row
    };
    [[nodiscard]] Written insert(const QJsonArray& rows, const RestQuery& query, const Preferences& preferences);
    [[nodiscard]] Written update(const QJsonObject& changes, const RestQuery& query);
    [[nodiscard]] std::vector<qint64> matching(const RestQuery& query) const;
    void remove(const std::vector<qint64>& rowIds);

    // The rows as the query selects them, in the given order.
    [[nodiscard]] std::vector<QByteArray> rows(const std::vector<qint64>& rowIds, const RestQuery& query) const;

private:
    using Values = std::map<QString, SqlValue>;

    [[nodiscard]] SqlPart visibility() const;
    [[nodiscard]] bool isVisible(qint64 rowId) const;
    void applyServerValues(Values& values, bool inserting) const;
    void checkNewRow(const Values& values) const;
    [[nodiscard]] std::optional<qint64> conflictingRow(const QStringList& key, const Values& values) const;
    // A recording's row written over, by an upsert or a PATCH, goes by ItemVersions::merge: the versions
    // the writer never saw stay, with their files, and so does a current version made after it read.
    void mergeVersions(qint64 rowId, Values& changes) const;
    [[nodiscard]] qint64 insertRow(const Values& values);
    void updateRow(qint64 rowId, const Values& values);
    // keyOrder: the select's indexes in the order the row's keys are written; keyTexts: each one's key
    // as written, with its quotes and colon.
    [[nodiscard]] QByteArray rowText(const Statement& statement, const RestQuery& query,
                                     const std::vector<size_t>& keyOrder, const std::vector<QByteArray>& keyTexts) const;
    [[nodiscard]] QString selectList(const RestQuery& query) const;
    [[noreturn]] void rethrow(const class DatabaseError& error, const Values& values) const;

    Database& m_database;
    CommitClock& m_clock;
    // One statement, one time: rows written by the same request share their "synced_at", as rows of
    // one transaction do on the hosted service.
    mutable std::optional<qint64> m_statementTime;
    const Table& m_table;
    const Caller& m_caller;
};

}  // namespace corvane::localbackend
