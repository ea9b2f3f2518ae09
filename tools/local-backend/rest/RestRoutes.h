#pragma once

#include <httplib.h>

namespace corvane::localbackend {

class Router;
struct Services;

// The REST API under /rest/v1/<table>: reads with select, filters, order, limit and offset; inserts and
// upserts; updates and deletes, which must be filtered. Tables and columns come from RestSchema's
// allow-list and every operand is a bound parameter.
class RestRoutes {
public:
    explicit RestRoutes(Services& services) : m_services(services) {}

    void install(Router& router);

private:
    void read(const httplib::Request& request, httplib::Response& response);
    void write(const httplib::Request& request, httplib::Response& response, const httplib::ContentReader& reader);

    Services& m_services;
};

}  // namespace corvane::localbackend
