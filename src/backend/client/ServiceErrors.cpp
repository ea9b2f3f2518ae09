/*
 * Turns failed HTTP responses into Error values. Each service function parses the body as a JSON
 * object, tries the keys of that service in order of preference for code and message, and falls
 * back to the raw body text or the bare status. The error kind comes from a status number, which
 * for storage may be taken from the body.
 */
#include "backend/client/ServiceErrors.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

ErrorCode codeForStatus(int status)
{
    if (status == 401 || status == 403)
        return ErrorCode::Unauthorized;
    if (status == 404)
        return ErrorCode::NotFound;
    if (status >= 500)
        return ErrorCode::Server;
    // Whatever is left, such as 400, 409 or 429, counts as Invalid.
    return ErrorCode::Invalid;
}

QJsonObject bodyObject(const HttpResponse& response)
{
    // A body that is not a JSON object yields an empty one, so every key lookup misses and the
    // fallbacks apply.
    return QJsonDocument::fromJson(response.body).object();
}

QString firstString(const QJsonObject& body, std::initializer_list<QString> keys)
{
    for (const QString& key : keys) {
        const QJsonValue value = body.value(key);
        // A numeric value is passed over, so the legacy reply's status in "code" is not taken for
        // an error code.
        if (value.isString() && !value.toString().isEmpty())
            return value.toString();
    }
    return {};
}

QString fallbackMessage(const HttpResponse& response)
{
    // At most 200 bytes of the body go into the message; a blank body gives for example "HTTP
    // 502".
    const QString text = QString::fromUtf8(response.body.left(200)).trimmed();
    return text.isEmpty() ? u"HTTP %1"_s.arg(response.status) : text;
}

}  // namespace

Error authServiceError(const HttpResponse& response)
{
    const QJsonObject body = bodyObject(response);
    QString code;
    // Only the versioned reply puts the error code in "code"; the legacy one puts the status there.
    if (!response.header("x-supabase-api-version").isEmpty() && body.value(u"code"_s).isString())
        code = body.value(u"code"_s).toString();
    if (code.isEmpty())
        code = firstString(body, {u"error_code"_s, u"code"_s});
    if (code.isEmpty())
        code = QString::fromUtf8(response.header("x-sb-error-code"));
    // In the OAuth form "error" holds the code. It is also the last choice for the message, so a
    // reply with nothing else fills both.
    if (code.isEmpty())
        code = firstString(body, {u"error"_s});
    QString message = firstString(body, {u"msg"_s, u"message"_s, u"error_description"_s, u"error"_s});
    if (message.isEmpty())
        message = fallbackMessage(response);
    return Error{codeForStatus(response.status), message, response.status, code};
}

Error tableServiceError(const HttpResponse& response)
{
    const QJsonObject body = bodyObject(response);
    QString message = firstString(body, {u"message"_s});
    if (message.isEmpty())
        message = fallbackMessage(response);
    return Error{codeForStatus(response.status), message, response.status, firstString(body, {u"code"_s})};
}

Error storageServiceError(const HttpResponse& response)
{
    const QJsonObject body = bodyObject(response);
    const QJsonValue statusCode = body.value(u"statusCode"_s);
    // A number becomes its decimal text; a missing value gives an empty string and moves on to
    // "code".
    QString code = statusCode.isDouble() ? QString::number(statusCode.toInteger()) : statusCode.toString();
    if (code.isEmpty())
        code = firstString(body, {u"code"_s});
    if (code.isEmpty())
        code = QString::number(response.status);
    QString message = firstString(body, {u"message"_s, u"error"_s});
    if (message.isEmpty())
        message = fallbackMessage(response);
    // A code that is not a number converts to 0, and the HTTP status then decides the kind. With
    // HTTP 400 and statusCode "404" the kind is NotFound, while the Error still carries 400 as its
    // status.
    const int realStatus = code.toInt();
    return Error{codeForStatus(realStatus > 0 ? realStatus : response.status), message, response.status, code};
}

Error badReply(const HttpResponse& response, const QString& what)
{
    return Error{ErrorCode::BadReply, u"unexpected reply (%1): %2"_s.arg(what).arg(response.status), response.status};
}

}  // namespace corvane
