/*
 * Turns one finished clip into text with a single multipart upload. transcribe() builds the body
 * from fields(), the WAV form of the samples and a new boundary, asks the gateway for an
 * authorised request, posts it and reads "text" from the JSON reply. Each step that fails ends the
 * coroutine with that step's error, so nothing is retried here.
 */
#include "speech/BatchASR.h"

#include "audio/WAV.h"
#include "foundation/Json.h"
#include "speech/GatewayReply.h"
#include "speech/SpeechGateway.h"

#include <QNetworkAccessManager>

using namespace Qt::StringLiterals;

namespace corvane {

QList<QPair<QString, QString>> BatchASR::fields(DictationASR asr)
{
    // batchModel() and provider() must agree on the engine, since the model named here is sent to
    // the provider that transcribe() picks.
    QList<QPair<QString, QString>> result{{u"model"_s, batchModel(asr)}};
    if (provider(asr) == SpeechGateway::Provider::Groq) {
        result << QPair(u"response_format"_s, u"json"_s);
        result << QPair(u"temperature"_s, u"0"_s);
    }
    return result;
}

QString BatchASR::newBoundary()
{
    return u"corvanee-"_s + json::newIdentifier();
}

QByteArray BatchASR::multipartBody(const QList<QPair<QString, QString>>& fields, const QByteArray& wav,
                                   const QString& boundary)
{
    const QByteArray dashBoundary = "--" + boundary.toUtf8();
    QByteArray body;
    // A size hint that spares regrowing the array around a large clip; a body with longer fields
    // still grows past it.
    body.reserve(wav.size() + 512);
    for (const auto& [name, value] : fields) {
        body += dashBoundary + "\r\n";
        body += "Content-Disposition: form-data; name=\"" + name.toUtf8() + "\"\r\n\r\n";
        body += value.toUtf8() + "\r\n";
    }
    body += dashBoundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"file\"; filename=\"dictation.wav\"\r\n";
    body += "Content-Type: audio/wav\r\n\r\n";
    body += wav;
    // The closing delimiter carries two extra dashes; without them the multipart body has no end.
    body += "\r\n" + dashBoundary + "--\r\n";
    return body;
}

QCoro::Task<Result<QString>> BatchASR::transcribe(QByteArray samples, DictationASR asr)
{
    // The same boundary has to appear in the body and in the Content-Type header, or the parts
    // can't be told apart.
    const QString boundary = newBoundary();
    const QByteArray body = multipartBody(fields(asr), WAV::data(samples), boundary);
    Result<QNetworkRequest> request = co_await m_gateway.request(provider(asr), u"audio/transcriptions"_s);
    if (!request.ok())
        co_return request.error();
    QNetworkRequest& upload = request.value();
    upload.setTransferTimeout(timeoutMilliseconds);
    upload.setHeader(QNetworkRequest::ContentTypeHeader, QString(u"multipart/form-data; boundary="_s + boundary));
    const Result<GatewayReply> received =
        co_await GatewayReply::receive(GatewayReply::post(m_gateway.network(), upload, body), m_gateway.replyLimit());
    if (!received.ok())
        co_return received.error();
    const Result<QJsonObject> object = received.value().object();
    if (!object.ok())
        co_return object.error();
    const QJsonValue text = object.value().value(u"text"_s);
    // A JSON object without a string "text" counts as a failure, while an empty string is a valid
    // result.
    if (!text.isString())
        co_return received.value().httpError();
    co_return text.toString().trimmed();
}

}  // namespace corvane
