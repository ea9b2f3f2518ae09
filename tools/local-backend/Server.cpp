#include "Server.h"

#include "Services.h"
#include "auth/AuthRoutes.h"
#include "functions/AiRoutes.h"
#include "http/Router.h"
#include "rest/RestRoutes.h"
#include "share/RequestPage.h"
#include "share/SharePage.h"
#include "storage/MediaRoutes.h"
#include "storage/StorageRoutes.h"
#include "storage/UrlSigner.h"

#include <cstdio>
#include <sys/socket.h>

namespace corvane::localbackend {

namespace {

constexpr int workerThreads = 16;
constexpr size_t largestBodyWithoutReader = 64 * 1024;

bool isRoutedMethod(const std::string& method)
{
    for (const char* routed : {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"}) {
        if (method == routed)
            return true;
    }
    return false;
}

// Object downloads are the only replies a byte range applies to; everything else answers whole.
bool isObjectDownload(const httplib::Request& request)
{
    if (request.method != "GET" && request.method != "HEAD")
        return false;
    return request.path.rfind("/storage/v1/object/", 0) == 0 || request.path.rfind(UrlSigner::pathPrefix, 0) == 0 ||
           request.path.rfind("/s/", 0) == 0;  // a shared item's file: a video seeks
}

void refuseBeforeBody(httplib::Response& response, int status, const QString& message)
{
    http::closeAfterReply(response);
    http::replyJson(response, status, QJsonObject{{QStringLiteral("message"), message}});
}

const char* allowedHeaders = "authorization, apikey, x-client-info, content-type, x-supabase-api-version, "
                             "accept-profile, content-profile, prefer, range, range-unit, x-upsert, cache-control, "
                             "x-metadata, x-region, x-retry-count";

void replyNoRoute(const httplib::Request& request, httplib::Response& response)
{
    if (request.path.rfind("/functions/v1/", 0) == 0)
        http::replyJson(response, 404,
                        QJsonObject{{QStringLiteral("code"), QStringLiteral("NOT_FOUND")},
                                    {QStringLiteral("message"), QStringLiteral("Requested function was not found")}});
    else
        http::replyJson(response, 404,
                        QJsonObject{{QStringLiteral("message"), QStringLiteral("no Route matched with those values")}});
}

}  // namespace

Server::Server() : m_http(ConnectionServer::Limits{workerThreads}) {}
Server::~Server() = default;

int Server::bind(int port)
{
    // A reply goes out in several small writes (headers, then body); without this the last one waits
    // for the client's delayed acknowledgement, about 40 ms per request. Set before the listening
    // socket exists: accepted connections take it from there.
    m_http.set_tcp_nodelay(true);
    // The library's default shares the port with any other socket of this user that asks the same
    // (SO_REUSEPORT): a second backend, or another program, would then take half of the links'
    // connections. Only the address is reused, so a restart binds while old connections linger.
    m_http.set_socket_options([](socket_t socket) {
        int yes = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
    if (port == 0)
        return m_http.bind_to_any_port("127.0.0.1");
    return m_http.bind_to_port("127.0.0.1", port) ? port : -1;
}

void Server::install(Services& services)
{
    // Upload routes read their bodies themselves with their own limits; this only stops the library.
    m_http.set_payload_max_length(size_t(1) << 42);
    m_http.set_read_timeout(30);
    m_http.set_write_timeout(30);
    m_http.setRequestSetup([](httplib::Request& request) {
        if (!isObjectDownload(request))
            request.ranges.clear();
    });
    m_http.set_default_headers({{"Access-Control-Allow-Origin", "*"},
                                {"Access-Control-Expose-Headers", "content-range, range-unit"}});

    m_http.set_pre_routing_handler([](const httplib::Request& request, httplib::Response& response) {
        if (request.method == "OPTIONS") {
            response.status = 200;
            response.set_header("Access-Control-Allow-Headers", allowedHeaders);
            response.set_header("Access-Control-Allow-Methods", "GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS");
            return httplib::Server::HandlerResponse::Handled;
        }
        // The library would read the body of a method no route takes before answering it.
        if (!isRoutedMethod(request.method)) {
            refuseBeforeBody(response, 400, QStringLiteral("Unsupported method"));
            return httplib::Server::HandlerResponse::Handled;
        }
        // Two lengths leave the body's end to whoever reads it: refused, as a proxy in front would.
        if (request.get_header_value_count("Content-Length") > 1) {
            refuseBeforeBody(response, 400, QStringLiteral("Conflicting Content-Length headers"));
            return httplib::Server::HandlerResponse::Handled;
        }
        // Methods without a body get no reader, and the library would hold whatever they send in memory.
        const bool bodiless = request.method == "GET" || request.method == "HEAD";
        const bool chunked = request.get_header_value("Transfer-Encoding") == "chunked";
        if (bodiless && (chunked || request.get_header_value<uint64_t>("Content-Length") > largestBodyWithoutReader)) {
            refuseBeforeBody(response, 413, QStringLiteral("Request body too large"));
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    m_http.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request& request,
                                                                      httplib::Response& response) {
        if (!response.body.empty() || response.has_header("Content-Length"))
            return httplib::Server::HandlerResponse::Unhandled;  // a route's own error reply
        if (response.status == 404) {
            replyNoRoute(request, response);
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    }));
    m_http.setRequestLog([](const httplib::Request& request, const httplib::Response& response) {
        std::fprintf(stderr, "local-backend: %s %s %d\n", request.method.c_str(), request.path.c_str(), response.status);
    });

    Router router(m_http, services.gateway);
    m_auth = std::make_unique<AuthRoutes>(services);
    m_auth->install(router);
    m_rest = std::make_unique<RestRoutes>(services);
    m_rest->install(router);
    m_storage = std::make_unique<StorageRoutes>(services);
    m_storage->install(router);
    m_media = std::make_unique<MediaRoutes>(services);
    m_media->install(router);
    m_ai = std::make_unique<AiRoutes>(services);
    m_ai->install(router);
    m_share = std::make_unique<SharePage>(services);
    m_share->install(router);
    m_requestPage = std::make_unique<RequestPage>(services);
    m_requestPage->install(router);

    // Anything else: answered without reading a body the library would otherwise buffer whole.
    const auto noRoute = [](const httplib::Request& request, httplib::Response& response,
                            const httplib::ContentReader&) {
        http::closeAfterReply(response);
        replyNoRoute(request, response);
    };
    m_http.Post(".*", noRoute);
    m_http.Put(".*", noRoute);
    m_http.Patch(".*", noRoute);
    m_http.Delete(".*", noRoute);
}

bool Server::run()
{
    return m_http.serve();
}

void Server::stop()
{
    m_http.halt();
}

}  // namespace corvane::localbackend
