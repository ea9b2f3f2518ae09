#pragma once

#include <QtGlobal>

namespace corvane::localbackend {

class Router;
struct Services;

// POST /functions/v1/ai/mistral/session: a short-lived token for the realtime transcription websocket,
// {"token", "expires_at"}. The token is an HS256 token of the data folder's key with the role
// "realtime", so the websocket can check it and no other route takes it for a user's access token.
class RealtimeSessionRoute {
public:
    explicit RealtimeSessionRoute(Services& services) : m_services(services) {}

    void install(Router& router);

    static constexpr qint64 lifetimeSeconds = 840;

private:
    Services& m_services;
};

}  // namespace corvane::localbackend
