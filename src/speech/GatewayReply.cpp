/*
 * Sends one POST and turns its reply into a JSON object or an error in two stages: receive() fails
 * on the transfer alone, and object() then judges the status and the body.
 */
#include "speech/GatewayReply.h"

#include "backend/DictationError.h"
#include "backend/client/HttpExchange.h"

#include <QJsonDocument>
#include <QNetworkReply>

using namespace Qt::StringLiterals;

namespace corvane {

QNetworkReply* GatewayReply::post(QNetworkAccessManager& network, const QNetworkRequest& request, const QByteArray& body)
{
    return startHttp(network, request, "POST", body);
}

QCoro::Task<Result<GatewayReply>> GatewayReply::receive(QNetworkReply* reply, qint64 bodyLimit)
{
    Result<HttpResponse> response = co_await receiveHttp(reply, bodyLimit);
    if (!response.ok())
        co_return response.error();
    co_return GatewayReply{response.value().status, std::move(response.value().body)};
}

Result<QJsonObject> GatewayReply::object() const
{
    if (status != 200)
        return httpError();
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    // A 200 whose body is cut short or holds a JSON array ends here too, so the error can carry
    // status 200.
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return httpError();
    return document.object();
}

Error GatewayReply::httpError() const
{
    return DictationError::http(status, body).toError();
}

}  // namespace corvane
