#include "functions/AiRoutes.h"

#include "Services.h"
#include "functions/FunctionCaller.h"
#include "functions/FunctionError.h"
#include "http/Router.h"
#include "realtime/RealtimeSessionRoute.h"
#include "speech/SpeechRoutes.h"
#include "speech/SpeechService.h"

namespace corvane::localbackend {

void AiRoutes::install(Router& router)
{
    // The warm-up only wakes the gateway; it carries nothing worth guarding.
    router.get(
        "/functions/v1/ai/ping",
        [](const httplib::Request&, httplib::Response& response) {
            http::replyJson(response, 200, QJsonObject{{QStringLiteral("ok"), true}});
        },
        Router::Access::Open);

    // What this gateway can do, asked at sign-in, so that the application says from the start what a
    // missing service keeps it from offering.
    router.get("/functions/v1/ai/status", [this](const httplib::Request&, httplib::Response& response) {
        http::replyJson(response, 200,
                        QJsonObject{{QStringLiteral("languageModel"), m_services.speech.chatEndpoint().has_value()}});
    });

    RealtimeSessionRoute(m_services).install(router);
    installSpeechRoutes(router, m_services);

    const auto unavailable = [this](const httplib::Request& request, httplib::Response& response,
                                    const httplib::ContentReader&) {
        http::closeAfterReply(response);  // the body is not read
        static_cast<void>(requireFunctionUser(m_services.gateway, request));
        throw FunctionError::withMessage(
            501, QStringLiteral("not_available"),
            QStringLiteral("This local backend does not serve %1 yet.").arg(http::fromStd(request.path).left(200)));
    };
    router.post("/functions/v1/ai/.*", unavailable);
    router.get("/functions/v1/ai/.*", [unavailable](const httplib::Request& request, httplib::Response& response) {
        unavailable(request, response, httplib::ContentReader(nullptr, nullptr));
    });
}

}  // namespace corvane::localbackend
