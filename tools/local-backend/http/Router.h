#pragma once

#include "http/HttpSupport.h"

#include <httplib.h>

namespace corvane::localbackend {

class Gateway;

// Registers routes on the HTTP server; it may go once the routes are in, the gateway may not. Every handler is wrapped by http::guarded() and, unless the route
// is open, by the gateway's API key check. Handlers of methods with a body get a ContentReader so that
// they decide how much of the body to read; cpp-httplib offers one only when the request has a body, so
// each is registered twice and the bodiless variant gets an empty reader.
class Router {
public:
    enum class Access {
        ApiKey,  // the "apikey" of the gateway is required
        Open,    // links opened by a browser and signed URLs carry their own proof
    };

    Router(httplib::Server& server, const Gateway& gateway) : m_server(server), m_gateway(gateway) {}

    void get(const std::string& pattern, http::Handler handler, Access access = Access::ApiKey);  // and HEAD
    void post(const std::string& pattern, http::ReaderHandler handler, Access access = Access::ApiKey);
    void put(const std::string& pattern, http::ReaderHandler handler, Access access = Access::ApiKey);
    void patch(const std::string& pattern, http::ReaderHandler handler, Access access = Access::ApiKey);
    void remove(const std::string& pattern, http::ReaderHandler handler, Access access = Access::ApiKey);

private:
    enum class Method { Post, Put, Patch, Delete };
    void addWithBody(Method method, const std::string& pattern, http::ReaderHandler handler, Access access);
    [[nodiscard]] http::ReaderHandler gated(http::ReaderHandler handler, Access access) const;

    httplib::Server& m_server;
    const Gateway& m_gateway;
};

}  // namespace corvane::localbackend
