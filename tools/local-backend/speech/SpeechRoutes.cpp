/*
 * Answers HTTP requests to transcribe audio and to complete chats. Both handlers check the user
 * before they read the body, then refuse unusable input, and only then pick where the work is
 * done: at a configured upstream endpoint, whose reply relay() copies into the response, or, for
 * audio when no endpoint is set, in this process's own recogniser. Refusals travel as exceptions,
 * so each step can rely on the ones before it. An upload refused with body bytes still unread has
 * its connection closed after the reply, because those bytes would otherwise be read as the next
 * request.
 */
#include "speech/SpeechRoutes.h"

#include "Services.h"
#include "functions/FunctionCaller.h"
#include "functions/FunctionError.h"
#include "http/Connections.h"
#include "http/Multipart.h"
#include "http/Router.h"
#include "speech/SpeechService.h"
#include "speech/WavFile.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <map>

namespace corvane::localbackend {

namespace {

// Recording uploads carry up to ten minutes of samples (19.2 MB) and the multipart framing.
constexpr size_t largestUpload = size_t(32) * 1024 * 1024;
// The file, the model, the language, the prompt and a few options.
constexpr size_t largestPartCount = 16;
constexpr size_t largestChatBody = size_t(1) * 1024 * 1024;
// Words further apart than this start a new segment of a verbose reply.
constexpr double segmentPause = 0.5;

// Nests the three texts under "error", the shape clients parse; the status travels beside the body
// in the exception.
FunctionError aiError(int status, const QString& type, const QString& code, const QString& message)
{
    return FunctionError(status, QJsonObject{{QStringLiteral("error"), QJsonObject{{QStringLiteral("message"), message},
                                                                                    {QStringLiteral("type"), type},
                                                                                    {QStringLiteral("code"), code}}}});
}

FunctionError invalidSpeechRequest(const QString& message)
{
    return aiError(400, QStringLiteral("invalid_request_error"), QStringLiteral("invalid_request"), message);
}

// The caller must be a signed-in user; a refused request's body stays unread.
void requireUser(Services& services, const httplib::Request& request, httplib::Response& response)
{
    // Only success matters here, so the returned user is dropped. The catch takes every exception
    // type and rethrows the same one, which keeps the original status and body.
    try {
        static_cast<void>(requireFunctionUser(services.gateway, request));
    } catch (...) {
        http::closeAfterReply(response);
        throw;
    }
}

// Turns the outcome of a forwarded request into this response. A transfer that failed has no
// usable reply, so it throws a 502 whose code tells the three causes apart.
void relay(httplib::Response& response, const Upstream::Reply& reply, const QString& service)
{
    using Failure = Upstream::Reply::Failure;
    switch (reply.failure) {
    case Failure::None:
        break;
    case Failure::Unreachable:
        throw aiError(502, QStringLiteral("upstream_error"), QStringLiteral("upstream_unreachable"),
                      QStringLiteral("The %1 service could not be reached: %2").arg(service, reply.error));
    case Failure::TooLarge:
        throw aiError(502, QStringLiteral("upstream_error"), QStringLiteral("upstream_reply_too_large"),
                      QStringLiteral("The %1 service's reply was refused: %2").arg(service, reply.error));
    case Failure::Redirected:
        throw aiError(502, QStringLiteral("upstream_error"), QStringLiteral("upstream_redirected"),
                      QStringLiteral("The %1 service's reply was refused: %2").arg(service, reply.error));
    }
    // The upstream's own errors count as replies: its 429, for example, reaches the client as a
    // 429 with the body unchanged. A reply that names no content type is passed on as JSON.
    response.status = reply.status;
    const QByteArray type = reply.contentType.isEmpty() ? QByteArray("application/json") : reply.contentType;
    response.set_content(reply.body.constData(), size_t(reply.body.size()), type.constData());
}

// One form field or file, held in memory. isFile is set when the part's head carried a non-empty
// file name, so a file sent without a name counts as a plain field.
struct Part {
    std::string filename;
    std::string contentType;
    QByteArray data;
    bool isFile = false;
};

FunctionError uploadTooLarge()
{
    return aiError(413, QStringLiteral("invalid_request_error"), QStringLiteral("request_too_large"),
                   QStringLiteral("The upload is larger than %1 bytes.").arg(largestUpload));
}

// Collects the form by part name while the body streams in. A callback can stop the reader only by
// returning false, which looks the same as a broken body, so the two flags remember why it
// stopped.
std::map<std::string, Part> readParts(const httplib::Request& request, const httplib::ContentReader& reader,
                                      httplib::Response& response)
{
    // An early refusal for uploads that announce their size. A missing Content-Length reads as 0
    // and passes, so the counting below has to hold the limit by itself.
    if (request.get_header_value<uint64_t>("Content-Length") > largestUpload) {
        http::closeAfterReply(response);
        throw uploadTooLarge();
    }
    std::map<std::string, Part> parts;
    std::string current;
    size_t total = 0;
    size_t count = 0;
    bool tooLarge = false;
    bool tooMany = false;
    // Once set, tooLarge stays set. Exactly largestUpload bytes still pass; one more is refused.
    const auto overLimit = [&] {
        // The raw body counts too: part heads and boundaries are bytes the client sent.
        tooLarge = tooLarge || total > largestUpload || ConnectionServer::bodyBytesRead() > largestUpload;
        return tooLarge;
    };
    const bool complete = reader(
        [&](const httplib::MultipartFormData& header) {
            // Counts part heads, not distinct names: the 17th head stops the reading even if it
            // repeats an earlier name.
            if (++count > largestPartCount) {
                tooMany = true;
                return false;
            }
            if (overLimit())
                return false;
            current = header.name;
            // A repeated name starts again from an empty part, so the last one wins. The replaced
            // data still counts in total.
            Part& part = parts[current];
            part = Part{header.filename, header.content_type, {}, !header.filename.empty()};
            return true;
        },
        [&](const char* data, size_t length) {
            total += length;
            if (overLimit())
                return false;
            // Data arrives in pieces after its part's head, so current names the part they belong
            // to.
            parts[current].data.append(data, qsizetype(length));
            return true;
        });
    // The flags are tested before complete, which is false in these cases too; the other way
    // round, an oversized upload would be reported as malformed.
    if (tooLarge) {
        http::closeAfterReply(response);
        throw uploadTooLarge();
    }
    if (tooMany) {
        http::closeAfterReply(response);
        throw invalidSpeechRequest(QStringLiteral("The form has more than %1 parts.").arg(largestPartCount));
    }
    if (!complete) {
        http::closeAfterReply(response);
        throw invalidSpeechRequest(QStringLiteral("The multipart body is malformed."));
    }
    return parts;
}

// Groups timed words into the segments of a verbose reply. Words at 0.0–0.4, 0.5–0.9 and 1.5–1.8 s
// give two segments, 0.0–0.9 and 1.5–1.8: the gap of 0.1 s joins, the gap of 0.6 s splits. A gap
// of exactly segmentPause splits as well.
QJsonArray segments(const QList<SpeechRecognizer::Word>& words)
{
    QJsonArray result;
    QStringList text;
    double start = 0;
    double end = 0;
    // Ends the open segment, if there is one. The id is the array's size before the append, so ids
    // count from 0.
    const auto close = [&] {
        if (text.isEmpty())
            return;
        result.append(QJsonObject{{QStringLiteral("id"), result.size()},
                                  {QStringLiteral("seek"), 0},
                                  {QStringLiteral("start"), start},
                                  {QStringLiteral("end"), end},
                                  {QStringLiteral("text"), text.join(u' ')}});
        text.clear();
    };
    for (const SpeechRecognizer::Word& word : words) {
        if (!text.isEmpty() && word.start - end >= segmentPause)
            close();
        if (text.isEmpty())
            start = word.start;
        text.append(word.text);
        end = word.end;
    }
    // No gap follows the last word, so its segment is closed here. Without words this does nothing
    // and the array stays empty.
    close();
    return result;
}

// Checks the form the same way whether the audio is then forwarded or recognised here, so a
// request refused for its fields is refused in both setups.
void transcribe(Services& services, const httplib::Request& request, httplib::Response& response,
                const httplib::ContentReader& reader)
{
    requireUser(services, request, response);
    if (!request.is_multipart_form_data()) {
        http::closeAfterReply(response);
        throw invalidSpeechRequest(QStringLiteral("Send the audio as multipart/form-data."));
    }
    const std::map<std::string, Part> parts = readParts(request, reader, response);
    // The whole body has been read by now, so the refusals from here on leave the connection open.
    const auto file = parts.find("file");
    if (file == parts.end() || !file->second.isFile)
        throw invalidSpeechRequest(QStringLiteral("A \"file\" part with the audio is required."));
    const auto model = parts.find("model");
    if (model == parts.end() || model->second.data.trimmed().isEmpty())
        throw invalidSpeechRequest(QStringLiteral("A \"model\" field is required."));
    const auto formatPart = parts.find("response_format");
    // A missing field means json, but one that is present and blank is refused by the check below.
    const QByteArray format = formatPart == parts.end() ? QByteArray("json") : formatPart->second.data.trimmed();
    if (format != "json" && format != "verbose_json" && format != "text")
        throw invalidSpeechRequest(QStringLiteral("\"response_format\" must be json, verbose_json or text."));

    SpeechService& speech = services.speech;
    // A configured endpoint takes precedence even when a local recogniser is loaded. The request
    // is built anew for each call, with key, reply limit and timeout already filled in, so
    // changing it affects no other upload.
    if (auto endpoint = speech.transcriptionEndpoint()) {
        QList<QPair<QString, QByteArray>> fields;
        // Every plain field goes along under its own name, in the map's name order rather than the
        // client's. Of the parts with a file name, only "file" is sent.
        for (const auto& [name, part] : parts) {
            if (!part.isFile)
                fields.append({QString::fromStdString(name), part.data});
        }
        const QByteArray boundary = multipart::newBoundary();
        // The header must name the very boundary the body is built with, or the upstream cannot
        // split the parts.
        endpoint->contentType = "multipart/form-data; boundary=" + boundary;
        endpoint->body = multipart::build(fields,
                                          multipart::File{QStringLiteral("file"), QString::fromStdString(file->second.filename),
                                                          QByteArray::fromStdString(file->second.contentType),
                                                          file->second.data},
                                          boundary);
        relay(response, speech.upstream().waitFor(*endpoint), QStringLiteral("transcription"));
        return;
    }
    const SpeechRecognizer* recognizer = speech.recognizer();
    if (!recognizer)
        throw aiError(503, QStringLiteral("service_unavailable"), QStringLiteral("no_recognizer"),
                      QStringLiteral("No speech recogniser is available here (%1); start the local backend with "
                                     "--transcription-url to forward transcriptions.")
                          .arg(speech.recognizerProblem()));
    QString problem;
    // Audio that cannot be used is the client's error: the problem text becomes the message of a
    // 400.
    const auto samples = wav::samples(file->second.data, &problem);
    if (!samples)
        throw invalidSpeechRequest(problem);

    // A file is a whole recording: long silences between its stretches of speech stay in its times.
    const SpeechRecognizer::Recognition recognition = recognizer->recognizeRecording(*samples);
    // Noted after decoding, so the quiet spell before idle memory is released counts from the end
    // of the work, however long the recording took.
    speech.noteActivity();
    if (format == "text") {
        const QByteArray text = recognition.text.toUtf8();
        response.status = 200;
        response.set_content(text.constData(), size_t(text.size()), "text/plain; charset=utf-8");
        return;
    }
    if (format == "json") {
        http::replyJson(response, 200, QJsonObject{{QStringLiteral("text"), recognition.text}});
        return;
    }
    // The duration covers the whole recording, silence included: samples holds bytes, two to a
    // sample, so 320,000 bytes at 16 kHz are 160,000 samples or 10 s. The language is fixed
    // because the local model knows only English.
    http::replyJson(response, 200,
                    QJsonObject{{QStringLiteral("task"), QStringLiteral("transcribe")},
                                {QStringLiteral("language"), QStringLiteral("english")},
                                {QStringLiteral("duration"), double(samples->size() / 2) / wav::sampleRate},
                                {QStringLiteral("text"), recognition.text},
                                {QStringLiteral("segments"), segments(recognition.words)}});
}

// Checks just enough of the body to refuse what is clearly no chat request, then forwards it;
// there is no local substitute for a language model.
void chat(Services& services, const httplib::Request& request, httplib::Response& response,
          const httplib::ContentReader& reader)
{
    requireUser(services, request, response);
    const QByteArray body = http::readBody(request, response, reader, largestChatBody, [](http::BodyRefusal reason) {
        if (reason == http::BodyRefusal::Form)
            return aiError(415, QStringLiteral("invalid_request_error"), QStringLiteral("unsupported_media_type"),
                           QStringLiteral("Send the request as JSON, not as a multipart form."));
        return aiError(413, QStringLiteral("invalid_request_error"), QStringLiteral("request_too_large"),
                       QStringLiteral("The request is larger than %1 bytes.").arg(largestChatBody));
    });
    // Malformed JSON parses to a null document, and "messages" that is not an array converts to an
    // empty one, so both end in the same 400 as a missing field.
    const QJsonDocument document = QJsonDocument::fromJson(body);
    const QJsonObject object = document.object();
    if (!document.isObject() || !object.value(QLatin1String("model")).isString()
        || object.value(QLatin1String("messages")).toArray().isEmpty())
        throw invalidSpeechRequest(QStringLiteral("The body must be a JSON object with a \"model\" and \"messages\"."));

    SpeechService& speech = services.speech;
    auto endpoint = speech.chatEndpoint();
    // Tested after the body, so a malformed request gets its 400 even when no endpoint is
    // configured.
    if (!endpoint)
        throw aiError(503, QStringLiteral("service_unavailable"), QStringLiteral("no_language_model"),
                      QStringLiteral("No language model is configured for this local backend; start it with "
                                     "--chat-url to forward chat completions."));
    // The client's bytes are sent as they came, not serialised again, so fields this code never
    // looks at reach the upstream unchanged.
    endpoint->body = body;
    relay(response, speech.upstream().waitFor(*endpoint), QStringLiteral("chat"));
}

}  // namespace

// The handlers keep a reference to services, which must outlive the router's use of them. They
// never read which provider the path matched: both names lead to the same endpoint or recogniser.
void installSpeechRoutes(Router& router, Services& services)
{
    router.post("/functions/v1/ai/(mistral|groq)/audio/transcriptions",
                [&services](const httplib::Request& request, httplib::Response& response,
                            const httplib::ContentReader& reader) { transcribe(services, request, response, reader); });
    router.post("/functions/v1/ai/(mistral|groq)/chat/completions",
                [&services](const httplib::Request& request, httplib::Response& response,
                            const httplib::ContentReader& reader) { chat(services, request, response, reader); });
}

}  // namespace corvane::localbackend
