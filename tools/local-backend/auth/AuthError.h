#pragma once

#include "http/HttpSupport.h"

#include <QStringList>

namespace corvane::localbackend {

// An auth API failure. It renders in the shape the request asked for: the modern body
// {"code","message"} with the echoed version header when the client sent X-Supabase-Api-Version,
// the legacy {"code": status, "error_code", "msg"} otherwise, or the OAuth {"error",
// "error_description"} of a few token paths. The error code also goes into x-sb-error-code.
class AuthError : public HttpError {
public:
    AuthError(int status, QString code, QString message);

    [[nodiscard]] static AuthError validation(QString message);
    [[nodiscard]] static AuthError weakPassword(int minimumLength);
    [[nodiscard]] static AuthError oauth(QString error, QString description);
    // 429 with Retry-After: every password check is busy.
    [[nodiscard]] static AuthError busy();

    void render(const httplib::Request& request, httplib::Response& response) const override;

    [[nodiscard]] int status() const { return m_status; }
    [[nodiscard]] const QString& code() const { return m_code; }
    [[nodiscard]] const QString& message() const { return m_message; }

private:
    int m_status;
    QString m_code;
    QString m_message;
    QStringList m_weakPasswordReasons;
    bool m_oauthShape = false;
    int m_retryAfterSeconds = 0;
};

}  // namespace corvane::localbackend
