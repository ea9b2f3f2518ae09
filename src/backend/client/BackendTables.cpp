/*
 * Turns one table call into a REST request and its reply into a JSON array. The table name is
 * checked first, then a session is obtained, and only then is the request built and sent; a
 * failure at any step ends the call with an error. Callers get an array whether the service
 * answers with rows, a single object or nothing.
 */
#include "backend/client/BackendTables.h"

#include "backend/client/BackendAuth.h"
#include "backend/client/HttpExchange.h"
#include "backend/client/ServiceErrors.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

constexpr int tableTimeoutMilliseconds = 60'000;

// The name goes into the URL path unencoded, so this check keeps out slashes, "?" and the like.
// "user_items" passes; "Items", "a/b" and an empty name do not.
bool isPlainName(const QString& table)
{
    static const QString allowed = u"abcdefghijklmnopqrstuvwxyz0123456789_"_s;
    return !table.isEmpty() && std::all_of(table.begin(), table.end(), [](QChar c) { return allowed.contains(c); });
}

}  // namespace

BackendTables::BackendTables(BackendConfiguration configuration, BackendAuth& auth, QNetworkAccessManager& network)
    : m_configuration(std::move(configuration)), m_auth(auth), m_network(network)
{
}

QCoro::Task<Result<QJsonArray>> BackendTables::run(Call call)
{
    if (!isPlainName(call.table))
        co_return Error{ErrorCode::Invalid, u"not a table name: %1"_s.arg(call.table)};
    // Never as nobody: the row rules would answer an empty list, which a caller cannot tell from an
    // account without rows.
    const Result<AuthSession> session = co_await m_auth.session();
    if (!session.ok()) {
        const Error& error = session.error();
        // An outage stays one; a refused session, whatever status the auth service gave it, is a
        // sign-in problem and never the query's.
        if (error.isTransient() || error.code == ErrorCode::Server || error.code == ErrorCode::Cancelled)
            co_return error;
        // Only the code changes; detail, status and service code stay for the caller to inspect.
        co_return Error{ErrorCode::Unauthorized, error.detail, error.status, error.serviceCode};
    }
    const QString bearer = session.value().accessToken;

    QUrl url(m_configuration.url.toString() + u"/rest/v1/"_s + call.table);
    // The query must already be percent-encoded: strict mode does not repair malformed text as
    // tolerant parsing would.
    if (!call.query.isEmpty())
        url.setQuery(call.query, QUrl::StrictMode);
    QNetworkRequest request(url);
    request.setTransferTimeout(tableTimeoutMilliseconds);
    request.setRawHeader("apikey", m_configuration.publishableKey.toUtf8());
    request.setRawHeader("Authorization", "Bearer " + bearer.toUtf8());
    // Reads name the schema in one header and writes in another. Every verb but GET, DELETE
    // included, is also labelled as JSON.
    if (call.verb == "GET") {
        request.setRawHeader("Accept-Profile", "public");
    } else {
        request.setRawHeader("Content-Profile", "public");
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    }
    // Setting a raw header again replaces its value, so all preferences are joined into one.
    if (!call.preferences.isEmpty())
        request.setRawHeader("Prefer", call.preferences.join(", "));

    const Result<HttpResponse> reply = co_await sendHttp(m_network, request, call.verb, call.body);
    if (!reply.ok())
        co_return reply.error();
    if (!reply.value().isSuccess())
        co_return tableServiceError(reply.value());
    // A successful write may answer without a body; that counts as no rows, not as a bad reply.
    if (reply.value().body.trimmed().isEmpty())
        co_return QJsonArray();
    const QJsonDocument document = QJsonDocument::fromJson(reply.value().body);
    if (document.isArray())
        co_return document.array();
    // A lone object is wrapped, so {"id":1} reaches the caller as [{"id":1}].
    if (document.isObject())
        co_return QJsonArray{document.object()};
    co_return badReply(reply.value(), call.table);
}

}  // namespace corvane
