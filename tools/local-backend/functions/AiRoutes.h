#pragma once

namespace corvane::localbackend {

class Router;
struct Services;

// The AI gateway under /functions/v1/ai. The warm-up and the status (whether a language model is set
// up: {"languageModel": bool}) answer at once; recognition and language-model
// routes are added beside it, each in its own file, and until then every other route answers a clear
// JSON error so that the application takes its own fallbacks.
class AiRoutes {
public:
    explicit AiRoutes(Services& services) : m_services(services) {}

    void install(Router& router);

private:
    Services& m_services;
};

}  // namespace corvane::localbackend
