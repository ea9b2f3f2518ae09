#pragma once

#include "auth/AuthStore.h"
#include "auth/Gateway.h"
#include "http/RateLimiter.h"

#include <httplib.h>

#include <QJsonObject>

namespace corvane::localbackend {

struct Services;

// The checks and parsing that the auth routes share. Each throws AuthError with the service's code.
class AuthRequests {
public:
    AuthRequests(Services& services, AuthStore& store);

    // Per client address on the routes that the service limits.
    void limitRate(const httplib::Request& request);
    // The JSON object body, at most 1 MiB; a larger body or a form is refused before it is read.
    [[nodiscard]] QJsonObject jsonBody(const httplib::Request& request, httplib::Response& response,
                                       const httplib::ContentReader& reader) const;

    // Where an e-mailed link leads: redirect_to (query or header) when allowed, else the Referer when
    // allowed, else the site URL.
    [[nodiscard]] QString redirectTo(const httplib::Request& request) const;
    [[nodiscard]] bool isAllowedRedirect(const QString& url) const;

    struct Pkce {
        QString challenge;
        QString method;  // "s256" or "plain"
    };
    // Both fields or neither; an empty challenge means the implicit flow.
    [[nodiscard]] Pkce pkce(const QJsonObject& body) const;

    void checkEmail(const QString& email) const;
    void checkNewPassword(const QString& password) const;
    [[nodiscard]] std::optional<QJsonObject> weakPassword(const QString& password) const;

    struct SignedIn {
        Caller caller;
        UserRecord user;
    };
    // The bearer must be a live user's access token of a session that still exists. Takes the lock.
    [[nodiscard]] SignedIn requireUser(const httplib::Request& request) const;

private:
    Services& m_services;
    AuthStore& m_store;
    RateLimiter m_rateLimiter;
};

}  // namespace corvane::localbackend
