/*
 * Supplies what route handlers share: turning exceptions into replies, answering with JSON, and
 * reading a request body up to a limit. A handler wrapped by guarded() can throw instead of
 * answering; an HttpError then renders its own reply, and other standard exceptions are logged and
 * become a plain 500. readBodyOrRefusal() returns a refusal as a value and leaves the answer to
 * its caller, while SlowBodyError renders the one for a body that came too slowly.
 */
#include "http/HttpSupport.h"

#include "http/Connections.h"

#include "data/Statement.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <algorithm>
#include <cstdio>

namespace corvane::localbackend::http {

namespace {

void replyInternalError(const httplib::Request& request, httplib::Response& response, const char* what)
{
    // The cause goes to stderr alone; the client sees a fixed message.
    std::fprintf(stderr, "local-backend: %s %s failed: %s\n", request.method.c_str(), request.path.c_str(), what);
    // A handler may have set this for a range before it failed, and it would not fit the error
    // body.
    response.headers.erase("Content-Range");
    replyJson(response, 500, QJsonObject{{QStringLiteral("code"), 500},
                                         {QStringLiteral("message"), QStringLiteral("internal error")}});
}

}  // namespace

// The returned function owns the handler and can be called repeatedly. Whatever the handler set on
// the response before throwing is still there when the error is rendered.
Handler guarded(Handler handler)
{
    return [handler = std::move(handler)](const httplib::Request& request, httplib::Response& response) {
        try {
            handler(request, response);
        } catch (const HttpError& error) {
            error.render(request, response);
        } catch (const std::exception& error) {
            replyInternalError(request, response, error.what());
        }
    };
}

ReaderHandler guarded(ReaderHandler handler)
{
    return [handler = std::move(handler)](const httplib::Request& request, httplib::Response& response,
                                          const httplib::ContentReader& reader) {
        try {
            handler(request, response, reader);
        } catch (const HttpError& error) {
            error.render(request, response);
        } catch (const std::exception& error) {
            replyInternalError(request, response, error.what());
        }
    };
}

QByteArray compactJson(const QJsonValue& value)
{
    if (value.isObject())
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    // Scalars: wrap in an array and cut the brackets off, so strings get JSON's escaping.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    // The string a is wrapped as ["a"], 5 bytes, and mid(1, 3) leaves "a" with its quotes.
    return wrapped.mid(1, wrapped.size() - 2);
}

void replyJson(httplib::Response& response, int status, const QJsonValue& value)
{
    response.status = status;
    const QByteArray body = compactJson(value);
    response.set_content(body.constData(), size_t(body.size()), "application/json; charset=utf-8");
}

void replyEmpty(httplib::Response& response, int status)
{
    response.status = status;
    // Headers set earlier stay in the reply.
    response.body.clear();
}

QString header(const httplib::Request& request, const char* name)
{
    return fromStd(request.get_header_value(name));
}

QString parameter(const httplib::Request& request, const char* name)
{
    return fromStd(request.get_param_value(name));
}

QString fromStd(const std::string& text)
{
    // The length is passed along, so a null byte inside the text does not cut it short.
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

std::variant<QByteArray, BodyRefusal> readBodyOrRefusal(const httplib::Request& request,
                                                        const httplib::ContentReader& reader, size_t limit)
{
    // Reading a form as one stream would call the library's part-by-part reader, which is unset here.
    if (request.is_multipart_form_data())
        return BodyRefusal::Form;
    // A missing header reads as 0, so a chunked body passes here and is bounded while it is read.
    if (request.get_header_value<uint64_t>("Content-Length") > limit)
        return BodyRefusal::TooLarge;  // answered before a byte of it is read
    QByteArray body;
    bool tooLarge = false;
    const bool complete = reader([&](const char* data, size_t length) {
        // Checked before appending, so the body never grows past the limit: with a limit of 100
        // and 90 stored, a piece of 20 stops the reading, while one of 10 still fits.
        if (size_t(body.size()) + length > limit) {
            tooLarge = true;
            return false;
        }
        body.append(data, qsizetype(length));
        return true;
    });
    // Looked at first, because stopping the reader for size makes it report an incomplete body
    // too.
    if (tooLarge)
        return BodyRefusal::TooLarge;
    if (!complete && ConnectionServer::bodyCameTooSlowly())
        return BodyRefusal::TooSlow;
    return body;
}

QString bodyTooSlowText()
{
    // Uses the default limits, which give 16384 / 1024 = 16 KiB and 10 s in the text.
    const ConnectionServer::Limits limits;
    return QStringLiteral("The request body came too slowly: at least %1 KiB is needed in every %2 s the server "
                          "waits for it.")
        .arg(limits.slowBodyBytes / 1024)
        .arg(std::chrono::duration_cast<std::chrono::seconds>(limits.slowBodyWait).count());
}

void SlowBodyError::render(const httplib::Request&, httplib::Response& response) const
{
    // The rest of the body may still be on its way, so the connection cannot carry another
    // request.
    closeAfterReply(response);
    replyJson(response, 408, QJsonObject{{QStringLiteral("message"), bodyTooSlowText()}});
}

void closeAfterReply(httplib::Response& response)
{
    response.set_header("Connection", "close");
}

bool hasControlCharacter(const QString& text)
{
    // Tabs and line breaks count as control characters here; 0x80 and above do not.
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

QString percentEncode(const QString& text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

}  // namespace corvane::localbackend::http
