/*
 * Issues the token a client needs to open the realtime websocket. The handler identifies the
 * caller, reads and checks the requested model, then signs claims with a short expiry and returns
 * the token with its expiry time. Nothing is stored: what the websocket server needs to know is in
 * the signed token itself.
 */
#include "realtime/RealtimeSessionRoute.h"

#include "Services.h"
#include "auth/Jwt.h"
#include "data/Timestamp.h"
#include "functions/FunctionCaller.h"
#include "functions/FunctionError.h"
#include "http/Router.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace corvane::localbackend {

// Registers the handler; the work happens per request, on the services captured by reference.
void RealtimeSessionRoute::install(Router& router)
{
    // The handler holds the services, which live as long as the server, not this installer.
    Services& services = m_services;
    router.post("/functions/v1/ai/mistral/session", [&services](const httplib::Request& request,
                                                                 httplib::Response& response,
                                                                 const httplib::ContentReader& reader) {
        // Comes before the body is read, and supplies the user id that goes into the token.
        const Caller caller = requireFunctionUser(services.gateway, request);
        // At most 64 KiB; the callback chooses the error for a form body or one that is too large.
        const QByteArray body = http::readBody(request, response, reader, 64 * 1024, [](http::BodyRefusal reason) {
            if (reason == http::BodyRefusal::Form)
                return FunctionError::unsupportedForm();
            return FunctionError::withMessage(413, QStringLiteral("request_too_large"),
                                              QStringLiteral("The request body is too large."));
        });
        // A body that is not JSON, or not an object, yields an undefined value here and so gets
        // the same 400 as a missing model.
        const QJsonValue model = QJsonDocument::fromJson(body).object().value(QStringLiteral("model"));
        if (!model.isString() || model.toString().isEmpty() || model.toString().size() > 200)
            throw FunctionError::withMessage(400, QStringLiteral("invalid_request"),
                                             QStringLiteral("A realtime session needs a \"model\"."));
        const qint64 now = nowSeconds();
        // One clock reading serves "iat", "exp" and the reply, so they agree: with now at 1000,
        // the token expires at 1840.
        const qint64 expires = now + lifetimeSeconds;
        // The role is what RealtimeServer::verify() looks for; with another value the websocket
        // would refuse the token.
        const QByteArray token = services.jwt.sign(QJsonObject{{QStringLiteral("role"), QStringLiteral("realtime")},
                                                                 {QStringLiteral("aud"), QStringLiteral("realtime")},
                                                                 {QStringLiteral("sub"), caller.userId},
                                                                 {QStringLiteral("model"), model.toString()},
                                                                 {QStringLiteral("iat"), now},
                                                                 {QStringLiteral("exp"), expires}});
        http::replyJson(response, 200,
                        QJsonObject{{QStringLiteral("token"), QString::fromLatin1(token)},
                                    {QStringLiteral("expires_at"), formatTimestamp(expires * 1'000'000)}});
    });
}

}  // namespace corvane::localbackend
