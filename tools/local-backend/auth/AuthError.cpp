/*
 * Builds auth failures and writes them as JSON replies. The named constructors preset status, code
 * and the optional extras; render then picks one of three body shapes from those fields and the
 * request's version header.
 */
#include "auth/AuthError.h"

#include <QJsonArray>
#include <QJsonObject>

namespace corvane::localbackend {

namespace {

constexpr const char* apiVersionHeader = "X-Supabase-Api-Version";
// Both the oldest version that gets the modern body and the value echoed back.
constexpr const char* currentApiVersion = "2024-01-01";

}  // namespace

AuthError::AuthError(int status, QString code, QString message)
    : m_status(status), m_code(std::move(code)), m_message(std::move(message))
{
}

AuthError AuthError::validation(QString message)
{
    return AuthError(400, QStringLiteral("validation_failed"), std::move(message));
}

AuthError AuthError::weakPassword(int minimumLength)
{
    AuthError error(422, QStringLiteral("weak_password"),
                    QStringLiteral("Password should be at least %1 characters.").arg(minimumLength));
    // The filled list is what makes render add the weak_password object.
    error.m_weakPasswordReasons = QStringList{QStringLiteral("length")};
    return error;
}

AuthError AuthError::oauth(QString error, QString description)
{
    AuthError result(400, std::move(error), std::move(description));
    result.m_oauthShape = true;
    return result;
}

AuthError AuthError::busy()
{
    AuthError result(429, QStringLiteral("over_request_rate_limit"),
                     QStringLiteral("Too many password checks at once, try again shortly"));
    result.m_retryAfterSeconds = 1;
    return result;
}

void AuthError::render(const httplib::Request& request, httplib::Response& response) const
{
    // Set before the shapes part, so it goes out with each of them.
    if (m_retryAfterSeconds > 0)
        response.set_header("Retry-After", std::to_string(m_retryAfterSeconds));
    // This shape leaves early, so it carries neither the version header nor x-sb-error-code.
    if (m_oauthShape) {
        http::replyJson(response, m_status,
                        QJsonObject{{QStringLiteral("error"), m_code}, {QStringLiteral("error_description"), m_message}});
        return;
    }
    // Versions are dates, so the text compares like the date.
    const QString version = http::header(request, apiVersionHeader);
    QJsonObject body;
    // 2023-12-31 sorts below and gets the legacy body, as does a request without the header;
    // 2025-01-01 gets the modern one. Note that code is text in the modern body but the numeric
    // status in the legacy one.
    if (!version.isEmpty() && version >= QLatin1String(currentApiVersion)) {
        response.set_header(apiVersionHeader, currentApiVersion);
        body = QJsonObject{{QStringLiteral("code"), m_code}, {QStringLiteral("message"), m_message}};
    } else {
        body = QJsonObject{{QStringLiteral("code"), m_status},
                           {QStringLiteral("error_code"), m_code},
                           {QStringLiteral("msg"), m_message}};
    }
    // Added to the modern and the legacy body alike.
    if (!m_weakPasswordReasons.isEmpty())
        body.insert(QStringLiteral("weak_password"),
                    QJsonObject{{QStringLiteral("reasons"), QJsonArray::fromStringList(m_weakPasswordReasons)}});
    response.set_header("x-sb-error-code", m_code.toStdString());
    http::replyJson(response, m_status, body);
}

}  // namespace corvane::localbackend
