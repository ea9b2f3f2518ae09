/*
 * Carries a REST failure as an exception, from the place that finds it to the HTTP reply. The
 * constructor or badToken() fills in the status and texts, and render() turns them into a JSON
 * body.
 */
#pragma once

#include "http/HttpSupport.h"

namespace corvane::localbackend {

// A REST API failure: {"code","details","hint","message"}, all four keys always present.
class RestError : public HttpError {
public:
    RestError(int status, QString code, QString message, QString details = {}, QString hint = {})
        : m_status(status), m_code(std::move(code)), m_message(std::move(message)), m_details(std::move(details)),
          m_hint(std::move(hint))
    {
    }

    // 401 with the WWW-Authenticate header that PostgREST sends for a token it cannot use.
    [[nodiscard]] static RestError badToken(QString code, QString message)
    {
        // The flag is private and set here alone, so a 401 built with the constructor, such as the
        // one for a write to a read-only table, goes out without the header.
        RestError error(401, std::move(code), std::move(message));
        error.m_authenticate = true;
        return error;
    }

    void render(const httplib::Request&, httplib::Response& response) const override
    {
        // Details and hint are optional: an empty one is sent as JSON null, so its key stays in
        // the body. Code and message go out as they are.
        const auto orNull = [](const QString& text) { return text.isEmpty() ? QJsonValue() : QJsonValue(text); };
        if (m_authenticate)
            response.set_header("WWW-Authenticate",
                                QStringLiteral("Bearer error=\"invalid_token\", error_description=\"%1\"")
                                    .arg(m_message)
                                    .toStdString());
        http::replyJson(response, m_status,
                        QJsonObject{{QStringLiteral("code"), m_code},
                                    {QStringLiteral("details"), orNull(m_details)},
                                    {QStringLiteral("hint"), orNull(m_hint)},
                                    {QStringLiteral("message"), m_message}});
    }

private:
    int m_status;
    QString m_code;
    QString m_message;
    QString m_details;
    QString m_hint;
    bool m_authenticate = false;
};

}  // namespace corvane::localbackend
