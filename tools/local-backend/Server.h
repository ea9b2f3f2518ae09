#pragma once

#include "http/Connections.h"

#include <memory>

namespace corvane::localbackend {

class AiRoutes;
class AuthRoutes;
class MediaRoutes;
class RestRoutes;
class RequestPage;
class SharePage;
class StorageRoutes;
struct Services;

// The HTTP server on 127.0.0.1: its thread pool, limits, CORS, request log, and the route groups. The
// log names method, path and status only: query strings carry tokens and are never written.
class Server {
public:
    Server();
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // The port actually bound (`port` 0 picks one), or -1.
    [[nodiscard]] int bind(int port);
    // Adds every route; `services` must outlive the server.
    void install(Services& services);
    // Serves until stop(); false when serving failed.
    bool run();
    void stop();

private:
    ConnectionServer m_http;
    std::unique_ptr<AuthRoutes> m_auth;
    std::unique_ptr<RestRoutes> m_rest;
    std::unique_ptr<StorageRoutes> m_storage;
    std::unique_ptr<MediaRoutes> m_media;
    std::unique_ptr<AiRoutes> m_ai;
    std::unique_ptr<SharePage> m_share;
    std::unique_ptr<RequestPage> m_requestPage;
};

}  // namespace corvane::localbackend
