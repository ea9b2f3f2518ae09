/*
 * Serves the table endpoints: one handler for reads and one for POST, PATCH and DELETE. Both first
 * build a RequestParts, which settles table, caller, query and preferences, and only then take the
 * database lock and work through a TableAccess made for that caller. A refusal at any point is a
 * thrown RestError. Writes run in a transaction that is committed after the last check on the
 * affected rows, and the response is put together after that.
 */
#include "rest/RestRoutes.h"

#include "Services.h"
#include "auth/Gateway.h"
#include "data/Database.h"
#include "http/Router.h"
#include "rest/RestError.h"
#include "rest/RestQuery.h"
#include "rest/TableAccess.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace corvane::localbackend {

namespace {

// Rows are small: a body past this is refused before any of it is read, let alone parsed.
constexpr size_t restBodyLimit = 8 * 1024 * 1024;
constexpr const char* objectMediaType = "application/vnd.pgrst.object+json";

// The name is the part captured by the route's pattern. Only tables that findTable() knows can be
// reached.
const Table& tableOf(const httplib::Request& request)
{
    const QString name = http::fromStd(request.matches[1]);
    const Table* table = findTable(name);
    if (!table)
        throw RestError(404, QStringLiteral("PGRST205"),
                        QStringLiteral("Could not find the table 'public.%1' in the schema cache").arg(name.left(100)));
    return *table;
}

// Both headers are checked on reads and writes alike; an absent or empty one passes.
void checkProfile(const httplib::Request& request)
{
    for (const char* header : {"Accept-Profile", "Content-Profile"}) {
        const QString profile = http::header(request, header);
        if (!profile.isEmpty() && profile != QLatin1String("public"))
            throw RestError(406, QStringLiteral("PGRST106"),
                            QStringLiteral("The schema must be one of the following: public"));
    }
}

// True when the client asked for one object rather than an array.
bool wantsSingleObject(const httplib::Request& request)
{
    // The object type is looked for first, so a client that lists it beside application/json gets
    // a single object. No Accept header means an array, and a list with none of the known types
    // throws.
    const QString accept = http::header(request, "Accept");
    if (accept.contains(QLatin1String(objectMediaType)))
        return true;
    if (accept.isEmpty() || accept.contains(QLatin1String("application/json")) || accept.contains(QLatin1String("*/*"))
        || accept.contains(QLatin1String("application/*")) || accept.contains(QLatin1String("vnd.pgrst.array+json")))
        return false;
    throw RestError(406, QStringLiteral("PGRST107"), QStringLiteral("None of these media types are available: %1").arg(accept.left(100)));
}

// Gives the caller the gateway found, or throws a 401 whose code tells a token that was read but
// refused (PGRST303) from one that failed its signature or decoding (PGRST301).
Caller callerOf(const Gateway& gateway, const httplib::Request& request)
{
    const Gateway::Bearer bearer = gateway.bearer(request);
    if (bearer.caller)
        return *bearer.caller;
    switch (bearer.problem) {
    case Gateway::TokenProblem::Expired:
        throw RestError::badToken(QStringLiteral("PGRST303"), QStringLiteral("JWT expired"));
    case Gateway::TokenProblem::NotAUser:
        throw RestError::badToken(QStringLiteral("PGRST303"), QStringLiteral("JWT claims rejected"));
    case Gateway::TokenProblem::BadSignature:
        throw RestError::badToken(QStringLiteral("PGRST301"), QStringLiteral("JWT cryptographic operation failed"));
    default:
        throw RestError::badToken(QStringLiteral("PGRST301"), QStringLiteral("JWT could not be decoded"));
    }
}

// What every REST request starts with, checked in the order the service checks it.
struct RequestParts {
    const Table& table;
    bool single;
    Caller caller;
    RestQuery query;
    Preferences preferences;

