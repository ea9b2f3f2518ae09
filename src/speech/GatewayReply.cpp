#include "speech/GatewayReply.h"

#include "backend/DictationError.h"

#include <QCoroNetworkReply>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace corvane {

QCoro::Task<Result<GatewayReply>> GatewayReply::receive(QNetworkReply* reply)
{
    QPointer<QNetworkReply> guarded(reply);
    if (!guarded->isFinished())
        co_await qCoro(guarded.data()).waitForFinished();
    if (!guarded)
        co_return Error{ErrorCode::Cancelled, u"request abandoned"_s};
    const QVariant status = guarded->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        const ErrorCode code = guarded->error() == QNetworkReply::OperationCanceledError ? ErrorCode::Cancelled
                               : guarded->error() == QNetworkReply::TimeoutError         ? ErrorCode::Timeout
                                                                                           : ErrorCode::Network;
        co_return Error{code, guarded->errorString()};
    }
    co_return GatewayReply{status.toInt(), guarded->readAll()};
}

Result<QJsonObject> GatewayReply::object() const
{
    if (status != 200)
        return httpError();
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return httpError();
    return document.object();
}

Error GatewayReply::httpError() const
{
    return DictationError::http(status, body).toError();
}

}  // namespace corvane
