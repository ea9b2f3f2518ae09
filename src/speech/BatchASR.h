#pragma once

#include "foundation/Result.h"
#include "speech/DictationASR.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QString>

namespace corvane {

class SpeechGateway;

// Uploads a whole clip to the gateway's transcription route and returns the text.
class BatchASR {
public:
    static constexpr int timeoutMilliseconds = 20000;

    explicit BatchASR(SpeechGateway& gateway) : m_gateway(gateway) {}

    // samples: 16 kHz mono 16-bit, without header. Fails with the gateway error of the reply, or with
    // the transfer's own error.
    [[nodiscard]] QCoro::Task<Result<QString>> transcribe(QByteArray samples, DictationASR asr);

    // The text fields the gateway forwards for each engine, in the order they are written.
    [[nodiscard]] static QList<QPair<QString, QString>> fields(DictationASR asr);
    // "corvanee-" and a fresh upper-case UUID: 45 characters, new for every request.
    [[nodiscard]] static QString newBoundary();
    [[nodiscard]] static QByteArray multipartBody(const QList<QPair<QString, QString>>& fields,
                                                  const QByteArray& wav, const QString& boundary);

private:
    SpeechGateway& m_gateway;
};

}  // namespace corvane