    static RequestParts of(const Gateway& gateway, const httplib::Request& request)
    {
        // The order decides which error a request with several faults gets: an unknown table is a
        // 404 even with an expired token. The braces below evaluate left to right, so a bad query
        // is reported before the preferences are looked at.
        const Table& table = tableOf(request);
        checkProfile(request);
        const bool single = wantsSingleObject(request);
        Caller caller = callerOf(gateway, request);
        return RequestParts{table, single, std::move(caller), RestQuery::parse(table, request.params),
                            Preferences::parse(request)};
    }
};

// Used for no rows as well as for too many.
RestError notOneRow(qsizetype rows)
{
    return RestError(406, QStringLiteral("PGRST116"), QStringLiteral("Cannot coerce the result to a single JSON object"),
                     QStringLiteral("The result contains %1 rows").arg(rows));
}

// Joins rows that are already JSON text, without parsing them again. Callers that must not go on
// with a wrong count check it themselves: write() has committed by the time it gets here.
void reply(httplib::Response& response, int status, const std::vector<QByteArray>& rows, bool single)
{
    QByteArray body;
    if (single) {
        if (rows.size() != 1)
            throw notOneRow(qsizetype(rows.size()));
        body = rows.front();
    } else {
        // Two brackets and a comma per row, one byte more than needed: rows of 5 and 7 bytes
        // reserve 16 and fill 15.
        qsizetype size = 2;
        for (const QByteArray& row : rows)
            size += row.size() + 1;
        body.reserve(size);
        body.append('[');
        for (size_t i = 0; i < rows.size(); ++i) {
            if (i > 0)
                body.append(',');
            body.append(rows[i]);
        }
        body.append(']');
    }
    response.status = status;
    response.set_content(body.constData(), size_t(body.size()),
                         single ? "application/vnd.pgrst.object+json; charset=utf-8" : "application/json; charset=utf-8");
}

}  // namespace

// The handlers keep a pointer to this object, so it must outlive the router's use of them. The
// parentheses in the pattern capture the table name for tableOf().
void RestRoutes::install(Router& router)
{
    const std::string pattern = "/rest/v1/([A-Za-z0-9_]+)";
    router.get(pattern, [this](const httplib::Request& request, httplib::Response& response) { read(request, response); });
    // Shared by the three writing methods; write() tells them apart by the request's method.
    const auto writer = [this](const httplib::Request& request, httplib::Response& response,
                               const httplib::ContentReader& reader) { write(request, response, reader); };
    router.post(pattern, writer);
    router.patch(pattern, writer);
    router.remove(pattern, writer);
}

void RestRoutes::read(const httplib::Request& request, httplib::Response& response)
{
    const RequestParts parts = RequestParts::of(m_services.gateway, request);
    const Table& table = parts.table;
    const bool single = parts.single;
    const RestQuery& query = parts.query;
    const Preferences& preferences = parts.preferences;

    // Held to the end of the handler, so the rows and the total describe the same state. The
    // request is parsed before it, so a bad one does not wait for the database.
    const auto lock = m_services.database.lock();
    const TableAccess access(m_services.database, m_services.commitClock, table, parts.caller);
    const std::vector<QByteArray> rows = access.select(query);
    std::optional<qint64> total;
    if (preferences.count)
        total = access.count(query);
    // Can be told only when a count was asked for; otherwise an offset past the end gives an empty
    // array. Offset 10 of 10 rows is refused, while offset 0 of an empty table is not.
    if (total && query.offset > 0 && query.offset >= *total)
        throw RestError(416, QStringLiteral("PGRST103"), QStringLiteral("Requested range not satisfiable"),
                        QStringLiteral("An offset of %1 was requested, but there are only %2 rows.").arg(query.offset).arg(*total));
    if (single && rows.size() != 1)
        throw notOneRow(qsizetype(rows.size()));

    const QString totalText = total ? QString::number(*total) : QStringLiteral("*");
    const QString range = rows.empty() ? QStringLiteral("*/") + totalText
                                         : QStringLiteral("%1-%2/%3").arg(query.offset).arg(query.offset + qint64(rows.size()) - 1).arg(totalText);
    response.set_header("Content-Range", range.toStdString());
    response.set_header("Range-Unit", "items");
    if (!preferences.applied.isEmpty())
        response.set_header("Preference-Applied", preferences.applied.join(QStringLiteral(", ")).toStdString());
    // Compares the rows sent with the whole total, so the last page, 7 rows of 57, is a 206 too.
    // Without a count the status is 200.
    const bool partial = total && qint64(rows.size()) < *total;
    reply(response, partial ? 206 : 200, rows, single);
}

