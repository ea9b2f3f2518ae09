/*
 * Declares the handlers of the auth endpoints together with the parts they work through, all built
 * over one Services object. install() registers callbacks that point back into this object, which
 * must therefore outlive their use.
 */
#pragma once

#include "auth/AuthRequests.h"
#include "auth/AuthStore.h"
#include "auth/AuthTokens.h"
#include "auth/EmailFlows.h"
#include "auth/TokenGrants.h"

#include <httplib.h>

namespace corvane::localbackend {

class Router;
struct Services;

// The auth API under /auth/v1: sign-up, the token grants, recovery, the e-mailed links, the signed-in
// user, sign-out and the user's OAuth grants.
class AuthRoutes {
public:
    explicit AuthRoutes(Services& services);

    void install(Router& router);

private:
    void signUp(const httplib::Request& request, httplib::Response& response, const httplib::ContentReader& reader);
    void recover(const httplib::Request& request, httplib::Response& response, const httplib::ContentReader& reader);
    void verify(const httplib::Request& request, httplib::Response& response);
    void getUser(const httplib::Request& request, httplib::Response& response);
    void updateUser(const httplib::Request& request, httplib::Response& response,
                    const httplib::ContentReader& reader);
    void logout(const httplib::Request& request, httplib::Response& response);
    void listGrants(const httplib::Request& request, httplib::Response& response);
    void revokeGrant(const httplib::Request& request, httplib::Response& response);

    void appendToOutbox(const QJsonObject& email);

    Services& m_services;
    // Declared ahead of the members that take it by reference: members are constructed in
    // declaration order and destroyed in reverse, so the store is there for their whole lifetime.
    // m_grants comes last because it refers to the other helpers too.
    AuthStore m_store;
    AuthTokens m_tokens;
    AuthRequests m_requests;
    EmailFlows m_flows;
    TokenGrants m_grants;
};

}  // namespace corvane::localbackend
