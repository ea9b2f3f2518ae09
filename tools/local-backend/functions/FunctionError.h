#pragma once

#include "http/HttpSupport.h"

namespace corvane::localbackend {

// A failure of an edge function (or of the gateway in front of it): a status and a small JSON body.
class FunctionError : public HttpError {
public:
    FunctionError(int status, QJsonObject body) : m_status(status), m_body(std::move(body)) {}

    [[nodiscard]] static FunctionError withMessage(int status, const QString& error, const QString& message)
    {
        return FunctionError(status, QJsonObject{{QStringLiteral("error"), error}, {QStringLiteral("message"), message}});
    }
    // A multipart form sent to a function that takes JSON.
    [[nodiscard]] static FunctionError unsupportedForm()
    {
        return withMessage(415, QStringLiteral("unsupported_media_type"),
                           QStringLiteral("Send the body as JSON, not as a multipart form."));
    }

    void render(const httplib::Request&, httplib::Response& response) const override
    {
        http::replyJson(response, m_status, m_body);
    }

private:
    int m_status;
    QJsonObject m_body;
};

}  // namespace corvane::localbackend
