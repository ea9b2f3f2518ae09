/*
 * Runs a chain of coroutines from a file path to transcript lines: decoding on a pool thread, then
 * one upload at a time, each reply's JSON read into segments whose times are shifted to the whole
 * recording. A failed stage ends the chain and its error goes up to the caller. The transcriber
 * may be destroyed while a call is suspended, so the member coroutines hold a weak pointer to
 * m_alive and test it before they touch a member again.
 */
#include "speech/RecordingTranscriber.h"

#include "audio/WAV.h"
#include "foundation/BackgroundPool.h"
#include "foundation/Defaults.h"
#include "foundation/Json.h"
#include "speech/GatewayReply.h"
#include "speech/MediaAudioReader.h"
#include "speech/SpeechGateway.h"
#include "speech/Vocabulary.h"

#include <QCoroFuture>
#include <QFuture>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QPromise>

#include <memory>
#include <optional>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

bool storedFlag(const Defaults& defaults, const QString& key)
{
    // Only a stored Boolean counts; a missing key or a value of another kind reads as on.
    if (defaults.kind(key) != Defaults::Kind::Bool)
        return true;
    return defaults.boolValue(key, true);
}

// The closing delimiter differs from the others by its trailing dashes. Names and values go in
// unescaped, so they must hold no quotes or line breaks.
QByteArray multipartBody(const QList<QPair<QString, QString>>& fields, const QByteArray& wav, const QString& boundary)
{
    const QByteArray dashBoundary = "--" + boundary.toUtf8();
    QByteArray body;
    body.reserve(wav.size() + 512);
    for (const auto& [name, value] : fields) {
        body += dashBoundary + "\r\nContent-Disposition: form-data; name=\"" + name.toUtf8() + "\"\r\n\r\n";
        body += value.toUtf8() + "\r\n";
    }
    body += dashBoundary;
    body += "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"recording.wav\"\r\nContent-Type: audio/wav\r\n\r\n";
    body += wav;
    body += "\r\n" + dashBoundary + "--\r\n";
    return body;
}

}  // namespace

bool RecordingTranscriber::isOn(const Defaults& defaults)
{
    return storedFlag(defaults, transcribeKey);
}

bool RecordingTranscriber::summarizesAutomatically(const Defaults& defaults)
{
    return storedFlag(defaults, summarizeKey);
}

const QList<QPair<QString, QString>>& RecordingTranscriber::fields()
{
    // verbose_json makes the reply carry the timed segments that readSegments() looks for.
    static const QList<QPair<QString, QString>> values{
        {u"model"_s, u"whisper-large-v3-turbo"_s},
        {u"response_format"_s, u"verbose_json"_s},
        {u"temperature"_s, u"0"_s},
    };
    return values;
}

// Static, so a coroutine can still build it once its transcriber is destroyed.
Error RecordingTranscriber::gone()
{
    return Error{ErrorCode::Cancelled, u"o transcritor foi encerrado"_s};
}

QCoro::Task<Result<QByteArray>> RecordingTranscriber::audio(QString path)
{
    // An hour of media decodes for seconds: never on the GUI thread.
    auto promise = std::make_shared<QPromise<std::optional<Result<QByteArray>>>>();
    QFuture<std::optional<Result<QByteArray>>> future = promise->future();
    promise->start();
    // The job shares the promise and copies the path, so it can finish even if the waiting
    // coroutine is gone.
    backgroundPool().start([promise, path] {
        // The result must be in place before finish(), because the waiter dereferences it
        // unchecked.
        promise->addResult(std::optional<Result<QByteArray>>(MediaAudioReader::read(path)));
        promise->finish();
    });
    std::optional<Result<QByteArray>> result = co_await future;
    co_return std::move(*result);
}

// A reply without a "segments" array gives an empty list, not an error.
QList<RecordingTranscriber::Segment> RecordingTranscriber::readSegments(const QJsonObject& reply)
{
    QList<Segment> result;
    for (const QJsonValue& value : reply.value(u"segments"_s).toArray()) {
        const QJsonObject segment = value.toObject();
        const QJsonValue start = segment.value(u"start"_s);
        const QJsonValue text = segment.value(u"text"_s);
        if (!start.isDouble() || !text.isString())
            continue;
        result << Segment{start.toDouble(), text.toString().trimmed()};
    }
    return result;
}

QCoro::Task<Result<QList<RecordingTranscriber::Segment>>> RecordingTranscriber::segments(QByteArray chunk)
{
    // A fresh identifier for each upload keeps the boundary from turning up inside the samples,
    // which would end the file part early.
    const QString boundary = u"corvanee-"_s + json::newIdentifier();
    const QByteArray body = multipartBody(fields(), WAV::data(chunk), boundary);
    chunk.clear();  // the body holds the samples now; an hour of audio is enough in memory once
    const std::weak_ptr<const bool> alive = m_alive;
    Result<QNetworkRequest> request = co_await m_gateway.request(SpeechGateway::Provider::Groq, u"audio/transcriptions"_s);
    if (alive.expired())
        co_return gone();
    if (!request.ok())
        co_return request.error();
    QNetworkRequest& upload = request.value();
    upload.setTransferTimeout(int(m_uploadTimeout.count()));
    // Must name the same boundary as the body, or the server cannot split the parts.
    upload.setHeader(QNetworkRequest::ContentTypeHeader, QString(u"multipart/form-data; boundary="_s + boundary));
    // The members are read before the wait and none after it, so alive needs no second test.
    const Result<GatewayReply> received =
        co_await GatewayReply::receive(GatewayReply::post(m_gateway.network(), upload, body), m_gateway.replyLimit());
    if (!received.ok())
        co_return received.error();
    const Result<QJsonObject> object = received.value().object();
    if (!object.ok())
        co_return object.error();
    co_return readSegments(object.value());
}

QCoro::Task<Result<QList<TranscriptLine>>> RecordingTranscriber::transcribeSamples(QByteArray pcm)
{
    QList<TranscriptLine> lines;
    const std::weak_ptr<const bool> alive = m_alive;
    // 50,000,000 bytes make pieces of 19,200,000, 19,200,000 and 11,600,000. chunkBytes is even,
    // so no cut splits a 16-bit sample.
    for (qsizetype offset = 0; offset < pcm.size(); offset += chunkBytes) {
        if (alive.expired())
            co_return gone();
        const Result<QList<Segment>> reply = co_await segments(pcm.mid(offset, chunkBytes));
        if (!reply.ok())
            co_return reply.error();  // the lines of earlier pieces go with it: a transcript with a hole is worse
        // Two bytes a sample: offset 19,200,000 is sample 9,600,000, or 600 s, so a segment at
        // 12.5 s in the second piece lands at 612.5 s.
        const double pieceStart = static_cast<double>(offset / 2) / 16000.0;
        for (const Segment& segment : reply.value())
            lines << TranscriptLine{segment.start + pieceStart, Vocabulary::apply(segment.text)};
    }
    // Tests the text as Vocabulary::apply left it, so this must follow the loop's replacements.
    lines.removeIf([](const TranscriptLine& line) { return line.text.isEmpty(); });
    co_return lines;
}

QCoro::Task<Result<QList<TranscriptLine>>> RecordingTranscriber::transcribe(QString path)
{
    const std::weak_ptr<const bool> alive = m_alive;
    Result<QByteArray> pcm = co_await audio(path);
    // audio() is static and needs no transcriber, but transcribeSamples() reads m_alive at once.
    if (alive.expired())
        co_return gone();
    if (!pcm.ok())
        co_return pcm.error();
    co_return co_await transcribeSamples(std::move(pcm).value());
}

}  // namespace corvane