void RestRoutes::write(const httplib::Request& request, httplib::Response& response,
                       const httplib::ContentReader& reader)
{
    // Done before the body is read, so a request with a bad token or query is refused without
    // taking in its data.
    const RequestParts parts = RequestParts::of(m_services.gateway, request);
    const Table& table = parts.table;
    const bool single = parts.single;
    const Caller& caller = parts.caller;
    const RestQuery& query = parts.query;
    const Preferences& preferences = parts.preferences;
    const bool isDelete = request.method == "DELETE";
    const bool isUpdate = request.method == "PATCH";

    QJsonDocument body;
    const auto refusal = [](http::BodyRefusal reason) {
        if (reason == http::BodyRefusal::Form)
            return RestError(400, QStringLiteral("PGRST102"),
                             QStringLiteral("Content-Type not acceptable: multipart/form-data"));
        return RestError(413, QStringLiteral("PGRST413"), QStringLiteral("Request body too large"));
    };
    // A delete's body, if any, is read and ignored.
    const QByteArray bytes = http::readBody(request, response, reader, restBodyLimit, refusal);
    if (!isDelete) {
        QJsonParseError error{};
        body = QJsonDocument::fromJson(bytes, &error);
        // An update takes one object of new values; an insert takes one object or an array of
        // them.
        const bool shaped = isUpdate ? body.isObject() : body.isObject() || body.isArray();
        if (error.error != QJsonParseError::NoError || !shaped)
            throw RestError(400, QStringLiteral("PGRST102"), QStringLiteral("Empty or invalid json"));
        if (body.isArray()) {
            for (const QJsonValue row : body.array()) {
                if (!row.isObject())
                    throw RestError(400, QStringLiteral("PGRST102"), QStringLiteral("All object keys must match"));
            }
        }
    }
    // Without a filter the condition is true for each row, so the write would reach the whole
    // table. A limit or an order does not count as a filter.
    if ((isDelete || isUpdate) && !query.hasFilters())
        throw RestError(400, QStringLiteral("21000"),
                        QStringLiteral("%1 requires a WHERE clause").arg(isDelete ? QStringLiteral("DELETE") : QStringLiteral("UPDATE")));
    // A signed-in user gets 403, since signing in again would not help; other callers get 401.
    if (!table.writable)
        throw RestError(caller.isUser() ? 403 : 401, QStringLiteral("42501"),
                        QStringLiteral("permission denied for table %1").arg(table.name));

    // The lock is declared before the transaction, so it is released after it: a rollback caused
    // by an exception still runs under the lock.
    const auto lock = m_services.database.lock();
    Database::Transaction transaction(m_services.database);
    TableAccess access(m_services.database, m_services.commitClock, table, caller);
    TableAccess::Written written;
    std::vector<QByteArray> representation;
    const bool represent = preferences.returning == Preferences::Return::Representation;
    if (isDelete) {
        // The ids are fixed first, then used for both reading and removing, so the rows returned
        // are the ones deleted. They have to be read before remove(), as they are gone afterwards.
        written.rowIds = access.matching(query);
        if (represent || single)
            representation = access.rows(written.rowIds, query);
        access.remove(written.rowIds);
    } else if (isUpdate) {
        written = access.update(body.object(), query);
    } else {
        written = access.insert(body.isArray() ? body.array() : QJsonArray{body.object()}, query, preferences);
    }
    // Read after the change, so that the client sees the rows as they are now stored.
    if (!isDelete && (represent || single))
        representation = access.rows(written.rowIds, query);
    // Must come before the commit. Zero rows fail as well, so an update that matches nothing is a
    // 406 for a client that asked for one object.
    if (single && written.rowIds.size() != 1)
        throw notOneRow(qsizetype(written.rowIds.size()));  // the transaction rolls back
    transaction.commit();

    if (!preferences.applied.isEmpty())
        response.set_header("Preference-Applied", preferences.applied.join(QStringLiteral(", ")).toStdString());
    const qsizetype count = qsizetype(written.rowIds.size());
    int status = 0;
    if (isDelete || isUpdate) {
        response.set_header("Content-Range", (isUpdate && count > 0 ? QStringLiteral("0-%1/*").arg(count - 1)
                                                                    : QStringLiteral("*/*"))
                                                 .toStdString());
        status = represent ? 200 : 204;
    } else {
        response.set_header("Content-Range", "*/*");
        // A merge that only updated existing rows answers 200.
        const bool merged = preferences.resolution == Preferences::Resolution::MergeDuplicates;
        // An insert that touched no rows at all still answers 201, because the count must be above
        // zero for a 200.
        status = merged && !written.inserted && count > 0 ? 200 : 201;
    }
    // Only the preference brings a body. Asking for a single object without it still enforces the
    // row count, but the reply is empty.
    if (represent)
        reply(response, status, representation, single);
    else
        http::replyEmpty(response, status);
}

}  // namespace corvane::localbackend
