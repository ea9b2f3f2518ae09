/*
 * Carries a storage failure from the place that throws it to the reply: handlers throw one of the
 * ready-made kinds or build their own, and render() turns it into a JSON body.
 */
#pragma once

#include "http/HttpSupport.h"

namespace corvane::localbackend {

// A storage API failure. The storage service answers nearly every client error with HTTP 400 and puts
// the real status, as a string, in the body's "statusCode".
class StorageError : public HttpError {
public:
    StorageError(int statusCode, QString error, QString code, QString message)
        : m_statusCode(statusCode), m_error(std::move(error)), m_code(std::move(code)), m_message(std::move(message))
    {
    }

    [[nodiscard]] static StorageError notFound()
    {
        return StorageError(404, QStringLiteral("not_found"), QStringLiteral("NoSuchKey"), QStringLiteral("Object not found"));
    }
    [[nodiscard]] static StorageError accessDenied(QString message)
    {
        return StorageError(403, QStringLiteral("Unauthorized"), QStringLiteral("AccessDenied"), std::move(message));
    }
    // The code fills both "error" and "code" of the body.
    [[nodiscard]] static StorageError invalid(QString code, QString message)
    {
        return StorageError(400, code, code, std::move(message));
    }

    void render(const httplib::Request&, httplib::Response& response) const override
    {
        // The real status goes only into the body: a 404 is sent as HTTP 400 with "statusCode"
        // "404", and a 503 would go out as HTTP 500.
        http::replyJson(response, m_statusCode >= 500 ? 500 : 400,
                        QJsonObject{{QStringLiteral("statusCode"), QString::number(m_statusCode)},
                                    {QStringLiteral("error"), m_error},
                                    {QStringLiteral("code"), m_code},
                                    {QStringLiteral("message"), m_message}});
    }

private:
    int m_statusCode;
    QString m_error;
    QString m_code;
    QString m_message;
};

}  // namespace corvane::localbackend
